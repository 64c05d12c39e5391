/*
 * Runs mail checks and reports each as a CheckReport. A check is asked for by select(), by the
 * schedule, or once a loading account is ready, and goes through check(), the account's secret and
 * start() to the session. The session's signals fill m_report until end() hands it out with
 * checkEnded; a failure goes through fail() first, which either stops the checking or lets goOn()
 * keep the schedule running. An account must be loaded or set before a check can run: until then
 * check() only notes that one is wanted.
 */
#include "check/Checker.h"

#include "account/AccountFile.h"
#include "check/CheckHolds.h"
#include "check/FailurePolicy.h"
#include "check/SeenMemory.h"
#include "mail/CaFile.h"

#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

// Tells a refused login from an "-ERR" at another step: the USER, PASS and AUTH states count,
// including the cancelling of an AUTH exchange.
bool atLogin(int state) {
    return state == Pop3Dialogue::StateUser || state == Pop3Dialogue::StatePass ||
           state == Pop3Dialogue::StateAuth || state == Pop3Dialogue::StateAuthResponse ||
           state == Pop3Dialogue::StateAuthCancel;
}

} // namespace

Checker::Checker(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_secrets(m_settings.accountFolder, m_settings.port) {
    m_schedule = new CheckSchedule(m_settings.clock, this);
    // A check put off by a hold comes through checkDue too, so it also counts as scheduled: its
    // mail may be announced and its failure may pass.
    connect(m_schedule, &CheckSchedule::checkDue, this, [this] { check(true); });
    m_holds = new CheckHolds(this);
    // Plain until a check needs TLS: the session then makes its TLS socket.
    ws = new QTcpSocket(this);
    ws->setObjectName(QStringLiteral("ws"));
    makeSession();
}

Checker::~Checker() {
    // The session is a child object and would be deleted only after this class's own members are
    // gone. It is stopped here, while the members its handlers use still exist.
    m_session->abort();
}

void Checker::loadAccount() {
    // Set before loading starts: the callback fills in a problem only where there is none yet, so
    // this text wins over the read's own reason.
    if (m_settings.strictAccount && !AccountFile::exists(m_settings.accountFolder))
        m_accountProblem = QStringLiteral("There is no account.dat in ") + m_settings.accountFolder;
    AccountStore::load(m_settings.accountFolder, this, [this](const AccountStore::Loaded& loaded) {
        m_secrets.setValues(loaded.file.values, loaded.file.settings, m_settings.strictAccount);
        m_loaded = true;
        if (m_settings.strictAccount && m_accountProblem.isEmpty())
            m_accountProblem =
                loaded.file.status == AccountFile::ReadResult::Ok ? loaded.passwordError : loaded.file.reason;
        // The account's own CA certificates, when its cafile= line names a readable file.
        if (const AccountSettings::Setting* caFile = loaded.file.settings.find(AccountSettings::CaFile)) {
            CaFile::Found found = CaFile::find(QFile::decodeName(caFile->value), m_settings.accountFolder);
            // The new session replaces the constructor's one before the waiting check below runs,
            // so that check already uses these certificates. When the file has a problem, the
            // session stays as it is.
            if (found.problem.isEmpty())
                makeSession(found.anchors);
        }
        emit accountLoaded(loaded);
        emit accountChanged();
        // Runs the check that was asked for during loading, as scheduled or not according to the
        // last request. Listeners have heard of the account by now.
        if (m_pending) {
            m_pending = false;
            check(m_pendingBySchedule);
        }
    });
}

void Checker::setAccount(const ServerAddress& server, const QByteArray& login, const QByteArray& secret,
                         Pop3Dialogue::Secret kind) {
    m_secrets.setDirect(server, login, secret, kind);
    // Nothing has to be opened for values given directly, so the next check() can go ahead at
    // once.
    m_loaded = true;
    emit accountChanged();
}

void Checker::signedIn(const QByteArray& server, const QByteArray& login) {
    m_secrets.signedIn(server, login);
    emit accountChanged();
}

void Checker::rememberSeen(const QString& statePath) {
    // A test stops after STAT and fetches nothing, so it has no messages to remember.
    if (m_settings.connectionTest)
        return;
    // A memory given before lets go of the session first.
    disconnect(m_session, &Pop3Session::stlsOffered, this, nullptr);
    m_seen = std::make_unique<SeenMemory>(statePath);
    m_seen->attach(m_session, this);
}

// Made again once the account is read when it names CA certificates of its own.
void Checker::makeSession(const CaCertificates& extraCaCertificates) {
    delete m_session;
    // Its TLS socket went with it.
    delete m_tlsAdvice;
    m_tlsAdvice = nullptr;
    // The plain socket ws is shared by each session in turn; the account's certificates are added
    // to the configured ones and do not replace them.
    m_session =
        new Pop3Session(ws, m_settings.timeouts, m_settings.caCertificates + extraCaCertificates, this);
    // A memory given before the account was read must follow to the new session, or it would stay
    // tied to the deleted one.
    if (m_seen)
        m_seen->attach(m_session, this);
    // The TLS socket can appear after start() has read the cafile line, so new advice gets
    // m_caFile here; start() updates advice that exists already.
    connect(m_session, &Pop3Session::tlsSocketMade, this, [this](QSslSocket* socket) {
        delete m_tlsAdvice;
        m_tlsAdvice = new TlsAdvice(socket, this);
        m_tlsAdvice->setCaFile(m_caFile);
    });
    m_session->setStopAfterStat(m_settings.connectionTest);
    connect(m_session, &Pop3Session::messageReceived, this, &Checker::onMessage);
    connect(m_session, &Pop3Session::finished, this, [this] {
        // Read before end(), which moves m_report out. An empty mailbox takes precedence;
        // otherwise the number of messages added decides between Mail and NothingNew.
        m_report.messageCount = m_session->messageCount();
        end(m_noMessages
                ? CheckReport::Outcome::NoMessages
                : (m_report.added == 0 ? CheckReport::Outcome::NothingNew : CheckReport::Outcome::Mail));
    });
    connect(m_session, &Pop3Session::noMessages, this, [this] { m_noMessages = true; });
    connect(m_session, &Pop3Session::pop3Error, this,
            [this](const QByteArray& answer, const QString& note, const QString& advice) {
                // Done for an "-ERR" at any step, not just at the login. For an account with a
                // password this does nothing.
                m_secrets.forgetToken();
                // The state is read, and the report filled, before fail(), because fail() sends
                // the report off.
                m_report.loginRefused = atLogin(m_session->SessionState());
                m_report.answer = answer;
                m_report.note = note;
                m_report.advice = advice;
                fail(CheckReport::Failure::Pop3);
            });
    connect(m_session, &Pop3Session::messagesSkipped, this, [this](const QByteArray& answer, int count) {
        m_report.skipped = count;
        m_report.skippedAnswer = answer;
        // By the messages, not the answer: a server may put a time in its words.
        const QString account = m_session->lastServerKey();
        // Stays true only if each skipped message is known already. If A was reported earlier and
        // A and B are skipped now, B makes it false; when both are skipped again, it is true. The
        // insert stands on its own line so that it happens even after repeated has turned false.
        bool repeated = true;
        for (const QByteArray& message : m_session->skippedMessages()) {
            const QByteArray key = account.toUtf8() + '\n' + message;
            repeated = repeated && m_skipsReported.contains(key);
            m_skipsReported.insert(key);
        }
        m_report.skipRepeated = repeated;
    });
    connect(m_session, &Pop3Session::socketError, this, [this](int number, const QString& description) {
        m_report.socketNumber = number;
        fail(CheckReport::Failure::Socket, description);
    });
    connect(m_session, &Pop3Session::tlsError, this, [this](const QString& reason) {
        // A test demands STLS of a plain line: CAPA listed none.
        if (m_settings.connectionTest && m_server.security == ServerAddress::Security::StartTlsIfOffered &&
            m_session->SessionState() == Pop3Dialogue::StateCapa) {
            fail(CheckReport::Failure::NoTls);
            return;
        }
        const QString accountFile = AccountFile::path(m_settings.accountFolder);
        // Advice exists only once a TLS socket was made; a refusal before that needs its line
        // built without one.
        if (m_tlsAdvice)
            m_report.advice = m_tlsAdvice->lines(m_settings.trust, accountFile, reason);
        else if (TlsAdvice::refusedCleartext(reason)) // refused before any TLS socket was made
            m_report.advice = TlsAdvice::cleartextLine(m_settings.trust, accountFile);
        fail(CheckReport::Failure::Tls, reason);
    });
    emit sessionMade();
}

void Checker::select(Mode mode) {
    // After a choice by the user, a failure that still lasts is told afresh.
    m_passingFailure.clear();
    if (mode == Mode::Once) {
        m_schedule->disable();
        m_pending = false;
        // The mode is announced before the check, because the check can fail inside the call and
        // set Stopped, which has to come last.
        setMode(mode, true);
        check(false);
        return;
    }
    if (mode == Mode::Continuous)
        m_schedule->enable();
    else {
        m_schedule->disable();
        m_pending = false;
    }
    setMode(mode, true);
}

void Checker::startContinuousQuietly() {
    m_schedule->enable();
    setMode(Mode::Continuous, false);
}

void Checker::setMode(Mode mode, bool chosen) {
    m_mode = mode;
    emit modeChanged(mode, chosen);
}

void Checker::check(bool bySchedule) {
    if (!m_loaded) {
        // The password is still being opened; the check follows as soon as it is.
        m_pending = true;
        m_pendingBySchedule = bySchedule;
        return;
    }
    // A check still under way is abandoned: what it took in is reported first.
    abandonCheck();
    // Only now, since abandonCheck() still had to send off the old report.
    m_report = CheckReport();
    m_report.bySchedule = bySchedule;
    m_noMessages = false;
    if (!m_accountProblem.isEmpty()) {
        fail(CheckReport::Failure::AccountFile, m_accountProblem);
        return;
    }
    // With a password start() runs inside this call, with a token it may run later.
    m_secrets.get([this](const AccountSecrets::Secret& secret) { start(secret); });
}

void Checker::start(const AccountSecrets::Secret& secret) {
    if (secret.failure != CheckReport::Failure::None) {
        fail(secret.failure, secret.problem);
        return;
    }
    // The memory must know the server and login before the session can deliver its first message.
    if (m_seen)
        m_seen->begin(secret.server.key(), secret.login);
    m_server = secret.server;
    // Listing the server here makes a missing STLS an error, where an ordinary check could go on
    // in the clear. For other kinds of security the set is emptied.
    if (m_settings.connectionTest)
        m_session->setStlsServers(secret.server.security == ServerAddress::Security::StartTlsIfOffered
                                      ? QSet<QString>{secret.server.key()}
                                      : QSet<QString>{});
    // Read at each check, as the secret is: lines added while running count.
    const AccountSettings& lines = m_secrets.settings();
    m_session->setCleartextAllowed(m_settings.allowCleartext ||
                                   lines.value(AccountSettings::Cleartext) == QByteArrayLiteral("allow"));
    const AccountSettings::Setting* caFile = lines.find(AccountSettings::CaFile);
    m_caFile = caFile ? QFile::decodeName(caFile->value) : QString();
    if (m_tlsAdvice)
        m_tlsAdvice->setCaFile(m_caFile);
    // Set before the call, as the session might report back from inside it. If it does not start,
    // the flag is taken back so that end() reports started as false and leaves the seen memory
    // alone.
    m_running = true;
    if (!m_session->CheckMessageBoard(secret.server, secret.login, secret.secret, secret.kind)) {
        m_running = false;
        fail(CheckReport::Failure::Account);
    }
}

// The result tells whether a check was really under way; CheckHolds uses it to decide whether to
// ask for the check again.
bool Checker::abandonCheck() {
    if (!m_session->isRunning())
        return false;
    m_session->abort();
    end(CheckReport::Outcome::Abandoned);
    return true;
}

void Checker::onMessage(const QByteArray& text, const QByteArray& uniqueId) {
    CMessages::Ptr added;
    if (m_settings.keepMessages) {
        // The intake does not say whether it kept the text, so the count is compared. Item()
        // counts from 1, so Item(Count()) is the newest message.
        const qsizetype before = m_messages.Count();
        m_intake.add(text);
        if (m_messages.Count() > before)
            added = m_messages.Item(m_messages.Count());
    }
    // The memory is told of each message, even one that was not kept. Without a memory, whatever
    // was added counts as news.
    const bool news = m_seen ? m_seen->take(text, uniqueId, bool(added)) : bool(added);
    if (added) {
        ++m_report.added;
        // The user who clicked "Check once" is looking at the list already.
        if (news && m_report.bySchedule)
            m_report.announced.append(added);
    }
    // With a memory, end() takes the number from it instead.
    if (news && !m_seen)
        ++m_report.newMessages;
    emit messageReceived(text);
}

void Checker::fail(CheckReport::Failure failure, const QString& problem) {
    m_report.failure = failure;
    if (!problem.isEmpty())
        m_report.problem = problem;
    // Checking goes on only for a scheduled check in a continuous mode that is still on, and only
    // for a failure the policy lets pass.
    if (m_mode == Mode::Continuous && m_report.bySchedule && m_schedule->isEnabled() &&
        FailurePolicy::passes(m_report)) {
        goOn();
        return;
    }
    m_passingFailure.clear();
    // Taken from the mode before setMode() below turns it to Stopped.
    m_report.stoppedChecking = m_mode == Mode::Continuous;
    end(CheckReport::Outcome::Failed);
    // A connection test reports its failure but leaves mode and schedule alone.
    if (m_settings.connectionTest)
        return;
    setMode(Mode::Stopped, false);
    m_schedule->disable();
    m_pending = false;
}

// A failure that passes leaves the schedule on; the user is told once while it lasts.
void Checker::goOn() {
    if (m_holds->holdsForNetwork()) {
        // The network went: the check is run again once it is back.
        end(CheckReport::Outcome::Abandoned);
        m_schedule->requestCheck();
        return;
    }
    const QByteArray key = FailurePolicy::key(m_report);
    m_report.goesOn = true;
    // Compared before the key is replaced. A first failure at 10:00 is told; one with the same key
    // at 10:15 is marked repeated, with 10:30 as the next check.
    m_report.failureRepeated = key == m_passingFailure;
    m_report.nextCheck = CheckSchedule::nextQuarter(m_schedule->now());
    m_passingFailure = key;
    end(CheckReport::Outcome::Failed);
}

void Checker::end(CheckReport::Outcome outcome) {
    // An abandoned check does not show that the trouble is over, so the remembered failure
    // survives it; a check that ended well clears it.
    if (outcome != CheckReport::Outcome::Failed && outcome != CheckReport::Outcome::Abandoned)
        m_passingFailure.clear();
    const bool started = m_running;
    m_running = false;
    // The report is moved to a local and the members are reset before the signal, so that a
    // listener may start the next check from its handler.
    CheckReport report = std::move(m_report);
    m_report = CheckReport();
    report.outcome = outcome;
    if (m_seen && started) {
        // An abandoned check may not have listed the whole mailbox, so the memory is not closed
        // with its list. The counts below are still read, for what was taken in.
        if (outcome != CheckReport::Outcome::Abandoned)
            m_seen->end(!report.failed(), m_session->listedUniqueIds());
        report.newMessages = m_seen->news();
        report.baseline = m_seen->isBaseline();
    }
    report.started = started;
    emit checkEnded(report);
}
