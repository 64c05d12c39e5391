/*
 * Checks two functions on raw bytes: cut, which keeps at most 512 bytes and adds an ellipsis
 * without splitting a UTF-8 character, and escapeControls, which writes control bytes as visible
 * \xNN text. The _data functions fill tables of input and expected output, and the test of the
 * same name runs once for each row. The rows hold broken UTF-8 as well as valid text.
 */
#include "text/SafeText.h"

#include <QtTest>

namespace {

// U+2026 in UTF-8, three bytes. It is added after the bound, so a cut text can be 515 bytes long.
const QByteArray kEllipsis = "\xe2\x80\xa6";

QByteArray ascii(qsizetype n) {
    return QByteArray(n, 'a');
}

} // namespace

class tst_SafeText : public QObject {
    Q_OBJECT
private slots:
    void cut_data();
    void cut();
    void escapeControls_data();
    void escapeControls();
};

void tst_SafeText::cut_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("short") << QByteArray("-ERR no") << QByteArray("-ERR no");
    QTest::newRow("exactly the bound") << ascii(512) << ascii(512);
    QTest::newRow("one byte more") << ascii(513) << ascii(512) + kEllipsis;
    QTest::newRow("60 KiB") << ascii(60 * 1024) << ascii(512) + kEllipsis;
    // The character takes bytes 512 and 513 of the text, so keeping 512 would leave half of it;
    // the cut steps back to 511.
    QTest::newRow("two-byte character across the bound")
        << ascii(511) + "\xc3\xa9" + ascii(9) << ascii(511) + kEllipsis;
    // Here 510 + 2 is exactly 512, so the character stays.
    QTest::newRow("two-byte character just inside")
        << ascii(510) + "\xc3\xa9" + ascii(9) << ascii(510) + "\xc3\xa9" + kEllipsis;
    // 509 + 4 is 513, one byte too many, so the whole character goes and 509 bytes are left.
    QTest::newRow("four-byte character across the bound")
        << ascii(509) + "\xf0\x9f\x98\x80" + ascii(9) << ascii(509) + kEllipsis;
    // With no lead byte to step back to, the cut must still end at 512 instead of running back to
    // an empty text.
    QTest::newRow("stray continuation bytes")
        << QByteArray(600, '\xbf') << QByteArray(512, '\xbf') + kEllipsis;
}

void tst_SafeText::cut() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(SafeText::cut(text), shown);
}

void tst_SafeText::escapeControls_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QByteArray("-ERR no such message") << QByteArray("-ERR no such message");
    QTest::newRow("terminal title") << QByteArray("\x1b]0;owned\x07") << QByteArray("\\x1b]0;owned\\x07");
    QTest::newRow("clear screen") << QByteArray("\x1b[2J\x1b[H") << QByteArray("\\x1b[2J\\x1b[H");
    QTest::newRow("tab and line breaks stay") << QByteArray("a\tb\nc\r\nd") << QByteArray("a\tb\nc\r\nd");
    // A CR stays only in front of LF; alone, it would let later text overwrite the line on a
    // terminal.
    QTest::newRow("lone CR") << QByteArray("ok\rfake") << QByteArray("ok\\x0dfake");
    QTest::newRow("CR at the end") << QByteArray("ok\r") << QByteArray("ok\\x0d");
    // The length is given because the text holds a NUL, where a plain literal would end.
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a\\x00b\\x7f");
    // The literal is in two pieces because the compiler would read the "31" as more digits of the
    // hex escape.
    QTest::newRow("C1 as UTF-8") << QByteArray("\xc2\x9b"
                                               "31m")
                                 << QByteArray("\\xc2\\x9b31m");
    QTest::newRow("C1 as one byte") << QByteArray("\x9b"
                                                  "31m")
                                    << QByteArray("\\x9b31m");
    QTest::newRow("letters stay") << QByteArray("J\xc3\xb6rg \xe2\x82\xac \xf0\x9f\x98\x80")
                                  << QByteArray("J\xc3\xb6rg \xe2\x82\xac \xf0\x9f\x98\x80");
    // 0xf6 is no valid UTF-8 here, but it lies above the C1 range 0x80 to 0x9f, so it is left as
    // it is.
    QTest::newRow("8-bit letter stays") << QByteArray("J\xf6rg") << QByteArray("J\xf6rg");
    // 0xf8 starts no UTF-8 character, so the bytes after it are not its continuation: each one is
    // judged alone and escaped as C1.
    QTest::newRow("bytes no UTF-8 lead can be")
        << QByteArray("\xf8\x9b\x80\x80") << QByteArray("\xf8\\x9b\\x80\\x80");
}

void tst_SafeText::escapeControls() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    QCOMPARE(SafeText::escapeControls(text), written);
}

QTEST_GUILESS_MAIN(tst_SafeText)
#include "tst_safetext.moc"
