// The sign-in's loopback listener over real sockets: both loopbacks at one
// port, the request's bound, and the page written before the connection ends.
#include "signin/LoopbackListener.h"
#include "signin/SignInLimits.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

// Client and listener share one thread, so the listener gets to accept and answer only while an
// event loop turns; exchange() supplies that loop. Qt Test runs requests() once for each row of
// requests_data(), and each test function builds its own listener.
class tst_LoopbackListener : public QObject {
    Q_OBJECT
private slots:
    void bothLoopbacksAtOnePort();
    void requests_data();
    void requests();
    void stoppedListenerFinishesThePage();
};

namespace {

// In milliseconds. It bounds a wait rather than setting its length: a wait ends as soon as its
// condition holds.
constexpr int kTimeout = 10000;

// Sends bytes to the listener; returns what came back before it closed.
QByteArray exchange(const QHostAddress& address, quint16 port, const QByteArray& bytes,
                    bool* dropped = nullptr) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    // qWaitFor processes events while it waits, which the listener in this same thread needs; a
    // blocking wait would leave the request unanswered.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, kTimeout))
        return "(no connection)";
    socket.write(bytes);
    QByteArray got;
    const bool ended = QTest::qWaitFor(
        [&] {
            // The answer may come in several pieces, so each pass collects what has arrived before
            // looking at the state.
            got += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        kTimeout);
    if (!ended)
        return "(did not end)";
    got += socket.readAll();
    // An empty answer counts as dropped only once the connection has ended. The two early returns
    // leave the flag as the caller set it, so it must start out false.
    if (dropped)
        *dropped = socket.state() == QAbstractSocket::UnconnectedState && got.isEmpty();
    return got;
}

} // namespace

// "localhost" may reach either loopback: the same port on both, one listener.
void tst_LoopbackListener::bothLoopbacksAtOnePort() {
    LoopbackListener listener;
    QVERIFY(listener.listen(true));
    QSignalSpy requests(&listener, &LoopbackListener::request);
    connect(&listener, &LoopbackListener::request, &listener, [&](QTcpSocket* c, const QUrlQuery&) {
        listener.reply(c, 200, QStringLiteral("t"), QStringLiteral("seen"));
    });
    const QByteArray get = "GET /?state=s HTTP/1.1\r\nHost: localhost\r\n\r\n";
    QVERIFY(exchange(QHostAddress::LocalHost, listener.port(), get).contains("seen"));
    // The probe may block in waitForConnected, because the system completes the handshake for a
    // listening socket before the program accepts it.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHostIPv6, listener.port());
    if (!probe.waitForConnected(kTimeout))
        QSKIP("no IPv6 loopback on this system");
    // The probe ends without sending a request, so the count below stays at the two exchanges.
    probe.abort();
    QVERIFY(exchange(QHostAddress::LocalHostIPv6, listener.port(), get).contains("seen"));
    QCOMPARE(requests.size(), 2);
}

void tst_LoopbackListener::requests_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("handedOn");
    QTest::addColumn<QByteArray>("answer"); // the start of the status line, or "dropped"
    const QByteArray headers = "Host: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
    QTest::newRow("the redirect") << "GET /?code=c&state=s HTTP/1.1\r\n" + headers << true
                                  << QByteArray("HTTP/1.1 200");
    QTest::newRow("another path") << "GET /favicon.ico HTTP/1.1\r\n" + headers << false
                                  << QByteArray("HTTP/1.1 404");
    QTest::newRow("a POST") << "POST /?code=c HTTP/1.1\r\n" + headers << false << QByteArray("HTTP/1.1 404");
    // Four times the bound without a single line end: the size must stop it, as the request line
    // never completes.
    QTest::newRow("a request line without end")
        << "GET /?" + QByteArray(SignInLimits::MaxRequestBytes * 4, 'A') << false << QByteArray("dropped");
    // Here the request line is complete but the blank line never comes. The filler alone is as
    // long as the bound, so the line before it takes the total over.
    QTest::newRow("headers without end")
        << "GET / HTTP/1.1\r\n" + QByteArray(SignInLimits::MaxRequestBytes, 'h') + "\r\n"
        << false << QByteArray("dropped");
    // Line feeds alone end the lines, and there is no Host header; the request is still handed on.
    QTest::newRow("bare line ends") << QByteArray("GET /?state=s HTTP/1.0\n\n") << true
                                    << QByteArray("HTTP/1.1 200");
    // Far below the size bound, so it is the time limit set in requests() that ends it.
    QTest::newRow("nothing, then silence") << QByteArray("GET /") << false << QByteArray("dropped");
}

void tst_LoopbackListener::requests() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, handedOn);
    QFETCH(QByteArray, answer);
    SignInLimits::times().requestMs = 300; // "silence" ends here, not after 10 s
    LoopbackListener listener;
    QVERIFY(listener.listen(false));
    QSignalSpy requests(&listener, &LoopbackListener::request);
    // A failing QCOMPARE returns from this lambda only: no page is then sent, and the checks after
    // the exchange still run.
    connect(&listener, &LoopbackListener::request, &listener, [&](QTcpSocket* c, const QUrlQuery& q) {
        QCOMPARE(q.queryItemValue(QStringLiteral("state")), QStringLiteral("s"));
        listener.reply(c, 200, QStringLiteral("t"), QStringLiteral("<b>plain</b>"));
    });
    bool dropped = false;
    const QByteArray got = exchange(QHostAddress::LocalHost, listener.port(), bytes, &dropped);
    // Put back before the checks, since a failing check returns at once and would leave the short
    // limit to later tests.
    SignInLimits::times() = {};
    QCOMPARE(requests.size(), handedOn ? 1 : 0);
    if (answer == "dropped") {
        QVERIFY2(dropped, got.constData());
    } else {
        QVERIFY2(got.startsWith(answer), got.constData());
        if (handedOn) // the page escapes what it is given
            QVERIFY2(got.contains("&lt;b&gt;plain&lt;/b&gt;"), got.constData());
    }
}

// The page is written whole though the listener stops right after replying;
// a later connection is refused.
void tst_LoopbackListener::stoppedListenerFinishesThePage() {
    LoopbackListener listener;
    QVERIFY(listener.listen(false));
    const QString longText(200000, u'x'); // more than one socket write takes
    connect(&listener, &LoopbackListener::request, &listener, [&](QTcpSocket* c, const QUrlQuery&) {
        listener.reply(c, 200, QStringLiteral("t"), longText);
        // Stops in the same slot as the reply, so the rest of the page has to go out afterwards,
        // while exchange() turns the event loop.
        listener.stopListening();
    });
    const QByteArray got =
        exchange(QHostAddress::LocalHost, listener.port(), "GET /?state=s HTTP/1.1\r\n\r\n");
    // The closing tags are the last bytes of the page, so finding them at the end shows nothing
    // was cut off. A failure prints just the last 80 bytes.
    QVERIFY2(got.endsWith("</p></body></html>\n"), got.right(80).constData());
    QVERIFY(got.contains(longText.toLatin1()));
    QTcpSocket later;
    later.connectToHost(QHostAddress::LocalHost, listener.port());
    QVERIFY(!later.waitForConnected(kTimeout));
    // Refused, not timed out: nothing listens at the port any more.
    QCOMPARE(later.error(), QAbstractSocket::ConnectionRefusedError);
}

QTEST_GUILESS_MAIN(tst_LoopbackListener)
#include "tst_loopbacklistener.moc"
