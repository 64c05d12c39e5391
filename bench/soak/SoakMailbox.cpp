/*
 * Serves a mailbox held in memory over POP3 and records what each connection did. A new connection
 * appends a Visit; its incoming bytes are cut into lines, each line is dispatched by its verb, and
 * RETR and TOP share one path that also applies the planned refusals and the planned cut. Message
 * numbers are positions in the mail list, while refusals and deliveries are kept by serial, which
 * stays the same when the list changes. Whoever edits the list must call changed() afterwards, as
 * STAT answers from a stored total.
 */
#include "SoakMailbox.h"

#include <QDateTime>
#include <QTcpSocket>

SoakMailbox::SoakMailbox(const QHostAddress& address, Clock clock, const QString& transcriptPath)
    : m_address(address), m_clock(std::move(clock)), m_transcript(transcriptPath) {
    m_transcript.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Port 0 lets the system choose a free port. It is remembered below because reopening after a
    // refusal must use the same one, which clients already know.
    m_server.listen(address, 0);
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, &SoakMailbox::onConnection);
}

void SoakMailbox::setRefusing(bool refusing) {
    if (refusing == m_refusing)
        return;
    // Closing stops only the listening; connections already accepted carry on to their own end.
    m_refusing = refusing;
    // A closed port: the connection is refused, as by a server that is down.
    if (refusing)
        m_server.close();
    else
        m_server.listen(m_address, m_port);
}

void SoakMailbox::changed() {
    // STAT reads this sum, whereas LIST measures the texts themselves, so the two would disagree
    // if an edit were not followed by this call.
    m_total = 0;
    for (const Mail& m : m_mails)
        m_total += m.text.size();
}

void SoakMailbox::log(const Visit& visit, const QByteArray& line) {
    if (!m_transcript.isOpen())
        return;
    const QByteArray when =
        QDateTime::fromMSecsSinceEpoch(m_clock(), Qt::UTC).toString(Qt::ISODate).toLatin1();
    m_transcript.write(when + " run " + QByteArray::number(visit.run) + " #" +
                       QByteArray::number(qsizetype(visits.size())) + ' ' + line + '\n');
}

void SoakMailbox::onConnection() {
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        visits.push_back(Visit{});
        // The handlers below look the visit up by index, so entries must not be removed from the
        // front of visits while a connection is open.
        const qsizetype index = qsizetype(visits.size()) - 1;
        Visit& visit = visits.back();
        visit.at = m_clock();
        visit.run = run;
        ++m_open;
        log(visit, "connect");
        // Keeps an unfinished command between reads: after "STAT\r\nLI" STAT is answered and "LI"
        // waits for its rest. The state check in the loop leaves commands pipelined behind a QUIT
        // or a cut unanswered.
        auto pending = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index, pending] {
            *pending += socket->readAll();
            qsizetype end;
            while ((end = pending->indexOf("\r\n")) >= 0 &&
                   socket->state() == QAbstractSocket::ConnectedState) {
                const QByteArray command = pending->left(end);
                pending->remove(0, end + 2);
                onCommand(socket, visits[size_t(index)], command);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, index] {
            Visit& v = visits[size_t(index)];
            if (!v.ended) {
                v.ended = true;
                --m_open;
                log(v, "closed");
            }
            socket->deleteLater();
        });
        socket->write("+OK soak ready\r\n");
    }
}

void SoakMailbox::onCommand(QTcpSocket* socket, Visit& visit, const QByteArray& command) {
    ++visit.commands;
    log(visit, command.startsWith("PASS ") ? QByteArray("PASS ...") : command);
    const QByteArrayList words = command.split(' ');
    const QByteArray verb = words.value(0).toUpper();
    if (verb == "USER" || verb == "PASS") {
        socket->write("+OK\r\n");
    } else if (verb == "CAPA") {
        socket->write("+OK\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n");
    } else if (verb == "STAT") {
        socket->write("+OK " + QByteArray::number(qsizetype(m_mails.size())) + ' ' +
                      QByteArray::number(m_total) + "\r\n");
    } else if (verb == "UIDL" && words.size() == 1) {
        QByteArray out = "+OK\r\n";
        out.reserve(qsizetype(m_mails.size()) * 80);
        int n = 0;
        for (const Mail& m : m_mails)
            out += QByteArray::number(++n) + ' ' + m.uid + "\r\n";
        socket->write(out + ".\r\n");
    } else if (verb == "LIST" && words.size() == 2) {
        // toInt gives 0 for text that is not a number, so such an argument also ends in -ERR.
        const int n = words[1].toInt();
        if (n < 1 || n > int(m_mails.size()))
            socket->write("-ERR no such message\r\n");
        else
            socket->write("+OK " + words[1] + ' ' + QByteArray::number(m_mails[size_t(n - 1)].text.size()) +
                          "\r\n");
    } else if (verb == "LIST") {
        QByteArray out = "+OK\r\n";
        int n = 0;
        for (const Mail& m : m_mails)
            out += QByteArray::number(++n) + ' ' + QByteArray::number(m.text.size()) + "\r\n";
        socket->write(out + ".\r\n");
    } else if (verb == "RETR" && words.size() == 2) {
        // -1 asks for the whole message; TOP passes its count of body lines, where 0 means headers
        // only.
        fetch(socket, visit, words[1].toInt(), -1);
    } else if (verb == "TOP" && words.size() == 3) {
        fetch(socket, visit, words[1].toInt(), words[2].toLongLong());
    } else if (verb == "QUIT") {
        visit.quit = true;
        socket->write("+OK bye\r\n");
        socket->disconnectFromHost();
    } else {
        socket->write("-ERR unknown command\r\n");
    }
}

void SoakMailbox::fetch(QTcpSocket* socket, Visit& visit, int n, qint64 lines) {
    ++visit.fetchCommands;
    if (n < 1 || n > int(m_mails.size())) {
        socket->write("-ERR no such message\r\n");
        return;
    }
    const Mail& mail = m_mails[size_t(n - 1)];
    // The refusal ends at exactly the stored time: the first fetch from then on removes the entry
    // and is answered normally.
    if (const auto it = m_damaged.constFind(mail.serial); it != m_damaged.cend()) {
        if (m_clock() < *it) {
            socket->write("-ERR [SYS/TEMP] the message cannot be read now\r\n");
            return;
        }
        m_damaged.erase(it);
    }
    QByteArray text = mail.text;
    if (lines >= 0) {
        qsizetype at = text.indexOf("\r\n\r\n");
        if (at >= 0) {
            // Steps past the blank line, then past one CR LF for each line wanted. With 2, the
            // text ends after the second body line; a shorter body is sent in full, as is a text
            // without a blank line.
            at += 4;
            for (; lines > 0 && at < text.size(); --lines) {
                const qsizetype end = text.indexOf("\r\n", at);
                at = end < 0 ? text.size() : end + 2;
            }
            text = text.left(at);
        }
    }
    // The plan's messages have no line that begins with a dot: nothing to stuff.
    const QByteArray status = "+OK " + QByteArray::number(text.size()) + " octets\r\n";
    // Tested after the refusals above, so a fetch answered -ERR does not use up the cut.
    if (m_dropNext) {
        m_dropNext = false;
        visit.dropped = true;
        log(visit, "dropped mid-message");
        // The status announces the full size, but only half follows and no final dot: of 1,000
        // bytes, 500 are sent. disconnectFromHost still sends what is queued before closing.
        socket->write(status + text.left(text.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    socket->write(status + text + ".\r\n");
    // Refused and cut fetches have returned by now, so their serials are not recorded.
    visit.delivered.append(mail.serial);
}
