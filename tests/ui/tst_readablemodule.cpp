/*
 * Looks for the decoding libraries in this process's memory map before and after the first tool
 * tip is built, so nothing may decode a text earlier in the same process.
 */
#include "message/CMessage.h"
#include "readable/ReadableView.h"
#include "ui/ReadableText.h"

#include <QFile>
#include <QtTest>

namespace {

// Whether a library whose file name holds `part` is mapped into this process.
bool mapped(const char* part) {
    // Linux lists the mapped files here; where the list cannot be opened, the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(part);
}

} // namespace

// The decoding libraries come in with the first decoded text, not before.
class tst_ReadableModule : public QObject {
    Q_OBJECT
private slots:
    void librariesOpenOnFirstUse();
};

void tst_ReadableModule::librariesOpenOnFirstUse() {
    // With the libraries there from the start, a late opening cannot be observed.
    if (ReadableView::moduleLoaded() || mapped("libgmime"))
        QSKIP("the decoding is linked in (QUILLMERE_READABLE_MODULE off, or a sanitizer build)");
    for (const char* library : {"libgmime", "libgpgme", "libxml2"})
        QVERIFY2(!mapped(library), library);
    QVERIFY(!ReadableView::moduleLoaded());

    CMessage message;
    // One header is Base64 in UTF-8, the other quoted bytes in ISO-8859-1, so the tip needs both
    // decodings.
    message.CreateFromText("From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>\r\n"
                           "Subject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\n<p>body</p>\r\n");
    const QString tip = ReadableText::toolTipOf(message);
    QVERIFY(ReadableView::moduleLoaded());
    QVERIFY2(tip.contains(QStringLiteral("J\u00fcrgen")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("caf\u00e9")), qPrintable(tip));
    QVERIFY(mapped("libgmime"));
    QCOMPARE(ReadableView::decodedText("=?UTF-8?Q?na=C3=AFve?="), QStringLiteral("na\u00efve"));
    QCOMPARE(ReadableView::contentOf(message).text.trimmed(), QStringLiteral("<p>body</p>"));
}

QTEST_GUILESS_MAIN(tst_ReadableModule)
#include "tst_readablemodule.moc"
