// Times the window's commands on a large pane, on Qt's offscreen platform: Open, the button (from
// the click until the result is in the pane, undo step included), undo, Save; and the engine alone
// on the same text.
//
//   QT_QPA_PLATFORM=offscreen bench_gui FILE [RUNS]      (FILE in the code page given by QUORIN_CODEPAGE,
//                                                          UTF-8 unless set)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>

#include "Dialogs.h"
#include "Unit1.h"
#include "Unit2.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_gui FILE [RUNS]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    const char* codePage = std::getenv("QUORIN_CODEPAGE");
    Dialogs::setTestMode(true);
    TForm1 form("zh_CN", codePage ? codePage : "UTF-8");
    TForm2 about(&form);
    Form1 = &form;
    Form2 = &about;
    form.show();
    QApplication::processEvents();
    QTemporaryDir dir;

    for (int run = 0; run < runs; ++run) {
        form.Memo1->clear();
        QApplication::processEvents();
        auto start = std::chrono::steady_clock::now();
        Dialogs::setNextFileName(file);
        form.O1Click();
        QApplication::processEvents();
        const double open = secondsSince(start);
        const int lines = form.Memo1->document()->blockCount();

        start = std::chrono::steady_clock::now();
        form.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        QApplication::processEvents();
        const double button = secondsSince(start);
        const int kept = form.Memo1->document()->blockCount() - 1;

        start = std::chrono::steady_clock::now();
        Dialogs::setNextFileName(dir.filePath(QStringLiteral("saved.txt")));
        form.S1Click();
        const double save = secondsSince(start);

        start = std::chrono::steady_clock::now();
        form.Memo1->undo();
        QApplication::processEvents();
        const double undo = secondsSince(start);
        const bool undone = form.Memo1->document()->blockCount() == lines;

        start = std::chrono::steady_clock::now();
        const QString text = form.Memo1->document()->toRawText();
        const double readBack = secondsSince(start);
        start = std::chrono::steady_clock::now();
        const quorin::LineCollator collator("zh_CN");
        const QString result = quorin::distinctLines(text, collator, u"\n");
        const double engine = secondsSince(start);

        std::printf("%s: %d lines, %d kept | open %.2f s | button %.2f s | save %.2f s | undo %.2f s%s | "
                    "engine alone %.2f s (+ %.2f s reading the pane) | peak %ld MB\n",
                    qPrintable(file.section(QLatin1Char('/'), -1)), lines, kept, open, button, save, undo,
                    undone ? "" : " (NOT UNDONE)", engine, readBack, peakMegabytes());
        Dialogs::takeShown();
    }
    return 0;
}
