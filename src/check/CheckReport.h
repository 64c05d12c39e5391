#pragma once

#include "message/CMessages.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTime>

// What one check came to, as a value: every face (the window's boxes, the
// tray's tooltip, the fetch tool's standard error) words it through
// CheckWording, so that no text is written in two places.
struct CheckReport {
    enum class Outcome {
        Mail,       // it ended and listed mail it had not listed before
        NothingNew, // it ended and listed nothing new
        NoMessages, // the mailbox is empty
        Abandoned,  // given up by the program (a new check, sleep, no network): no box
        Failed,
    };
    enum class Failure {
        None,
        AccountFile, // account.dat missing, unreadable, or its password not to be opened: problem says why
        Account,     // the account's lines are wrong: problem says which, or is empty
        Provider,    // no sign-in provider for the account: problem says why
        SignInAgain, // the refresh token was refused: problem is the provider's word
        Token,       // no access token for another reason: problem says why
        Pop3,        // answer, note, advice
        Socket,      // socketNumber, problem is the description
        Tls,         // problem is the reason, advice the TLS advice's lines
        NoTls,       // a test of the connection: the server offers no TLS, the password was not sent
    };

    Outcome outcome = Outcome::NothingNew;
    Failure failure = Failure::None;
    bool bySchedule = false;
    // The session was started: the check reached for the server (else the
    // account or its secret stopped it first).
    bool started = false;

    // How many messages the check added to the collection (the last ones of
    // it), and those of them to announce (only for a check the schedule asked
    // for). A count, not a list: a first check may add hundreds of thousands.
    int added = 0;
    QList<CMessages::Ptr> announced;
    // Messages never seen before (all that were added without the seen memory),
    // and whether this check set the account's baseline (then it announced nothing).
    int newMessages = 0;
    bool baseline = false;

    // Messages the server answered "-ERR" to, left on the server.
    int skipped = 0;
    QByteArray skippedAnswer;
    // Every message skipped was reported by an earlier check of this run.
    bool skipRepeated = false;

    // A failure that passes (the network, a busy server) in the continuous
    // mode: checking goes on at nextCheck. Repeated: the same failure was
    // told already and still lasts, so it is not told again.
    bool goesOn = false;
    bool failureRepeated = false;
    QTime nextCheck;
    // The failure ended the continuous mode.
    bool stoppedChecking = false;

    QByteArray answer;
    QString note;
    QString advice;
    int socketNumber = 0;
    QString problem;
    // What STAT counted (-1 before it answered), and whether the "-ERR" came
    // to the login itself rather than later: what a test of the connection tells.
    int messageCount = -1;
    bool loginRefused = false;

    bool failed() const { return outcome == Outcome::Failed; }
};
