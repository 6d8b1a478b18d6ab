/*
 * Turns the camera's binary day index into a list of recordings with their times in UTC.
 * ParseRecordTimeLine steps over the prefix and calls ParseRecordIndex repeatedly, moving on by
 * the bytes that each step reports as consumed, whether or not it gave an entry. A step reads a
 * begin record, its items and an end record, in that order, through a Reader that checks no bounds
 * itself, so the bytes must be known to be there before a read.
 */
#include "device/record/RecordIndex.h"

namespace {

constexpr int kRecordBytes = 8;  // begin and end records: head, u32 time, u16, u8
constexpr int kTimeItemBytes = 8;
constexpr std::uint8_t kHeadBegin = 0, kHeadTimeItem = 1, kHeadEnd = 2;
constexpr std::uint8_t kMarkFlag = '-';
constexpr std::uint8_t kMarkedFlagValue = 3;

class Reader {
public:
    Reader(QByteArrayView body, int at) : m_body(body), m_at(at) {}
    bool Has(int n) const { return m_at >= 0 && n >= 0 && m_body.size() - m_at >= n; }
    std::uint8_t U8() { return std::uint8_t(m_body[m_at++]); }
    std::uint16_t U16()
    {
        std::uint16_t v = std::uint16_t(U8());
        // The low byte is read in its own statement above, because the order in which two U8 calls
        // in one expression run is not fixed.
        return std::uint16_t(v | U8() << 8);
    }
    std::uint32_t U32()
    {
        std::uint32_t v = U16();
        return v | std::uint32_t(U16()) << 16;
    }
    int At() const { return m_at; }

private:
    QByteArrayView m_body;
    int m_at;
};

QString TypeCode(int type)
{
    switch (type) {
    case 0: return "100";
    case 1: return "010";
    case 2: return "011";
    default: return QString();
    }
}

QDateTime Utc(std::uint32_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

}  // namespace

RecordIndexStep ParseRecordIndex(QByteArrayView body, int offset)
{
    RecordIndexStep step;
    if (offset < 0 || offset >= body.size())
        return step;
    const int rest = int(body.size()) - offset;
    Reader r(body, offset);
    // The low two bits give the kind of record, the rest the type: 0x08 is a begin record of type
    // 2, whose name gets the code 011.
    const std::uint8_t head = r.U8();
    if ((head & 3) != kHeadBegin) {
        step.consumed = 1;
        return step;
    }
    if (!r.Has(kRecordBytes - 1)) {
        step.consumed = rest;  // truncated: nothing more to read
        return step;
    }
    auto e = std::make_shared<RecordIndexEntry>();
    e->type = head >> 2;
    const std::uint32_t begin = r.U32();
    e->itemCount = r.U16();
    e->flag = r.U8();
    e->start = Utc(begin);
    const QDateTime midnight(e->start.date(), QTime(0, 0), Qt::UTC);
    e->startSecond = int(midnight.secsTo(e->start));
    e->fileName = e->start.toString("yyyyMMddHHmmss") + "_" + TypeCode(e->type) + ".mp4";

    for (int i = 0; i < int(e->itemCount); ++i) {
        if (!r.Has(1)) {
            step.consumed = rest;
            return step;
        }
        // An item of another kind takes one byte and still uses up one of the itemCount turns.
        const std::uint8_t item = r.U8();
        if ((item & 3) != kHeadTimeItem)
            continue;
        if (!r.Has(kTimeItemBytes - 1)) {
            step.consumed = rest;
            return step;
        }
        const QDateTime t = Utc(r.U32());
        r.U16();
        if (r.U8() == kMarkFlag)
            e->flag = kMarkedFlagValue;
        // The file name and startSecond keep the begin record's time; only start, and with it the
        // duration, moves to the first item.
        if (i == 0)
            e->start = t;
        e->itemTimes.append(t);
    }
    if (!r.Has(1)) {
        step.consumed = rest;
        return step;
    }
    const std::uint8_t endHead = r.U8();
    if ((endHead & 3) != kHeadEnd) {
        step.consumed = r.At() - offset;
        return step;
    }
    if (!r.Has(kRecordBytes - 1)) {
        step.consumed = rest;
        return step;
    }
    e->end = Utc(r.U32());
    e->itemCount = r.U16();
    r.U8();  // not used
    // Counted from the start day's midnight: a recording that ends at 00:01:00 the next day gets
    // 86460.
    e->endSecond = int(midnight.secsTo(e->end));
    e->duration = e->start.secsTo(e->end);
    step.consumed = r.At() - offset;
    step.entry = std::move(e);
    return step;
}

QList<RecordIndexEntryPtr> ParseRecordTimeLine(QByteArrayView body)
{
    QList<RecordIndexEntryPtr> entries;
    if (body.size() < kRecordIndexPrefix)
        return entries;
    const QByteArrayView items = body.sliced(kRecordIndexPrefix);
    int offset = 0;
    while (offset < items.size()) {
        const RecordIndexStep step = ParseRecordIndex(items, offset);
        if (step.consumed <= 0)
            break;
        offset += step.consumed;
        if (step.entry)
            entries.append(step.entry);
    }
    return entries;
}
