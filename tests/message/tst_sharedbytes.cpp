// QByteArray's buffer sharing, as the message record relies on it. If a Qt
// update changes how a shared tail or a tight buffer behaves, this fails.
#include "message/SharedBytes.h"

#include <QtTest>

// Compares data pointers as well as contents, because a copy and a shared buffer look alike by
// value.
class tst_SharedBytes : public QObject {
    Q_OBJECT
private slots:
    void tailSharesTheBufferAndDetachesOnWrite_data();
    void tailSharesTheBufferAndDetachesOnWrite();
    void tailOfRawDataIsACopy();
    void tailOutlivesTheWhole();
    void keepable_data();
    void keepable();
};

void tst_SharedBytes::tailSharesTheBufferAndDetachesOnWrite_data() {
    QTest::addColumn<qsizetype>("from");
    QTest::newRow("from the start") << qsizetype(0);
    QTest::newRow("mid-way") << qsizetype(7);
    QTest::newRow("at the end") << qsizetype(12);
}

void tst_SharedBytes::tailSharesTheBufferAndDetachesOnWrite() {
    QFETCH(qsizetype, from);
    // The literal has 13 bytes and left(12) drops the last LF, so a start of 12 lies just behind
    // the last byte and gives an empty tail.
    QByteArray whole = QByteArray("Header: x\r\n\r\n").left(12);
    whole.squeeze();
    const QByteArray expected = whole.mid(from);
    // Taken before anything shares the buffer, so the later comparison shows that the whole hasn't
    // moved.
    const char* const base = whole.constData();

    QByteArray tail = SharedBytes::tail(whole, from);
    QCOMPARE(tail, expected);
    QCOMPARE(tail.constData(), base + from); // shared, not copied
    // The tail reaches to the end of the whole, so the terminator it finds is the whole's own.
    QCOMPARE(tail.constData()[tail.size()], '\0');
    QVERIFY(!tail.isDetached());

    tail.append('!'); // a write detaches the tail, the whole stays as it was
    QVERIFY(tail.constData() != base + from);
    QCOMPARE(tail, expected + '!');
    QCOMPARE(whole.constData(), base);
    QCOMPARE(whole, QByteArray("Header: x\r\n\r"));

    QByteArray again = SharedBytes::tail(whole, from);
    // Here the whole must detach, since again still shares its buffer.
    whole[0] = 'h'; // and a write to the whole leaves the tail alone
    QCOMPARE(again, expected);
}

void tst_SharedBytes::tailOfRawDataIsACopy() {
    static const char raw[] = "abcdef";
    QByteArray whole = QByteArray::fromRawData(raw, 6);
    // Raw data has no reference count that a tail could hold, so sharing would leave it dependent
    // on foreign memory.
    const QByteArray tail = SharedBytes::tail(whole, 2);
    QCOMPARE(tail, QByteArray("cdef"));
    QVERIFY(tail.constData() != raw + 2);
}

void tst_SharedBytes::tailOutlivesTheWhole() {
    QByteArray tail;
    {
        // The whole has 65539 bytes and the tail starts at 65536. It is read after the whole is
        // destroyed, so it must keep the buffer alive itself.
        QByteArray whole(1 << 16, 'a');
        whole.append("end");
        tail = SharedBytes::tail(whole, whole.size() - 3);
    }
    QCOMPARE(tail, QByteArray("end"));
}

void tst_SharedBytes::keepable_data() {
    QTest::addColumn<QByteArray>("text");
    // True means that the result must point to the same bytes as the input, false that it must be
    // a copy.
    QTest::addColumn<bool>("shared");
    QByteArray tight(4096, 'x');
    tight.squeeze();
    QByteArray grown(4096, 'x');
    grown.reserve(1 << 20);
    static const char raw[] = "raw bytes";
    QTest::newRow("tight buffer is kept") << tight << true;
    QTest::newRow("spare capacity is dropped") << grown << false;
    QTest::newRow("raw data is copied") << QByteArray::fromRawData(raw, 9) << false;
}

void tst_SharedBytes::keepable() {
    QFETCH(QByteArray, text);
    QFETCH(bool, shared);
    const QByteArray kept = SharedBytes::keepable(text);
    QCOMPARE(kept, text);
    QCOMPARE(kept.constData() == text.constData(), shared);
    // Allows a copy some rounding by the allocator: for 4096 bytes the limit is 4416, far below
    // the 1 MiB that was reserved.
    if (!shared)
        QVERIFY(kept.capacity() <= kept.size() + kept.size() / 16 + 64);
}

QTEST_GUILESS_MAIN(tst_SharedBytes)
#include "tst_sharedbytes.moc"
