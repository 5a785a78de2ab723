// Times the window's commands on a large pane, on Qt's offscreen platform, against quorin-dedupe and
// the engine alone on the same text, in the same run, and prints each ratio beside its target: Open
// (also in wall and CPU time against floor_decode, which only reads the file, decodes it with ICU
// and counts its breaks), the button (from the click until the result is in the pane, undo step
// included), undo, Save (its peak against the button's), a keystroke in the middle with its repaint,
// Ctrl+End, the peak memory (each command's, and what Open and the button leave resident), and a
// paste of the file's text.
//
//   QT_QPA_PLATFORM=offscreen bench_gui FILE [RUNS]      (FILE in the code page given by QUORIN_CODEPAGE,
//                                                          UTF-8 unless set; medians of RUNS, default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include "Dialogs.h"
#include "TextPane.h"
#include "Unit1.h"
#include "Unit2.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"

using quorin::pane::TextPane;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of every thread of this process so far.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The peak since the last resetPeak(), so that each command's own peak shows which one sets the
// window's: Linux's VmHWM, which writing 5 to clear_refs brings down to the present size.
long stagePeakKilobytes() {
    long kilobytes = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
                break;
        std::fclose(status);
    }
    return kilobytes;
}

long stagePeakMegabytes() {
    return stagePeakKilobytes() / 1024;
}

// What the process holds now, Linux's VmRSS: what a command left behind for the next one.
long residentMegabytes() {
    long kilobytes = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1)
                break;
        std::fclose(status);
    }
    return kilobytes / 1024;
}

void resetPeak() {
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

struct ChildRun {
    double seconds = 0;
    long peakMegabytes = 0;
};

// The command-line program as a whole process, as a user would run it. Its peak memory comes from
// GNU time, not from wait4: a child forked from this large process counts this process's pages as
// its own until it runs the program, which would inflate the figure by the pane's size.
ChildRun runDedupe(const std::string& input, const std::string& output, const std::string& codePage) {
    const std::string encoding = "--encoding=" + codePage;
    const std::string peakFile = output + ".peak";
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/usr/bin/time", "/usr/bin/time", "-f", "%M", "-o", peakFile.c_str(), QUORIN_DEDUPE,
              "--locale=zh_CN", encoding.c_str(), "-o", output.c_str(), input.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "quorin-dedupe failed on %s (GNU time is needed: apt-get install time)\n",
                     input.c_str());
    long peakKilobytes = 0;
    if (std::FILE* file = std::fopen(peakFile.c_str(), "r")) {
        if (std::fscanf(file, "%ld", &peakKilobytes) != 1)
            peakKilobytes = 0;
        std::fclose(file);
    }
    std::remove(peakFile.c_str());
    return {seconds, peakKilobytes / 1024};
}

struct FloorRun {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The floor of Open as a whole process; its CPU time from wait4, which counts the child's threads alone.
FloorRun runFloor(const std::string& input, const std::string& codePage) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(127);
        execl(FLOOR_DECODE, FLOOR_DECODE, input.c_str(), codePage.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "floor_decode failed on %s\n", input.c_str());
    return {seconds, cpuSeconds(usage)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
}

void report(const char* what, double value, const char* unit, double against, const char* againstName,
            double target) {
    const double ratio = value / against;
    std::printf("  %-34s %9.3f %-2s  %6.2fx %-22s target %5.2fx  %s\n", what, value, unit, ratio, againstName,
                target, ratio <= target ? "met" : "MISSED");
}

void reportAbsolute(const char* what, double value, const char* unit, double target) {
    std::printf("  %-34s %9.3f %-2s  %-30s target %6.3f %s  %s\n", what, value, unit, "", target, unit,
                value <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_gui FILE [RUNS]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* codePageVariable = std::getenv("QUORIN_CODEPAGE");
    const std::string codePage = codePageVariable ? codePageVariable : "UTF-8";
    Dialogs::setTestMode(true);
    TForm1 form("zh_CN", codePage);
    TForm2 about(&form);
    Form1 = &form;
    Form2 = &about;
    form.show();
    QApplication::processEvents();
    TextPane* pane = form.Memo1;
    auto* button = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("saved.txt"));
    const std::string dedupeOut = dir.filePath(QStringLiteral("dedupe.txt")).toStdString();
    const quorin::LineCollator collator("zh_CN");

    std::vector<double> floorWall, floorCpu, openCpu, saveCpu;
    std::vector<double> open, buttonTimes, undo, save, engine, dedupe, dedupeResult, keystroke, ctrlEnd,
        paste;
    long dedupePeak = 0;
    long guiPeak = 0;
    long openPeak = 0, buttonPeak = 0, savePeak = 0, beforeOpen = 0, afterOpen = 0, afterButton = 0;
    long buttonPeakKilobytes = 0, savePeakKilobytes = 0;
    qsizetype lines = 0;
    qsizetype kept = 0;
    for (int run = 0; run < runs; ++run) {
        const ChildRun cli = runDedupe(argv[1], dedupeOut, codePage);
        dedupe.push_back(cli.seconds);
        dedupePeak = std::max(dedupePeak, cli.peakMegabytes);
        const FloorRun floor = runFloor(argv[1], codePage);
        floorWall.push_back(floor.seconds);
        floorCpu.push_back(floor.cpuSeconds);

        pane->setPlainText(QString());
        QApplication::processEvents();
        if (run == 0) {
            beforeOpen = stagePeakMegabytes();
            resetPeak();
        }
        const double cpuBeforeOpen = ownCpuSeconds();
        auto start = Clock::now();
        Dialogs::setNextFileName(file);
        form.O1Click();
        pane->viewport()->repaint();
        open.push_back(secondsSince(start));
        openCpu.push_back(ownCpuSeconds() - cpuBeforeOpen);
        lines = pane->lineCount();
        if (run == 0) {
            openPeak = stagePeakMegabytes();
            afterOpen = residentMegabytes();
            resetPeak();
        }

        start = Clock::now();
        button->click();
        pane->viewport()->repaint();
        buttonTimes.push_back(secondsSince(start));
        kept = pane->lineCount() - 1;
        if (run == 0) {
            buttonPeakKilobytes = stagePeakKilobytes();
            buttonPeak = buttonPeakKilobytes / 1024;
            afterButton = residentMegabytes();
            resetPeak();
        }

        QFile::remove(saved);
        const double cpuBeforeSave = ownCpuSeconds();
        start = Clock::now();
        Dialogs::setNextFileName(saved);
        form.S1Click();
        save.push_back(secondsSince(start));
        saveCpu.push_back(ownCpuSeconds() - cpuBeforeSave);
        if (run == 0) {
            savePeakKilobytes = stagePeakKilobytes();
            savePeak = savePeakKilobytes / 1024;
        }
        // Writing the same result: quorin-dedupe on the saved file reads, sorts and writes it again.
        dedupeResult.push_back(runDedupe(saved.toStdString(), dedupeOut, codePage).seconds);
        // Later runs would count the engine-alone measurement's own memory too.
        if (run == 0)
            guiPeak = std::max({peakMegabytes(), beforeOpen, openPeak, buttonPeak, savePeak});

        start = Clock::now();
        pane->undo();
        pane->viewport()->repaint();
        undo.push_back(secondsSince(start));
        if (pane->lineCount() != lines)
            std::fprintf(stderr, "undo did not bring the text back\n");

        pane->setFocus();
        const qsizetype middle = pane->lineStartPosition(pane->lineCount() / 2);
        pane->setSelection(middle, middle);
        pane->viewport()->repaint();
        start = Clock::now();
        press(pane, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        pane->viewport()->repaint();
        keystroke.push_back(secondsSince(start));

        start = Clock::now();
        press(pane, Qt::Key_End, Qt::ControlModifier);
        pane->viewport()->repaint();
        ctrlEnd.push_back(secondsSince(start));

        const QString text = pane->text();
        start = Clock::now();
        const QString result = quorin::distinctLines(text, collator, u"\n");
        engine.push_back(secondsSince(start));
        Dialogs::takeShown();
    }

    // Pasting the first million lines of the file into an empty pane, last: it adds its own memory.
    {
        QString text = pane->text();
        qsizetype cut = text.size();
        for (qsizetype i = 0, at = -1; i < 1000000; ++i) {
            at = text.indexOf(QLatin1Char('\n'), at + 1);
            if (at < 0)
                break;
            cut = at + 1;
        }
        text.truncate(cut);
        QGuiApplication::clipboard()->setText(text);
        for (int run = 0; run < runs; ++run) {
            pane->setPlainText(QString());
            const auto start = Clock::now();
            pane->paste();
            pane->viewport()->repaint();
            paste.push_back(secondsSince(start));
        }
    }

    std::printf("%s: %lld lines, %lld kept; medians of %d runs\n",
                qPrintable(file.section(QLatin1Char('/'), -1)), static_cast<long long>(lines),
                static_cast<long long>(kept), runs);
    std::printf("  %-34s %9.3f s   (peak %ld MB)\n", "quorin-dedupe on the file", median(dedupe), dedupePeak);
    std::printf("  %-34s %9.3f s\n", "quorin-dedupe on the result", median(dedupeResult));
    std::printf("  %-34s %9.3f s\n", "engine alone on the pane's text", median(engine));
    std::printf("  %-34s %9.3f s   (CPU %.3f s)\n", "floor_decode on the file", median(floorWall),
                median(floorCpu));
    const bool large = lines > 2000000;
    report("Open", median(open), "s", median(dedupe), "quorin-dedupe", 2.0);
    report("Open, wall", median(open), "s", median(floorWall), "floor_decode's wall", 1.0);
    report("Open, CPU", median(openCpu), "s", median(floorCpu), "floor_decode's CPU", 2.0);
    report("button", median(buttonTimes), "s", median(engine), "engine alone", 1.5);
    if (large)
        report("button", median(buttonTimes), "s", median(dedupe), "quorin-dedupe", 2.0);
    report("Save", median(save), "s", median(dedupeResult), "quorin-dedupe on result", 1.2);
    if (large)
        report("Save", median(save), "s", median(dedupe), "quorin-dedupe", 2.0);
    // Its wall time waits on the disk for the file to be flushed; the CPU time does not.
    std::printf("  %-34s %9.3f s\n", "Save, CPU", median(saveCpu));
    // To the kilobyte: whole megabytes would call a few kilobytes over a megabyte's.
    report("Save's peak", double(savePeakKilobytes) / 1024, "MB", double(buttonPeakKilobytes) / 1024,
           "the button's peak", 1.0);
    reportAbsolute("undo of the button", median(undo) * 1000, "ms", 50);
    reportAbsolute("paste of 1M lines", median(paste), "s", 0.5);
    reportAbsolute("keystroke in the middle, repainted", median(keystroke) * 1000, "ms", 16);
    reportAbsolute("Ctrl+End, repainted", median(ctrlEnd) * 1000, "ms", 50);
    report("peak memory, result and undo held", double(guiPeak), "MB", double(dedupePeak), "quorin-dedupe",
           3.0);
    std::printf("  %-34s %ld MB before Open, Open %ld MB, button %ld MB, Save %ld MB\n", "peak by command",
                beforeOpen, openPeak, buttonPeak, savePeak);
    std::printf("  %-34s %ld MB after Open, %ld MB after the button; Save's peak %+ld kB over the button's\n",
                "resident", afterOpen, afterButton, savePeakKilobytes - buttonPeakKilobytes);
    return 0;
}
