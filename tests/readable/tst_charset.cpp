/*
 * Converts bytes in several character sets with ReadableMessage::toUnicode and compares the result
 * with the expected text. The rows cover single-byte, multi-byte and escape-driven encodings, plus
 * a name that no converter knows.
 */
#include "readable/Charset.h"

#include <QTest>

class TestCharset : public QObject {
    Q_OBJECT
private slots:
    void toUnicode_data();
    void toUnicode();
};

void TestCharset::toUnicode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("text");

    QTest::newRow("ISO-8859-15") << QByteArray("\xA4 5") << QByteArray("iso-8859-15") << u"€ 5"_qs;
    QTest::newRow("windows-1252") << QByteArray("\x93quoted\x94 \x80") << QByteArray("windows-1252")
                                  << u"“quoted” €"_qs;
    QTest::newRow("KOI8-R") << QByteArray::fromBase64("8NLJ18XULCDNydI=") << QByteArray("koi8-r")
                            << u"Привет, мир"_qs;
    QTest::newRow("ISO-2022-JP") << QByteArray("\x1b$B%F%9%HK\\J8\x1b(B") << QByteArray("ISO-2022-JP")
                                 << u"テスト本文"_qs;
    QTest::newRow("Shift_JIS") << QByteArray("\x96{\x95\xb6\x82\xc5\x82\xb7") << QByteArray("Shift_JIS")
                               << u"本文です"_qs;
    // An unknown name must not lose the text: the bytes are read as UTF-8, and 0xFF, which can't
    // occur there, becomes U+FFFD while its neighbours survive.
    QTest::newRow("unknown charset read as UTF-8")
        << QByteArray("caf\xC3\xA9 \xFF!") << QByteArray("x-no-such") << u"café \uFFFD!"_qs;
}

void TestCharset::toUnicode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, text);

    // The charset is passed as a C string, which works because a QByteArray built from a literal
    // ends in a NUL.
    QCOMPARE(ReadableMessage::toUnicode(bytes, charset.constData()), text);
}

QTEST_GUILESS_MAIN(TestCharset)
#include "tst_charset.moc"
