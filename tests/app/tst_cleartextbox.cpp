// The window's box for a server on another machine without TLS: a scripted
// server on 10.200.0.1, an address of the test's own network namespace
// (tests/mail/in-netns.sh) that is not loopback.
#include "../mail/ScriptedPop3Server.h"
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "Settle.h"
#include "app/frmMain.h"

#include <QApplication>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Each row writes an account for one host, clicks a check and compares the boxes shown with the
// commands the server received.
class tst_CleartextBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkOnce_data();
    void checkOnce();
};

void tst_CleartextBox::initTestCase() {
    // The scripted server listens on this address, so it has to belong to an interface here.
    QVERIFY2(QNetworkInterface::allAddresses().contains(QHostAddress(QStringLiteral("10.200.0.1"))),
             "not inside the test's own network namespace (run through tests/mail/in-netns.sh)");
}

void tst_CleartextBox::checkOnce_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("settings"); // the lines after the third
    // An empty list also picks the branch in checkOnce() that expects a finished login.
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("other machine: the box, nothing sent")
        << QStringLiteral("10.200.0.1") << QByteArray()
        << QStringList{
               "TLS Error: The server 10.200.0.1 offers no TLS; the password was not sent.\n"
               "To send it in the clear all the same (anyone on the way between here and the server can "
               "read it), add the line cleartext=allow after the third line of account.dat."};
    QTest::newRow("other machine, cleartext=allow: the login goes on")
        << QStringLiteral("10.200.0.1") << QByteArray("cleartext=allow\r\n") << QStringList();
    QTest::newRow("loopback: as before") << QStringLiteral("127.0.0.1") << QByteArray() << QStringList();
}

void tst_CleartextBox::checkOnce() {
    QFETCH(QString, host);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, boxes);

    // Declared before the window, so it is destroyed after it.
    BoxRecorder recorder;
    // Braces, since with round brackets this line would declare a function.
    ScriptedPop3Server pop{QHostAddress(host)};
    pop.mailbox << "From: a@example.org\r\nSubject: One\r\nMessage-ID: <1@clear.test>\r\n\r\nBody\r\n";
    QTemporaryDir dir;
    // The account's three lines are host, user and password; a row's settings follow them
    // directly, so "cleartext=allow" becomes the fourth line.
    const auto window = openAccountWindow(dir.path(), host.toUtf8() + "\r\nreader\r\nsecret\r\n" + settings,
                                          10000, pop.port());
    QVERIFY(window);
    window->findChild<QPushButton*>(QStringLiteral("optCheck(0)"))->click();
    if (boxes.isEmpty()) {
        // The end of the check is the fact waited for; then no box may have come.
        QVERIFY_SETTLED(pop.commands.endsWith("QUIT") && window->SessionState() == 6,
                        recorder.boxes.isEmpty());
        // Without this, a check that ended quietly before the login would look the same as one
        // that was allowed to go on.
        QVERIFY(pop.commands.contains("PASS secret"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.boxes.size(), 1, 10000);
    QCOMPARE(recorder.texts(), boxes);
    // CAPA alone shows that neither the user name nor the password went out before the box came.
    QCOMPARE(pop.commands, QByteArrayList{"CAPA"});
}

QTEST_MAIN(tst_CleartextBox)
#include "tst_cleartextbox.moc"
