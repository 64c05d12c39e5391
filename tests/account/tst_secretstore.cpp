/*
 * Writes one secret through the store, reads it back together with a name that was not written,
 * and checks that the keychain library is mapped once a request has been answered. The answers
 * come through callbacks that fill optionals on the test's stack, and the test runs the event loop
 * until they are set.
 */
#include "account/SecretStore.h"

#include <QFile>
#include <QtTest>
#include <optional>

namespace {

// Whether a library whose file name holds `part` is mapped into this process.
bool mapped(const char* part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(part);
}

struct ReadAnswer {
    int outcome;
    QByteArray data;
};

} // namespace

// The secret store through its module, against a real keyring on a private
// bus: nothing of QtKeychain or QtDBus is mapped before the store is asked.
class tst_SecretStore : public QObject {
    Q_OBJECT
private slots:
    void storeOpensOnFirstUse();
};

void tst_SecretStore::storeOpensOnFirstUse() {
    // With the library already mapped at the start, its late opening can't be shown; the round
    // trip is still tested before the skip at the end.
    const bool linked = SecretStore::moduleLoaded() || mapped("libqt6keychain");
    if (!linked) {
        QVERIFY(!mapped("libQt6DBus"));
        QVERIFY(!mapped("libdbus-1"));
    }
    const QString service = QStringLiteral("Quillmere test");
    // The length is given because the text starts with a null byte, where a plain C string would
    // end: 1 + 1 + 8 for " secret " + 1 = 11.
    const QByteArray secret("\x00\x01 secret \xff", 11);
    std::optional<int> written;
    SecretStore::write(service, QStringLiteral("entry"), secret, this,
                       [&](int outcome, const QString& problem) {
                           // Set before the check: a failing QVERIFY2 leaves only this lambda, and
                           // the wait below still ends.
                           written = outcome;
                           QVERIFY2(outcome == SecretStore::Outcome::Ok, qPrintable(problem));
                       });
    QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), 60000);
    QVERIFY(SecretStore::moduleLoaded());
    QVERIFY(mapped("libqt6keychain"));

    std::optional<ReadAnswer> found, missing;
    SecretStore::read(service, QStringLiteral("entry"), this,
                      [&](int outcome, const QString&, const QByteArray& data) {
                          found = ReadAnswer{outcome, data};
                      });
    SecretStore::read(service, QStringLiteral("no such entry"), this,
                      [&](int outcome, const QString&, const QByteArray& data) {
                          missing = ReadAnswer{outcome, data};
                      });
    QTRY_VERIFY_WITH_TIMEOUT(found.has_value() && missing.has_value(), 60000);
    QCOMPARE(found->outcome, int(SecretStore::Outcome::Ok));
    QCOMPARE(found->data, secret);
    QCOMPARE(missing->outcome, int(SecretStore::Outcome::NotFound));
    if (linked)
        QSKIP("the secret store is linked in (a sanitizer build): its late opening was not seen");
}

QTEST_GUILESS_MAIN(tst_SecretStore)
#include "tst_secretstore.moc"
