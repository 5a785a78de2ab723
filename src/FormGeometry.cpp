#include "FormGeometry.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

void fitOuterSize(QWidget* window, QSize outer) {
    QTimer::singleShot(0, window, [window, outer] {
        const QPoint position = window->pos();
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        if (!frame.isEmpty())
            window->resize(outer - frame);
        window->move(position);
    });
}
