// The checker without widgets against a real Dovecot on loopback: mail, an
// empty mailbox, a refused login, and the memory of what was seen.
#include "DovecotServer.h"
#include "TestFiles.h"
#include "check/CheckWording.h"
#include "check/Checker.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The number goes into both the Message-ID and the Subject, so every mail built here is a
// different message, and the last test can tell by the text "mail 4" which one was announced.
QByteArray mail(int n) {
    return "Message-ID: <" + QByteArray::number(n) +
           "@dovecot.test>\r\nFrom: a@example.org\r\nSubject: mail " + QByteArray::number(n) +
           "\r\n\r\nbody\r\n";
}

} // namespace

class tst_CheckerDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reports_data();
    void reports();
    void seenAcrossTwoCheckers();

private:
    // Returns a default-made report when the account can't be written or one of the two waits runs
    // out, so a caller has to look at the report's fields before trusting it.
    CheckReport check(const QByteArray& login, const QByteArray& password, const QString& statePath = {},
                      bool bySchedule = false);
    DovecotServer m_server;
};

void tst_CheckerDovecot::initTestCase() {
    QVERIFY2(m_server.start({{"two", "secret2", {mail(1), mail(2)}},
                             {"empty", "secret0", {}},
                             {"grow", "secret-grow", {mail(3)}}}),
             qPrintable(m_server.errorString()));
}

CheckReport tst_CheckerDovecot::check(const QByteArray& login, const QByteArray& password,
                                      const QString& statePath, bool bySchedule) {
    // The account folder is new for each call and the Checker dies with it. Two calls therefore
    // share the server and, if the same path is passed, the state file, but nothing else.
    QTemporaryDir dir;
    if (!writeAccountBytes(dir.path(), "127.0.0.1\r\n" + login + "\r\n" + password + "\r\n"))
        return {};
    Checker::Settings settings;
    settings.accountFolder = dir.path();
    settings.port = m_server.port();
    Checker checker(std::move(settings));
    QList<CheckReport> reports;
    // Connected before check() is called, so that a report can't be missed however early it comes.
    connect(&checker, &Checker::checkEnded, this, [&](const CheckReport& r) { reports << r; });
    if (!statePath.isEmpty())
        checker.rememberSeen(statePath);
    checker.loadAccount();
    // The account may take a while to load, and check() is called only once it is there.
    if (!QTest::qWaitFor([&] { return checker.isAccountLoaded(); }, 10000))
        return {};
    checker.check(bySchedule);
    // The first connection after Dovecot's start can stall a few seconds.
    if (!QTest::qWaitFor([&] { return !reports.isEmpty(); }, 20000))
        return {};
    return reports.first();
}

void tst_CheckerDovecot::reports_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("boxes");
    using O = CheckReport::Outcome;
    // No texts are expected here: a check that finds mail gives two added messages and no box.
    QTest::newRow("mail") << QByteArray("two") << QByteArray("secret2") << int(O::Mail) << 2 << QStringList();
    QTest::newRow("empty mailbox") << QByteArray("empty") << QByteArray("secret0") << int(O::NoMessages) << 0
                                   << QStringList{"You have not message."};
    QTest::newRow("wrong password") << QByteArray("two") << QByteArray("wrong") << int(O::Failed) << 0
                                    << QStringList{"POP3 Error: -ERR [AUTH] Authentication failed."};
}

void tst_CheckerDovecot::reports() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(int, outcome);
    QFETCH(int, added);
    QFETCH(QStringList, boxes);
    const CheckReport r = check(login, password);
    QVERIFY(r.started);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.added, added);
    QStringList texts;
    for (const CheckWording::Notice& n : CheckWording::notices(r, CheckWording::Face::Box))
        texts << n.text;
    // A refused login may come with advice on a line of its own.
    if (!texts.isEmpty())
        texts.first() = texts.first().section(u'\n', 0, 0);
    QCOMPARE(texts, boxes);
}

// The first check meets one mail with no state yet: it is added but only taken as the baseline, so
// nothing is announced. The second Checker starts with an empty list and adds both mails again,
// yet the state file leaves just mail 4 as new.
void tst_CheckerDovecot::seenAcrossTwoCheckers() {
    QTemporaryDir state;
    const QString path = state.filePath("state");
    const CheckReport first = check("grow", "secret-grow", path, true);
    QVERIFY(first.baseline);
    QCOMPARE(first.added, 1);
    QVERIFY(first.announced.isEmpty());

    QVERIFY(m_server.deliver("grow", mail(4), QStringLiteral("4.eml")));
    const CheckReport second = check("grow", "secret-grow", path, true);
    QVERIFY(!second.baseline);
    QCOMPARE(second.added, 2);
    QCOMPARE(second.newMessages, 1);
    QCOMPARE(second.announced.size(), 1);
    QCOMPARE(second.announced.first()->Subject(), QByteArray("mail 4"));
}

QTEST_GUILESS_MAIN(tst_CheckerDovecot)
#include "tst_checkerdovecot.moc"
