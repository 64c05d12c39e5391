#pragma once

#include "SoakPlan.h"

#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class NotificationService;
class SoakMailbox;
class SoakProgram;
class SystemServices;

// Runs the plan against the real program: moves its clock from event to
// event and from quarter to quarter, changes the mailbox, sends the desktop's
// signals, and writes down everything the program does that can be seen
// from outside, for SoakVerdict.
class SoakYear {
public:
    struct Options {
        SoakPlan::Options plan;
        QString executable;
        QString faketime; // the libfaketime library
        QString work;     // an empty folder of the run's own
        int checkWaitMs = 5000;
        bool verbose = false;
    };
    // A message of the plan, as the driver knows it.
    struct Message {
        int serial = 0;
        qint64 arrived = 0;  // simulated ms
        qint64 deleted = -1; // simulated ms, -1 while on the server
        int kind = 0;        // the Arrive event's b: 1 damaged for a day, 2 burst, 3 flood
        bool baseline = false;
    };
    // A notification, as the test service received it.
    struct Note {
        qint64 at = 0;
        int run = 0;
        int afterVisit = -1; // the last connection that had ended when it came
        int count = 0;       // from the summary
        QVector<int> named;  // serials in the body
        int more = 0;        // "and N more"
    };
    // A quarter or event at which the plan expects a check, and what came.
    struct Expected {
        qint64 at = 0;
        QString why;
        int visit = -1; // -1: none came
    };
    struct Sample {
        qint64 at = 0;
        int run = 0;
        int visit = 0;
        long rssKiB = -1;
        long long cpuNs = -1; // CPU time spent on this check
        bool idle = false;    // the check fetched nothing
        int mailbox = 0;      // messages on the server
    };
    struct StateCheck {
        qint64 at = 0;
        qsizetype bytes = 0;
        qsizetype maxIds = 0; // of one account
        int accounts = 0;
        bool wellFormed = true;
        bool modesRight = true;
    };

    // Runs the driver's events until done() or ms real milliseconds went by.
    static void waitUntil(const std::function<bool()>& done, int ms);
    // A simulated time as the report prints it.
    static QString when(qint64 simulatedMs);

    explicit SoakYear(const Options& options);
    ~SoakYear();

    // Runs the whole plan; false when it could not be set up (the reason in error()).
    bool run();
    QString error() const { return m_error; }

    const Options& options() const { return m_options; }
    qint64 start() const { return m_start; }
    qint64 end() const;
    QString host() const { return m_host; }
    bool networkHolds() const { return !m_loopbackOnly; }

    QVector<Message> messages; // by serial - 1
    QVector<Note> notes;
    QVector<Expected> expected;
    QVector<Sample> samples;
    QVector<StateCheck> states;
    QStringList faults;      // what the driver met on the way (a check that never came, ...)
    QStringList largeChecks; // how long the program took over a check of many messages
    QStringList slow;        // checks after which the program took seconds to settle
    QStringList skipped;     // mail on the server that a complete check did not fetch
    QSet<int> floodRuns;     // runs that held the flood, whose memory is the flood's
    int baselineVisit = -1;
    int heldQuarters = 0; // quarters the network was down (no check expected)
    int asleepQuarters = 0;
    int recoveries = 0; // restarts the driver made because checking had stopped
    double wallSeconds = 0;

    SoakMailbox& mailbox() const { return *m_mailbox; }
    SoakProgram& program() const { return *m_program; }

private:
    void apply(const SoakPlan::Event& event);
    void quarter(qint64 at);
    void jump(qint64 at);
    void poke();
    void expectCheck(const QString& why, int waitMs);
    void startProgram(const QString& why);
    void arrive(int count, int kind);
    void deleteOld(int count);
    void newUids();
    void checkState();
    void drainNotes();
    void spin(int ms);
    QByteArray textOf(int serial, int kind) const;
    QByteArray uidOf(int serial) const;
    qint64 sim(qint64 seconds) const { return m_start + seconds * 1000; }

    Options m_options;
    SoakPlan m_plan;
    SoakPlan::Random m_random;
    qint64 m_start = 0; // simulated ms of the plan's start
    QString m_error;
    QString m_host;
    QHostAddress m_address;
    bool m_loopbackOnly = false;
    std::unique_ptr<SoakMailbox> m_mailbox;
    std::unique_ptr<SoakProgram> m_program;
    std::unique_ptr<SystemServices> m_system;
    std::unique_ptr<NotificationService> m_notifications;
    bool m_asleep = false;
    bool m_networkUp = true;
    bool m_heldSinceUp = false; // a quarter fell due while the network was down
    int m_uidGeneration = 0;
    QSet<int> m_known; // serials the program has been sent whole (it should remember them)
    QSet<int> m_deliveredInRun;
    int m_deliveredRun = -1;
};
