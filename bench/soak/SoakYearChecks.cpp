// What the driver does around one check: waits for it, notes what came of it
// (the connection, a notification, the memory and CPU time), and reads the
// state file. Nothing here looks inside the program.
#include "NotificationService.h"
#include "SoakMailbox.h"
#include "SoakProgram.h"
#include "SoakYear.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// Which state file is there: a save replaces it whole (a new inode).
QByteArray stamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(st.st_ino)) + ' ' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ' ' +
           QByteArray::number(qlonglong(st.st_size));
}

// The last box the program echoed on standard error in this run, if any.
QString lastBox(const SoakProgram& program) {
    for (auto it = program.lines.crbegin(); it != program.lines.crend(); ++it)
        if (it->run == program.run() && it->text.contains("Error"))
            return QString::fromUtf8(it->text);
    return QStringLiteral("none");
}

} // namespace

void SoakYear::expectCheck(const QString& why, int waitMs) {
    const qsizetype before = qsizetype(mailbox().visits.size());
    const long long cpuBefore = program().cpuNs();
    const QByteArray stateBefore = stamp(program().statePath());
    waitUntil([&] { return qsizetype(mailbox().visits.size()) > before || !program().running(); }, waitMs);
    Expected e{program().now(), why, -1};
    if (qsizetype(mailbox().visits.size()) == before) {
        expected.append(e);
        const QString what =
            program().running() ? QStringLiteral("no check came") : QStringLiteral("the program had ended");
        faults << when(e.at) + ": " + what + " (" + why + "), run " + QString::number(program().run()) +
                      "; its last box: " + lastBox(program());
        // As the user would find it: checking has stopped. Started again, as a
        // session would, and the year goes on.
        if (why.startsWith(QLatin1String("restart")))
            return;
        ++recoveries;
        drainNotes();
        program().stop();
        startProgram(QStringLiteral("restart after checking stopped"));
        return;
    }
    const int v = int(before);
    waitUntil([&] { return mailbox().visits[size_t(v)].ended; }, 120000);
    SoakMailbox::Visit& visit = mailbox().visits[size_t(v)];
    e.visit = v;
    expected.append(e);
    if (!visit.ended)
        faults << when(e.at) + ": a check did not end within two minutes";
    if (baselineVisit < 0 && visit.quit) {
        baselineVisit = v;
        for (const SoakMailbox::Mail& m : mailbox().mails()) {
            messages[m.serial - 1].baseline = true;
            m_known.insert(m.serial);
        }
    }
    qsizetype fresh = 0;
    if (visit.run != m_deliveredRun) {
        m_deliveredRun = visit.run;
        m_deliveredInRun.clear();
    }
    for (int serial : visit.delivered)
        m_deliveredInRun.insert(serial);
    // A complete check has every message of the server in this run's list,
    // but the one the server cannot give today.
    if (visit.quit && v != baselineVisit)
        for (const SoakMailbox::Mail& m : mailbox().mails()) {
            const Message& message = messages[m.serial - 1];
            if (!m_deliveredInRun.contains(m.serial) &&
                !(message.kind == 1 && program().now() < message.arrived + 86400 * 1000))
                skipped << when(e.at) + ": message " + QString::number(m.serial) +
                               " was on the server but not fetched by a complete check of run " +
                               QString::number(visit.run);
        }
    for (int serial : visit.delivered)
        if (!m_known.contains(serial)) {
            ++fresh;
            m_known.insert(serial);
        }
    if (fresh > 0 && v != baselineVisit) {
        // A large check is listed and announced after its last byte: the
        // time that takes is a figure of its own.
        const qsizetype had = m_notifications->calls.size();
        QElapsedTimer settle;
        settle.start();
        waitUntil([&] { return m_notifications->calls.size() > had; },
                  3000 + int(std::min<qsizetype>(visit.delivered.size(), 300000)));
        if (fresh >= 400)
            largeChecks << QStringLiteral(
                               "%1: %2 new messages taken; announced %3 ms after the check's last byte")
                               .arg(when(e.at))
                               .arg(fresh)
                               .arg(m_notifications->calls.size() > had ? settle.elapsed() : -1);
        // What it announced is written down before anything else happens to
        // it (a session that ends now must not bring the same mail again).
        waitUntil([&] { return stamp(program().statePath()) != stateBefore; }, 5000);
        if (stamp(program().statePath()) == stateBefore)
            faults << when(e.at) + ": new mail was announced but the state file was not written within 5 s";
        // The window lists and announces on its one thread: seconds of that
        // are seconds in which it does not answer.
        if (settle.elapsed() > 5000)
            slow << QStringLiteral("%1: %2 new messages taken; the program announced them only %3 s after "
                                   "the check's last byte (the window busy all the while)")
                        .arg(when(e.at))
                        .arg(fresh)
                        .arg(double(settle.elapsed()) / 1000.0, 0, 'f', 1);
    }
    // The answer to Notify goes back before the clock moves again.
    waitUntil([] { return false; }, 2);
    drainNotes();
    Sample s;
    s.at = e.at;
    s.run = program().run();
    s.visit = v;
    s.rssKiB = program().statusKiB("VmRSS:");
    const long long cpuAfter = program().cpuNs();
    s.cpuNs = cpuBefore >= 0 && cpuAfter >= 0 ? cpuAfter - cpuBefore : -1;
    s.idle = visit.fetchCommands == 0;
    s.mailbox = int(mailbox().mails().size());
    samples.append(s);
    // While the flood is on the server the state file is at its bound.
    for (int serial : visit.delivered)
        if (messages[serial - 1].kind == 3) {
            floodRuns.insert(visit.run);
            break;
        }
    if (std::any_of(mailbox().mails().cbegin(), mailbox().mails().cend(),
                    [&](const SoakMailbox::Mail& m) { return messages[m.serial - 1].kind == 3; }))
        checkState();
}

void SoakYear::drainNotes() {
    static const QRegularExpression summary(QStringLiteral("^(\\d+) new messages?$"));
    static const QRegularExpression serial(QStringLiteral("Soak (\\d+) "));
    static const QRegularExpression more(QStringLiteral("^and (\\d+) more$"));
    int lastEnded = -1;
    for (qsizetype i = qsizetype(mailbox().visits.size()) - 1; i >= 0; --i)
        if (mailbox().visits[size_t(i)].ended) {
            lastEnded = int(i);
            break;
        }
    for (const NotificationService::Call& call : std::as_const(m_notifications->calls)) {
        Note n;
        n.at = program().now();
        n.run = program().run();
        n.afterVisit = lastEnded;
        if (const auto m = summary.match(call.summary); m.hasMatch())
            n.count = m.captured(1).toInt();
        else
            faults << when(n.at) + ": a notification with an unknown summary: " + call.summary;
        for (const QString& line : call.body.split(u'\n')) {
            if (const auto m = more.match(line); m.hasMatch())
                n.more = m.captured(1).toInt();
            else if (const auto s = serial.match(line); s.hasMatch())
                n.named.append(s.captured(1).toInt());
        }
        notes.append(n);
    }
    // The calls carry the icon; a year of them is not kept.
    m_notifications->calls.clear();
}

void SoakYear::checkState() {
    StateCheck c;
    c.at = program().now();
    QFile file(program().statePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    c.bytes = bytes.size();
    struct stat st {};
    struct stat folder {};
    c.modesRight = ::stat(QFile::encodeName(program().statePath()).constData(), &st) == 0 &&
                   (st.st_mode & 0777) == 0600 &&
                   ::stat(QFile::encodeName(program().stateFolder()).constData(), &folder) == 0 &&
                   (folder.st_mode & 0777) == 0700;
    const QList<QByteArray> lines = bytes.split('\n');
    c.wellFormed = !lines.isEmpty() && lines.first().startsWith("quillmere");
    qsizetype ids = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("a ")) {
            ++c.accounts;
            c.maxIds = std::max(c.maxIds, ids);
            ids = 0;
        } else if (!line.isEmpty() && !line.startsWith("s ")) {
            ++ids;
        }
    }
    c.maxIds = std::max(c.maxIds, ids);
    states.append(c);
}
