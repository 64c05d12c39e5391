/*
 * Exercises a set of byte-string ids that drops repeats and lists its contents in the order of
 * first insertion. Qt Test runs a _data slot first and then the slot it is named after once per
 * row, so column names and types in the two must agree. Beyond small tables, the tests cover
 * growth to 50000 ids, copies that must diverge, and a set built from joined text with end
 * offsets.
 */
#include "mail/UniqueIdSet.h"

#include <QTest>

class TestUniqueIdSet : public QObject {
    Q_OBJECT
private slots:
    void insertAndFind_data();
    void insertAndFind();
    void manyIdsStayFindable();
    void copiesChangeApart();
    void takenOverLayout_data();
    void takenOverLayout();
};

void TestUniqueIdSet::insertAndFind_data() {
    QTest::addColumn<QByteArrayList>("inserted");
    QTest::addColumn<QByteArrayList>("held");
    QTest::addColumn<QByteArrayList>("absent");
    QTest::newRow("none") << QByteArrayList{} << QByteArrayList{} << QByteArrayList{"a", ""};
    QTest::newRow("in order") << QByteArrayList{"b", "a", "c"} << QByteArrayList{"b", "a", "c"}
                              << QByteArrayList{"ab", "B", ""};
    QTest::newRow("repeated once") << QByteArrayList{"x1", "x2", "x1", "x2"} << QByteArrayList{"x1", "x2"}
                                   << QByteArrayList{"x", "x12"};
    // Joined, these ids read "abaabc": "b" and "bc" occur there as bytes but were never inserted,
    // so a lookup must respect id boundaries.
    QTest::newRow("prefixes") << QByteArrayList{"ab", "a", "abc"} << QByteArrayList{"ab", "a", "abc"}
                              << QByteArrayList{"b", "bc", "abcd"};
}

void TestUniqueIdSet::insertAndFind() {
    QFETCH(QByteArrayList, inserted);
    QFETCH(QByteArrayList, held);
    QFETCH(QByteArrayList, absent);
    UniqueIdSet ids;
    for (const QByteArray& id : inserted)
        ids.insert(id);
    QCOMPARE(QByteArrayList(ids), held);
    QCOMPARE(ids.size(), held.size());
    for (const QByteArray& id : held)
        QVERIFY2(ids.contains(id), id.constData());
    for (const QByteArray& id : absent)
        QVERIFY2(!ids.contains(id), id.constData());
    QCOMPARE(
        UniqueIdSet(held.isEmpty() ? QSet<QByteArray>() : QSet<QByteArray>(held.begin(), held.end())).toSet(),
        QSet<QByteArray>(held.begin(), held.end()));
    UniqueIdSet merged(QByteArrayList{"first"});
    merged.insert(ids);
    // No row holds "first", so the merge adds one to the row's count: "repeated once" gives 2 + 1
    // = 3.
    QCOMPARE(merged.size(), held.size() + (held.contains("first") ? 0 : 1));
    ids.clear();
    QVERIFY(ids.isEmpty());
    // The empty row has no first id, so value() falls back to "a".
    QVERIFY(!ids.contains(held.value(0, "a")));
}

void TestUniqueIdSet::manyIdsStayFindable() {
    // Past several growths of the index.
    UniqueIdSet ids;
    for (int i = 0; i < 50000; ++i)
        QVERIFY(ids.insert(QByteArray::number(i * 7)));
    QCOMPARE(ids.size(), 50000);
    for (int i = 0; i < 50000; ++i) {
        QVERIFY(ids.contains(QByteArray::number(i * 7)));
        // One above a multiple of 7 is never a multiple of 7, so this id was not inserted.
        QVERIFY(!ids.contains(QByteArray::number(i * 7 + 1)));
    }
    QCOMPARE(ids.at(49999), QByteArrayView("349993"));
    // 21 is 3 * 7, present since i = 3; insert reports the repeat by returning false.
    QVERIFY(!ids.insert("21"));
}

void TestUniqueIdSet::copiesChangeApart() {
    UniqueIdSet first(QByteArrayList{"a", "b"});
    UniqueIdSet second = first;
    UniqueIdSet merged;
    merged.insert(first);
    second.insert("c");
    // From here the three sets differ: changes to one, including clearing first, must not show in
    // the others.
    merged.insert("d");
    first.clear();
    QCOMPARE(QByteArrayList(first), QByteArrayList{});
    QCOMPARE(QByteArrayList(second), (QByteArrayList{"a", "b", "c"}));
    QCOMPARE(QByteArrayList(merged), (QByteArrayList{"a", "b", "d"}));
    QVERIFY(!second.contains("d"));
    QVERIFY(!merged.contains("c"));
}

void TestUniqueIdSet::takenOverLayout_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<quint32>>("ends");
    QTest::addColumn<QByteArrayList>("held");
    // An end is the offset just past an id, and the next id starts there: 0-2 is "u1", 2-5 is
    // "u22", 5-9 is "u333".
    QTest::newRow("distinct") << QByteArray("u1u22u333") << QList<quint32>{2, 5, 9}
                              << QByteArrayList{"u1", "u22", "u333"};
    // Cuts into "aa", "b", "aa"; the constructor must drop the second "aa".
    QTest::newRow("repeated") << QByteArray("aabaa") << QList<quint32>{2, 3, 5} << QByteArrayList{"aa", "b"};
    QTest::newRow("empty") << QByteArray() << QList<quint32>{} << QByteArrayList{};
}

void TestUniqueIdSet::takenOverLayout() {
    QFETCH(QByteArray, text);
    QFETCH(QList<quint32>, ends);
    QFETCH(QByteArrayList, held);
    const UniqueIdSet ids(text, std::vector<quint32>(ends.begin(), ends.end()));
    QCOMPARE(QByteArrayList(ids), held);
    for (const QByteArray& id : held)
        QVERIFY(ids.contains(id));
    QVERIFY(!ids.contains("u"));
    QByteArrayList walked;
    for (const QByteArray& id : ids)
        walked.append(id);
    QCOMPARE(walked, held);
}

QTEST_GUILESS_MAIN(TestUniqueIdSet)
#include "tst_uniqueidset.moc"
