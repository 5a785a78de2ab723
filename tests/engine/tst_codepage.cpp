/*
 * Tests CodePage, which turns bytes into text and back so that any byte sequence, valid or not,
 * encodes back to the bytes it was read from. A byte that a code page cannot decode becomes a unit
 * in U+DC00–U+DCFF, and that unit encodes back to the same byte. decodeAppendForComparison instead
 * yields the characters that collation should see. The cases cover round trips on random and
 * exhaustive short inputs, line-break units found without decoding, decoding in pieces, exact
 * encoding that reports the first unrepresentable character and its line, rewriting U+2029 as a
 * line break, refusing code pages that alter bytes, and taking a code page from the locale
 * environment.
 */
#include <algorithm>
#include <cstring>
#include <random>

#include <QTest>

#include "scopedenvironment.h"

#include "quorin/codepage.h"
#include "quorin/usererror.h"

using namespace quorin;

class TestCodePage : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void everyGbkPairRoundTrips();
    void everyShortSequenceRoundTrips_data();
    void everyShortSequenceRoundTrips();
    void secondCodesDecodeAsTheirBytes_data();
    void secondCodesDecodeAsTheirBytes();
    void byteLineBreaks_data();
    void byteLineBreaks();
    void lineBreakUnits_data();
    void lineBreakUnits();
    void decode_data();
    void decode();
    void encodeExactly_data();
    void encodeExactly();
    void encodeWritesParagraphBreaks();
    void encodeExactlyWithRewrite_data();
    void encodeExactlyWithRewrite();
    void encodeSubstitutes();
    void unknownCodePage();
    void refusesCodePagesThatLoseBytes_data();
    void refusesCodePagesThatLoseBytes();
    void nonAsciiCodePagesRoundTrip_data();
    void nonAsciiCodePagesRoundTrip();
    void decodeInPiecesMatchesWhole_data();
    void decodeInPiecesMatchesWhole();
    void decodeForComparisonMatchesDecode_data();
    void decodeForComparisonMatchesDecode();
    void encodeRewriteKeepsBytesInPlace_data();
    void encodeRewriteKeepsBytesInPlace();
    void copyKeepsEverything_data();
    void copyKeepsEverything();
    void knownCodePage_data();
    void knownCodePage();
    void fromEnvironment_data();
    void fromEnvironment();
};

void TestCodePage::roundTrip_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("GBK Chinese") << "windows-936" << QByteArray("\xD6\xD0\xCE\xC4\r\n\xB9\xFA");
    QTest::newRow("UTF-8 under 936") << "windows-936"
                                     << QByteArray("\xE4\xB8\xAD\xE6\x96\x87\n\xF0\x9F\x98\x80");
    QTest::newRow("NUL bytes") << "windows-936" << QByteArray("a\0b\0\0", 5);
    QTest::newRow("lead byte at end of file") << "windows-936" << QByteArray("ab\x81");
    QTest::newRow("lead byte before line break") << "windows-936" << QByteArray("a\x81\nb\x81\r\n");
    QTest::newRow("0x80 and 0xFF") << "windows-936" << QByteArray("\x80\xFF\xFE");
    QTest::newRow("GBK under UTF-8") << "UTF-8" << QByteArray("\xD6\xD0\xCE\xC4");
    QTest::newRow("encoded surrogate under UTF-8") << "UTF-8" << QByteArray("\xED\xB2\x80");
    QTest::newRow("paragraph separator under UTF-8") << "UTF-8"
                                                     << QByteArray("a\xE2\x80\xA9"
                                                                   "b\xEF\xB7\x90");
    QTest::newRow("overlong UTF-8") << "UTF-8" << QByteArray("\xC0\xAF\xE0\x80\xAF");
    QTest::newRow("GB18030 four bytes") << "GB18030" << QByteArray("\x81\x30\x81\x30\x95\x32\x82\x36");
    // A fixed seed gives the same 4096 bytes every run, so a failing row can be reproduced.
    std::mt19937 random(936);
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary += char(random());
    QTest::newRow("random binary under 936") << "windows-936" << binary;
    QTest::newRow("random binary under UTF-8") << "UTF-8" << binary;
    QTest::newRow("random binary under windows-1252") << "windows-1252" << binary;
}

// Whatever the bytes, decoding and encoding again gives them back.
void TestCodePage::roundTrip() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    const CodePage cp(codePage.toStdString());
    // These rows are all ASCII-compatible pages. The others are covered in
    // nonAsciiCodePagesRoundTrip.
    QVERIFY(cp.isAsciiCompatible());
    const QString text = cp.decode(bytes);
    // Escape units that stand for invalid bytes count as representable, so exact encoding must not
    // stop on them.
    QVERIFY(std::holds_alternative<QByteArray>(cp.encodeExactly(text)));
    QCOMPARE(cp.encode(text).toHex(' '), bytes.toHex(' '));
}

void TestCodePage::everyGbkPairRoundTrips() {
    const CodePage cp("windows-936");
    QByteArray bytes;
    // Every lead from 0x80 to 0xFF is paired with every trail byte, each pair followed by 'x'. A
    // pair that wrongly swallowed the next byte would show up at that ASCII 'x'. That makes 128 ×
    // 256 × 3 = 98304 bytes.
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int trail = 0; trail <= 0xFF; ++trail)
            bytes += char(lead), bytes += char(trail), bytes += 'x';
    // Comparing as a bool keeps a failure from printing almost 100 KB of data.
    QCOMPARE(cp.encode(cp.decode(bytes)) == bytes, true);
}

void TestCodePage::everyShortSequenceRoundTrips_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<int>("threeByteLead"); // -1: none
    for (const char* name : {"Shift_JIS", "SJIS", "windows-31j", "Big5", "windows-950", "Big5-HKSCS",
                             "windows-936", "GB18030", "EUC-KR", "UTF-8", "windows-1252", "KOI8-R", "ibm-037",
                             "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"})
        QTest::newRow(name) << name << -1;
    // In EUC-JP, 0x8F opens three-byte sequences, so all 65536 sequences that follow it are
    // checked as well.
    QTest::newRow("EUC-JP") << "EUC-JP" << 0x8F;
}

// Every sequence of one and two bytes (and EUC-JP's of three) comes back as itself on its own, so
// no code page with two codes for a character rewrites a line that was not edited.
void TestCodePage::everyShortSequenceRoundTrips() {
    QFETCH(QString, codePage);
    QFETCH(int, threeByteLead);
    const CodePage cp(codePage.toStdString());
    QStringList rewritten;
    // Only the first five differences are recorded, which keeps the failure message short. Every
    // sequence is still checked.
    auto check = [&](const QByteArray& bytes) {
        const QByteArray back = cp.encode(cp.decode(bytes));
        if (back != bytes && rewritten.size() < 5)
            rewritten << bytes.toHex(' ') + " -> " + back.toHex(' ');
    };
    // First the 256 single bytes, then the 65536 pairs.
    QByteArray bytes(1, '\0');
    for (int first = 0; first < 256; ++first) {
        bytes[0] = char(first);
        check(bytes);
    }
    bytes.resize(2);
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            bytes[0] = char(first), bytes[1] = char(second);
            check(bytes);
        }
    }
    if (threeByteLead >= 0) {
        bytes = QByteArray(3, char(threeByteLead));
        for (int second = 0; second < 256; ++second) {
            for (int third = 0; third < 256; ++third) {
                bytes[1] = char(second), bytes[2] = char(third);
                check(bytes);
            }
        }
    }
    // An empty join means nothing was rewritten. Otherwise the message lists up to five "before ->
    // after" hex pairs.
    QCOMPARE(rewritten.join(u", "), QString());
}

void TestCodePage::secondCodesDecodeAsTheirBytes_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QChar a(u'a');
    QTest::newRow("Shift_JIS NEC row")
        << "Shift_JIS" << QByteArray("a\x87\x90") << QString(a) + QChar(0xDC87) + QChar(0xDC90);
    QTest::newRow("Shift_JIS IBM row")
        << "Shift_JIS" << QByteArray("\xED\x40") << QString(QChar(0xDCED)) + QChar(0xDC40);
    QTest::newRow("Shift_JIS first code stays")
        << "Shift_JIS" << QByteArray("\x81\xE0") << QString::fromUtf8("≒");
    QTest::newRow("Big5 second ten") << "Big5" << QByteArray("\xA2\xCC\r\n")
                                     << QString(QChar(0xDCA2)) + QChar(0xDCCC) + "\r\n";
    QTest::newRow("Big5 first ten stays") << "Big5" << QByteArray("\xA4\x51") << QString::fromUtf8("十");
    QTest::newRow("EUC-JP three bytes")
        << "EUC-JP" << QByteArray("\x8F\xA2\xB7") << QString(QChar(0xDC8F)) + QChar(0xDCA2) + QChar(0xDCB7);
    QTest::newRow("EUC-JP with no way back")
        << "EUC-JP" << QByteArray("\x8E\xE0") << QString(QChar(0xDC8E)) + QChar(0xDCE0);
}

// A second code is kept as its bytes, as an invalid byte is; compared with other lines it is still
// the character it stands for.
void TestCodePage::secondCodesDecodeAsTheirBytes() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const CodePage cp(codePage.toStdString());
    QCOMPARE(cp.decode(bytes), text);
    QCOMPARE(cp.encode(cp.decode(bytes)).toHex(' '), bytes.toHex(' '));
    std::u16string forComparison;
    cp.decodeAppendForComparison({bytes.data(), static_cast<std::size_t>(bytes.size())}, forComparison);
    // The comparison text holds no escape unit for these bytes. Each second code has become the
    // character it stands for.
    QVERIFY(std::none_of(forComparison.begin(), forComparison.end(),
                         [](char16_t c) { return c >= 0xDC00 && c <= 0xDCFF; }));
}

void TestCodePage::byteLineBreaks_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<bool>("asciiCompatible");
    QTest::addColumn<bool>("byteLineBreaks");
    QTest::newRow("GBK") << "windows-936" << true << true;
    QTest::newRow("UTF-8") << "UTF-8" << true << true;
    // Shift_JIS is not counted as ASCII-compatible, yet its line breaks are still single bytes.
    // UTF-16, UTF-32 and EBCDIC are neither.
    QTest::newRow("Shift_JIS, with its yen sign at 0x5C") << "Shift_JIS" << false << true;
    QTest::newRow("EUC-JP") << "EUC-JP" << true << true;
    QTest::newRow("UTF-16LE") << "UTF-16LE" << false << false;
    QTest::newRow("UTF-32BE") << "UTF-32BE" << false << false;
    QTest::newRow("EBCDIC, its line feed elsewhere") << "ibm-037" << false << false;
}

void TestCodePage::byteLineBreaks() {
    QFETCH(QString, codePage);
    QFETCH(bool, asciiCompatible);
    QFETCH(bool, byteLineBreaks);
    const CodePage cp(codePage.toStdString());
    QCOMPARE(cp.isAsciiCompatible(), asciiCompatible);
    QCOMPARE(cp.hasByteLineBreaks(), byteLineBreaks);
    // A copied CodePage must answer the same way as the one it was copied from.
    QCOMPARE(CodePage(cp).hasByteLineBreaks(), byteLineBreaks);
}

void TestCodePage::lineBreakUnits_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<int>("unitBytes"); // 0: lines are found only in the decoded text
    QTest::addColumn<QByteArray>("cr");
    QTest::addColumn<QByteArray>("lf");
    QTest::newRow("UTF-8") << "UTF-8" << 1 << QByteArray("\r") << QByteArray("\n");
    QTest::newRow("Shift_JIS") << "Shift_JIS" << 1 << QByteArray("\r") << QByteArray("\n");
    QTest::newRow("UTF-16LE") << "UTF-16LE" << 2 << QByteArray("\r\0", 2) << QByteArray("\n\0", 2);
    QTest::newRow("UTF-16BE") << "UTF-16BE" << 2 << QByteArray("\0\r", 2) << QByteArray("\0\n", 2);
    QTest::newRow("UTF-32LE") << "UTF-32LE" << 4 << QByteArray("\r\0\0\0", 4) << QByteArray("\n\0\0\0", 4);
    QTest::newRow("UTF-32BE") << "UTF-32BE" << 4 << QByteArray("\0\0\0\r", 4) << QByteArray("\0\0\0\n", 4);
    // In this EBCDIC page, CR is 0x0D and LF is 0x25. With swaplfnl, LF moves to 0x15.
    QTest::newRow("EBCDIC") << "IBM037" << 1 << QByteArray("\x0d") << QByteArray("\x25");
    QTest::newRow("EBCDIC, LF and NEL swapped")
        << "ibm-1047_P100-1995,swaplfnl" << 1 << QByteArray("\x0d") << QByteArray("\x15");
    // Here units of two bytes are reported, but the cr and lf sequences are empty, because this
    // page has no break characters.
    QTest::newRow("double-byte, no break at all") << "ibm-971_P100-1995" << 2 << QByteArray() << QByteArray();
    // A mark before every piece means breaks can only be found in decoded text, so no units are
    // reported.
    QTest::newRow("UTF-16 with a byte-order mark before every piece")
        << "UTF-16LE,version=1" << 0 << QByteArray() << QByteArray();
}

// The code units that lines break at, where they can be found without decoding.
void TestCodePage::lineBreakUnits() {
    QFETCH(QString, codePage);
    QFETCH(int, unitBytes);
    QFETCH(QByteArray, cr);
    QFETCH(QByteArray, lf);
    const CodePage cp(codePage.toStdString());
    const CodePage copy(cp);
    // The copy must report the same units as the original.
    for (const CodePage* page : {&cp, &copy}) {
        const LineBreakUnits* units = page->lineBreakUnits();
        // The pointer is null exactly when the row's unitBytes is 0.
        QCOMPARE(units != nullptr, unitBytes > 0);
        if (!units)
            continue;
        QCOMPARE(units->unitBytes, unitBytes);
        QCOMPARE(units->cr.toHex(' '), cr.toHex(' '));
        QCOMPARE(units->lf.toHex(' '), lf.toHex(' '));
    }
}

void TestCodePage::decode_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("GBK") << "windows-936" << QByteArray("\xD6\xD0\xCE\xC4") << QString::fromUtf8("中文");
    QTest::newRow("euro in 936") << "windows-936" << QByteArray("\x80") << QString::fromUtf8("€");
    QTest::newRow("truncated pair escaped")
        << "windows-936" << QByteArray("a\x81") << QStringLiteral("a") + QChar(0xDC81);
    QTest::newRow("invalid trail byte escaped")
        << "windows-936" << QByteArray("\x81\x7F") << QString(QChar(0xDC81)) + QChar(0x7F);
    // decode leaves CR, LF and CR LF exactly as read. It does not normalize line endings.
    QTest::newRow("breaks stay as they are") << "windows-936" << QByteArray("a\r\nb\rc\n") << "a\r\nb\rc\n";
    QTest::newRow("paragraph separator is itself")
        << "UTF-8" << QByteArray("\xE2\x80\xA9") << QString(QChar(0x2029));
    QTest::newRow("UTF-16LE lone surrogate escaped")
        << "UTF-16LE" << QByteArray("a\0\x00\xD8\r\0", 6)
        << QStringLiteral("a") + QChar(0xDC00) + QChar(0xDCD8) + QStringLiteral("\r");
    QTest::newRow("UTF-16LE odd byte at end escaped")
        << "UTF-16LE" << QByteArray("a\0b", 3) << QStringLiteral("a") + QChar(0xDC62);
}

void TestCodePage::decode() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(CodePage(codePage.toStdString()).decode(bytes), text);
}

void TestCodePage::encodeExactly_data() {
    QTest::addColumn<QString>("text");
    // position is a UTF-16 index, or -1 when every character can be encoded. line counts from 1.
    // character is the code point that could not be encoded.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    QTest::addColumn<uint>("character");
    QTest::newRow("all representable") << QString::fromUtf8("中文\r\nabc") << -1 << 0 << 0u;
    QTest::newRow("emoji on line 3") << QString::fromUtf8("a\r\n中\nx😀y😀") << 6 << 3 << 0x1F600u;
    QTest::newRow("CR LF counts once") << QString::fromUtf8("\r\n\r\n\u0E01") << 4 << 3 << 0x0E01u;
    // A lone high surrogate is reported as its own code unit, 0xD800.
    QTest::newRow("lone high surrogate") << QStringLiteral("ab") + QChar(0xD800) << 2 << 1 << 0xD800u;
}

void TestCodePage::encodeExactly() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, line);
    QFETCH(uint, character);
    const auto encoded = CodePage("windows-936").encodeExactly(text);
    const auto* found = std::get_if<Unrepresentable>(&encoded);
    QCOMPARE(found != nullptr, position >= 0);
    if (found) {
        QCOMPARE(found->position, position);
        QCOMPARE(found->line, line);
        QCOMPARE(uint(found->character), character);
    } else {
        // With nothing unrepresentable, encodeExactly gives the same bytes as encode.
        QCOMPARE(std::get<QByteArray>(encoded), CodePage("windows-936").encode(text));
    }
}

void TestCodePage::encodeWritesParagraphBreaks() {
    const CodePage cp("windows-936");
    const QString pane = QString::fromUtf8("中\u2029\u2029b") + QChar(0xDC81);
    // The pair {0x2029, u"\r\n"} writes each U+2029 as CR LF while encoding. The escape unit
    // U+DC81 still comes out as byte 0x81.
    QCOMPARE(cp.encode(pane, {0x2029, u"\r\n"}), QByteArray("\xD6\xD0\r\n\r\nb\x81"));
    const auto stopped = cp.encodeExactly(QString::fromUtf8("a\u2029b\u2029😀"), {0x2029, u"\r\n"});
    QVERIFY(std::holds_alternative<Unrepresentable>(stopped));
    QCOMPARE(std::get<Unrepresentable>(stopped).line, 3);
}

void TestCodePage::encodeExactlyWithRewrite_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    const QString lines = QStringLiteral("ab\u2029").repeated(50000);
    QTest::newRow("emoji after many breaks") << lines + QString::fromUtf8("x😀") << 150001 << 50001;
    QTest::newRow("lone high surrogate before a break")
        << QStringLiteral("ab") + QChar(0xD800) + QChar(0x2029) + QStringLiteral("c") << 2 << 1;
    QTest::newRow("lone high surrogate closing a piece of the conversion")
        << QString(65535, QLatin1Char('a')) + QChar(0xD800) + QChar(0x2029) << 65535 << 1;
    QTest::newRow("lone high surrogate at the end") << lines + QChar(0xD800) << 150000 << 50001;
}

// However far in the text and wherever its pieces are cut, the character is found where it stands.
void TestCodePage::encodeExactlyWithRewrite() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, line);
    const auto encoded = CodePage("windows-936").encodeExactly(text, {0x2029, u"\r\n"});
    QVERIFY(std::holds_alternative<Unrepresentable>(encoded));
    QCOMPARE(std::get<Unrepresentable>(encoded).position, position);
    QCOMPARE(std::get<Unrepresentable>(encoded).line, line);
}

void TestCodePage::encodeSubstitutes() {
    const CodePage cp("windows-936");
    // encode, unlike encodeExactly, substitutes for what it cannot write. The two-unit emoji
    // becomes one byte, so the result is x, the substitute, y, 0x81: four bytes.
    const QByteArray bytes = cp.encode(QString::fromUtf8("x😀y") + QChar(0xDC81));
    QCOMPARE(bytes.size(), 4);
    QCOMPARE(bytes.front(), 'x');
    QCOMPARE(bytes.at(2), 'y');
    QCOMPARE(bytes.back(), '\x81');
    // This only shows that the substitute is a byte of its own, not the following 'y'.
    QVERIFY(bytes.at(1) != 'y');
}

void TestCodePage::unknownCodePage() {
    try {
        CodePage cp("no-such-code-page");
        QFAIL("no error raised");
    } catch (const UserError& error) {
        // The message quotes the name exactly as given.
        QCOMPARE(error.text(), QStringLiteral("Unknown code page \"no-such-code-page\""));
    }
}

// Each row names the mark, shift or escape that would make the bytes written differ from the bytes
// read.
void TestCodePage::refusesCodePagesThatLoseBytes_data() {
    QTest::addColumn<QString>("codePage");
    QTest::newRow("byte-order mark of UTF-16") << "UTF-16";
    QTest::newRow("byte-order mark of UTF-32") << "UTF-32";
    QTest::newRow("shift states of UTF-7") << "UTF-7";
    QTest::newRow("escape sequences of ISO-2022-JP") << "ISO-2022-JP";
    QTest::newRow("shift states of EBCDIC Japanese") << "ibm-930";
    QTest::newRow("shifts of HZ") << "HZ";
}

// Such a code page would give back other bytes than it read (a mark or a shift dropped or added).
void TestCodePage::refusesCodePagesThatLoseBytes() {
    QFETCH(QString, codePage);
    try {
        CodePage cp(codePage.toStdString());
        QFAIL("no error raised");
    } catch (const UserError& error) {
        QCOMPARE(
            error.text(),
            QStringLiteral("Code page \"%1\" is not supported: it does not give back the very bytes it reads")
                .arg(codePage));
    }
}

void TestCodePage::nonAsciiCodePagesRoundTrip_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    std::mt19937 random(1200);
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary += char(random());
    for (const char* name : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "ibm-037"}) {
        QTest::addRow("random binary under %s", name) << name << binary;
        // Five bytes leave one byte over for UTF-16 and one beyond a whole unit for UTF-32. Either
        // way the leftover must still round-trip.
        QTest::addRow("odd byte at end under %s", name) << name << QByteArray("\0a\0b\x41", 5);
    }
    QTest::newRow("lone surrogates under UTF-16LE")
        << "UTF-16LE" << QByteArray("\x00\xD8\x41\x00\x00\xDC\x80\xDC", 8);
    // The first four bytes are the value 0x00110000 in little-endian order, one past the last code
    // point. Bytes that name no character must also come back.
    QTest::newRow("beyond U+10FFFF under UTF-32LE") << "UTF-32LE" << QByteArray("\0\0\x11\0\x0D\0\0\0", 8);
}

void TestCodePage::nonAsciiCodePagesRoundTrip() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    const CodePage cp(codePage.toStdString());
    QVERIFY(!cp.isAsciiCompatible());
    const QString text = cp.decode(bytes);
    QVERIFY(std::holds_alternative<QByteArray>(cp.encodeExactly(text)));
    QCOMPARE(cp.encode(text).toHex(' '), bytes.toHex(' '));
}

void TestCodePage::decodeInPiecesMatchesWhole_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    std::mt19937 random(30);
    QByteArray binary;
    for (int i = 0; i < 2000; ++i)
        binary += char(random());
    // Twenty copies of one mixed line, which the text rows encode into each code page in turn.
    const QByteArray utf8 = QString::fromUtf8("中文 abc 😀 é\r\n").toUtf8().repeated(20);
    for (const char* name : {"UTF-8", "windows-936", "GB18030", "Shift_JIS", "UTF-16LE", "UTF-32BE"}) {
        QTest::addRow("random binary under %s", name) << name << binary;
        QTest::addRow("text under %s", name) << name << CodePage(name).encode(QString::fromUtf8(utf8));
    }
    // Cut at every place in turn by pieces of 4, 5 and 7 bytes.
    QTest::newRow("second codes under Shift_JIS") << "Shift_JIS"
                                                  << QByteArray("\x87\x90\xED\x40"
                                                                "a\x87\x90\x81\xE0")
                                                         .repeated(30);
    QTest::newRow("second codes under EUC-JP") << "EUC-JP"
                                               << QByteArray("\x8F\xA2\xB7\xAD\xF0"
                                                             "ab\x8F\xA2\xB7")
                                                      .repeated(30);
    // A cut sequence E4 B8 sits between two runs of the line, and a lone 0xFF ends the input.
    QTest::newRow("UTF-8 with invalid bytes") << "UTF-8" << utf8 + "\xE4\xB8" + utf8 + "\xFF";
}

// However the bytes are cut into pieces, the text is the one decode gives for the whole.
void TestCodePage::decodeInPiecesMatchesWhole() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    const CodePage cp(codePage.toStdString());
    const QString whole = cp.decode(bytes);
    for (const qsizetype piece : {4, 5, 7, 64, 1000}) {
        qsizetype done = 0;
        QString joined;
        cp.decodeInPieces(
            [&](char* buffer, qsizetype size) {
                // A short read now and then, as a pipe gives.
                const qsizetype n =
                    std::min({size, bytes.size() - done, done % 3 == 0 ? qsizetype(1) : size});
                std::memcpy(buffer, bytes.data() + done, static_cast<std::size_t>(n));
                done += n;
                return n;
            },
            [&](std::u16string_view text) {
                // The sink is never called with empty text.
                QVERIFY(!text.empty());
                joined.append(reinterpret_cast<const QChar*>(text.data()),
                              static_cast<qsizetype>(text.size()));
            },
            piece);
        QCOMPARE(joined, whole);
    }
}

void TestCodePage::decodeForComparisonMatchesDecode_data() {
    QTest::addColumn<QString>("codePage");
    // Code pages with no second codes: there comparison sees exactly the text that decode gives.
    for (const char* name : {"windows-936", "GB18030", "EUC-KR", "windows-949", "windows-1252", "KOI8-R"})
        QTest::newRow(name) << name;
}

// Lines of valid characters of one and two bytes (looked up, not converted), of characters of
// four (GB18030's), of invalid bytes, of a lead byte at the very end, each decoded alone.
void TestCodePage::decodeForComparisonMatchesDecode() {
    QFETCH(QString, codePage);
    const CodePage cp(codePage.toStdString());
    const QByteArray valid = cp.encode(QString::fromUtf8("中文字 abc 한국어 € ÿ Жж 𠀀"));
    std::mt19937 random(41);
    QStringList differing;
    // Up to 20000 random lines, stopping once five mismatches are found.
    for (int line = 0; line < 20000 && differing.size() < 5; ++line) {
        QByteArray bytes;
        // Each line is made of 1 to 8 pieces.
        const int pieces = 1 + int(random() % 8);
        for (int p = 0; p < pieces; ++p) {
            switch (random() % 4) {
            case 0: // two bytes of any kind: valid, unassigned or invalid
                // 0x81 plus a value from 0 to 0x7D gives a lead from 0x81 to 0xFE, followed by any
                // byte at all.
                bytes += char(0x81 + random() % 0x7E), bytes += char(random());
                break;
            case 1:
                bytes += char(random());
                break;
            default: {
                const qsizetype from = qsizetype(random() % valid.size());
                // A slice of 1 to 6 bytes from a random start can cut a multi-byte character at
                // either end, which leaves lead or trail bytes alone in the line.
                bytes += valid.mid(from, qsizetype(1 + random() % 6));
            }
            }
        }
        std::u16string forComparison;
        cp.decodeAppendForComparison({bytes.data(), static_cast<std::size_t>(bytes.size())}, forComparison);
        const QString text = cp.decode(bytes);
        // A line whose comparison text differs from decode's text is recorded as hex.
        if (QStringView(forComparison) != text)
            differing << bytes.toHex(' ');
    }
    QCOMPARE(differing.join(u", "), QString());
}

void TestCodePage::encodeRewriteKeepsBytesInPlace_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("line");
    // Each line holds bytes that decode to escape units, or ends in an incomplete sequence.
    QTest::newRow("UTF-8 invalid byte") << "UTF-8" << QByteArray("ok\xFF");
    QTest::newRow("UTF-8 cut sequence") << "UTF-8" << QByteArray("ok\xE4\xB8");
    QTest::newRow("GBK under UTF-8") << "UTF-8" << QByteArray("\xD6\xD0\xCE");
    QTest::newRow("GBK lead byte") << "windows-936" << QByteArray("\xD6\xD0\x81");
    QTest::newRow("GB18030 cut four bytes") << "GB18030" << QByteArray("a\x81\x30\x81");
    QTest::newRow("Shift_JIS lead byte") << "Shift_JIS" << QByteArray("a\x82");
    QTest::newRow("Big5 lead byte") << "Big5" << QByteArray("a\xA4");
    QTest::newRow("windows-1252 unassigned") << "windows-1252" << QByteArray("a\x81");
}

// The rewritten character goes through the converter, after what it holds back of the text before it.
void TestCodePage::encodeRewriteKeepsBytesInPlace() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, line);
    const CodePage cp(codePage.toStdString());
    const QString pane = cp.decode(line) + QChar(0x2029) + cp.decode(line) + QChar(0x2029) + cp.decode(line);
    // For "ok\xFF" the expectation is ok FF, CR LF, ok FF, CR LF, ok FF. A CR LF written ahead of
    // bytes still held would put them on the wrong line.
    const QByteArray expected = line + "\r\n" + line + "\r\n" + line;
    QCOMPARE(cp.encode(pane, {0x2029, u"\r\n"}).toHex(' '), expected.toHex(' '));
    const auto exactly = cp.encodeExactly(pane, {0x2029, u"\r\n"});
    // Exact encoding must accept the same pane and give the very same bytes.
    QVERIFY(std::holds_alternative<QByteArray>(exactly));
    QCOMPARE(std::get<QByteArray>(exactly).toHex(' '), expected.toHex(' '));
}

void TestCodePage::copyKeepsEverything_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("UTF-8") << "UTF-8" << true;
    QTest::newRow("GBK") << "windows-936" << false;
    QTest::newRow("UTF-16LE") << "UTF-16LE" << false;
}

void TestCodePage::copyKeepsEverything() {
    QFETCH(QString, codePage);
    QFETCH(bool, utf8);
    const CodePage original(codePage.toStdString());
    const CodePage copy(original);
    // Only the UTF-8 row reports the fast path, and the copy must keep that flag too.
    QCOMPARE(original.hasUtf8FastPath(), utf8);
    QCOMPARE(copy.hasUtf8FastPath(), utf8);
    QCOMPARE(copy.isAsciiCompatible(), original.isAsciiCompatible());
    QCOMPARE(copy.name(), original.name());
    // The nine bytes mix ASCII, a lone 0x81, 0xFF, a NUL and a three-byte UTF-8 sequence, which is
    // valid or invalid depending on the page.
    const QByteArray bytes("a\x81\xFF\0b\xE4\xB8\xAD", 9);
    QCOMPARE(copy.decode(bytes), original.decode(bytes));
    QCOMPARE(copy.encode(copy.decode(bytes)).toHex(' '), bytes.toHex(' '));
}

void TestCodePage::knownCodePage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::newRow("default") << QString::fromLatin1(kDefaultCodePage) << true;
    QTest::newRow("alias, any case") << "utf8" << true;
    QTest::newRow("glibc name") << "GB18030" << true;
    // These glibc codesets count as unknown, like a made-up name.
    QTest::newRow("Armenian glibc codeset") << "ARMSCII-8" << false;
    QTest::newRow("Georgian glibc codeset") << "GEORGIAN-PS" << false;
    QTest::newRow("Tajik glibc codeset") << "KOI8-T" << false;
    QTest::newRow("made up") << "no-such-code-page" << false;
    // UTF-7 has a converter, yet it counts as unknown because it is refused.
    QTest::newRow("known but losing bytes") << "UTF-7" << false;
}

void TestCodePage::knownCodePage() {
    QFETCH(QString, name);
    QFETCH(bool, known);
    QCOMPARE(isKnownCodePage(name.toStdString()), known);
    // isKnownCodePage must agree with whether the constructor throws.
    bool opens = true;
    try {
        CodePage cp(name.toStdString());
    } catch (const UserError&) {
        opens = false;
    }
    QCOMPARE(opens, known);
}

void TestCodePage::fromEnvironment_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcCtype");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("expected");
    // With no codeset, the C locale or ASCII, the default is windows-936. Otherwise the codeset is
    // the text after the dot in the first variable set.
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "windows-936";
    QTest::newRow("C locale") << QByteArray("C") << QByteArray() << QByteArray() << "windows-936";
    QTest::newRow("ASCII codeset") << QByteArray() << QByteArray() << QByteArray("en_US.ANSI_X3.4-1968")
                                   << "windows-936";
    QTest::newRow("GBK from LANG") << QByteArray() << QByteArray() << QByteArray("zh_CN.GBK") << "GBK";
    QTest::newRow("LC_CTYPE over LANG")
        << QByteArray() << QByteArray("zh_CN.UTF-8") << QByteArray("zh_CN.GBK") << "UTF-8";
    // LC_ALL wins over LC_CTYPE, and the modifier after @ is cut from the codeset.
    QTest::newRow("LC_ALL over all, modifier dropped")
        << QByteArray("de_DE.ISO-8859-15@euro") << QByteArray("zh_CN.UTF-8") << QByteArray() << "ISO-8859-15";
}

void TestCodePage::fromEnvironment() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcCtype);
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);
    std::string actual;
    {
        // An empty value unsets the variable, so "nothing set" runs with all three unset. The
        // block's end puts them back before the checks.
        const ScopedEnvironment environment{{"LC_ALL", lcAll}, {"LC_CTYPE", lcCtype}, {"LANG", lang}};
        actual = codePageFromEnvironment();
    }
    QCOMPARE(QString::fromStdString(actual), expected);
    // Whatever name comes back must open as an ASCII-compatible code page.
    QVERIFY(CodePage(actual).isAsciiCompatible());
}

// QTEST_APPLESS_MAIN creates no application object, and none of these tests needs one.
QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
