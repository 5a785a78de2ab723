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
    void decode_data();
    void decode();
    void encodeExactly_data();
    void encodeExactly();
    void encodeWritesParagraphBreaks();
    void encodeSubstitutes();
    void unknownCodePage();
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
    QVERIFY(cp.isAsciiCompatible());
    const QString text = cp.decode(bytes);
    QVERIFY(std::holds_alternative<QByteArray>(cp.encodeExactly(text)));
    QCOMPARE(cp.encode(text).toHex(' '), bytes.toHex(' '));
}

void TestCodePage::everyGbkPairRoundTrips() {
    const CodePage cp("windows-936");
    QByteArray bytes;
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int trail = 0; trail <= 0xFF; ++trail)
            bytes += char(lead), bytes += char(trail), bytes += 'x';
    QCOMPARE(cp.encode(cp.decode(bytes)) == bytes, true);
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
    QTest::newRow("breaks stay as they are") << "windows-936" << QByteArray("a\r\nb\rc\n") << "a\r\nb\rc\n";
    QTest::newRow("paragraph separator kept as bytes")
        << "UTF-8" << QByteArray("\xE2\x80\xA9") << QString(QChar(0xDCE2)) + QChar(0xDC80) + QChar(0xDCA9);
}

void TestCodePage::decode() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(CodePage(codePage.toStdString()).decode(bytes), text);
}

void TestCodePage::encodeExactly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    QTest::addColumn<uint>("character");
    QTest::newRow("all representable") << QString::fromUtf8("中文\r\nabc") << -1 << 0 << 0u;
    QTest::newRow("emoji on line 3") << QString::fromUtf8("a\r\n中\nx😀y😀") << 6 << 3 << 0x1F600u;
    QTest::newRow("CR LF counts once") << QString::fromUtf8("\r\n\r\n\u0E01") << 4 << 3 << 0x0E01u;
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
        QCOMPARE(std::get<QByteArray>(encoded), CodePage("windows-936").encode(text));
    }
}

void TestCodePage::encodeWritesParagraphBreaks() {
    const CodePage cp("windows-936");
    const QString pane = QString::fromUtf8("中\u2029\u2029b") + QChar(0xDC81);
    QCOMPARE(cp.encode(pane, "\r\n"), QByteArray("\xD6\xD0\r\n\r\nb\x81"));
    const auto stopped = cp.encodeExactly(QString::fromUtf8("a\u2029b\u2029😀"), "\r\n");
    QVERIFY(std::holds_alternative<Unrepresentable>(stopped));
    QCOMPARE(std::get<Unrepresentable>(stopped).line, 3);
}

void TestCodePage::encodeSubstitutes() {
    const CodePage cp("windows-936");
    const QByteArray bytes = cp.encode(QString::fromUtf8("x😀y") + QChar(0xDC81));
    QCOMPARE(bytes.size(), 4);
    QCOMPARE(bytes.front(), 'x');
    QCOMPARE(bytes.at(2), 'y');
    QCOMPARE(bytes.back(), '\x81');
    QVERIFY(bytes.at(1) != 'y');
}

void TestCodePage::unknownCodePage() {
    try {
        CodePage cp("no-such-code-page");
        QFAIL("no error raised");
    } catch (const UserError& error) {
        QCOMPARE(error.text(), QStringLiteral("Unknown code page \"no-such-code-page\""));
    }
}

void TestCodePage::knownCodePage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::newRow("default") << QString::fromLatin1(kDefaultCodePage) << true;
    QTest::newRow("alias, any case") << "utf8" << true;
    QTest::newRow("glibc name") << "GB18030" << true;
    QTest::newRow("Armenian glibc codeset") << "ARMSCII-8" << false;
    QTest::newRow("Georgian glibc codeset") << "GEORGIAN-PS" << false;
    QTest::newRow("Tajik glibc codeset") << "KOI8-T" << false;
    QTest::newRow("made up") << "no-such-code-page" << false;
}

void TestCodePage::knownCodePage() {
    QFETCH(QString, name);
    QFETCH(bool, known);
    QCOMPARE(isKnownCodePage(name.toStdString()), known);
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
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "windows-936";
    QTest::newRow("C locale") << QByteArray("C") << QByteArray() << QByteArray() << "windows-936";
    QTest::newRow("ASCII codeset") << QByteArray() << QByteArray() << QByteArray("en_US.ANSI_X3.4-1968")
                                   << "windows-936";
    QTest::newRow("GBK from LANG") << QByteArray() << QByteArray() << QByteArray("zh_CN.GBK") << "GBK";
    QTest::newRow("LC_CTYPE over LANG")
        << QByteArray() << QByteArray("zh_CN.UTF-8") << QByteArray("zh_CN.GBK") << "UTF-8";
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
        const ScopedEnvironment environment{{"LC_ALL", lcAll}, {"LC_CTYPE", lcCtype}, {"LANG", lang}};
        actual = codePageFromEnvironment();
    }
    QCOMPARE(QString::fromStdString(actual), expected);
    QVERIFY(CodePage(actual).isAsciiCompatible());
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
