#include "SoakYear.h"

#include "NotificationService.h"
#include "SoakMailbox.h"
#include "SoakProgram.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QTimer>

namespace {

qint64 realMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

void SoakYear::waitUntil(const std::function<bool()>& done, int ms) {
    // A short beat, so that waiting for events never sleeps past the deadline.
    QTimer beat;
    beat.start(2);
    QElapsedTimer t;
    t.start();
    // The condition is tested before the first wait, so one already met costs no time. Nothing is
    // returned: a caller has to test it again to tell success from a timeout.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString SoakYear::when(qint64 simulatedMs) {
    return QDateTime::fromMSecsSinceEpoch(simulatedMs, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Drawn from the plan's seed, so that a seed can be replayed; seed 1 starts this generator at
// 7936.
SoakYear::SoakYear(const Options& options)
    : m_options(options), m_plan(options.plan), m_random(options.plan.seed * 7919 + 17),
      m_start(QDateTime(QDate(2027, 1, 4), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch()) {}

// Defined here, where the types behind the smart pointers are complete.
SoakYear::~SoakYear() = default;

qint64 SoakYear::end() const {
    return sim(qint64(m_plan.options().days) * 86400);
}

// Reads the message's kind, so the message must be in messages before this is called. Serial 12 is
// "soak-12" at first and "restored-12" once the ids have been renewed.
QByteArray SoakYear::uidOf(int serial) const {
    const Message& m = messages[serial - 1];
    QByteArray uid = (m_uidGeneration == 0 ? "soak-" : "restored-") + QByteArray::number(serial);
    // The flood's ids are as long as a unique-id may be, to fill the state file.
    if (m.kind == 3)
        uid = uid.leftJustified(70, 'f');
    return uid;
}

QByteArray SoakYear::textOf(int serial, int kind) const {
    const Message& m = messages[serial - 1];
    const QByteArray number = QByteArray::number(serial).rightJustified(6, '0');
    const QByteArray date =
        QDateTime::fromMSecsSinceEpoch(m.arrived, Qt::UTC).toString(Qt::RFC2822Date).toLatin1();
    QByteArray text = "From: Soak Sender " + QByteArray::number(serial % 37) + " <sender" +
                      QByteArray::number(serial % 37) +
                      "@soak.test>\r\nTo: soak@soak.test\r\nSubject: Soak " + number +
                      (kind == 3 ? " flood" : " letter") + "\r\nDate: " + date + "\r\nMessage-ID: <" +
                      number + '.' + QByteArray::number(m_options.plan.seed) + "@soak.test>\r\n\r\n";
    if (kind == 3)
        return text + "x\r\n";
    // A generator for this message alone: its text depends on seed and serial, not on what was
    // made before, and draws nothing from m_random. Seed 2 and serial 5 start it at 2000011.
    SoakPlan::Random lines(m_options.plan.seed * 1000003 + std::uint64_t(serial));
    const int count = int(lines.between(3, 40));
    for (int i = 0; i < count; ++i)
        text += "Line " + QByteArray::number(i) + " of message " + number + ": " +
                QByteArray(int(lines.between(10, 60)), char('a' + i % 26)) + "\r\n";
    return text;
}

// Returns false just when the setup fails, with the reason in m_error. Trouble during the year
// goes into the records, and the run carries on.
bool SoakYear::run() {
    QElapsedTimer wall;
    wall.start();
    // A name that resolves to loopback but is not written as loopback: the
    // program then holds its checks while the network is down, as for a real server.
    const QString name = QHostInfo::localHostName();
    for (const QHostAddress& a : QHostInfo::fromName(name).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && a.isLoopback() && name != "localhost" &&
            !name.endsWith(".localhost") && name.size() <= 24) {
            m_host = name;
            m_address = a;
            break;
        }
    if (m_host.isEmpty()) {
        m_host = QStringLiteral("127.0.0.1");
        m_address = QHostAddress::LocalHost;
        m_loopbackOnly = true;
    }
    // The server is made before the program, so until then its clock is the real one. The program
    // itself gets realMs: given this clock, its now() would call itself without end.
    const auto clock = [this] { return m_program ? m_program->now() : realMs(); };
    m_mailbox = std::make_unique<SoakMailbox>(m_address, clock, m_options.work + "/transcript.txt");
    if (!m_mailbox->listening()) {
        m_error = "the POP3 server cannot listen: " + m_mailbox->errorString();
        return false;
    }
    m_program =
        std::make_unique<SoakProgram>(m_options.work, m_options.executable, m_options.faketime, realMs);
    // Has to follow the making of SoakProgram, whose constructor creates the bin folder.
    QFile account(m_options.work + "/bin/account.dat");
    if (!account.open(QIODevice::WriteOnly) ||
        account.write(
            (m_host + ':' + QString::number(m_mailbox->port()) + "\r\nsoak\r\nsecret\r\n").toLatin1()) < 0) {
        m_error = "cannot write " + account.fileName();
        return false;
    }
    account.close();
    m_system = std::make_unique<SystemServices>();
    m_notifications = std::make_unique<NotificationService>();
    if (!m_system->startLogin1() || !m_system->startNetworkManager(true) || !m_notifications->start()) {
        m_error = m_system->errorString() + m_notifications->errorString();
        return false;
    }

    // The mail already there before the first start.
    m_program->setTime(m_start);
    for (int i = 0; i < m_plan.options().initialMails; ++i) {
        Message m;
        m.serial = int(messages.size()) + 1;
        // Between an hour and 60 days before the start, drawn in seconds.
        m.arrived = m_start - m_random.between(3600, 60 * 86400) * 1000;
        messages.append(m);
        m_mailbox->mails().push_back({m.serial, uidOf(m.serial), textOf(m.serial, 0)});
    }
    m_mailbox->changed();

    const QVector<SoakPlan::Event>& events = m_plan.events();
    qsizetype next = 0;
    // Starts at 1, so the first boundary is 00:15 and midnight itself is not a quarter.
    for (qint64 q = 1;; ++q) {
        const qint64 boundary = sim(q * 900);
        // An event exactly on a boundary waits until that quarter's check is done: one at 10:15 is
        // applied after the 10:15 check. The list must be in order of time.
        while (next < events.size() && sim(events[next].at) < boundary)
            apply(events[next++]);
        if (boundary >= end())
            break;
        quarter(boundary);
    }
    jump(end());
    drainNotes();
    m_program->stop();
    checkState();
    wallSeconds = double(wall.elapsed()) / 1000.0;
    return true;
}

void SoakYear::jump(qint64 at) {
    // The clock never goes back; real time spent on a check already moved it.
    if (at > m_program->now())
        m_program->setTime(at);
}

void SoakYear::poke() {
    // NetworkManager says its state again (unchanged): the program wakes,
    // sees that its timer is due by the moved clock, and looks at the time.
    m_system->setConnected(m_networkUp);
}

void SoakYear::spin(int ms) {
    waitUntil([] { return false; }, ms);
}

void SoakYear::quarter(qint64 at) {
    // While the program is stopped no check is due, and the quarter is not counted as asleep or
    // held.
    if (!m_program->running())
        return;
    if (m_asleep) {
        ++asleepQuarters;
        return;
    }
    // A second past the boundary, and set before the poke, so that the program wakes to a clock on
    // which the quarter has passed.
    jump(at + 1000);
    poke();
    if (!m_networkUp && !m_loopbackOnly) {
        // Held, not started; it must see the quarter go by before the clock moves on.
        ++heldQuarters;
        // Remembered so that the return of the network is expected to bring a check.
        m_heldSinceUp = true;
        spin(30);
        return;
    }
    if (m_mailbox->refusing()) {
        // The attempt is refused before the server sees it; time for it to be made.
        spin(100);
        return;
    }
    expectCheck(QStringLiteral("quarter"), m_options.checkWaitMs);
}

void SoakYear::apply(const SoakPlan::Event& e) {
    using K = SoakPlan::Kind;
    if (m_options.verbose && e.kind != K::Arrive && e.kind != K::Delete)
        std::fprintf(stderr, "%s %s %d %d\n", qPrintable(when(sim(e.at))), SoakPlan::name(e.kind), e.a, e.b);
    switch (e.kind) {
    case K::Arrive:
        arrive(e.a, e.b);
        break;
    case K::Delete:
        deleteOld(e.a);
        break;
    case K::DeleteBurst: {
        auto& mails = m_mailbox->mails();
        // erase() returns the next entry, so the iterator advances just when nothing was removed.
        for (auto it = mails.begin(); it != mails.end();) {
            if (messages[it->serial - 1].kind == e.a) {
                messages[it->serial - 1].deleted = m_program->now();
                it = mails.erase(it);
            } else {
                ++it;
            }
        }
        m_mailbox->changed();
        break;
    }
    case K::Refuse:
        // Zero turns refusing on, any other value turns it off.
        m_mailbox->setRefusing(e.a == 0);
        break;
    case K::Drop:
        m_mailbox->dropNextFetch();
        break;
    case K::NewUids:
        // Stays at 1 for the rest of the year, so mail that arrives later gets the new form of id
        // too.
        m_uidGeneration = 1;
        for (SoakMailbox::Mail& m : m_mailbox->mails())
            m.uid = uidOf(m.serial);
        break;
    case K::Sleep:
        jump(sim(e.at));
        m_system->prepareForSleep(true);
        m_asleep = true;
        // It notes the time it went to sleep: before the clock jumps to the morning.
        spin(50);
        break;
    case K::Wake:
        jump(sim(e.at));
        m_system->prepareForSleep(false);
        m_asleep = false;
        if (m_program->running())
            expectCheck(QStringLiteral("wake"), m_options.checkWaitMs);
        break;
    // A check is expected on return just if a quarter was held meanwhile: down from 10:05 to 10:10
    // expects none, down from 10:05 to 10:20 expects one for 10:15.
    case K::Network:
        jump(sim(e.at));
        m_networkUp = e.a == 1;
        m_system->setConnected(m_networkUp);
        if (!m_networkUp) {
            m_heldSinceUp = false;
            spin(50);
        } else if (m_heldSinceUp && !m_loopbackOnly && m_program->running()) {
            m_heldSinceUp = false;
            expectCheck(QStringLiteral("network back"), m_options.checkWaitMs);
        }
        break;
    case K::Stop:
        jump(sim(e.at));
        // The same order as at the end of the year: notes first, then the stop, and the state once
        // the process has ended.
        drainNotes();
        m_program->stop();
        checkState();
        break;
    case K::Start:
        jump(sim(e.at));
        startProgram(QStringLiteral("start"));
        break;
    }
}

void SoakYear::arrive(int count, int kind) {
    // The clock is not moved for arrivals: mail planned for 10:07 is stamped with the program's
    // present time, shortly after the 10:00 quarter.
    const qint64 now = m_program->now();
    for (int i = 0; i < count; ++i) {
        Message m;
        m.serial = int(messages.size()) + 1;
        m.arrived = now;
        m.kind = kind;
        messages.append(m);
        m_mailbox->mails().push_back({m.serial, uidOf(m.serial), textOf(m.serial, kind)});
        if (kind == 1)
            m_mailbox->refuseMessage(m.serial, now + 86400 * 1000);
    }
    m_mailbox->changed();
}

void SoakYear::deleteOld(int count) {
    auto& mails = m_mailbox->mails();
    const qint64 now = m_program->now();
    // Another client that reads and deletes letters two days old or more:
    // more when there are many, so that the mailbox keeps its size. The
    // burst and the flood are deleted as a whole, by their own events.
    const auto letters = [&] {
        QVector<qsizetype> old;
        for (qsizetype i = 0; i < qsizetype(mails.size()); ++i) {
            const Message& m = messages[mails[size_t(i)].serial - 1];
            if (m.kind < 2 && m.arrived < now - 2 * 86400000LL)
                old.append(i);
        }
        return old;
    };
    QVector<qsizetype> old = letters();
    // Half of what exceeds 400 is deleted on top: 500 old letters add 50, 400 or fewer add none.
    count += std::max(0, int(old.size()) - 400) / 2;
    // Stops while 50 old letters remain, however many were asked for.
    for (int i = 0; i < count && old.size() > 50; ++i) {
        const qsizetype pick = old[qsizetype(m_random.between(0, old.size() - 1))];
        messages[mails[size_t(pick)].serial - 1].deleted = now;
        mails.erase(mails.begin() + pick);
        // The erase shifted the positions after it, so the old indexes no longer fit.
        old = letters();
    }
    m_mailbox->changed();
}

void SoakYear::startProgram(const QString& why) {
    if (!m_program->start({QStringLiteral("--continuous")})) {
        // Noted, not fatal: the year goes on, and quarters pass unchecked until a later start
        // succeeds.
        faults << when(m_program->now()) + ": the program did not start";
        return;
    }
    // Keeps the server's run number level with the program's before the first check is awaited.
    m_mailbox->run = m_program->run();
    // A start gets at least 30 s: a wait of 5000 ms is raised to 30000, one of 45000 stays.
    expectCheck(why, std::max(30000, m_options.checkWaitMs));
}
