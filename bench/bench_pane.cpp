// Times the text pane alone on Qt's offscreen platform: taking a whole text, handing it back, a
// keystroke in the middle with its repaint, Ctrl+End, a paste of the whole text, undo; and the peak
// memory against the size of the text.
//
//   QT_QPA_PLATFORM=offscreen bench_pane FILE      (FILE in UTF-8)
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>

#include "TextPane.h"

using quorin::pane::TextPane;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pane FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const long baseMegabytes = peakMegabytes();
    const double textMegabytes = double(text.size()) * 2 / (1 << 20);

    TextPane pane;
    pane.resize(481, 361);
    pane.show();
    QApplication::processEvents();
    pane.setPlainText(QStringLiteral("warm up the font"));
    pane.viewport()->repaint();
    const QString copyForPaste = text;

    auto start = std::chrono::steady_clock::now();
    pane.replaceText(std::move(text));
    pane.viewport()->repaint();
    const double replace = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    const QString back = pane.text();
    const double readBack = millisecondsSince(start);
    const qsizetype lines = pane.lineCount();

    pane.setFocus();
    const qsizetype middle = pane.lineStartPosition(pane.lineCount() / 2);
    pane.setSelection(middle, middle);
    pane.viewport()->repaint();
    start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    pane.viewport()->repaint();
    const double keystroke = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    pane.viewport()->repaint();
    const double secondKeystroke = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_End, Qt::ControlModifier);
    pane.viewport()->repaint();
    const double ctrlEnd = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    const QString edited = pane.text();
    const double readEdited = millisecondsSince(start);

    QGuiApplication::clipboard()->setText(copyForPaste);
    start = std::chrono::steady_clock::now();
    pane.paste();
    pane.viewport()->repaint();
    const double paste = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    pane.undo();
    pane.undo();
    pane.undo();
    pane.viewport()->repaint();
    const double undo = millisecondsSince(start);

    std::printf(
        "%s: %lld lines, %.0f MB as UTF-16 | replaceText %.1f ms | text() %.3f ms (edited %.1f ms) | "
        "keystroke in the middle %.2f ms, next %.2f ms | Ctrl+End %.2f ms | paste %.1f ms | undo %.2f ms | "
        "peak %ld MB (%ld MB before the pane)\n",
        argv[1], static_cast<long long>(lines), textMegabytes, replace, readBack, readEdited, keystroke,
        secondKeystroke, ctrlEnd, paste, undo, peakMegabytes(), baseMegabytes);
    return back.size() == edited.size() - 2 ? 0 : 1;
}
