// The sign-in against hostile servers and local programs, one case a run:
// how long until it ends and the process's peak RSS.
//
//   signin_bench tests/support/oauth2_server.py CASE [CAP_SECONDS]
//
// CASE: endless (a token answer without end), huge (Content-Length of 1 GiB),
// trickle (a byte every 5 s), wrong-state (a local program's request with
// another state before the real redirect), endless-line (a request line
// without end, 256 MiB, before the real redirect), page (whether the browser
// gets the reply page). The run is stopped at CAP_SECONDS (default 75) or at
// 2 GiB, and says so. Uses only what the sign-in has long offered, so the
// same file builds against older trees for a before and after.
#include "ProcStatus.h"
#include "signin/AuthorizationFlow.h"
#include "signin/OAuth2Provider.h"
#include "signin/TokenRequest.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>
#include <memory>
#include <string>

namespace {

QElapsedTimer g_clock;
QString g_case;

// ms: when it ended, if not now.
[[noreturn]] void report(const QString& how, qint64 ms = -1) {
    // A negative ms means "now". The text is cut to 58 characters to keep the columns aligned, and
    // the peak is this process's own, turned from KiB into MiB.
    std::printf("%-12s %-58s %8.3f s  peak %8.1f MiB\n", qPrintable(g_case), qPrintable(how.left(58)),
                (ms < 0 ? g_clock.elapsed() : ms) / 1000.0, statusKiB("VmHWM:") / 1024.0);
    // _Exit runs no destructors and flushes no streams, so without this the line could be lost
    // when stdout is a pipe or a file.
    std::fflush(stdout);
    std::_Exit(0);
}

// Plays the user's browser: it receives the authorization address, first does what the case asks
// for against the local redirect address, then gives consent and follows the redirect back.
class Browser : public QObject {
    Q_OBJECT
public:
    // The case name. Anything but the two names tested in openUrl goes straight to consent.
    QString attack;
    QByteArray lastPage;

public slots:
    // Called by name through the meta-object system, so it has to stay a slot with this name and a
    // QUrl parameter.
    void openUrl(const QUrl& url) {
        const QUrl redirect(
            QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        if (attack == QLatin1String("wrong-state")) {
            QUrl forged = redirect;
            forged.setQuery(QStringLiteral("code=forged&state=forged"));
            QNetworkReply* reply = m_network.get(QNetworkRequest(forged));
            // finished comes after success and failure alike, so the real redirect starts only
            // once the forged request is over, whatever became of it.
            connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
                reply->deleteLater();
                consent(url);
            });
            return;
        }
        if (attack == QLatin1String("endless-line")) {
            auto* socket = new QTcpSocket(this);
            // Shared, because the lambdas are copied into the connections and all copies must
            // count the same bytes.
            auto written = std::make_shared<qint64>(0);
            const QByteArray chunk(1 << 20, 'A');
            auto more = [socket, written, chunk] {
                // Tops the queue up only while less than 2 MiB waits, so it stays below 3 MiB.
                // Queuing all 256 MiB at once would raise the very peak RSS that this program
                // measures.
                while (socket->bytesToWrite() < 2 * chunk.size() && *written < (qint64(256) << 20))
                    *written += socket->write(chunk);
            };
            connect(socket, &QTcpSocket::connected, socket, [socket, more] {
                socket->write("GET /?");
                more();
            });
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, written, more, this, url] {
                more();
                // The line is complete only when everything was handed to the socket and the
                // socket has passed it on; then the real redirect may follow.
                if (*written >= (qint64(256) << 20) && socket->bytesToWrite() == 0) {
                    socket->disconnectFromHost();
                    consent(url);
                }
            });
            // The receiver may hang up long before 256 MiB. That arrives here as an error, and the
            // sign-in goes on from this point.
            connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, url] {
                socket->deleteLater();
                consent(url);
            });
            socket->connectToHost(redirect.host(), quint16(redirect.port()));
            return;
        }
        consent(url);
    }

private:
    void consent(const QUrl& url) {
        // In the endless-line case both the end of the writing and a socket error can lead here;
        // the flag keeps the authorization address from being requested twice.
        if (m_consented)
            return;
        m_consented = true;
        QNetworkRequest ask(url);
        // Redirects are not followed automatically, so the Location header can be read from the
        // first reply and requested as a step of its own, which brings the answer to the local
        // address.
        ask.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(ask);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            QNetworkReply* back =
                m_network.get(QNetworkRequest(reply->header(QNetworkRequest::LocationHeader).toUrl()));
            connect(back, &QNetworkReply::finished, this, [this, back] {
                back->deleteLater();
                lastPage = back->readAll();
            });
        });
    }
    QNetworkAccessManager m_network;
    bool m_consented = false;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: signin_bench oauth2_server.py CASE [CAP_SECONDS]\n");
        return 2;
    }
    g_case = QString::fromLocal8Bit(argv[2]);
    const int cap = argc > 3 ? std::atoi(argv[3]) : 75;

    QProcess server;
    // Only the server's stderr is passed through; its stdout stays readable here, because the port
    // is announced there.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QString::fromLocal8Bit(argv[1]), QStringLiteral("/tmp/signin-bench-keys")});
    if (!server.waitForReadyRead(15000))
        return 1;
    // The port is the second space-separated word of the first line. The conversion ignores the
    // trailing newline, and a missing word gives port 0.
    const quint16 port = quint16(server.readLine().split(' ').value(1).toUInt());
    server.write("trickle 5\n");
    const auto url = [port](const char* path) {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path)));
    };

    QTimer watch;
    // Checked every 20 ms while the event loop runs. The limit is in KiB: 2 * 1024 * 1024 KiB is 2
    // GiB. It tests the present memory, whereas the report prints the peak.
    QObject::connect(&watch, &QTimer::timeout, [cap] {
        if (statusKiB("VmRSS:") > 2L * 1024 * 1024)
            report(QStringLiteral("stopped: over 2 GiB"));
        if (g_clock.elapsed() > cap * 1000)
            report(QStringLiteral("stopped: still running after %1 s").arg(cap));
    });
    watch.start(20);
    // Started after the server is up, so Python's start-up time is not part of the result.
    g_clock.start();

    QNetworkAccessManager network;
    QObject context;
    // These three cases need no browser: they send a token request straight to the server path
    // named after the case, such as /hostile/huge.
    if (g_case == QLatin1String("endless") || g_case == QLatin1String("huge") ||
        g_case == QLatin1String("trickle")) {
        const QByteArray path = "/hostile/" + g_case.toLatin1();
        requestTokens(network, url(path.constData()),
                      {{"grant_type", "refresh_token"}, {"refresh_token", "r"}}, &context,
                      [](TokenAnswer answer) { report(QStringLiteral("ended: ") + answer.error); });
        return app.exec();
    }

    Browser browser;
    browser.attack = g_case;
    // Set before the flow starts, so that http addresses opened through QDesktopServices reach
    // this object instead of a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    OAuth2Provider provider;
    provider.name = QStringLiteral("bench");
    provider.authorize = url("/authorize");
    provider.token = url("/token");
    provider.clientId = "quillmere-bench";
    provider.scope = "pop offline_access";
    AuthorizationFlow flow(network);
    QObject::connect(&flow, &AuthorizationFlow::finished, [&](const TokenAnswer& answer) {
        const QString how = answer.kind == TokenAnswer::Kind::Ok ? QStringLiteral("signed in")
                                                                 : QStringLiteral("ended: ") + answer.error;
        // report does not return, so only the page case goes on to the wait below.
        if (g_case != QLatin1String("page"))
            report(how);
        // The browser's page, if any comes, within 2 s.
        QTimer::singleShot(2000, [&browser, how, ms = g_clock.elapsed()] {
            // ms was taken when the sign-in ended, so the two seconds of waiting are not in the
            // printed time: an end at 0.4 s prints as 0.400. If the expected words are missing,
            // the byte count tells an empty answer from a different page.
            report(how + (browser.lastPage.contains("sign-in answer")
                              ? QStringLiteral("; page seen")
                              : QStringLiteral("; no page (%1 bytes)").arg(browser.lastPage.size())),
                   ms);
        });
    });
    flow.start(provider, "reader");
    return app.exec();
}

#include "signin_bench.moc"
