/*
 * Runs one table of rows, each pairing a reader with a byte array and saying whether that reader
 * takes it. The helpers build well-formed bytes with the same stream operators and encoders that
 * belong to the readers. The rows then replace the leading count, cut the tail or use random bytes
 * instead. readers() switches on the reader, decodes and compares the result with the expected
 * value. Where a reader fills a target passed to it, the target starts with values of its own, so
 * a partly applied read shows up.
 */
#include "testmain.h"

#include <QDataStream>
#include <QQueue>
#include <QRandomGenerator>

#include "browsing/manualnodessorter.h"
#include "browsing/tbtreemodel.h"
#include "database/dbspecifierlackingpassword.h"
#include "tags/tagdragdrop.h"

// Every reader of stored lists (settings) and dropped payloads (another program may offer
// anything) with hostile bytes: no crash, no allocation from a claimed count, and the
// target as it was.
class TestHostilePayloads : public QObject
{
    Q_OBJECT

    enum Reader { RecentList, RecentVariant, SorterOrder, TagIds, FileIds, NodeIds };

    // QDataStream writes big-endian by default, so 6 becomes 00 00 00 06. The rows put this in
    // place of the first four bytes of a list, where its count stands.
    static QByteArray bigEndian32(quint32 v)
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << v;
        return b;
    }
    // The same seed gives the same bytes in every run, so a failing row can be repeated.
    // bounded(256) yields 0 to 255.
    static QByteArray randomBytes(quint32 seed, int size)
    {
        QRandomGenerator r(seed);
        QByteArray b(size, '\0');
        for (char& c : b)
            c = char(r.bounded(256));
        return b;
    }
    // One entry names a database file and the other a server, so both forms pass through the
    // stream.
    static QQueue<DBSpecifierLackingPassword> sampleRecent()
    {
        QQueue<DBSpecifierLackingPassword> q;
        q.enqueue(DBSpecifierLackingPassword(QStringLiteral("/a/one.tov")));
        q.enqueue(DBSpecifierLackingPassword(DBDetails("h", 5432, "d", "u", "")));
        return q;
    }
    static QByteArray recentBytes()
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << sampleRecent();
        return b;
    }
    static QByteArray sorterBytes(const QList<qint64>& ids)
    {
        ManualNodesSorter s;
        s.setSavedOrder(ids);
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << s;
        return b;
    }
    // The recent list as the settings store keeps it: a variant naming the registered type.
    static QByteArray asVariant(const QByteArray& listBytes)
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << QVariant::fromValue(sampleRecent());
        // The list follows the variant's type header; swap it for the given bytes.
        const QByteArray own = recentBytes();
        // Everything before the list is the variant's header and is kept as it is. If the list is
        // not found the result is empty, which the first check of readers() turns into a failure
        // instead of a row that tests nothing.
        const int at = b.lastIndexOf(own);
        return at < 0 ? QByteArray() : b.left(at) + listBytes;
    }

private slots:
    // This runs before the rows are built, and they already stream a variant holding the list,
    // which depends on the registered operators.
    void initTestCase() { DBSpecifierLackingPassword::registerStreamOperators(); }

    void readers_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable"); // well-formed data that the reader takes

        const QByteArray recent = recentBytes();
        QTest::newRow("recent: as written") << int(RecentList) << recent << true;
        // The count claims 268435456 entries while the bytes of two follow.
        QTest::newRow("recent: huge count") << int(RecentList) << bigEndian32(0x10000000) + recent.mid(4) << false;
        QTest::newRow("recent: six entries") << int(RecentList) << bigEndian32(6) + recent.mid(4) << false;
        QTest::newRow("recent: cut short") << int(RecentList) << recent.left(recent.size() - 1) << false;
        QTest::newRow("recent: random bytes") << int(RecentList) << randomBytes(1, 300) << false;
        QTest::newRow("recent variant: as written") << int(RecentVariant) << asVariant(recent) << true;
        QTest::newRow("recent variant: huge count")
            << int(RecentVariant) << asVariant(bigEndian32(0x10000000) + recent.mid(4)) << false;
        // The variant's header stays whole here, and only the list inside it ends after 20 bytes.
        QTest::newRow("recent variant: cut short") << int(RecentVariant) << asVariant(recent.left(20)) << false;

        const QByteArray sorter = sorterBytes({4, 9, 2});
        QTest::newRow("sorter: as written") << int(SorterOrder) << sorter << true;
        QTest::newRow("sorter: huge count") << int(SorterOrder) << bigEndian32(0xFFFFFFFF) + sorter.mid(4) << false;
        QTest::newRow("sorter: cut short") << int(SorterOrder) << sorter.left(sorter.size() - 3) << false;
        QTest::newRow("sorter: random bytes") << int(SorterOrder) << randomBytes(2, 301) << false;

        const QByteArray tags = encodeTagIds({5, 7});
        QTest::newRow("tag ids: as written") << int(TagIds) << tags << true;
        QTest::newRow("tag ids: huge count") << int(TagIds) << bigEndian32(0x7FFFFFFF) + tags.mid(4) << false;
        // Read as a signed 32-bit number this count is -1, so a check against an upper bound alone
        // would let it through.
        QTest::newRow("tag ids: negative count") << int(TagIds) << bigEndian32(0xFFFFFFFF) + tags.mid(4) << false;
        QTest::newRow("tag ids: cut short") << int(TagIds) << tags.left(tags.size() - 4) << false;
        QTest::newRow("tag ids: random bytes") << int(TagIds) << randomBytes(3, 299) << false;

        // File ids carry no count: these are two big-endian 64-bit numbers, 9 and 0x0a, which is
        // 10.
        const QByteArray files = QByteArray::fromHex("0000000000000009000000000000000a");
        QTest::newRow("file ids: as written") << int(FileIds) << files << true;
        // 13 bytes are one whole id and five bytes of the next. The reader must return nothing at
        // all, not the list with 9 alone.
        QTest::newRow("file ids: cut short") << int(FileIds) << files.left(13) << false;
        // 301 bytes are 37 ids and five bytes over, so the length alone rules them out.
        QTest::newRow("file ids: random bytes") << int(FileIds) << randomBytes(4, 301) << false;

        const QByteArray node = TBtreeModel::encodeNodeDrop(7, true);
        QTest::newRow("node ids: as written") << int(NodeIds) << node << true;
        QTest::newRow("node ids: cut short") << int(NodeIds) << node.left(5) << false;
        QTest::newRow("node ids: random bytes") << int(NodeIds) << randomBytes(5, 300) << false;
    }

    void readers()
    {
        QFETCH(int, reader);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QVERIFY(!bytes.isEmpty());

        switch (Reader(reader)) {
        case RecentList: {
            QQueue<DBSpecifierLackingPassword> target;
            // This entry is not in the sample list, so a reader that clears the target or appends
            // to it before it has read everything is noticed.
            target.enqueue(DBSpecifierLackingPassword(QStringLiteral("/kept.tov")));
            const auto before = target;
            QDataStream in(bytes);
            in >> target;
            QCOMPARE(in.status() == QDataStream::Ok, readable);
            QCOMPARE(target, readable ? sampleRecent() : before);
            break;
        }
        case RecentVariant: {
            QDataStream in(bytes);
            QVariant v;
            in >> v;
            const auto list = v.value<QQueue<DBSpecifierLackingPassword>>();
            // The variant is filled from nothing, so there is no earlier value to keep. Bytes that
            // cannot be read must give an empty list.
            QCOMPARE(list, readable ? sampleRecent() : QQueue<DBSpecifierLackingPassword>());
            break;
        }
        case SorterOrder: {
            ManualNodesSorter target;
            target.setSavedOrder({1, 2});
            QDataStream in(bytes);
            in >> target;
            QCOMPARE(in.status() == QDataStream::Ok, readable);
            QCOMPARE(target.savedIds(), readable ? (QList<qint64>{4, 9, 2}) : (QList<qint64>{1, 2}));
            break;
        }
        case TagIds:
            QCOMPARE(decodeTagIds(bytes), readable ? (idList{5, 7}) : idList());
            break;
        case FileIds:
            QCOMPARE(decodeFileIds(bytes), readable ? (idList{9, 10}) : idList());
            break;
        case NodeIds: {
            // Both values differ from the encoded ones, 7 and true, so the checks below tell a
            // decoder that wrote its results from one that left them alone.
            qint64 nodeId = -5;
            bool above = false;
            QCOMPARE(TBtreeModel::decodeNodeIds(bytes, &nodeId, &above), readable);
            QCOMPARE(nodeId, readable ? qint64(7) : qint64(-5));
            QCOMPARE(above, readable);
            break;
        }
        }
    }
};

TOVIK_TEST_MAIN(TestHostilePayloads)
#include "tst_hostilepayloads.moc"
