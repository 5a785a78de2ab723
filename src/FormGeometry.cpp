#include "FormGeometry.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

QPoint centredIn(const QRect& area, QSize size) {
    return {area.left() + (area.width() - size.width()) / 2,
            area.top() + (area.height() - size.height()) / 2};
}

} // namespace

QPoint placedOnScreen(QPoint designed, QSize outer, const QRect& available) {
    if (available.isEmpty())
        return designed;
    auto fitted = [](int at, int length, int first, int areaLength) {
        return std::max(first, std::min(at, first + areaLength - length));
    };
    return {fitted(designed.x(), outer.width(), available.left(), available.width()),
            fitted(designed.y(), outer.height(), available.top(), available.height())};
}

QRect availableAreaAt(QPoint point) {
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fitOuterSize(QWidget* window, QSize outer) {
    // Window managers report the frame a little after mapping, with no signal for it: look again a
    // few times, and stop at the first frame seen (or after a second, for a frameless display).
    auto* poll = new QTimer(window);
    poll->setInterval(20);
    int triesLeft = 50;
    QObject::connect(poll, &QTimer::timeout, window, [window, outer, poll, triesLeft]() mutable {
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        const bool framed = frame.width() > 0 || frame.height() > 0;
        // setGeometry, not resize: it names the inner rectangle, so no platform moves the window for it.
        if (framed)
            window->setGeometry(QRect(window->geometry().topLeft(), outer - frame));
        if (framed || --triesLeft == 0)
            poll->deleteLater();
    });
    poll->start();
}

void centreOver(QWidget* box, QSize outer, const QWidget* over) {
    const QPoint centred = centredIn(over->frameGeometry(), outer);
    box->move(std::max(0, centred.x()), std::max(0, centred.y()));
}

void centreOnScreen(QWidget* box) {
    box->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box->move(centredIn(screen->availableGeometry(), box->size()));
}
