/*
 * Builds the POP3 session, starts checks on it and turns its signals into list rows, boxes and the
 * window's own signals. makeSession() wires the session; CheckMessageBoard() waits for the
 * account, reads the server line and hands over either the password or an OAuth2 token. Received
 * texts go to m_intake, and FillMessageList() brings the list up to date from Messages. A POP3,
 * socket or TLS error puts the window in mode 2, "Stop checking". m_rowsAtCheckStart joins the two
 * ends of a check: the count sent with checkEnded is taken against it.
 */
#include "frmMain.h"

#include "AccountReview.h"
#include "NewMailNotifier.h"
#include "OAuth2Account.h"
#include "common/MessageBox.h"
#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"
#include "text/SafeText.h"
#include "ui/MessageListView.h"

#include <QSslSocket>
#include <QTreeView>

// A check: the session and what the window makes of its outcomes.

namespace {

const char* const AccountError = AccountReview::AccountError;

// Takes off every CR and LF at the end, so "-ERR busy\r\n" becomes "-ERR busy" and a note can
// follow on the same line. Line breaks inside the answer stay.
QByteArray withoutLineEnd(QByteArray answer) {
    while (answer.endsWith('\n') || answer.endsWith('\r'))
        answer.chop(1);
    return answer;
}

} // namespace

// Made again once the account is read when it names CA certificates of its own.
void frmMain::makeSession(const QList<QSslCertificate>& extraCaCertificates) {
    // The old session's connections go with it, so its signals cannot reach the window twice.
    delete m_session;
    m_session = new Pop3Session(ws, std::chrono::seconds(60), m_caCertificates + extraCaCertificates, this);
    connect(m_session, &Pop3Session::messageReceived, this,
            [this](const QByteArray& text) { m_intake.add(text); });
    // Before a failure's box: the tray tells of it while the box waits to be dismissed.
    const auto ended = [this](const QString& failure) {
        // With 12 rows at the start and 15 now, 3 is reported. The list must therefore be filled
        // before this runs, or the new messages are not counted.
        emit checkEnded(m_messageList->model()->rowCount() - m_rowsAtCheckStart, failure);
    };
    connect(m_session, &Pop3Session::finished, this, [this, ended] {
        FillMessageList();
        ended(QString());
    });
    connect(m_session, &Pop3Session::noMessages, this, [this] {
        MessageBox::show(this, QStringLiteral("You have not message."), MessageBox::Icon::Information);
    });
    connect(m_session, &Pop3Session::pop3Error, this,
            [this, ended](const QByteArray& answer, const QString& note, const QString& advice) {
                // What the check took in before it failed is listed all the same.
                FillMessageList();
                // A token the server refused is not offered again; the next check refreshes.
                if (OAuth2Provider::isOAuth2Line(Password))
                    m_oauth2->forgetToken(Server, Login);
                // "-ERR busy" with no note and one advice line gives "POP3 Error: -ERR busy", then
                // the advice on a line of its own.
                const QString text = QStringLiteral("POP3 Error: ") +
                                     QString::fromLocal8Bit(SafeText::cut(withoutLineEnd(answer))) +
                                     (note.isEmpty() ? QString() : QLatin1Char(' ') + note) +
                                     (advice.isEmpty() ? QString() : QLatin1Char('\n') + advice);
                ended(text);
                MessageBox::show(this, text, MessageBox::Icon::Exclamation, QStringLiteral("POP3 Error"));
                selectCheckMode(2);
            });
    connect(m_session, &Pop3Session::messagesSkipped, this, [this](const QByteArray& answer, int count) {
        // The key is the answer alone: the same answer with another count opens no second box
        // while it is in the set.
        if (m_skipsShown.contains(answer))
            return;
        // Noted before the box goes up, so the same answer arriving meanwhile is already known.
        m_skipsShown.insert(answer);
        MessageBox::show(this,
                         QStringLiteral("POP3 Error: ") + QString::fromLocal8Bit(SafeText::cut(answer)) +
                             (count == 1
                                  ? QStringLiteral("\n1 message could not be fetched; it stays on the "
                                                   "server and is asked for again at the next check.")
                                  : QStringLiteral("\n%1 messages could not be fetched; they stay on the "
                                                   "server and are asked for again at the next check.")
                                        .arg(count)),
                         MessageBox::Icon::Exclamation, QStringLiteral("POP3 Error"));
    });
    connect(m_session, &Pop3Session::socketError, this,
            [this, ended](int number, const QString& description) {
                FillMessageList();
                // The description is filled in last, so a percent sign in it is not taken for a
                // placeholder.
                const QString text = QStringLiteral("Winsock Error: #%1\n%2").arg(number).arg(description);
                ended(text);
                MessageBox::show(this, text, MessageBox::Icon::Exclamation);
                selectCheckMode(2);
            });
    connect(m_session, &Pop3Session::tlsError, this, [this, ended](const QString& reason) {
        // Listeners get the reason alone; the advice lines are for the box.
        ended(QStringLiteral("TLS Error: ") + reason);
        const QString advice = m_tlsAdvice->lines(TlsAdvice::Trust::AccountFile);
        MessageBox::show(this,
                         QStringLiteral("TLS Error: ") + reason + (advice.isEmpty() ? "" : "\n" + advice),
                         MessageBox::Icon::Exclamation);
        selectCheckMode(2);
    });
    // Sent last, when the new session has its connections.
    emit sessionMade();
}

// Runs in a fixed order: list what is left over, note the row count, read the server line,
// announce the check, then start the session. For an OAuth2 account the start waits in a callback
// until a token is there.
void frmMain::CheckMessageBoard() {
    if (!m_accountLoaded) {
        // The password is still being opened; the check follows as soon as it is.
        m_checkPending = true;
        return;
    }
    // A check still under way is abandoned: what it took in is listed first.
    FillMessageList();
    // Taken after the fill above; otherwise rows left from an abandoned check would count as the
    // new one's.
    m_rowsAtCheckStart = m_messageList->model()->rowCount();
    ServerAddress server;
    QString why;
    // A line that cannot be parsed returns before checkStarted, so listeners hear of no check.
    if (!ServerAddress::parse(QString::fromLocal8Bit(Server), &server, &why, m_port)) {
        MessageBox::show(this, QStringLiteral("%1\n%2").arg(QLatin1String(AccountError), why),
                         MessageBox::Icon::Exclamation);
        selectCheckMode(2);
        return;
    }
    emit checkStarted(server.key(), Login);
    if (OAuth2Provider::isOAuth2Line(Password)) {
        // The callback holds its own copy of server, because the local one may be gone when the
        // token comes. Without a token the second callback just stops the checking.
        m_oauth2->withToken(
            Server, Login, m_settings,
            [this, server](const QByteArray& token) {
                if (!m_session->CheckMessageBoard(server, Login, token, Pop3Dialogue::Secret::BearerToken)) {
                    MessageBox::show(this, QLatin1String(AccountError), MessageBox::Icon::Exclamation);
                    selectCheckMode(2);
                }
            },
            [this] { selectCheckMode(2); });
        // Without this return the OAuth2 line itself would be handed to the session below as a
        // password.
        return;
    }
    if (!m_session->CheckMessageBoard(server, Login, Password)) {
        MessageBox::show(this, QLatin1String(AccountError), MessageBox::Icon::Exclamation);
        selectCheckMode(2);
    }
}

// Needs a session: makeSession() must have run.
int frmMain::SessionState() const {
    return m_session->SessionState();
}

// Rows past the old count are taken as new: with 12 listed before and 15 after, rows 12, 13 and 14
// are looked at. They are gathered for the notifier only in a scheduled check.
void frmMain::FillMessageList() {
    const MessageListModel* rows = m_messageList->model();
    const int listed = rows->rowCount();
    m_messageList->fill(Messages);
    // The user who clicked "Check once" is looking at the list already.
    if (!m_checkBySchedule)
        return;
    QList<CMessages::Ptr> added;
    for (int i = listed; i < rows->rowCount(); ++i) {
        // An unset m_announce lets every message through; a row without a message is passed over.
        const CMessages::Ptr m = rows->messageAt(i);
        if (m && (!m_announce || m_announce(*m)))
            added.append(m);
    }
    m_notifier->notify(added);
}
