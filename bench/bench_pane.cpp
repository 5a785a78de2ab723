// Times the text pane alone on Qt's offscreen platform: taking a whole text, handing it back, a
// keystroke in the middle with its repaint, Ctrl+End, a paste of the whole text, undo; and the peak
// memory against the size of the text. With --long-line, the same on one line of CHARS characters,
// of words joined by spaces (as a list joined into one line or a minified file), of Latin letters
// without a space and of Chinese, each figure beside its target: the paste, a keystroke in the
// middle, its undo, Ctrl+End, whether the wheel and the scroll bar go through the line; and, with no
// target, how long the rows at the end take to settle into the whole line's after Ctrl+End, the bar
// to the middle, Return and Backspace in the middle, a double click on a word.
//
//   QT_QPA_PLATFORM=offscreen bench_pane FILE              (FILE in UTF-8)
//   QT_QPA_PLATFORM=offscreen bench_pane --long-line [CHARS [words|letters|chinese]]
//                                                          (default 5000000, all three)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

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

// A keystroke at position with its repaint, in milliseconds.
double keystrokeAt(TextPane& pane, qsizetype position) {
    pane.setSelection(position, position);
    pane.viewport()->repaint();
    const auto start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    pane.viewport()->repaint();
    return millisecondsSince(start);
}

void reportAgainst(const char* what, double value, const char* unit, double target) {
    std::printf("  %-36s %10.3f %-2s  target %8.3f %-2s  %s\n", what, value, unit, target, unit,
                value <= target ? "met" : "MISSED");
}

// Words of Latin letters joined by spaces into one line: break opportunities everywhere, as in a
// list joined with spaces. Letters without a space wrap anywhere; Chinese breaks between any two
// ideographs and is drawn in a fallback font.
QString longLine(qsizetype characters, const QString& kind) {
    std::mt19937 random(5000000);
    QString line;
    line.reserve(characters);
    static const QString chinese = QString::fromUtf8("中文的句子没有空格也要在字与字之间换行，列表连成一行");
    while (line.size() < characters) {
        if (kind == QLatin1String("chinese")) {
            line += chinese[int(random() % chinese.size())];
            continue;
        }
        for (int length = 2 + int(random() % 9); length > 0; --length)
            line += QLatin1Char(char('a' + random() % 26));
        if (kind == QLatin1String("words"))
            line += QLatin1Char(' ');
    }
    line.truncate(characters);
    return line;
}

int benchLongLine(qsizetype characters, const QString& kind) {
    TextPane pane;
    pane.resize(481, 361);
    pane.show();
    QApplication::processEvents();
    pane.setPlainText(QStringLiteral("warm up the font"));
    pane.viewport()->repaint();
    pane.setPlainText(QString());
    pane.setFocus();
    QGuiApplication::clipboard()->setText(longLine(characters, kind));

    auto start = std::chrono::steady_clock::now();
    pane.paste();
    pane.viewport()->repaint();
    const double paste = millisecondsSince(start) / 1000;

    const double keystroke = keystrokeAt(pane, characters / 2);

    start = std::chrono::steady_clock::now();
    pane.undo();
    pane.viewport()->repaint();
    const double undo = millisecondsSince(start);

    pane.setSelection(0, 0);
    pane.viewport()->repaint();
    start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_End, Qt::ControlModifier);
    pane.viewport()->repaint();
    const double ctrlEnd = millisecondsSince(start);
    // The rows there are laid out from a part's start at once, and settle into the whole line's while
    // the pane is idle.
    start = std::chrono::steady_clock::now();
    while (!pane.rowsSettled())
        QApplication::processEvents();
    pane.viewport()->repaint();
    const double settled = millisecondsSince(start);

    // Ten notches down from the top: the text at the view's top left corner must have moved on.
    pane.setSelection(0, 0);
    pane.viewport()->repaint();
    const qsizetype topBefore = pane.positionAt(QPoint(10, 10));
    start = std::chrono::steady_clock::now();
    for (int notch = 0; notch < 10; ++notch) {
        const QPointF at(100, 100);
        QWheelEvent wheel(at, pane.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane.viewport(), &wheel);
        pane.viewport()->repaint();
    }
    const double wheel = millisecondsSince(start) / 10;
    const qsizetype topAfter = pane.positionAt(QPoint(10, 10));

    // The bar counts rows: straight to the middle of the line.
    QScrollBar* bar = pane.verticalScrollBar();
    const int barRange = bar->maximum();
    start = std::chrono::steady_clock::now();
    bar->setValue(barRange / 2);
    pane.viewport()->repaint();
    const double barToMiddle = millisecondsSince(start);
    const qsizetype middleTop = pane.positionAt(QPoint(10, 10));

    // Edits that make two lines of the one and join them again, and a word selected by a double click.
    pane.setSelection(characters / 2, characters / 2);
    pane.viewport()->repaint();
    start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    pane.viewport()->repaint();
    const double returnKey = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    press(&pane, Qt::Key_Backspace, Qt::NoModifier);
    pane.viewport()->repaint();
    const double backspace = millisecondsSince(start);
    const QPoint word = pane.cursorRect(pane.cursorPosition()).center();
    start = std::chrono::steady_clock::now();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, word, pane.viewport()->mapToGlobal(word), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.viewport(), &click);
    }
    pane.viewport()->repaint();
    const double doubleClick = millisecondsSince(start);

    std::printf("one line of %lld characters (%s), %lld line(s) in the pane\n",
                static_cast<long long>(characters), qPrintable(kind),
                static_cast<long long>(pane.lineCount()));
    reportAgainst("paste, repainted", paste, "s", 1);
    reportAgainst("keystroke in the middle, repainted", keystroke, "ms", 16);
    reportAgainst("undo of the keystroke, repainted", undo, "ms", 16);
    reportAgainst("Ctrl+End, repainted", ctrlEnd, "ms", 16);
    reportAgainst("a wheel notch, repainted", wheel, "ms", 16);
    std::printf("  %-36s %10lld units  %s\n", "the wheel scrolled the top by",
                static_cast<long long>(topAfter - topBefore),
                topAfter > topBefore ? "met" : "MISSED: the wheel does not scroll through the line");
    std::printf("  %-36s %10d rows   %s\n", "the scroll bar's range", barRange,
                barRange > 0 ? "met" : "MISSED: the bar does not scroll through the line");
    std::printf("  %-36s %10.3f ms  (idle time, keys go on)\n", "rows at the end settled after", settled);
    std::printf("  %-36s %10.3f ms  (top at %lld of %lld)\n", "the bar to the middle, repainted", barToMiddle,
                static_cast<long long>(middleTop), static_cast<long long>(characters));
    std::printf("  %-36s %10.3f ms\n", "Return in the middle, repainted", returnKey);
    std::printf("  %-36s %10.3f ms\n", "Backspace joining them, repainted", backspace);
    std::printf("  %-36s %10.3f ms\n", "a double click on a word, repainted", doubleClick);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--long-line") == 0) {
        const qsizetype characters = argc > 2 ? std::atoll(argv[2]) : 5000000;
        const QStringList kinds = argc > 3 ? QStringList{QString::fromLocal8Bit(argv[3])}
                                           : QStringList{QStringLiteral("words"), QStringLiteral("letters"),
                                                         QStringLiteral("chinese")};
        for (const QString& kind : kinds)
            if (const int status = benchLongLine(characters, kind); status != 0)
                return status;
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pane FILE | bench_pane --long-line [CHARS]\n");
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
    const double keystroke = keystrokeAt(pane, pane.lineStartPosition(pane.lineCount() / 2));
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
