// Times the engine alone on a generated input: de-duplication on bytes (UTF-8 and GBK) and on text,
// and the pane's way in and out (file bytes to pane text and back), best of several runs.
//
//   bench_engine [LINES [RUNS]]      (defaults 1000000 and 5)
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include <QByteArray>
#include <QString>

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/panetext.h"

namespace {

using Random = std::mt19937_64;

// Both ends are included, so uniform(random, 0, 9) < 4 holds for four of its ten values.
int uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// Keywords of common Chinese characters and Latin words; four in ten repeat an earlier line, a
// quarter of those in another letter case.
QString generatedText(std::size_t lines) {
    // A fixed seed gives the same text on every run, so timings of separate runs measure the same
    // input.
    Random random(20240601);
    std::vector<QString> kept;
    QString text;
    for (std::size_t i = 0; i < lines; ++i) {
        QString line;
        // The first line is always new because kept starts empty; after that, draws 0 to 3 of 0 to
        // 9 repeat a kept line.
        if (!kept.empty() && uniform(random, 0, 9) < 4) {
            line = kept[static_cast<std::size_t>(uniform(random, 0, static_cast<int>(kept.size()) - 1))];
            // One repeat in four is upper-cased; only its Latin words change, since the Chinese
            // characters have no case.
            if (uniform(random, 0, 3) == 0)
                line = line.toUpper();
        } else {
            const int words = uniform(random, 1, 3);
            for (int w = 0; w < words; ++w) {
                if (w > 0)
                    line += QLatin1Char(' ');
                const int length = uniform(random, 2, 6);
                // Draws 1 and 2 of 0 to 2 make a word Chinese, so two words in three are Chinese.
                const bool chinese = uniform(random, 0, 2) != 0;
                for (int c = 0; c < length; ++c)
                    line += chinese ? QChar(char16_t(0x4E00 + uniform(random, 0, 3000)))
                                    : QChar(char16_t(u'a' + uniform(random, 0, 25)));
            }
            // Only new lines are kept, so a repeat copies a generated line and never an
            // upper-cased copy.
            kept.push_back(line);
        }
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}

double bestSeconds(int runs, const std::function<void()>& work) {
    // Any first timing replaces this, so the result is the fastest run; with runs of zero or less
    // it is returned unchanged.
    double best = 1e100;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char* argv[]) {
    // std::stoull and std::stoi throw on an argument that is not a number.
    const std::size_t lines = argc > 1 ? std::stoull(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    const QString text = generatedText(lines);
    const quorin::CodePage utf8("UTF-8");
    const quorin::CodePage gbk("GBK");
    const QByteArray utf8Bytes = utf8.encode(text);
    const QByteArray gbkBytes = gbk.encode(text);
    const quorin::LineCollator collator("zh_CN");
    const quorin::PaneCapacity capacity{qsizetype(1) << 30, qsizetype(1) << 26};

    quorin::DedupeCounts counts;
    // An untimed pass fills the counts for the header line and warms up before the timed runs.
    quorin::distinctLines(utf8Bytes, utf8, collator, "\r\n", &counts);
    std::printf("%zu lines, %zu kept; %.1f MB UTF-8, %.1f MB GBK; best of %d\n", counts.linesRead,
                counts.linesKept, utf8Bytes.size() / 1e6, gbkBytes.size() / 1e6, runs);

    auto report = [&](const char* what, const std::function<void()>& work) {
        std::printf("%-40s %8.3f s\n", what, bestSeconds(runs, work));
    };
    report("distinctLines, UTF-8 bytes", [&] { quorin::distinctLines(utf8Bytes, utf8, collator); });
    report("distinctLines, GBK bytes", [&] { quorin::distinctLines(gbkBytes, gbk, collator); });
    report("distinctLines, text", [&] { quorin::distinctLines(text, collator); });
    for (const auto* codePage : {&utf8, &gbk}) {
        const QByteArray& bytes = codePage == &utf8 ? utf8Bytes : gbkBytes;
        // The pane text is built once, outside the timing, so the timed fileBytesOfPaneText runs
        // start from a finished pane.
        const quorin::CompactText pane = quorin::paneTextOfBytes(bytes, *codePage, capacity);
        const std::string name = codePage->name();
        // The temporary name string lives until report returns, so its c_str stays valid while it
        // is printed.
        report(("paneTextOfBytes, " + name).c_str(),
               [&] { quorin::paneTextOfBytes(bytes, *codePage, capacity); });
        report(("fileBytesOfPaneText, " + name).c_str(),
               [&] { quorin::fileBytesOfPaneText(pane, *codePage); });
    }
}
