#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QVector>
#include <deque>
#include <functional>

class QTcpSocket;

// The soak's POP3 server: a mailbox that the plan changes between checks,
// answering USER/PASS, CAPA, STAT, UIDL, LIST, TOP, RETR and QUIT from
// memory. Every connection is one check as the server sees it; what it was
// sent and which messages went out whole is kept for the verdict, and each
// command goes to the transcript file with the simulated time.
class SoakMailbox : public QObject {
    Q_OBJECT
public:
    struct Mail {
        int serial = 0; // the plan's number; its subject carries it
        QByteArray uid;
        QByteArray text;
    };
    // One connection, as the server saw it.
    struct Visit {
        qint64 at = 0; // simulated ms since the epoch of the connection
        int run = 0;   // the program's run it came from
        int commands = 0;
        bool quit = false;  // QUIT was answered
        bool ended = false; // the connection is closed
        bool dropped = false;
        int fetchCommands = 0;
        QVector<int> delivered; // serials sent whole, in order
    };

    using Clock = std::function<qint64()>; // simulated ms since the epoch

    SoakMailbox(const QHostAddress& address, Clock clock, const QString& transcriptPath);

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_server.errorString(); }

    // Closed to new connections (they are refused) or open again.
    void setRefusing(bool refusing);
    bool refusing() const { return m_refusing; }
    // The next fetch of any connection sends half a message and hangs up.
    void dropNextFetch() { m_dropNext = true; }
    bool dropPending() const { return m_dropNext; }
    // The message is answered -ERR until the simulated time `until`.
    void refuseMessage(int serial, qint64 until) { m_damaged.insert(serial, until); }

    std::deque<Mail>& mails() { return m_mails; }
    void changed(); // after the plan changed mails(): sizes are summed again

    int run = 0; // stamped on the visits that start now
    std::deque<Visit> visits;
    // Connections now open.
    int open() const { return m_open; }

private:
    void onConnection();
    void onCommand(QTcpSocket* socket, Visit& visit, const QByteArray& command);
    void fetch(QTcpSocket* socket, Visit& visit, int n, qint64 lines);
    void log(const Visit& visit, const QByteArray& line);

    QTcpServer m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
    Clock m_clock;
    QFile m_transcript;
    std::deque<Mail> m_mails;
    qint64 m_total = 0;
    bool m_refusing = false;
    bool m_dropNext = false;
    QHash<int, qint64> m_damaged;
    int m_open = 0;
};
