/*
 * Checks how encoded words in header values become readable text. One row feeds both decoders: the
 * From value goes through decodedAddresses, the subject through decodedText. The rows cover both
 * encodings, several character sets, raw 8-bit bytes and broken input.
 */
#include "readable/EncodedWords.h"

#include <QTest>

class TestEncodedWords : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
};

// Values as the header walk hands them over: unfolded, the fold's space kept.
void TestEncodedWords::decodes_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("text");

    // A plain address for the rows that are about the subject; it must come out unchanged.
    const QByteArray ann = "Ann <ann@example.org>";
    const QString annShown = u"Ann <ann@example.org>"_qs;
    QTest::newRow("B form, UTF-8") << QByteArray("=?UTF-8?B?SsO2cmc=?= <j@example.org>")
                                   << QByteArray("=?UTF-8?B?SGVsbG8gV8O2cmxk?=") << u"Jörg <j@example.org>"_qs
                                   << u"Hello Wörld"_qs;
    QTest::newRow("ISO-8859-15") << ann << QByteArray("=?ISO-8859-15?Q?=A4_price?=") << annShown
                                 << u"€ price"_qs;
    QTest::newRow("windows-1252") << ann << QByteArray("=?windows-1252?Q?=93quoted=94_=80?=") << annShown
                                  << u"“quoted” €"_qs;
    QTest::newRow("KOI8-R") << ann << QByteArray("=?KOI8-R?B?8NLJ18XU?=") << annShown << u"Привет"_qs;
    QTest::newRow("ISO-2022-JP") << ann << QByteArray("=?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=")
                                 << annShown << u"日本語の件名"_qs;
    QTest::newRow("Shift_JIS") << ann << QByteArray("=?Shift_JIS?B?jI+WvA==?=") << annShown << u"件名"_qs;
    QTest::newRow("unknown charset read as UTF-8")
        << ann << QByteArray("=?x-no-such?Q?caf=C3=A9?=") << annShown << u"café"_qs;
    // The first two words hold the bytes of one € between them, so their bytes must be joined
    // before they are converted. The spaces between the words vanish, and the space before 5 comes
    // from the underscore in the Q form.
    QTest::newRow("multi-byte character split across encoded words")
        << ann << QByteArray("=?UTF-8?B?4oI=?= =?UTF-8?B?rA==?= =?UTF-8?Q?_5?=") << annShown << u"€ 5"_qs;
    // Bytes outside encoded words are read as UTF-8. 0xFF and 0xFE are invalid there and give one
    // U+FFFD apiece.
    QTest::newRow("raw 8-bit UTF-8 kept, invalid bytes replaced")
        << QByteArray("J\xC3\xB6rg <j@example.org>") << QByteArray("Caf\xC3\xA9 \xFF\xFE end")
        << u"Jörg <j@example.org>"_qs << u"Café \uFFFD\uFFFD end"_qs;
    // A bad byte costs just itself: the characters around it and the following word must still
    // decode.
    QTest::newRow("invalid bytes inside encoded words replaced")
        << QByteArray("=?UTF-8?Q?J=C3=B6rg=FF?= <j@example.org>")
        << QByteArray("=?UTF-8?B?YcO/Yv8=?= =?UTF-8?Q?c=FEd?=") << u"J\u00F6rg\uFFFD <j@example.org>"_qs
        << u"a\u00FFb\uFFFDc\uFFFDd"_qs;
}

void TestEncodedWords::decodes() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, subject);
    QFETCH(QString, sender);
    QFETCH(QString, text);

    QCOMPARE(ReadableMessage::decodedAddresses(from), sender);
    QCOMPARE(ReadableMessage::decodedText(subject), text);
}

QTEST_GUILESS_MAIN(TestEncodedWords)
#include "tst_encodedwords.moc"
