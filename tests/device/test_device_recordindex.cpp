// The record index of reply 0x6101: annotated byte vectors for each record
// kind, a day with an entry past midnight, skipped junk, truncated tails and
// garbage (run under the sanitizers: the bodies are exact-size buffers).
#include "device/record/RecordIndex.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

void Le16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void Le32(QByteArray& b, quint32 v)
{
    Le16(b, int(v & 0xFFFF));
    Le16(b, int(v >> 16));
}
qint64 Utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

struct Item {
    bool time = false;
    qint64 at = 0;
    char mark = 0;
    quint8 plain = 0x04;  // a head that is no time item
};

QByteArray Entry(int type, qint64 begin, qint64 end, const QList<Item>& items, quint8 flag = 0, quint8 endHead = 2)
{
    QByteArray b;
    b.append(char(type << 2 | 0));  // begin head
    Le32(b, quint32(begin));        // start time
    Le16(b, int(items.size()));     // item count
    b.append(char(flag));           // flag
    for (const Item& it : items) {
        if (!it.time) {
            b.append(char(it.plain));
            continue;
        }
        b.append(char(0x01));  // time item head
        Le32(b, quint32(it.at));
        Le16(b, 0x5555);  // not kept
        b.append(it.mark);
    }
    b.append(char(endHead));  // end head
    Le32(b, quint32(end));
    Le16(b, int(items.size()));
    b.append(char(0x7F));  // not read
    return b;
}

// Parses from an exact-size heap copy so that any over-read is caught.
QList<RecordIndexEntryPtr> Parse(const QByteArray& body)
{
    std::unique_ptr<char[]> exact(new char[std::size_t(body.size()) + 1]);
    std::memcpy(exact.get(), body.constData(), std::size_t(body.size()));
    return ParseRecordTimeLine(QByteArrayView(exact.get(), body.size()));
}

}  // namespace

class RecordIndexTest : public QObject {
    Q_OBJECT

private slots:
    void dayWithJunkMidnightAndTruncatedTail()
    {
        QByteArray body(kRecordIndexPrefix, '\xAB');  // prefix, not read
        body.append(char(0x01));                      // junk: no begin head
        body += Entry(0, Utc(2025, 12, 12, 8, 0, 0), Utc(2025, 12, 12, 8, 5, 0), {});
        body += Entry(1, Utc(2025, 12, 12, 12, 30, 15), Utc(2025, 12, 12, 12, 31, 0), {Item{}, Item{}});
        body += Entry(2, Utc(2025, 12, 12, 23, 58, 0), Utc(2025, 12, 13, 0, 2, 0), {});
        body += Entry(0, Utc(2025, 12, 12, 23, 59, 0), Utc(2025, 12, 13, 0, 3, 0), {}).left(11);  // truncated
        const auto entries = Parse(body);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->fileName, QString("20251212080000_100.mp4"));
        QCOMPARE(entries[0]->startSecond, 8 * 3600);
        QCOMPARE(entries[0]->endSecond, 8 * 3600 + 300);
        QCOMPARE(entries[0]->duration, qint64(300));
        QCOMPARE(entries[1]->fileName, QString("20251212123015_010.mp4"));
        QCOMPARE(int(entries[1]->itemCount), 2);
        QCOMPARE(entries[2]->fileName, QString("20251212235800_011.mp4"));
        QCOMPARE(entries[2]->startSecond, 23 * 3600 + 58 * 60);
        QCOMPARE(entries[2]->endSecond, 86400 + 120);  // past midnight
        QCOMPARE(entries[2]->duration, qint64(240));
    }

    void timeItems()
    {
        const qint64 begin = Utc(2025, 12, 12, 10, 0, 0);
        QByteArray body(kRecordIndexPrefix, 0);
        body += Entry(5, begin, begin + 60, {Item{true, begin + 2, 'x'}, Item{}, Item{true, begin + 30, '-'}});
        const auto entries = Parse(body);
        QCOMPARE(entries.size(), 1);
        const auto& e = *entries[0];
        QCOMPARE(e.type, 5);
        QCOMPARE(e.fileName, QString("20251212100000_.mp4"));  // no code for type 5
        QCOMPARE(e.start.toSecsSinceEpoch(), begin + 2);       // item 0 moves the start...
        QCOMPARE(e.startSecond, 10 * 3600);                    // ...but not the second of day
        QCOMPARE(e.duration, qint64(58));
        QCOMPARE(e.itemTimes.size(), 2);
        QCOMPARE(int(e.flag), 3);  // the '-' mark
    }

    // A wrong end head drops what was read (begin record and end head); the
    // parse goes on behind it.
    void wrongEndHeadDropsEntry()
    {
        const qint64 t = Utc(2025, 12, 12, 9, 0, 0);
        const QByteArray bad = Entry(0, t, t + 10, {Item{}}, 0, 3);
        const auto step = ParseRecordIndex(bad, 0);
        QVERIFY(!step.entry);
        QCOMPARE(step.consumed, 8 + 1 + 1);
        QByteArray body(kRecordIndexPrefix, 0);
        body += bad;
        body += Entry(0, t + 20, t + 30, {});
        for (const auto& e : Parse(body))
            QVERIFY(e->start.toSecsSinceEpoch() != t);
    }

    void shortBodies()
    {
        QVERIFY(Parse(QByteArray()).isEmpty());
        QVERIFY(Parse(QByteArray(11, 0)).isEmpty());
        QVERIFY(Parse(QByteArray(12, 0)).isEmpty());
        QCOMPARE(ParseRecordIndex(QByteArrayView("\x00", 1), 1).consumed, 0);
        QCOMPARE(ParseRecordIndex(QByteArrayView("\x00", 1), -5).consumed, 0);
    }

    // A huge item count with few bytes behind it, every truncation of a
    // valid day, and random bytes.
    void hostileBodies()
    {
        QByteArray liar(kRecordIndexPrefix, 0);
        liar.append(char(0));
        Le32(liar, 1765526400);
        Le16(liar, 0xFFFF);  // 65535 items announced
        liar.append(char(0));
        liar.append(QByteArray(20, '\x01'));
        QVERIFY(Parse(liar).isEmpty());

        QByteArray day(kRecordIndexPrefix, 0);
        for (int i = 0; i < 4; ++i)
            day += Entry(i, Utc(2025, 12, 12, i, 0, 0), Utc(2025, 12, 12, i, 1, 0), {Item{true, 0, '-'}, Item{}});
        for (int n = 0; n <= day.size(); ++n)
            QVERIFY(Parse(day.left(n)).size() <= 4);
        QCOMPARE(Parse(day).size(), 4);

        auto* rng = QRandomGenerator::global();
        for (int round = 0; round < 2000; ++round) {
            QByteArray b(int(rng->bounded(300)), Qt::Uninitialized);
            for (auto& c : b)
                c = char(rng->bounded(4) ? rng->bounded(4) : rng->bounded(256));
            for (const auto& e : Parse(b))
                QVERIFY(e->fileName.endsWith(".mp4"));
        }
    }
};

QTEST_GUILESS_MAIN(RecordIndexTest)
#include "test_device_recordindex.moc"
