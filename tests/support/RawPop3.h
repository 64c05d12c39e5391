/*
 * Sends POP3 commands one at a time and hands back the server's bytes undecoded, line breaks and
 * doubled dots included. What arrives is gathered in m_buffer: readLine() cuts one line off its
 * front, and multiline() takes the rest up to the terminator. connectTo() comes first and also
 * consumes the greeting, which would otherwise pass for the first command's answer.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

// A plain blocking POP3 client for checking a test server's raw answers.
class RawPop3 {
public:
    bool connectTo(quint16 port) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(10000))
            return false;
        greeting = readLine();
        return !greeting.isEmpty();
    }
    QByteArray command(const QByteArray& line) {
        m_socket.write(line + "\r\n");
        return readLine();
    }
    // The raw multi-line answer after the status line, terminator included;
    // empty when the status is not "+OK".
    QByteArray multiline(const QByteArray& line) {
        status = command(line);
        if (!status.startsWith("+OK"))
            return {};
        // An empty listing is a lone dot line, hence the second test. POP3 doubles a dot that
        // begins a body line, so message text does not look like the end. After 10 s of silence
        // the loop gives up, and what has come is returned without a terminator.
        while (!m_buffer.endsWith("\r\n.\r\n") && !m_buffer.startsWith(".\r\n") &&
               m_socket.waitForReadyRead(10000))
            m_buffer += m_socket.readAll();
        QByteArray body;
        body.swap(m_buffer);
        return body;
    }
    QByteArray retr(int number) { return multiline("RETR " + QByteArray::number(number)); }
    QByteArray greeting;
    QByteArray status;

private:
    QByteArray readLine() {
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end + 2);
                m_buffer.remove(0, end + 2);
                return line;
            }
            if (!m_socket.waitForReadyRead(10000))
                return {};
            m_buffer += m_socket.readAll();
        }
    }
    QTcpSocket m_socket;
    QByteArray m_buffer;
};
