// Writes deterministic, realistic inputs for the benchmarks: keywords, URLs and e-mail addresses,
// and log lines, in UTF-8 and in GBK, at the sizes asked for.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "quorin/codepage.h"

namespace {

using Random = std::mt19937_64;

// Both bounds are included, so uniform(random, 0, 3) == 0 holds one time in four; every call draws
// from the one shared generator, so the output depends on the order of all draws.
int uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// The 3755 most common characters: level one of GB 2312, lead bytes B0..D7.
QString chineseWord(Random& random, int length) {
    static const quorin::CodePage gbk("GBK");
    QByteArray bytes;
    for (int i = 0; i < length; ++i) {
        // Each character is a lead byte and a trail byte; on the D7 row the trail byte stops at
        // F9, where the other rows run to FE.
        const int lead = uniform(random, 0xB0, 0xD7);
        bytes += char(lead);
        bytes += char(uniform(random, 0xA1, lead == 0xD7 ? 0xF9 : 0xFE));
    }
    return gbk.decode(bytes);
}

QString latinWord(Random& random, int length) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    QString word;
    for (int i = 0; i < length; ++i)
        word += QLatin1Char(letters[uniform(random, 0, 25)]);
    return word;
}

// Picks one of three shapes with equal odds: all upper case, all lower case, or the first
// character raised; a line already in that shape, or one with no cased letters, comes back
// unchanged.
QString caseVariant(Random& random, QString line) {
    switch (uniform(random, 0, 2)) {
    case 0:
        return line.toUpper();
    case 1:
        return line.toLower();
    default:
        if (!line.isEmpty())
            line[0] = line[0].toUpper();
        return line;
    }
}

QString keyword(Random& random) {
    // Chinese and mixed search keywords, 5 to 30 characters.
    const int target = uniform(random, 5, 30);
    QString line;
    while (line.size() < target) {
        // Draws 0 to 9: six in ten add a Chinese word of 2 to 4 characters, three in ten a Latin
        // word of 3 to 8 letters, one in ten a number from 1 to 2026.
        const int kind = uniform(random, 0, 9);
        if (kind < 6)
            line += chineseWord(random, uniform(random, 2, 4));
        else if (kind < 9)
            line += latinWord(random, uniform(random, 3, 8));
        else
            line += QString::number(uniform(random, 1, 2026));
        if (uniform(random, 0, 4) == 0)
            line += QLatin1Char(' ');
    }
    // The cut can split a word or number, and trimming then drops a space at either end, so a
    // target of 5 whose fifth character is a space yields 4 characters.
    return line.left(target).trimmed();
}

QString address(Random& random) {
    // URLs and e-mail addresses, 20 to 120 characters.
    static const char* const hosts[] = {"www.example.com",  "shop.example.cn",       "news.example.org",
                                        "mail.example.net", "static.example.com.cn", "bbs.example.cn"};
    // One call in four makes an e-mail address of 4 to 14 letters, up to three digits, '@' and a
    // host; the rest build a URL, https two times in three.
    if (uniform(random, 0, 3) == 0)
        return latinWord(random, uniform(random, 4, 14)) + QString::number(uniform(random, 0, 999)) +
               QLatin1Char('@') + QLatin1String(hosts[uniform(random, 0, 5)]);
    QString url = QLatin1String(uniform(random, 0, 2) ? "https://" : "http://") +
                  QLatin1String(hosts[uniform(random, 0, 5)]);
    const int target = uniform(random, 20, 120);
    while (url.size() < target) {
        url += QLatin1Char('/') + latinWord(random, uniform(random, 2, 10));
        if (uniform(random, 0, 3) == 0)
            url += QLatin1Char('/') + QString::number(uniform(random, 1, 99999));
    }
    if (uniform(random, 0, 2) == 0)
        url += QStringLiteral("?id=") + QString::number(uniform(random, 1, 1000000));
    return url.left(std::max<qsizetype>(20, target));
}

QString logLine(Random& random, std::uint64_t index) {
    // Log lines, 60 to 200 characters; the timestamps make nearly every line unique.
    static const char* const levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
    static const char* const parts[] = {"用户登录成功",   "订单已创建",        "connection reset by peer",
                                        "缓存未命中",     "request completed", "磁盘空间不足",
                                        "retrying in 5s", "任务已完成"};
    // Integer division gives three consecutive lines the same second, so their timestamps differ
    // only in the random milliseconds.
    const std::uint64_t second = 1765000000 + index / 3;
    // Each number is padded with zeros to width 2, the milliseconds to 3; the day comes out as 1
    // to 28 and the hour as 0 to 23.
    QString line = QStringLiteral("2026-12-%1 %2:%3:%4.%5 [%6] worker-%7: ")
                       .arg(1 + (second / 86400) % 28, 2, 10, QLatin1Char('0'))
                       .arg((second / 3600) % 24, 2, 10, QLatin1Char('0'))
                       .arg((second / 60) % 60, 2, 10, QLatin1Char('0'))
                       .arg(second % 60, 2, 10, QLatin1Char('0'))
                       .arg(uniform(random, 0, 999), 3, 10, QLatin1Char('0'))
                       .arg(QLatin1String(levels[uniform(random, 0, 3)]))
                       .arg(uniform(random, 1, 16));
    const int target = uniform(random, 60, 200);
    // Each round adds a message, a key of 2 to 9 letters and a number, such as "订单已创建 ab=42 ",
    // until the target is reached; the line is then cut to target and its trailing space trimmed.
    while (line.size() < target)
        line += QString::fromUtf8(parts[uniform(random, 0, 7)]) + QLatin1Char(' ') +
                latinWord(random, uniform(random, 2, 9)) + QLatin1Char('=') +
                QString::number(uniform(random, 0, 99999)) + QLatin1Char(' ');
    return line.left(target).trimmed();
}

// Customer records as CSV: a number of its own, an e-mail address that ~40 % of the lines share with
// an earlier one (a quarter of those in another case), a city, partly with accents, an item code and
// an amount: every line unique, de-duplicated by a field.
QString csvText(Random& random, std::uint64_t lines) {
    static const char* const cities[] = {"Zürich",   "São Paulo", "Kraków", "Montréal", "Reykjavík", "Berlin",
                                         "Shanghai", "Málaga",    "Köln",   "Oslo",     "Besançon",  "Łódź"};
    // Only newly made addresses go in, so a repeat always copies an original spelling, never a
    // case variant of one.
    std::vector<QString> addresses;
    addresses.reserve(lines);
    std::bernoulli_distribution repeat(0.40), caseOnly(0.25);
    QString text;
    for (std::uint64_t i = 0; i < lines; ++i) {
        QString address;
        // The first line is always new, since there is nothing yet to repeat.
        if (!addresses.empty() && repeat(random)) {
            address = addresses[std::uniform_int_distribution<std::size_t>(0, addresses.size() - 1)(random)];
            if (caseOnly(random))
                address = caseVariant(random, address);
        } else {
            address = latinWord(random, uniform(random, 4, 12)) + QString::number(uniform(random, 0, 999)) +
                      QLatin1Char('@') + latinWord(random, uniform(random, 4, 9)) + QStringLiteral(".com");
            addresses.push_back(address);
        }
        text += QStringLiteral("%1,%2,%3,item%4,%5.%6\n")
                    .arg(i + 1)
                    .arg(address, QString::fromUtf8(cities[uniform(random, 0, 11)]))
                    .arg(uniform(random, 1, 5000))
                    .arg(uniform(random, 1, 9999))
                    .arg(uniform(random, 0, 99), 2, 10, QLatin1Char('0'));
    }
    return text;
}

QString makeText(const std::string& kind, std::uint64_t lines, std::uint64_t seed) {
    Random random(seed);
    if (kind == "csv")
        return csvText(random, lines);
    // Share of lines that repeat an earlier one: 40 % for keywords, 30 % for urls and 2 % for any
    // other kind.
    const double duplicateShare = kind == "keywords" ? 0.40 : kind == "urls" ? 0.30 : 0.02;
    std::vector<QString> seen;
    seen.reserve(lines);
    QString text;
    std::bernoulli_distribution repeat(duplicateShare), caseOnly(0.25);
    for (std::uint64_t i = 0; i < lines; ++i) {
        QString line;
        if (!seen.empty() && repeat(random)) {
            // A repeat picks uniformly among the lines made new so far; repeats and their case
            // variants are not added to seen.
            line = seen[std::uniform_int_distribution<std::size_t>(0, seen.size() - 1)(random)];
            if (caseOnly(random))
                line = caseVariant(random, line);
        } else {
            // Any kind other than keywords and urls produces log lines, the line number serving as
            // the log's clock.
            line = kind == "keywords" ? keyword(random)
                   : kind == "urls"   ? address(random)
                                      : logLine(random, i);
            seen.push_back(line);
        }
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    // --only=KIND writes one kind: the largest sizes of all three would not fit in memory at once.
    // --seed=N makes other files of the same shape, to check figures on inputs nothing was tuned to.
    std::vector<std::string> kinds{"keywords", "urls", "logs"};
    std::uint64_t seed = 20261215;
    // Leading options starting with -- are consumed by shifting argv, so afterwards argv[1] is the
    // output directory and argv[2] onward the sizes.
    for (; argc > 1 && std::string(argv[1]).rfind("--", 0) == 0; --argc, ++argv) {
        const std::string option = argv[1];
        if (option.rfind("--only=", 0) == 0) {
            kinds = {option.substr(7)};
        } else if (option.rfind("--seed=", 0) == 0) {
            seed = std::stoull(option.substr(7));
        } else {
            // Zeroing argc sends any unknown option to the usage message below.
            argc = 0;
            break;
        }
    }
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: make_inputs [--only=KIND] [--seed=N] OUTPUT_DIR LINES...\n"
            "writes {keywords,urls,logs}-LINES.{utf8,gbk}.txt into OUTPUT_DIR (csv too, by --only=csv)\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const quorin::CodePage gbk("GBK");
    for (int a = 2; a < argc; ++a) {
        const std::uint64_t lines = std::stoull(argv[a]);
        for (const std::string& kind : kinds) {
            // Each size gets its own seed, and each kind restarts its generator from it, so the
            // same seed and size reproduce the same text.
            const QString text = makeText(kind, lines, seed + lines);
            const QString base = QStringLiteral("%1/%2-%3").arg(dir, QString::fromStdString(kind)).arg(lines);
            // Both files are encoded from one text, so they hold the same lines in UTF-8 and in
            // GBK.
            for (const auto& [suffix, bytes] :
                 {std::pair{".utf8.txt", text.toUtf8()}, std::pair{".gbk.txt", gbk.encode(text)}}) {
                QFile file(base + QLatin1String(suffix));
                // A short write counts as failure and ends the run with status 1; files already
                // written stay.
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
                    return 1;
                }
                std::printf("%s: %llu lines, %lld bytes\n", qPrintable(file.fileName()),
                            (unsigned long long)lines, (long long)bytes.size());
            }
        }
    }
    return 0;
}
