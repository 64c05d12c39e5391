#pragma once

// A POP3 server for the dialogue's fuzzer that answers the commands the
// dialogue really sends, each answer chosen by the fuzzer's bytes: a mailbox
// of a few messages, its capabilities (PIPELINING, TOP, UIDL, USER, SASL,
// STLS), and per command an answer that is right, refused, about another
// message, without "+", or (for a fetch) followed by answers to commands not
// yet sent. It notes what it told the client, so that what the dialogue
// hands over and holds can be checked against it.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <map>

class ModelServer {
public:
    // The secret the dialogue is given; found in a command, plain or base64.
    static constexpr char Secret[] = "S3cr3t-pw!";

    explicit ModelServer(QByteArrayView script) : m_script(script) {
        m_count = next() % 10;
        m_caps = next();
        for (int k = 1; k <= m_count; ++k)
            m_messages.append(makeMessage(k));
    }

    bool pipelining() const { return m_caps & 1; }
    bool secretIsToken() const { return m_caps & 0x80; }
    // Answers to commands not yet sent follow each fetch answer.
    bool answersEarly() const { return m_caps & 0x40; }
    int count() const { return m_count; }
    const QByteArray& message(int k) const { return m_messages[k - 1]; }
    static QByteArray uniqueId(int k) { return "u" + QByteArray::number(k); }

    // What the client may not have yet.
    QByteArray& output() { return m_out; }
    void greet() { m_out += "+OK model ready\r\n"; }
    void tlsStarted() { m_encrypted = true; }
    bool encrypted() const { return m_encrypted; }
    bool stlsOffered() const { return m_stlsOffered; }
    // Whether a LIST n was refused: the client then asks no more of them, and
    // answers given early can no longer be told from those asked for.
    bool listWithheld() const { return m_listWithheld; }

    // What the server last said of message k.
    struct Told {
        qint64 listed = -1;       // the size its LIST gave; -1: none
        bool wholeLast = false;   // its last fetch answer was the message, whole
        bool refusedLast = false; // its last fetch answer was "-ERR"
    };
    Told told(int k) const {
        const auto it = m_told.find(k);
        return it == m_told.end() ? Told() : it->second;
    }

    // Takes every command line the client sent.
    void receive(QByteArrayView commands) {
        m_in.append(commands);
        for (qsizetype lf; (lf = m_in.indexOf('\n')) >= 0;) {
            const QByteArray line = m_in.first(lf + 1).chopped(2);
            m_in.remove(0, lf + 1);
            answer(line);
        }
    }

    static bool carriesSecret(const QByteArray& line) {
        return line.contains(Secret) || QByteArray::fromBase64(line).contains(Secret);
    }

private:
    int next() { return m_at < m_script.size() ? uchar(m_script[m_at++]) : 0; }

    // "Subject: k", an empty line, then lines of the script's bytes (CR and
    // LF made other bytes), some beginning with a dot.
    QByteArray makeMessage(int k) {
        QByteArray text = "Subject: " + QByteArray::number(k) + "\r\n\r\n";
        for (int lines = next() % 4; lines > 0; --lines) {
            int length = next() % 24;
            QByteArray line = next() & 1 ? "." : "";
            for (; length > 0; --length) {
                const char c = char(next());
                line += c == '\r' || c == '\n' ? '_' : c;
            }
            text += line + "\r\n";
        }
        return text;
    }

    static QByteArray stuffed(const QByteArray& text) {
        QByteArray out;
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith('.'))
                out += '.';
            out += line + '\n';
        }
        out.chop(1); // split adds an empty piece after the last LF
        return out;
    }

    QByteArray capabilities() {
        QByteArray list = "+OK\r\n";
        if (!m_encrypted && (m_caps & 0x20)) {
            list += "STLS\r\n";
            m_stlsOffered = true;
        }
        if (m_caps & 1)
            list += "PIPELINING\r\n";
        if (m_caps & 2)
            list += "TOP\r\n";
        if (m_caps & 4)
            list += "UIDL\r\n";
        if (m_caps & 8)
            list += "USER\r\n";
        if (m_caps & 0x10)
            list += secretIsToken() ? "SASL OAUTHBEARER\r\n" : "SASL PLAIN\r\n";
        return list + ".\r\n";
    }

    // The number after a command's name, 0 when none.
    static int numberOf(const QByteArray& line) {
        const QList<QByteArray> words = line.split(' ');
        return words.size() > 1 ? words[1].toInt() : 0;
    }

    void fetchAnswer(int k, bool top) {
        Told& told = m_told[k];
        if (k < 1 || k > m_count) {
            m_out += "-ERR no such message\r\n";
            return;
        }
        const int choice = next() % 8;
        told.wholeLast = false;
        told.refusedLast = false;
        if (choice == 1) {
            told.refusedLast = true;
            m_out += "-ERR message damaged\r\n";
            return;
        }
        if (choice == 2) {
            m_out += "OK\r\n" + stuffed(message(k)) + ".\r\n";
            return;
        }
        QByteArray text = message(k);
        // Mailutils' TOP: one more empty line after the header.
        if (top && choice == 3)
            text.insert(text.indexOf("\r\n\r\n") + 2, "\r\n");
        else
            told.wholeLast = true;
        m_out += "+OK\r\n" + stuffed(text) + ".\r\n";
        if (answersEarly())
            for (int later = k + 1; later <= m_count; ++later)
                m_out += "+OK\r\n" + stuffed(message(later)) + ".\r\n";
    }

    void listAnswer(int k) {
        Told& told = m_told[k];
        told.listed = -1;
        if (k < 1 || k > m_count) {
            m_listWithheld = true;
            m_out += "-ERR no such message\r\n";
            return;
        }
        const QByteArray n = QByteArray::number(k);
        switch (next() % 8) {
        case 1:
            m_listWithheld = true;
            m_out += "-ERR not now\r\n";
            return;
        case 2:
            m_out += "+OK " + n + "\r\n";
            return;
        case 3:
            told.listed = 0; // a size that lies
            m_out += "+OK " + n + " 0\r\n";
            return;
        case 4:
            m_out += "+OK " + QByteArray::number(k + 1) + " 10\r\n"; // about another message
            return;
        default:
            told.listed = message(k).size();
            m_out += "+OK " + n + ' ' + QByteArray::number(told.listed) + "\r\n";
        }
    }

    void answer(const QByteArray& line) {
        const QByteArray verb = line.split(' ').front().toUpper();
        if (m_saslStep == 1) {
            // The initial response: taken, or refused with a failure challenge.
            m_saslStep = next() % 4 == 1 ? 2 : 0;
            m_out += m_saslStep == 2 ? "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n" : "+OK welcome\r\n";
        } else if (m_saslStep == 2) {
            m_saslStep = 0;
            m_out += "-ERR [AUTH] refused\r\n";
        } else if (verb == "CAPA") {
            m_out += capabilities();
        } else if (verb == "STLS") {
            m_out += "+OK begin TLS\r\n";
        } else if (verb == "USER") {
            m_out += "+OK\r\n";
        } else if (verb == "PASS") {
            m_out += next() % 8 == 1 ? "-ERR [AUTH] wrong\r\n" : "+OK\r\n";
        } else if (verb == "AUTH") {
            m_saslStep = 1;
            m_out += "+ \r\n";
        } else if (verb == "STAT") {
            qsizetype total = 0;
            for (const QByteArray& m : m_messages)
                total += m.size();
            m_out += "+OK " + QByteArray::number(m_count) + ' ' + QByteArray::number(total) + "\r\n";
        } else if (verb == "UIDL") {
            if (!(m_caps & 4)) {
                m_out += "-ERR\r\n";
                return;
            }
            m_out += "+OK\r\n";
            for (int k = 1; k <= m_count; ++k)
                m_out += QByteArray::number(k) + ' ' + uniqueId(k) + "\r\n";
            m_out += ".\r\n";
        } else if (verb == "LIST") {
            listAnswer(numberOf(line));
        } else if (verb == "RETR" || verb == "TOP") {
            fetchAnswer(numberOf(line), verb == "TOP");
        } else if (verb == "QUIT") {
            m_out += "+OK bye\r\n";
        } else {
            m_out += "-ERR unknown\r\n";
        }
    }

    QByteArrayView m_script;
    qsizetype m_at = 0;
    int m_count = 0;
    int m_caps = 0;
    QList<QByteArray> m_messages;
    QByteArray m_in;
    QByteArray m_out;
    bool m_encrypted = false;
    bool m_stlsOffered = false;
    bool m_listWithheld = false;
    int m_saslStep = 0; // 1: the initial response is due; 2: the answer to a challenge
    std::map<int, Told> m_told;
};
