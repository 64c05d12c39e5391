// Framing of answers without a dialogue: server bytes in, the texts framed
// out, whatever the split of the arrivals.
#include "mail/Pop3Reader.h"

#include <QTest>

namespace {

QByteArray retrAnswer(const QByteArray& body) {
    return "+OK message follows\r\n" + body + ".\r\n";
}

} // namespace

class tst_Pop3Reader : public QObject {
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void hugeSingleLine();
};

void tst_Pop3Reader::framing_data() {
    QTest::addColumn<QByteArray>("wire");    // the answer to RETR as the server sends it
    QTest::addColumn<QByteArray>("message"); // what is handed over

    QTest::newRow("plain") << retrAnswer("Subject: a\r\n\r\nbody\r\n")
                           << QByteArray("Subject: a\r\n\r\nbody\r\n");
    QTest::newRow("empty message") << QByteArray("+OK 0 octets\r\n.\r\n") << QByteArray("");
    QTest::newRow("stuffed ..x") << retrAnswer("A: b\r\n\r\n..x\r\n") << QByteArray("A: b\r\n\r\n.x\r\n");
    QTest::newRow("stuffed ...") << retrAnswer("A: b\r\n\r\n...\r\n") << QByteArray("A: b\r\n\r\n..\r\n");
    QTest::newRow("dot line in body")
        << retrAnswer("A: b\r\n\r\nup\r\n..\r\ndown\r\n") << QByteArray("A: b\r\n\r\nup\r\n.\r\ndown\r\n");
    QTest::newRow("stuffed first line")
        << retrAnswer("..A: b\r\n\r\nx\r\n") << QByteArray(".A: b\r\n\r\nx\r\n");
    QTest::newRow("dot inside a line stays")
        << retrAnswer("A: b\r\n\r\nx..y.\r\n") << QByteArray("A: b\r\n\r\nx..y.\r\n");
    QTest::newRow("lone leading dot kept")
        << retrAnswer("A: b\r\n\r\n.x\r\n") << QByteArray("A: b\r\n\r\n.x\r\n");
    QTest::newRow("dot CR without LF")
        << retrAnswer("A: b\r\n\r\n.\rx\r\n") << QByteArray("A: b\r\n\r\n.\rx\r\n");
    QTest::newRow("bare LF dot does not end")
        << retrAnswer("A: b\r\n\r\nx\n.\r\ny\r\n") << QByteArray("A: b\r\n\r\nx\n.\r\ny\r\n");
    QTest::newRow("CR CR LF") << retrAnswer("A: b\r\n\r\nx\r\r\n") << QByteArray("A: b\r\n\r\nx\r\r\n");
    QTest::newRow("extra bytes after terminator")
        << QByteArray("+OK\r\nA: b\r\n\r\nx\r\n.\r\n+OK stray\r\n.\r\n") << QByteArray("A: b\r\n\r\nx\r\n");
    QTest::newRow("dot at line end") << QByteArray("+OK\r\nA: b\r\n\r\nx.\r\n.\r\n")
                                     << QByteArray("A: b\r\n\r\nx.\r\n");
    // Lines of every length up to 40, so that the line ends and dots fall at
    // every place of a block of sixteen: stuffed lines, dot lines, bare LFs
    // before a dot, CR CR LF before one.
    QByteArray wire = "+OK\r\nA: b\r\n\r\n";
    QByteArray message = "A: b\r\n\r\n";
    const char* const kinds[][2] = {{"..s", ".s"},      {"..", "."},
                                    {"x\n.y", "x\n.y"}, {"x\r\r\n..", "x\r\r\n."},
                                    {".\rz", ".\rz"},   {"q.", "q."}};
    for (int length = 1; length <= 40; ++length) {
        const QByteArray line(length, char('a' + length % 26));
        const auto& kind = kinds[length % 6];
        wire += line + "\r\n" + kind[0] + "\r\n";
        message += line + "\r\n" + kind[1] + "\r\n";
    }
    QTest::newRow("lines of every length") << wire + ".\r\n" << message;
}

namespace {

// Frames one multi-line answer from `pieces`, as a reader that was handed
// each in turn: the status line, then the text up to ".". Bytes after the
// answer are nobody's here. The text must come out exactly once, with the
// wire's first line as its status line.
// A failure is reported for the first split only: callers stop at it (QTest::currentTestFailed).
void checkTransfer(const QList<QByteArrayView>& pieces, const QByteArray& message, const QByteArray& label,
                   qsizetype bound = 2 * 100 + 1024 * 1024) {
    Pop3Reader reader;
    QByteArray status;
    QList<QByteArray> handed;
    for (QByteArrayView piece : pieces) {
        if (!handed.isEmpty())
            break;
        if (reader.atStatusLine()) {
            QByteArrayView line;
            Pop3Reader::Line kind = Pop3Reader::Line::Text;
            if (!reader.readLine(&piece, &line, &kind))
                continue;
            QVERIFY2(kind == Pop3Reader::Line::Status, label.constData());
            status = line.toByteArray();
        }
        if (reader.readText(&piece, bound))
            handed << reader.takeText();
    }
    QVERIFY2(reader.cut() == Pop3Reader::Cut::None, label.constData());
    QVERIFY2(handed.size() == 1, label.constData());
    QVERIFY2(handed.first() == message, label.constData());
    QByteArray wire;
    for (QByteArrayView piece : pieces)
        wire += piece;
    QVERIFY2(status == wire.left(wire.indexOf("\r\n") + 2), label.constData());
}

} // namespace

void tst_Pop3Reader::framing() {
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, message);

    checkTransfer({wire}, message, "whole");
    if (QTest::currentTestFailed())
        return;
    for (qsizetype at = 1; at < wire.size(); ++at) {
        const QByteArrayView all(wire);
        checkTransfer({all.first(at), all.sliced(at)}, message, "split at " + QByteArray::number(at));
        if (QTest::currentTestFailed())
            return;
    }
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < wire.size(); ++i)
        bytes << QByteArrayView(wire).sliced(i, 1);
    checkTransfer(bytes, message, "byte by byte");
}

void tst_Pop3Reader::hugeSingleLine() {
    // 5 MB in one line (no CR LF until the end), with a stuffed dot at its start.
    QByteArray body = "Subject: big\r\n\r\n..";
    body += QByteArray(5'000'000, 'x');
    body += "\r\n";
    const QByteArray wire = "+OK\r\n" + body + ".\r\n";
    QByteArray message = body;
    message.remove(16, 1);
    const qsizetype bound = 2 * body.size() + 1024 * 1024;

    const QByteArrayView all(wire);
    checkTransfer({all}, message, "whole", bound);
    if (QTest::currentTestFailed())
        return;
    const qsizetype n = wire.size();
    for (qsizetype at : {qsizetype(1), qsizetype(5), qsizetype(21), qsizetype(22), n / 3, n / 2, n - 5, n - 4,
                         n - 3, n - 2, n - 1}) {
        checkTransfer({all.first(at), all.sliced(at)}, message, "split at " + QByteArray::number(at), bound);
        if (QTest::currentTestFailed())
            return;
    }
    QList<QByteArrayView> chunks;
    for (qsizetype at = 0; at < n; at += 4096)
        chunks << all.sliced(at, std::min<qsizetype>(4096, n - at));
    checkTransfer(chunks, message, "4 KiB chunks", bound);
}

QTEST_GUILESS_MAIN(tst_Pop3Reader)
#include "tst_pop3reader.moc"
