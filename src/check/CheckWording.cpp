/*
 * Turns a CheckReport into the words told for it, either as boxes with an icon and caption or as
 * bytes for standard error. notices() builds the ordered list and picks the builder for the face:
 * failureBox() or failureBytes(). failureLine(), failureLines() and testOutcome() draw on the box
 * texts, so a change to a box can also change the tooltip and the result of a connection test. No
 * state is kept between calls.
 */
#include "check/CheckWording.h"

#include "text/SafeText.h"

#include <algorithm>

namespace CheckWording {

namespace {

using Icon = Notice::Icon;

QByteArray withoutLineEnd(QByteArray answer) {
    // A line end can be more than one character: "-ERR busy\r\n" loses the \n, then the \r, and
    // becomes "-ERR busy".
    while (answer.endsWith('\n') || answer.endsWith('\r'))
        answer.chop(1);
    return answer;
}

Notice box(const QString& text, Icon icon = Icon::None, const QString& caption = QString()) {
    return Notice{text, QByteArray(), icon, caption};
}

Notice line(const QByteArray& bytes) {
    return Notice{QString(), bytes, Icon::None, QString()};
}

QString pop3Box(const CheckReport& r) {
    // The line end has to go first, because the note continues on the same line. The advice starts
    // a line of its own, which lets failureLine() cut it off.
    return QStringLiteral("POP3 Error: ") + QString::fromLocal8Bit(SafeText::cut(withoutLineEnd(r.answer))) +
           (r.note.isEmpty() ? QString() : QLatin1Char(' ') + r.note) +
           (r.advice.isEmpty() ? QString() : QLatin1Char('\n') + r.advice);
}

QByteArray pop3Line(const CheckReport& r) {
    QByteArray shown = SafeText::cut(r.answer);
    // The answer keeps its own line end unless a note must follow it. "-ERR busy\r\n" with the
    // note "try later" is trimmed to "-ERR busy try later" and gets a plain \n below.
    if (!r.note.isEmpty())
        shown = shown.trimmed() + ' ' + r.note.toLocal8Bit();
    if (!shown.endsWith('\n'))
        shown += '\n';
    if (!r.advice.isEmpty())
        shown += r.advice.toLocal8Bit() + '\n';
    return "POP3 Error: " + shown;
}

QString socketBox(const CheckReport& r) {
    // The number and the description stand on separate lines, so failureLine() shows the number
    // alone and failureLines() both.
    return QStringLiteral("Winsock Error: #%1\n%2").arg(r.socketNumber).arg(r.problem);
}

const QString SignInCaption = QStringLiteral("Sign in");

const char* const NoTlsText =
    "The server offers no TLS (no STLS among its capabilities), so the password was not sent. There it "
    "would go in the clear: ask the provider for POP3 with TLS (pop3s:// or STLS).";

Notice failureBox(const CheckReport& r);

// A failure that passes: checking goes on, and the box says when.
Notice withNextCheck(Notice notice, const CheckReport& r) {
    // The time is invalid when the schedule's clock gave none; the box then stays as it is. For a
    // passing failure at 10:07 the added line names 10:15.
    if (r.goesOn && r.nextCheck.isValid())
        notice.text += QStringLiteral("\nChecking goes on: the next check is at %1.")
                           .arg(r.nextCheck.toString(QStringLiteral("HH:mm")));
    return notice;
}

Notice failureBox(const CheckReport& r) {
    // There is no default case: a new Failure value needs a case here and in failureBytes(), or it
    // is told as an empty text.
    switch (r.failure) {
    case CheckReport::Failure::Account:
        // The problem is empty when, for example, the session would not start with the account;
        // the general sentence then stands alone.
        return box(r.problem.isEmpty() ? QLatin1String(AccountError)
                                       : QStringLiteral("%1\n%2").arg(QLatin1String(AccountError), r.problem),
                   Icon::Exclamation);
    case CheckReport::Failure::AccountFile:
        return box(r.problem, Icon::Exclamation);
    case CheckReport::Failure::Provider:
    case CheckReport::Failure::Token:
        return box(r.problem, Icon::Exclamation, SignInCaption);
    case CheckReport::Failure::SignInAgain:
        return box(r.problem + QStringLiteral("\nSign in again: Settings > Sign in with browser…"),
                   Icon::Exclamation, SignInCaption);
    case CheckReport::Failure::Pop3:
        return box(pop3Box(r), Icon::Exclamation, QStringLiteral("POP3 Error"));
    case CheckReport::Failure::Socket:
        return box(socketBox(r), Icon::Exclamation);
    case CheckReport::Failure::Tls:
        return box(QStringLiteral("TLS Error: ") + r.problem + (r.advice.isEmpty() ? "" : "\n" + r.advice),
                   Icon::Exclamation);
    case CheckReport::Failure::NoTls:
        return box(QStringLiteral("TLS Error: ") + QLatin1String(NoTlsText), Icon::Exclamation);
    case CheckReport::Failure::None:
        break;
    }
    return box(QString());
}

// The counterpart of failureBox() for standard error. With no box or caption to set the texts
// apart, each failure's bytes end in a newline; None gives no bytes at all.
QByteArray failureBytes(const CheckReport& r) {
    switch (r.failure) {
    case CheckReport::Failure::Account:
        return (QLatin1String(AccountError) +
                (r.problem.isEmpty() ? QString() : QLatin1Char(' ') + r.problem) + QLatin1Char('\n'))
            .toLocal8Bit();
    case CheckReport::Failure::AccountFile:
    case CheckReport::Failure::Provider:
    case CheckReport::Failure::Token:
        return (r.problem + QLatin1Char('\n')).toLocal8Bit();
    case CheckReport::Failure::SignInAgain:
        return (r.problem +
                QStringLiteral(" Sign in again with the program's Settings > Sign in with browser…\n"))
            .toLocal8Bit();
    case CheckReport::Failure::Pop3:
        return pop3Line(r);
    case CheckReport::Failure::Socket:
        return "Winsock Error: #" + QByteArray::number(r.socketNumber) + "\r\n" + r.problem.toLocal8Bit() +
               "\n";
    case CheckReport::Failure::Tls:
        return "TLS Error: " + (r.advice.isEmpty() ? r.problem : r.problem + u'\n' + r.advice).toLocal8Bit() +
               "\n";
    case CheckReport::Failure::NoTls:
        return "TLS Error: " + QByteArray(NoTlsText) + "\n";
    case CheckReport::Failure::None:
        break;
    }
    return QByteArray();
}

} // namespace

QList<Notice> notices(const CheckReport& r, Face face) {
    QList<Notice> told;
    // Skipped messages are told whatever the outcome, since a check can skip some and still end
    // well. A box is left out when all of them were reported before; standard error gets the line
    // each time.
    if (r.skipped > 0) {
        if (face == Face::Stderr)
            told << line("POP3 Error: " + SafeText::cut(r.skippedAnswer) + " (" +
                         QByteArray::number(r.skipped) + (r.skipped == 1 ? " message" : " messages") +
                         " could not be fetched)\n");
        else if (!r.skipRepeated)
            told << box(
                QStringLiteral("POP3 Error: ") + QString::fromLocal8Bit(SafeText::cut(r.skippedAnswer)) +
                    (r.skipped == 1 ? QStringLiteral("\n1 message could not be fetched; it stays on the "
                                                     "server and is asked for again at the next check.")
                                    : QStringLiteral("\n%1 messages could not be fetched; they stay on the "
                                                     "server and are asked for again at the next check.")
                                          .arg(r.skipped)),
                Icon::Exclamation, QStringLiteral("POP3 Error"));
    }
    if (r.outcome == CheckReport::Outcome::NoMessages)
        told << (face == Face::Stderr ? line("You have not message.\n")
                                      : box(QStringLiteral("You have not message."), Icon::Information));
    // failureRepeated silences only the box. If the same passing failure is met at 10:00 and
    // 10:15, the window is given one box, while standard error would get both.
    if (r.failed() && face == Face::Stderr)
        told << line(failureBytes(r));
    else if (r.failed() && !r.failureRepeated)
        told << withNextCheck(failureBox(r), r);
    return told;
}

QString failureLine(const CheckReport& r) {
    // Only trouble met with the server gives a line here. Account and sign-in failures, and a
    // report without a failure, give an empty string.
    switch (r.failure) {
    case CheckReport::Failure::Pop3:
        return pop3Box(r).section(u'\n', 0, 0);
    case CheckReport::Failure::Socket:
        return socketBox(r).section(u'\n', 0, 0);
    case CheckReport::Failure::Tls:
        return (QStringLiteral("TLS Error: ") + r.problem).section(u'\n', 0, 0);
    case CheckReport::Failure::NoTls:
        return QStringLiteral("TLS Error: ") + QLatin1String(NoTlsText);
    default:
        return QString();
    }
}

QString testOutcome(const CheckReport& r) {
    // Any outcome but Failed counts as a good test, an empty mailbox included. A count still at -1
    // is raised to 0, so the text never shows a negative number.
    if (!r.failed())
        return r.messageCount == 1
                   ? QStringLiteral(
                         "Connected with TLS and logged in: 1 message is on the server (nothing was "
                         "fetched).")
                   : QStringLiteral(
                         "Connected with TLS and logged in: %1 messages are on the server (nothing "
                         "was fetched).")
                         .arg(std::max(r.messageCount, 0));
    switch (r.failure) {
    case CheckReport::Failure::Pop3:
        // An "-ERR" to the login is worded apart from one at a later step, as it points the user
        // to the login and password.
        return (r.loginRefused ? QStringLiteral("The server refused the login: ")
                               : QStringLiteral("The server answered: ")) +
               pop3Box(r);
    case CheckReport::Failure::Socket:
        return QStringLiteral("No connection: ") + socketBox(r);
    case CheckReport::Failure::NoTls:
        return QLatin1String(NoTlsText);
    default:
        return failureBox(r).text;
    }
}

// Works on the bare box text, without withNextCheck(), so the time of the next check does not
// appear among these lines.
QString failureLines(const CheckReport& r) {
    if (!r.failed())
        return QString();
    // Each line bounded: a tooltip is no place for a long server answer.
    QStringList lines = failureBox(r).text.split(u'\n').mid(0, 2);
    // A line of 200 characters stays whole; one of 201 keeps its first 199 and gets an ellipsis,
    // 200 in all.
    for (QString& l : lines)
        if (l.size() > 200)
            l = l.left(199) + QChar(0x2026);
    return lines.join(u'\n');
}

} // namespace CheckWording
