// The channel layer on a virtual clock: two cores joined by a simulated link
// with seeded loss, duplication and reordering. Nothing sleeps; every scenario
// runs in virtual milliseconds.
#include "p2p/engine/HlChannelCore.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

using namespace hl;

namespace {

std::uint8_t StreamByte(int stream, std::int64_t k)
{
    std::uint64_t x = std::uint64_t(k) * 0x9E3779B97F4A7C15ull + std::uint64_t(stream) * 0xBF58476D1CE4E5B9ull;
    return std::uint8_t(x >> 56);
}

ChannelConfig Config(std::uint32_t peerVersion = kHlApiVersion)
{
    ChannelConfig c;
    c.peerVersion = peerVersion;
    c.channelKey = Md5("channel key of the test session");
    c.iv = Md5("init vector of the test");
    return c;
}

// Two cores and a link between them.
struct Sim {
    struct Packet {
        Millis at;
        std::uint64_t order;
        int to;
        Bytes body;
    };
    Millis now{100000};
    std::mt19937 rng;
    double loss = 0, dup = 0;
    int delay = 1, jitter = 0;
    std::optional<ChannelCore> core[2];
    // The link from core 0 to core 1 carries at most this many body bytes
    // per millisecond (0: no limit); what exceeds it waits in a queue.
    double capacity = 0;
    double linkFree = 0;  // when the queue in front of the limit is empty (ms)
    bool secondTicks = true;
    std::function<bool(int from, ByteView body)> drop;  // true: the datagram is lost
    std::vector<Packet> wire;
    std::uint64_t order = 0;
    std::vector<Bytes> sentBy[2];
    bool capture = false;
    Millis nextSecond{0};
    std::uint64_t datagrams = 0;

    explicit Sim(std::uint32_t seed, ChannelConfig a = Config(), ChannelConfig b = Config()) : rng(seed)
    {
        core[0].emplace(a, now);
        core[1].emplace(b, now);
        nextSecond = now + 1000ms;
    }
    std::uniform_real_distribution<double> uni{0.0, 1.0};

    ChannelCore::SendFn Sender(int from)
    {
        return [this, from](ByteView body) {
            ++datagrams;
            if (capture)
                sentBy[from].emplace_back(body.begin(), body.end());
            if (drop && drop(from, body))
                return;
            int copies = uni(rng) < dup ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                if (uni(rng) < loss)
                    continue;
                int d = delay + (jitter ? int(rng() % unsigned(jitter + 1)) : 0);
                Millis at = now + Millis(d);
                if (from == 0 && capacity > 0) {
                    linkFree = std::max(linkFree, double(now.count())) + double(body.size()) / capacity;
                    at = Millis(std::int64_t(std::ceil(linkFree))) + Millis(d);
                }
                wire.push_back(Packet{at, order++, 1 - from, Bytes(body.begin(), body.end())});
            }
        };
    }

    // Delivers what is due, runs both senders, and advances the clock by 1 ms.
    void Step()
    {
        std::vector<Packet> due;
        auto it = std::partition(wire.begin(), wire.end(), [&](const Packet& p) { return p.at > now; });
        due.assign(std::make_move_iterator(it), std::make_move_iterator(wire.end()));
        wire.erase(it, wire.end());
        std::sort(due.begin(), due.end(),
                  [](const Packet& x, const Packet& y) { return x.at != y.at ? x.at < y.at : x.order < y.order; });
        for (auto& p : due)
            core[p.to]->Receive(p.body, now, Sender(p.to));
        if (secondTicks && now >= nextSecond) {
            core[0]->SecondTick(now, Sender(0));
            core[1]->SecondTick(now, Sender(1));
            nextSecond = now + 1000ms;
        }
        core[0]->Pump(now, Sender(0));
        core[1]->Pump(now, Sender(1));
        now += 1ms;
    }
};

// One direction of one channel: a writer of known bytes in messages of
// varying size, and a reader that checks every byte in order.
struct Stream {
    int from, channel, id;
    std::int64_t total, written = 0, read = 0;
    std::mt19937 sizes;
    int largest;
    bool mismatch = false;
    int refusedFull = 0, refusedBlocked = 0;

    Stream(int from_, int channel_, std::int64_t total_, int largest_ = 6000)
        : from(from_), channel(channel_), id(from_ * 8 + channel_), total(total_), sizes(unsigned(id)),
          largest(largest_)
    {}

    void Write(Sim& sim)
    {
        while (written < total) {
            int size = int(std::min<std::int64_t>(1 + sizes() % unsigned(largest), total - written));
            Bytes msg(size);
            for (int i = 0; i < size; ++i)
                msg[i] = StreamByte(id, written + i);
            int rc = sim.core[from]->Write(channel, msg, sim.now, sim.Sender(from));
            if (rc == -102) {
                ++refusedFull;
                sizes.discard(0);
                return;
            }
            if (rc == -15) {
                ++refusedBlocked;
                return;
            }
            QCOMPARE(rc, size);
            written += size;
        }
    }
    void Read(Sim& sim, int most = 1 << 20)
    {
        std::vector<std::uint8_t> buf(64 * 1024);
        while (most > 0) {
            int n = sim.core[1 - from]->ReadSome(channel, buf.data(), std::min<int>(int(buf.size()), most));
            if (n == 0)
                return;
            for (int i = 0; i < n; ++i)
                if (buf[i] != StreamByte(id, read + i))
                    mismatch = true;
            read += n;
            most -= n;
        }
    }
    bool Done() const { return read == total; }
};

// Runs all streams until every byte arrived or the virtual time is up.
bool RunStreams(Sim& sim, std::vector<Stream>& streams, Millis limit)
{
    Millis end = sim.now + limit;
    while (sim.now < end) {
        for (auto& s : streams) {
            s.Write(sim);
            s.Read(sim);
        }
        bool done = std::all_of(streams.begin(), streams.end(), [](const Stream& s) { return s.Done(); });
        if (done)
            return true;
        sim.Step();
    }
    return false;
}

std::vector<Stream> AllChannelsBothWays(std::int64_t bytes)
{
    std::vector<Stream> streams;
    for (int from = 0; from < 2; ++from)
        for (int ch = 0; ch < kChannelCount; ++ch)
            streams.emplace_back(from, ch, bytes);
    return streams;
}

Bytes FromHexBytes(const char* hex)
{
    QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

Bytes Fragment(std::uint16_t seq, int channel, std::uint16_t msgId, std::uint16_t index, std::uint16_t count,
               const Bytes& payload, int lengthDelta = 0)
{
    Bytes b;
    PutChannelHeader(b, {seq, std::uint8_t(channel), 0});
    PutFragmentHeader(b, {msgId, std::uint16_t(payload.size() + 8 + lengthDelta), index, count});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Rate control: its defined numbers, written here rather than read from the code.
constexpr double kSpecDefaultRate = 1572864;  // bytes per second: 47185 bytes per 30 ms slot
constexpr std::array<double, 8> kSpecGain = {1.25, 1, 1, 1, 0.75, 1, 1, 1};
constexpr double kFourMiBps = 4194304;

// Core 0's state right after one of its rate ticks.
struct TickRecord {
    Millis at;
    double rate, bandwidth;
    int mode;
    std::uint64_t samples;
};

// A rate report from the peer, built by hand: {sequence 0, kind 11, mask 0, be32 rate}.
void ReportPeerRate(Sim& sim, std::uint32_t rate)
{
    Bytes body{
        0, 0, 11, 0, std::uint8_t(rate >> 24), std::uint8_t(rate >> 16), std::uint8_t(rate >> 8), std::uint8_t(rate)};
    sim.core[0]->Receive(body, sim.now, sim.Sender(0));
}

// Runs the link for d: core 0 keeps channel 1 busy when bulk is set, and
// writes `every` (when set) what it returns; core 1 reads all of channel 1.
// Every tick of core 0 is recorded.
void Drive(Sim& sim, Millis d, bool bulk, std::vector<TickRecord>* ticks, const std::function<void()>& every = {})
{
    static const Bytes chunk(32 * 1024, 7);
    static std::vector<std::uint8_t> sink(1 << 20);
    const Millis end = sim.now + d;
    while (sim.now < end) {
        while (bulk && sim.core[0]->Backlog(1) < kBacklogLimit / 2)
            sim.core[0]->Write(1, chunk, sim.now, sim.Sender(0));
        if (every)
            every();
        const int before = sim.core[0]->Ticks();
        const Millis at = sim.now;
        sim.Step();
        while (sim.core[1]->ReadSome(1, sink.data(), int(sink.size())) > 0) {
        }
        if (ticks && sim.core[0]->Ticks() != before)
            ticks->push_back(
                {at, sim.core[0]->Rate(), sim.core[0]->Bandwidth(), sim.core[0]->RateMode(), sim.core[0]->Samples()});
    }
}

// The gain of a tick: rate / bandwidth, matched against the cycle's values.
double GainOf(const TickRecord& t)
{
    for (double g : kSpecGain)
        if (t.rate == t.bandwidth * g)
            return g;
    return -1;
}

// The duplicate filter as the receive rules word it: a list of 2000 slots
// (0xFFFF empty) filled at a wrapping insertion position; a sequence is
// known when it is before the next expected one or equals a slot; after an
// insertion the whole list is scanned again and again for the next expected
// sequence, each hit emptied and the sequence advanced, until a scan finds
// none.
struct SlotListFilter {
    std::array<std::uint16_t, 2000> entries;
    std::size_t pos = 0;
    std::uint16_t next = 0;
    SlotListFilter() { entries.fill(0xFFFF); }
    bool Known(std::uint16_t seq) const
    {
        if (SeqBefore(seq, next))
            return true;
        for (std::uint16_t v : entries)
            if (v == seq)
                return true;
        return false;
    }
    void Add(std::uint16_t seq)
    {
        entries[pos] = seq;
        pos = (pos + 1) % entries.size();
        for (bool found = true; found;) {
            found = false;
            for (auto& v : entries)
                if (v == next) {
                    v = 0xFFFF;
                    next = NextSeq(next);
                    found = true;
                }
        }
    }
};

}  // namespace

class HlChannelsTest : public QObject {
    Q_OBJECT
private slots:
    void sequenceHelpers()
    {
        QCOMPARE(NextSeq(0xFFFE), std::uint16_t(0));
        QCOMPARE(NextSeq(5), std::uint16_t(6));
        QVERIFY(SeqBefore(1, 2));
        QVERIFY(!SeqBefore(2, 2));
        QVERIFY(SeqBefore(0xFFF0, 3));  // an older value across the wrap
        QVERIFY(!SeqBefore(3, 0xFFF0));
        QVERIFY(!SeqBefore(0, 60000));  // exactly the window: not before
        QVERIFY(SeqBefore(0, 59999));
    }

    // The filter answers exactly like the slot list over long streams of
    // what a link and a hostile peer produce: reordering, repeats, old
    // values, values far ahead, 0xFFFF, more out-of-order packets than the
    // list holds (the oldest are forgotten), and several wraps of the
    // sequence space.
    void duplicateFilterMatchesTheSlotList_data()
    {
        QTest::addColumn<int>("pattern");
        QTest::addColumn<int>("steps");
        QTest::newRow("reordered stream with repeats, two wraps") << 0 << 220000;
        QTest::newRow("more ahead than the list holds") << 1 << 40000;
        QTest::newRow("hostile mix") << 2 << 40000;
    }
    void duplicateFilterMatchesTheSlotList()
    {
        QFETCH(int, pattern);
        QFETCH(int, steps);
        std::mt19937 rng(7u + unsigned(pattern));
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        auto ahead = [](std::uint16_t from, int k) {
            for (int i = 0; i < k; ++i)
                from = NextSeq(from);
            return from;
        };
        SlotListFilter reference;
        DuplicateFilter filter;
        std::uint16_t sender = 0;  // the highest sequence the simulated sender reached
        int wraps = 0, added = 0;
        std::vector<std::uint16_t> held;  // held back, to arrive late
        for (int step = 0; step < steps; ++step) {
            const std::uint16_t next = reference.next;
            std::uint16_t seq = 0;
            const int r = pick(100);
            if (pattern == 0) {
                if (r < 70) {
                    seq = sender;
                    sender = NextSeq(sender);
                    if (pick(10) == 0) {  // held back: arrives a little later
                        held.push_back(seq);
                        continue;
                    }
                } else if (r < 85 && !held.empty()) {
                    const std::size_t k = std::size_t(pick(int(held.size())));
                    seq = held[k];
                    held.erase(held.begin() + std::ptrdiff_t(k));
                } else {
                    seq = std::uint16_t(sender - 1 - pick(300));  // a repeat (may cross the wrap badly: fine)
                }
            } else if (pattern == 1) {
                // Long runs ahead of a missing packet, then the gap filled.
                if (r < 90) {
                    seq = ahead(next, 1 + pick(2600));
                } else if (r < 95) {
                    seq = next;
                } else {
                    seq = std::uint16_t(next + pick(5) - 2);
                }
            } else {
                if (r < 40)
                    seq = ahead(next, pick(8));
                else if (r < 55)
                    seq = std::uint16_t(rng());
                else if (r < 65)
                    seq = 0xFFFF;
                else if (r < 75)
                    seq = ahead(next, 59990 + pick(20));  // around the window's edge
                else if (r < 85)
                    seq = std::uint16_t(next - 1 - pick(4000));
                else
                    seq = ahead(next, 1990 + pick(20));  // around the list's length
            }
            const bool known = reference.Known(seq);
            QCOMPARE(filter.Known(seq), known);
            QCOMPARE(filter.Known(0xFFFF), reference.Known(0xFFFF));
            if (!known) {
                reference.Add(seq);
                filter.Add(seq);
                ++added;
            }
            if (reference.next < next)
                ++wraps;
            QCOMPARE(filter.NextExpected(), reference.next);
        }
        QVERIFY(added > steps / 4);
        if (pattern == 0)
            QVERIFY2(wraps >= 2, qPrintable(QString::number(wraps)));
    }

    void allChannelsBothWays_data()
    {
        QTest::addColumn<double>("loss");
        QTest::addColumn<double>("dup");
        QTest::addColumn<int>("jitter");
        QTest::addColumn<int>("seconds");
        QTest::newRow("clean") << 0.0 << 0.0 << 0 << 20;
        QTest::newRow("5% loss") << 0.05 << 0.0 << 0 << 60;
        QTest::newRow("5% duplicates, reordered") << 0.0 << 0.05 << 6 << 60;
        QTest::newRow("5% loss, duplicates and reordering") << 0.05 << 0.05 << 6 << 90;
        QTest::newRow("25% loss") << 0.25 << 0.0 << 3 << 300;
    }
    void allChannelsBothWays()
    {
        QFETCH(double, loss);
        QFETCH(double, dup);
        QFETCH(int, jitter);
        QFETCH(int, seconds);
        Sim sim(1234);
        sim.loss = loss;
        sim.dup = dup;
        sim.jitter = jitter;
        auto streams = AllChannelsBothWays(150 * 1024);
        QVERIFY(RunStreams(sim, streams, Millis(seconds * 1000)));
        for (auto& s : streams) {
            QVERIFY2(!s.mismatch, qPrintable(QString("stream %1").arg(s.id)));
            QCOMPARE(s.read, s.total);
        }
        QVERIFY(sim.core[0]->Running() && sim.core[1]->Running());
        if (loss > 0)
            QVERIFY(sim.core[0]->Resends() > 0);
        // Everything acknowledged in the end.
        for (int i = 0; i < 200 && !(sim.core[0]->Idle() && sim.core[1]->Idle()); ++i)
            sim.Step();
        QVERIFY(sim.core[0]->Idle() && sim.core[1]->Idle());
    }

    // Sequences and message ids wrap after 0xFFFE; 0xFFFF never goes out.
    void sequenceAndMessageIdsWrap()
    {
        Sim sim(99);
        sim.capture = true;
        Stream s(0, 5, 70000, 1);  // 70000 one-byte messages
        std::vector<Stream> streams{s};
        bool sawFfff = false;
        Millis end = sim.now + 600s;
        while (sim.now < end && !streams[0].Done()) {
            streams[0].Write(sim);
            streams[0].Read(sim);
            sim.Step();
            for (auto& body : sim.sentBy[0])
                sawFfff |= GetBe16(body.data()) == 0xFFFF && body[2] < 8;
            sim.sentBy[0].clear();
            sim.sentBy[1].clear();
        }
        QVERIFY(streams[0].Done());
        QVERIFY(!streams[0].mismatch);
        QVERIFY(!sawFfff);
        QCOMPARE(sim.core[0]->NextSendSeq(), std::uint16_t(70000 - 65535));
    }

    // The reader leaves a channel unread past 2 MiB: its bit goes up, the
    // writer gets -15, and once the reader drains it the channel probe clears
    // the bit and the rest arrives.
    void flowControlRecoversFromAFullWindow()
    {
        Sim sim(7);
        Stream s(0, 2, 4 * 1024 * 1024, 60000);
        Millis end = sim.now + 120s;
        bool sawBlockedBit = false;
        while (sim.now < end && s.written < s.total) {
            s.Write(sim);
            sawBlockedBit |= (sim.core[1]->OwnMask() & 0x04) != 0;
            sim.Step();
            if (s.refusedBlocked > 0)
                break;
        }
        QVERIFY(sawBlockedBit);
        QVERIFY(s.refusedBlocked > 0);
        QVERIFY(sim.core[0]->PeerBlocked(2));
        QVERIFY(sim.core[1]->Readable(2) > kReceiveLimit);
        // Other channels still flow while channel 2 is blocked.
        Stream other(0, 6, 100000);
        std::vector<Stream> others{other};
        QVERIFY(RunStreams(sim, others, 20s));
        // Now the reader drains channel 2.
        std::vector<Stream> streams{s};
        QVERIFY(RunStreams(sim, streams, 120s));
        QVERIFY(!streams[0].mismatch);
        QCOMPARE(sim.core[1]->OwnMask() & 0x04, 0);
    }

    // The reader reads nothing until its side blocks the channel; the writer
    // then stops writing (or only meets a full backlog, which answers -102).
    // Once the reader drains the channel, the sender itself asks whether it
    // is open again: everything written arrives without another write.
    void blockedChannelResumesWithoutWrites()
    {
        Sim sim(5);
        Stream s(0, 1, 16 * 1024 * 1024, 60000);
        const Millis fillUntil = sim.now + 30s;
        while (sim.now < fillUntil && !sim.core[0]->PeerBlocked(1)) {
            s.Write(sim);
            sim.Step();
        }
        QVERIFY(sim.core[0]->PeerBlocked(1));
        const std::int64_t written = s.written;
        const Millis end = sim.now + 30s;
        while (sim.now < end && s.read < written) {
            s.Read(sim);
            sim.Step();
        }
        QVERIFY2(s.read == written, qPrintable(QString("%1 of %2 bytes read").arg(s.read).arg(written)));
        QVERIFY(!s.mismatch);
    }

    void channel0EncryptionFollowsPeerVersion_data()
    {
        QTest::addColumn<uint>("peerVersion");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("flag");
        QTest::addColumn<int>("payload");  // message bytes after the flag
        QTest::newRow("20240918, 5 bytes") << 20240918u << 0 << 5 << 1 << 16;
        QTest::newRow("20240918, 11 bytes") << 20240918u << 0 << 11 << 1 << 32;
        QTest::newRow("20240917, 5 bytes") << 20240917u << 0 << 5 << 0 << 5;
        QTest::newRow("current, channel 1 plain") << kHlApiVersion << 1 << 5 << 0 << 5;
    }
    void channel0EncryptionFollowsPeerVersion()
    {
        QFETCH(uint, peerVersion);
        QFETCH(int, channel);
        QFETCH(int, size);
        QFETCH(int, flag);
        QFETCH(int, payload);
        Sim sim(3, Config(peerVersion), Config(peerVersion));
        sim.capture = true;
        Bytes data(size);
        for (int i = 0; i < size; ++i)
            data[i] = std::uint8_t('a' + i);
        QCOMPARE(sim.core[0]->Write(channel, data, sim.now, sim.Sender(0)), size);
        sim.Step();
        QCOMPARE(sim.sentBy[0].size(), std::size_t(1));
        const Bytes& body = sim.sentBy[0][0];
        QCOMPARE(int(body.size()), 13 + payload);  // header 4, fragment header 8, flag 1
        QCOMPARE(int(body[12]), flag);
        if (flag == 0)
            QCOMPARE(Bytes(body.begin() + 13, body.end()), data);
        else
            QCOMPARE(*DecryptChannel0(Config().channelKey, Config().iv, ByteView(body).subspan(13)), data);
        for (int i = 0; i < 10; ++i)
            sim.Step();
        Bytes got(size);
        QCOMPARE(sim.core[1]->ReadSome(channel, got.data(), size), size);
        QCOMPARE(got, data);
    }

    void fragmentCounts_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("fragments");
        QTest::newRow("1099 bytes: one") << 1099 << 1;
        QTest::newRow("1100 bytes: two") << 1100 << 2;
        QTest::newRow("2199 bytes: two") << 2199 << 2;
        QTest::newRow("largest write") << kMaxWriteSize << (kMaxWriteSize + 1 + 1099) / 1100;
    }
    void fragmentCounts()
    {
        QFETCH(int, size);
        QFETCH(int, fragments);
        Sim sim(5);
        sim.capture = true;
        Bytes data(size, 0x5A);
        QCOMPARE(sim.core[0]->Write(3, data, sim.now, sim.Sender(0)), size);
        QCOMPARE(sim.core[0]->Backlog(3), std::int64_t(size + 1 + 8 * fragments));
        Stream reader(0, 3, size);
        for (int i = 0; i < 20000 && sim.core[1]->Readable(3) < size; ++i)
            sim.Step();
        int dataFragments = 0;
        for (auto& b : sim.sentBy[0])
            dataFragments += b[2] == 3;
        QCOMPARE(dataFragments, fragments);
        QCOMPARE(sim.core[1]->Readable(3), std::int64_t(size));
    }

    // An idle session keeps the default rate: 47185 bytes in the first 30 ms slot.
    void firstSlotBudget()
    {
        Sim sim(11);
        sim.capture = true;
        QCOMPARE(sim.core[0]->Rate(), kDefaultRate);
        sim.core[0]->Write(1, Bytes(200000, 1), sim.now, sim.Sender(0));
        sim.core[0]->Pump(sim.now, sim.Sender(0));
        // 1112 bytes count per full fragment; the slot sends while below 47185.
        QCOMPARE(sim.sentBy[0].size(), std::size_t((47185 + 1111) / 1112));
        sim.sentBy[0].clear();
        sim.core[0]->Pump(sim.now + 29ms, sim.Sender(0));
        QVERIFY(sim.sentBy[0].empty());  // the slot is not over yet
    }

    // A slot that ends on a full send window pauses for 10 ms; then a new
    // slot begins at once when everything was acknowledged meanwhile, and
    // only after the slot's full 30 ms while packets are still in flight.
    void slotAfterAFullWindow_data()
    {
        QTest::addColumn<bool>("acknowledged");
        QTest::newRow("all acknowledged in the pause") << true;
        QTest::newRow("still in flight") << false;
    }
    void slotAfterAFullWindow()
    {
        QFETCH(bool, acknowledged);
        Millis now{1000};
        ChannelCore c(Config(), now);
        int fragments = 0;
        auto send = [&](ByteView b) { fragments += b.size() > 12 && b[2] < kChannelCount; };
        QCOMPARE(c.Write(1, Bytes(kMaxWriteSize, 1), now, send), kMaxWriteSize);
        // No acknowledgement comes: slot after slot until the window is full.
        Millis slotStart = now, next = now;
        for (int i = 0; i < 100 && c.InFlightCount() <= std::size_t(kSendWindow); ++i) {
            slotStart = next;
            next = c.Pump(slotStart, send);
        }
        QCOMPARE(c.InFlightCount(), std::size_t(kSendWindow + 1));
        QCOMPARE(next, slotStart + kIdlePoll);
        const int before = fragments;
        if (acknowledged) {
            c.AckCumulative(c.NextSendSeq());
            QCOMPARE(c.InFlightCount(), std::size_t(0));
            QVERIFY(c.Pump(next, send) > next);
            QVERIFY(fragments > before);  // the next slot at once
        } else {
            QCOMPARE(c.Pump(next, send), slotStart + kSlotLength);
            QCOMPARE(fragments, before);
        }
    }

    void partialReadsKeepTheRest()
    {
        Sim sim(13);
        Bytes msg(100);
        for (int i = 0; i < 100; ++i)
            msg[i] = std::uint8_t(i);
        sim.core[0]->Write(4, msg, sim.now, sim.Sender(0));
        sim.core[0]->Write(4, Bytes(10, 0xEE), sim.now, sim.Sender(0));
        for (int i = 0; i < 5; ++i)
            sim.Step();
        std::uint8_t buf[200];
        QCOMPARE(sim.core[1]->ReadSome(4, buf, 30), 30);
        QCOMPARE(buf[29], std::uint8_t(29));
        QCOMPARE(sim.core[1]->Readable(4), std::int64_t(80));
        QCOMPARE(sim.core[1]->ReadSome(4, buf, 200), 80);  // the rest of the first and the whole second
        QCOMPARE(buf[69], std::uint8_t(99));
        QCOMPARE(buf[70], std::uint8_t(0xEE));
    }

    void rttEstimator_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<int>("srtt");
        QTest::addColumn<int>("var");
        QTest::addColumn<int>("rto");
        QTest::newRow("10 ms raised to the floor") << QList<int>{10} << 10 << 5 << 250;
        QTest::newRow("600 ms capped") << QList<int>{600} << 600 << 300 << 2000;
        // 100 then 200: var = 50 - 12 + 25 = 63, srtt = 100 - 12 + 25 = 113, rto = 4 * trunc(113 + 5 * 7.94) = 608.
        QTest::newRow("two samples") << QList<int>{100, 200} << 113 << 63 << 608;
    }
    void rttEstimator()
    {
        QFETCH(QList<int>, samples);
        QFETCH(int, srtt);
        QFETCH(int, var);
        QFETCH(int, rto);
        ChannelCore c(Config(), 1000ms);
        for (int s : samples)
            c.UpdateRtt(s, 2000ms);
        QCOMPARE(c.Srtt(), srtt);
        QCOMPARE(c.RttVar(), var);
        QCOMPARE(c.Rto(), rto);
        QCOMPARE(c.MinRtt(), std::min(200, *std::min_element(samples.begin(), samples.end())));  // starts at 200
    }

    // Fragments a peer could send on purpose: each is dropped (and not
    // acknowledged), ignored, or fails the session with -12, never more.
    void hostileFragments_data()
    {
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("acks");
        QTest::addColumn<int>("readable");
        auto q = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
        Bytes small = {0, 'h', 'i'};  // flag 0, then "hi"
        Bytes full(1100, 0);
        QTest::newRow("count 0") << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 0, small))} << true << 0 << 0;
        QTest::newRow("index past count") << QList<QByteArray>{q(Fragment(0, 1, 0, 2, 2, small))} << true << 0 << 0;
        QTest::newRow("huge count") << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 60000, full))} << true << 0 << 0;
        QTest::newRow("length field lies")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 1, small, 5))} << false << 0 << 0;
        QTest::newRow("length lies on a known packet")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 1, small)), q(Fragment(0, 1, 0, 0, 1, small, 5))} << true << 2
            << 2;
        QTest::newRow("same packet twice")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 1, small)), q(Fragment(0, 1, 0, 0, 1, small))} << true << 2
            << 2;
        QTest::newRow("same index again under a new sequence")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 3, full)), q(Fragment(1, 1, 0, 0, 3, full))} << true << 1 << 0;
        QTest::newRow("count changes") << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 3, full)),
                                                            q(Fragment(1, 1, 0, 1, 4, full))}
                                       << true << 1 << 0;
        QTest::newRow("short middle fragment")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 1, 3, small))} << true << 0 << 0;
        QTest::newRow("last fragment longer than the size")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 1, 2, Bytes(1101, 0)))} << true << 0 << 0;
        Bytes noMarker(17, 0);
        noMarker[0] = 1;
        QTest::newRow("encrypted without marker")
            << QList<QByteArray>{q(Fragment(0, 0, 0, 0, 1, noMarker))} << false << 1 << 0;
        Bytes partialBlock(16, 0);
        partialBlock[0] = 1;
        QTest::newRow("encrypted partial block")
            << QList<QByteArray>{q(Fragment(0, 0, 0, 0, 1, partialBlock))} << false << 1 << 0;
        QTest::newRow("flag-only message is skipped")
            << QList<QByteArray>{q(Fragment(0, 1, 0, 0, 1, Bytes{0})), q(Fragment(1, 1, 1, 0, 1, small))} << true << 2
            << 2;
        QTest::newRow("unknown kind") << QList<QByteArray>{QByteArray::fromHex("0000 0c00 0102")} << true << 0 << 0;
        QTest::newRow("3-byte body") << QList<QByteArray>{QByteArray::fromHex("000001")} << true << 0 << 0;
        QTest::newRow("short ack") << QList<QByteArray>{QByteArray::fromHex("0000 0800 0001")} << true << 0 << 0;
        QTest::newRow("short fragment header")
            << QList<QByteArray>{QByteArray::fromHex("0000 0100 0000 0010")} << true << 0 << 0;
        QTest::newRow("rate without value") << QList<QByteArray>{QByteArray::fromHex("0000 0b00")} << true << 0 << 0;
    }
    void hostileFragments()
    {
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(bool, running);
        QFETCH(int, acks);
        QFETCH(int, readable);
        ChannelCore c(Config(), 1000ms);
        int acked = 0;
        auto send = [&](ByteView b) { acked += b.size() >= 3 && b[2] == kKindAck; };
        for (const QByteArray& body : bodies)
            c.Receive(ByteView(reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size())),
                      1000ms, send);
        QCOMPARE(c.Running(), running);
        if (!running)
            QCOMPARE(c.FailCode(), -12);
        QCOMPARE(acked, acks);
        QCOMPARE(c.Readable(1), std::int64_t(readable));
        std::uint8_t buf[16];
        QCOMPARE(c.ReadSome(1, buf, sizeof buf), readable);
    }

    // Random bodies and mutated real fragments: under the sanitizers nothing
    // reads or writes outside its buffers, and the core only ever fails with -12.
    void randomBodies()
    {
        std::mt19937 rng(424242);
        for (int round = 0; round < 300; ++round) {
            ChannelCore c(Config(round % 2 ? 20240917 : kHlApiVersion), 1000ms);
            auto send = [](ByteView) {};
            for (int i = 0; i < 200 && c.Running(); ++i) {
                Bytes b;
                if (rng() % 2) {
                    b.resize(rng() % 1200);
                    for (auto& x : b)
                        x = std::uint8_t(rng());
                } else {
                    std::uint16_t count = std::uint16_t(1 + rng() % 4);
                    b = Fragment(std::uint16_t(rng() % 8), int(rng() % 9), std::uint16_t(rng() % 4),
                                 std::uint16_t(rng() % count), count, Bytes(rng() % 2 ? 1100 : rng() % 40, 1));
                    if (rng() % 3 == 0)
                        b[rng() % b.size()] ^= std::uint8_t(1u << (rng() % 8));
                }
                c.Receive(b, 1000ms + Millis(i), send);
                std::uint8_t buf[4096];
                c.ReadSome(int(rng() % 8), buf, sizeof buf);
            }
            QVERIFY(c.Running() || c.FailCode() == -12);
        }
    }

    // A peer that sends only the last fragment of many of the largest
    // messages gets at most the reassembly limit of buffers per channel; the
    // rest is dropped unacknowledged, with drop lines at a bounded rate.
    void reassemblyIsBounded()
    {
        std::vector<std::string> lines;
        ChannelConfig cfg = Config();
        cfg.log = [&](const std::string& line) { lines.push_back(line); };
        ChannelCore c(cfg, 1000ms);
        int acks = 0;
        auto send = [&](ByteView b) { acks += b.size() >= 3 && b[2] == kKindAck; };
        const auto count = std::uint16_t((kMaxMessagePayload + kDefaultFragmentSize - 1) / kDefaultFragmentSize);
        const std::int64_t buffer = std::int64_t(count) * kDefaultFragmentSize;
        const std::int64_t fits = kReassemblyLimit / buffer;
        QCOMPARE(fits, std::int64_t(2));  // two of the largest messages, and the window between them
        std::uint16_t seq = 0;
        for (int ch = 0; ch < kChannelCount; ++ch)
            for (std::uint16_t id = 0; id < 1024; ++id)
                c.Receive(Fragment(seq++, ch, id, std::uint16_t(count - 1), count, Bytes(10, 7)), 1000ms, send);
        QVERIFY(c.Running());
        QCOMPARE(acks, int(fits) * kChannelCount);
        for (int ch = 0; ch < kChannelCount; ++ch)
            QCOMPARE(c.ReassemblyBytes(ch), fits * buffer);
        QCOMPARE(int(lines.size()), LogLimiter::kBurst);
        QVERIFY(lines.front().find("channel drop: reassembly limit") != std::string::npos);
        // Later drops are logged again, with the count of those held back.
        c.Receive(Fragment(seq++, 1, 2000, std::uint16_t(count - 1), count, Bytes(10, 7)), 3000ms, send);
        QCOMPARE(int(lines.size()), LogLimiter::kBurst + 1);
        const std::uint64_t held = std::uint64_t(kChannelCount) * (1024 - fits) - LogLimiter::kBurst;
        QVERIFY2(lines.back().find(" (" + std::to_string(held) + " more not logged)") != std::string::npos,
                 lines.back().c_str());
        // Completing a message gives its buffer back.
        Bytes first(kDefaultFragmentSize, 1);
        first[0] = 0;  // plain
        for (std::uint16_t i = 0; i + 1 < count; ++i)
            c.Receive(Fragment(seq++, 1, 0, i, count, i == 0 ? first : Bytes(kDefaultFragmentSize, 1)), 3000ms, send);
        QVERIFY(c.Running());
        QCOMPARE(c.ReassemblyBytes(1), buffer);
        QCOMPARE(c.Readable(1), std::int64_t(count - 1) * kDefaultFragmentSize + 10 - 1);
    }

    // The largest messages still travel under loss, two at once in
    // reassembly, without touching the limit.
    void largestMessagesFitTheLimit()
    {
        std::vector<std::string> lines;
        ChannelConfig cfg = Config();
        cfg.log = [&](const std::string& line) { lines.push_back(line); };
        Sim sim(31, Config(), cfg);
        sim.loss = 0.05;
        sim.jitter = 3;
        std::vector<Stream> streams{Stream(0, 0, 5 * kMaxWriteSize, kMaxWriteSize),
                                    Stream(0, 3, 5 * kMaxWriteSize, kMaxWriteSize)};
        std::int64_t peak = 0;
        const Millis end = sim.now + 300s;
        while (sim.now < end && !(streams[0].Done() && streams[1].Done())) {
            for (auto& s : streams) {
                if (s.written < s.total && sim.core[0]->Backlog(s.channel) <= kBacklogLimit) {
                    Bytes msg(static_cast<std::size_t>(kMaxWriteSize));
                    for (std::size_t i = 0; i < msg.size(); ++i)
                        msg[i] = StreamByte(s.id, s.written + std::int64_t(i));
                    QCOMPARE(sim.core[0]->Write(s.channel, msg, sim.now, sim.Sender(0)), kMaxWriteSize);
                    s.written += kMaxWriteSize;
                }
                s.Read(sim);
                peak = std::max(peak, sim.core[1]->ReassemblyBytes(s.channel));
            }
            sim.Step();
        }
        for (auto& s : streams) {
            QVERIFY(s.Done());
            QVERIFY(!s.mismatch);
        }
        QVERIFY(peak > kMaxMessageBuffer);  // the next message began before the last fragment of one came
        QVERIFY(peak <= kReassemblyLimit);
        for (const auto& line : lines)
            QVERIFY2(line.find("channel drop") == std::string::npos, line.c_str());
    }

    // A peer that ignores the blocked bit cannot make a channel hold more
    // than the hard limit of unread data: further fragments go unacknowledged.
    void unreadDataIsBounded()
    {
        ChannelCore c(Config(), 1000ms);
        int acks = 0;
        auto send = [&](ByteView b) { acks += b.size() >= 3 && b[2] == kKindAck; };
        Bytes payload(kDefaultFragmentSize, 9);
        payload[0] = 0;  // plain
        int sent = 0;
        for (std::uint16_t seq = 0; c.Readable(2) <= kReceiveHardLimit; ++seq, ++sent)
            c.Receive(Fragment(seq, 2, seq, 0, 1, payload), 1000ms, send);
        QCOMPARE(acks, sent);
        QVERIFY(c.OwnMask() & 0x04);
        const std::int64_t held = c.Readable(2);
        for (int i = 0; i < 100; ++i)
            c.Receive(Fragment(std::uint16_t(sent + i), 2, std::uint16_t(sent + i), 0, 1, payload), 1000ms, send);
        QCOMPARE(acks, sent);
        QCOMPARE(c.Readable(2), held);
        // Once read, the channel takes data again.
        std::vector<std::uint8_t> sink(static_cast<std::size_t>(held));
        QCOMPARE(c.ReadSome(2, sink.data(), int(held)), int(held));
        c.Receive(Fragment(std::uint16_t(sent), 2, std::uint16_t(sent), 0, 1, payload), 1000ms, send);
        QCOMPARE(acks, sent + 1);
        QVERIFY(c.Running());
    }

    void peerMaskOnlyFromWellFormedBodies()
    {
        ChannelCore c(Config(), 1000ms);
        auto send = [](ByteView) {};
        c.Receive(FromHexBytes("0000 01ff 0000"), 1000ms, send);       // a fragment cut short
        c.Receive(FromHexBytes("0000 08ff 0000 0000"), 1000ms, send);  // an ack cut short
        c.Receive(FromHexBytes("0000 0bff 0000"), 1000ms, send);       // a rate report cut short
        for (int ch = 0; ch < kChannelCount; ++ch)
            QVERIFY(!c.PeerBlocked(ch));
        c.Receive(FromHexBytes("0000 0902"), 1000ms, send);  // a probe: whole, mask 0x02
        QVERIFY(c.PeerBlocked(1));
        QVERIFY(!c.PeerBlocked(0));
    }

    void writeRefusals()
    {
        Sim sim(17);
        // Fill channel 6 past the backlog limit without running the sender.
        QCOMPARE(sim.core[0]->Write(6, Bytes(kMaxWriteSize, 1), sim.now, sim.Sender(0)), kMaxWriteSize);
        QCOMPARE(sim.core[0]->Write(6, Bytes(10, 1), sim.now, sim.Sender(0)), -102);
        std::int64_t readable = -1, backlog = -1;
        QCOMPARE(sim.core[0]->CheckBuffer(6, &readable, &backlog, sim.now, sim.Sender(0)), -102);
        QCOMPARE(readable, std::int64_t(0));
        QVERIFY(backlog > kBacklogLimit);
        QCOMPARE(sim.core[0]->Write(5, Bytes(10, 1), sim.now, sim.Sender(0)), 10);  // other channels unaffected
    }

    void fragmentSizeAnnouncements()
    {
        Sim sim(19);
        sim.capture = true;
        sim.core[0]->SetFragmentSize(0);     // ignored: below the floor
        sim.core[0]->SetFragmentSize(100);   // ignored
        sim.core[0]->SetFragmentSize(1400);  // cut to 1100
        sim.core[0]->Write(1, Bytes(3000, 2), sim.now, sim.Sender(0));
        sim.Step();
        QCOMPARE(sim.sentBy[0].size(), std::size_t(3));
        QCOMPARE(sim.sentBy[0][0].size(), std::size_t(12 + 1100));
    }

    // The rate tick runs only at the start of a slot, once more than 100 ms
    // have passed since the last one: a call in between (a received
    // datagram wakes the sender) neither ticks nor sends.
    void rateTickOnlyAtSlotStarts()
    {
        const Millis t0{1000};
        ChannelCore c(Config(), t0);
        int fragments = 0;
        auto send = [&](ByteView b) { fragments += b.size() > 12 && b[2] < kChannelCount; };
        QCOMPARE(c.Write(1, Bytes(kMaxWriteSize, 1), t0, send), kMaxWriteSize);
        Millis next = t0;
        for (int slot = 0; slot < 4; ++slot) {  // slots at 0, 30, 60, 90 ms
            QCOMPARE(next, t0 + slot * kSlotLength);
            next = c.Pump(next, send);
            c.AckCumulative(c.NextSendSeq());
        }
        QCOMPARE(c.Ticks(), 0);
        const int sent = fragments;
        QCOMPARE(c.Pump(t0 + 101ms, send), t0 + 120ms);  // between slots
        QCOMPARE(c.Ticks(), 0);
        QCOMPARE(fragments, sent);
        c.Pump(t0 + 120ms, send);  // the fifth slot: more than 100 ms since the start
        QCOMPARE(c.Ticks(), 1);
        QVERIFY(fragments > sent);
    }

    // A sustained acknowledged throughput of 4 MiB/s (a link that carries no
    // more) over ticks whose slots used their budget: the bandwidth becomes
    // 4 MiB/s, every tick takes a sample, ticks come every fourth 30 ms slot,
    // and the probing rates run through 1.25, 1, 1, 1, 0.75, 1, 1, 1 times it.
    void gainCycleAtASteadyBandwidth()
    {
        Sim sim(41);
        sim.capacity = kFourMiBps / 1000;
        sim.secondTicks = false;
        ReportPeerRate(sim, 0x7FFFFFFF);  // a peer that takes anything: no cap
        Drive(sim, 8s, true, nullptr);
        std::vector<TickRecord> ticks;
        Drive(sim, 3s, true, &ticks);
        QVERIFY(ticks.size() >= 24);
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            QCOMPARE(ticks[i].at - ticks[i - 1].at, Millis(120));
            QCOMPARE(ticks[i].samples, ticks[i - 1].samples + 1);
            QCOMPARE(ticks[i].mode, 2);
        }
        for (const auto& t : ticks)
            QVERIFY2(std::abs(t.bandwidth / kFourMiBps - 1) < 0.005, qPrintable(QString::number(t.bandwidth)));
        std::size_t first = 0;
        while (first < 8 && GainOf(ticks[first]) != 1.25)
            ++first;
        QVERIFY(first < 8);
        for (std::size_t k = 0; k < 16; ++k)
            QCOMPARE(GainOf(ticks[first + k]), kSpecGain[k % 8]);
    }

    // After the peer repeats one cumulative acknowledgement three times (a
    // lost fragment), the next tick drains at 0.75 x bandwidth for
    // clamp(2 x minimum RTT, 50, 200) ms: 50 ms at an RTT of 20 ms (back to
    // probing at the next tick, 120 ms on), 200 ms at 150 ms (two ticks).
    // The rate changes again only at the tick after the switch back.
    void drainAfterThreeRepeatedAcks_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("drainTicks");
        QTest::addColumn<int>("losses");  // sendings of the fragment lost: the hole stays open until a tick
        QTest::newRow("minimum RTT 20 ms: 50 ms") << 10 << 1 << 2;
        QTest::newRow("minimum RTT 150 ms: 200 ms") << 75 << 2 << 1;
    }
    void drainAfterThreeRepeatedAcks()
    {
        QFETCH(int, delay);
        QFETCH(int, drainTicks);
        QFETCH(int, losses);
        Sim sim(43);
        sim.delay = delay;
        sim.secondTicks = false;
        ReportPeerRate(sim, 0x7FFFFFFF);
        std::vector<TickRecord> ticks;
        Drive(sim, 1500ms, true, &ticks);
        QCOMPARE(sim.core[0]->MinRtt(), 2 * delay);
        for (const auto& t : ticks)
            QCOMPARE(t.mode, 2);  // nothing lost, nothing repeated
        // The next new fragment is lost (and with a short RTT its fast
        // resend too, which would otherwise close the hole before a tick).
        std::optional<std::uint16_t> lost;
        int sendings = 0;
        sim.drop = [&](int from, ByteView b) {
            if (from != 0 || b.size() <= 12 || b[2] >= kChannelCount)
                return false;
            if (!lost)
                lost = GetBe16(b.data());
            return GetBe16(b.data()) == *lost && ++sendings <= losses;
        };
        ticks.clear();
        Drive(sim, 1500ms, true, &ticks);
        QVERIFY(sendings > losses);
        std::size_t d = 0;
        while (d < ticks.size() && ticks[d].mode != 3)
            ++d;
        QVERIFY(d + drainTicks + 1 < ticks.size());
        QCOMPARE(ticks[d].rate, 0.75 * ticks[d].bandwidth);
        // Until the switch back the drain rate stays, unless a tick takes a
        // sample, which sets 1.2 x bandwidth in every mode.
        for (int k = 1; k <= drainTicks; ++k) {
            const TickRecord& t = ticks[d + k];
            QCOMPARE(t.mode, k < drainTicks ? 3 : 2);
            const bool sampled = t.samples != ticks[d + k - 1].samples;
            QCOMPARE(t.rate, sampled ? 1.2 * t.bandwidth : ticks[d + k - 1].rate);
        }
        // The next tick probes again, or drains again while the hole is
        // still open; once it closed, probing goes on.
        const TickRecord& next = ticks[d + drainTicks + 1];
        QVERIFY(next.mode == 3 ? next.rate == 0.75 * next.bandwidth : GainOf(next) > 0);
        QCOMPARE(sim.core[0]->RepeatedAcks(), 0);
        for (std::size_t k = ticks.size() - 5; k < ticks.size(); ++k)
            QCOMPARE(ticks[k].mode, 2);
    }

    // Repeated cumulative acknowledgements count from acknowledgement
    // records and probe answers; an alive probe's value counts only when it
    // moved forward, so alive probes never start a drain.
    void repeatedAcksCountOnlyFromRecords_data()
    {
        QTest::addColumn<int>("source");  // 0 acknowledgement record, 1 probe answer, 2 alive probe
        QTest::addColumn<int>("repeated");
        QTest::addColumn<int>("mode");
        QTest::newRow("acknowledgement records") << 0 << 3 << 3;
        QTest::newRow("probe answers") << 1 << 3 << 3;
        QTest::newRow("alive probes") << 2 << 0 << 2;
    }
    void repeatedAcksCountOnlyFromRecords()
    {
        QFETCH(int, source);
        QFETCH(int, repeated);
        QFETCH(int, mode);
        const Millis t0{1000};
        ChannelCore c(Config(), t0);
        auto send = [](ByteView) {};
        c.Write(1, Bytes(20000, 1), t0, send);
        c.Pump(t0, send);
        QCOMPARE(c.InFlightCount(), std::size_t(19));  // 20001 message bytes in 1100-byte fragments
        auto cumulative = [&](std::uint16_t seq) {
            const auto hi = std::uint8_t(seq >> 8), lo = std::uint8_t(seq);
            if (source == 0)  // acknowledges message 0xFFFF, sequence 0xFFFF: nothing in flight
                c.Receive(Bytes{hi, lo, 8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, t0, send);
            else if (source == 1)
                c.Receive(Bytes{hi, lo, 10, 0}, t0, send);
            else
                c.AliveCumulative(seq);
        };
        cumulative(5);
        QCOMPARE(c.PeerCumAck(), std::uint16_t(5));
        QCOMPARE(c.InFlightCount(), std::size_t(14));
        for (int i = 0; i < 3; ++i)
            cumulative(5);
        cumulative(3);  // older: ignored by all
        QCOMPARE(c.RepeatedAcks(), repeated);
        QCOMPARE(c.PeerCumAck(), std::uint16_t(5));
        c.Pump(t0 + 120ms, send);  // the next slot start with a tick
        QCOMPARE(c.Ticks(), 1);
        QCOMPARE(c.RateMode(), mode);
        cumulative(9);
        QCOMPARE(c.RepeatedAcks(), 0);
        QCOMPARE(c.InFlightCount(), std::size_t(10));
    }

    // Once the sender has been limited (a sample at every tick) for more
    // than 5000 ms, every slot caps the rate at 1.2 x the peer's reported
    // receive rate. A peer that never reports leaves that at 0: the capped
    // slots send nothing, and the next tick restores the rate from the
    // bandwidth estimate and restarts the 5-second count.
    void peerRateCap_data()
    {
        QTest::addColumn<uint>("reported");
        QTest::newRow("2000000 B/s reported: capped at 2400000") << 2000000u;
        QTest::newRow("no reports: 0, then restored") << 0u;
    }
    void peerRateCap()
    {
        QFETCH(uint, reported);
        Sim sim(47);
        sim.capacity = kFourMiBps / 1000;
        sim.secondTicks = false;
        const Millis start = sim.now;
        ReportPeerRate(sim, reported);
        struct Point {
            Millis at;
            double rate;
        };
        std::vector<Point> points;  // the rate in force after the step at each millisecond
        int sentAtZero = 0;
        sim.drop = [&](int from, ByteView b) {
            sentAtZero += from == 0 && b.size() > 12 && b[2] < kChannelCount && sim.core[0]->Rate() == 0;
            return false;
        };
        Drive(sim, 11s, true, nullptr, [&] {
            if (sim.now > start)
                points.push_back({sim.now - 1ms - start, sim.core[0]->Rate()});
        });
        auto rateAt = [&](std::size_t i) { return points[i].rate; };
        double before = 0, after = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i].at < 5000ms)
                before = std::max(before, rateAt(i));
            else if (points[i].at >= 5030ms)
                after = std::max(after, rateAt(i));
        }
        if (reported != 0) {
            QVERIFY(before > 2400000);
            QCOMPARE(after, 2400000.0);
            return;
        }
        // Zero from the first slot after 5000 ms until the next tick, then
        // 5000 ms later again.
        std::vector<std::pair<Millis, Millis>> zeros;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (rateAt(i) != 0)
                continue;
            if (zeros.empty() || zeros.back().second + 1ms != points[i].at)
                zeros.push_back({points[i].at, points[i].at});
            else
                zeros.back().second = points[i].at;
        }
        QCOMPARE(int(zeros.size()), 2);
        QVERIFY(zeros[0].first >= 5000ms && zeros[0].first < 5030ms);
        QVERIFY(zeros[0].second - zeros[0].first < kTickPeriod + kSlotLength);
        const Millis restored = zeros[0].second + 1ms;
        QVERIFY(zeros[1].first - restored > kPeerCapAfter);
        QVERIFY(zeros[1].first - restored <= kPeerCapAfter + kSlotLength);
        QCOMPARE(sentAtZero, 0);
        QVERIFY(before > 0);
    }

    // Ten seconds without a sample and with less than 10 MiB sent bring an
    // estimate above 1572864 B/s back to 1572864, at the first tick past the
    // ten seconds; 10 MiB or more sent in them keep it. A sender that went
    // idle ends the window at once: its next tick falls back.
    void quietFallback_data()
    {
        QTest::addColumn<int>("write");  // bytes written every 20 ms after the bulk phase; -1 idle, then one write
        QTest::addColumn<bool>("fallsBack");
        QTest::newRow("1000 bytes every 20 ms") << 1000 << true;
        QTest::newRow("48000 bytes every 20 ms: 24 MB in 10 s") << 48000 << false;
        QTest::newRow("idle, then one write") << -1 << true;
    }
    void quietFallback()
    {
        QFETCH(int, write);
        QFETCH(bool, fallsBack);
        Sim sim(53);
        sim.delay = 30;  // light writes every 20 ms keep packets in flight
        sim.capacity = kFourMiBps / 1000;
        sim.secondTicks = false;
        ReportPeerRate(sim, 0x7FFFFFFF);
        std::vector<TickRecord> ticks;
        Drive(sim, 7s, true, &ticks);
        const double ramped = sim.core[0]->Bandwidth();
        QVERIFY2(ramped > 3 * kSpecDefaultRate / 2, qPrintable(QString::number(ramped)));
        if (write < 0) {
            Drive(sim, 3s, false, nullptr);
            QVERIFY(sim.core[0]->Idle());
            QCOMPARE(sim.core[0]->Bandwidth(), ramped);
            sim.core[0]->Write(1, Bytes(1000, 1), sim.now, sim.Sender(0));
            sim.Step();
            QCOMPARE(sim.core[0]->Bandwidth(), kSpecDefaultRate);
            return;
        }
        const Millis lightFrom = sim.now;
        Millis nextWrite = sim.now;
        const Bytes data(std::size_t(write), 3);
        Drive(sim, 13s, false, &ticks, [&] {
            if (sim.now >= nextWrite) {
                QCOMPARE(sim.core[0]->Write(1, data, sim.now, sim.Sender(0)), write);
                nextWrite = sim.now + 20ms;
            }
        });
        // The bulk backlog drains first, with samples; the last one starts the ten seconds.
        std::size_t last = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            if (ticks[i].samples != ticks[i - 1].samples)
                last = i;
        QVERIFY(last > 0 && ticks[last].at - lightFrom < 2s);
        QVERIFY(ticks.back().at - ticks[last].at > 10500ms);  // well past the ten seconds without a sample
        std::size_t fell = last + 1;
        while (fell < ticks.size() && ticks[fell].bandwidth != kSpecDefaultRate)
            ++fell;
        if (!fallsBack) {
            QCOMPARE(fell, ticks.size());
            QVERIFY(ticks.back().bandwidth > kSpecDefaultRate);
            return;
        }
        QVERIFY(fell < ticks.size());
        QVERIFY(ticks[fell].at - ticks[last].at > 10000ms);
        QVERIFY(ticks[fell].at - ticks[last].at <= 10000ms + kTickPeriod + kSlotLength);
        QVERIFY(GainOf(ticks[fell]) > 0);  // the rate: 1572864 x the tick's gain
        for (std::size_t i = fell; i < ticks.size(); ++i)
            QCOMPARE(ticks[i].bandwidth, kSpecDefaultRate);
    }

    // The RTT estimate from the first acknowledgement over a link of 5 ms
    // (300 ms) each way: sample 10 (600): smoothed 10 (600), variation 5
    // (300), RTO 250 (2000) after the bounds.
    void rttFromTheFirstAcknowledgement_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("srtt");
        QTest::addColumn<int>("var");
        QTest::addColumn<int>("rto");
        QTest::newRow("10 ms") << 5 << 10 << 5 << 250;
        QTest::newRow("600 ms") << 300 << 600 << 300 << 2000;
    }
    void rttFromTheFirstAcknowledgement()
    {
        QFETCH(int, delay);
        QFETCH(int, srtt);
        QFETCH(int, var);
        QFETCH(int, rto);
        Sim sim(59);
        sim.delay = delay;
        QCOMPARE(sim.core[0]->Rto(), 1000);  // the sender's start values
        QCOMPARE(sim.core[0]->Srtt(), 200);
        sim.core[0]->Write(2, Bytes(100, 1), sim.now, sim.Sender(0));
        for (int i = 0; i < 3 * delay && !sim.core[0]->Idle(); ++i)
            sim.Step();
        QVERIFY(sim.core[0]->Idle());
        QCOMPARE(sim.core[0]->Srtt(), srtt);
        QCOMPARE(sim.core[0]->RttVar(), var);
        QCOMPARE(sim.core[0]->Rto(), rto);
    }

    // A link that loses one fragment in fifty once: each is resent on the
    // skipped acknowledgements, never on a time-out, so every second's tick
    // raises the fast-resend threshold by 2; the side that only acknowledges
    // keeps 2.
    void fastResendThresholdGrows()
    {
        Sim sim(61);
        std::vector<bool> seen(0x10000, false);
        sim.drop = [&](int from, ByteView b) {
            if (from != 0 || b.size() <= 12 || b[2] >= kChannelCount)
                return false;
            const std::uint16_t seq = GetBe16(b.data());
            const bool first = !seen[seq];
            seen[seq] = true;
            return first && seq % 50 == 0;
        };
        QCOMPARE(sim.core[0]->FastResendThreshold(), 2);
        std::vector<int> thresholds;
        Drive(sim, 3500ms, true, nullptr, [&] {
            if (sim.now == sim.nextSecond)
                thresholds.push_back(sim.core[0]->FastResendThreshold());
        });
        thresholds.push_back(sim.core[0]->FastResendThreshold());
        QCOMPARE(thresholds, (std::vector<int>{2, 4, 6, 8}));
        QCOMPARE(sim.core[1]->FastResendThreshold(), 2);
    }

    // The statistics callback is due at every tenth tick of a busy sender
    // (ticks run about every 100 ms while there is work, none while idle);
    // the receive count of the second is handed out once.
    void statisticsDueEveryTenthTick()
    {
        Sim sim(23);
        std::vector<Millis> due;
        const Millis start = sim.now;
        Bytes sink(1 << 20);
        while (sim.now < start + 3700ms) {
            if (sim.core[0]->Backlog(1) < 200000)
                sim.core[0]->Write(1, Bytes(100000, 3), sim.now, sim.Sender(0));
            sim.core[1]->ReadSome(1, sink.data(), int(sink.size()));
            sim.Step();
            if (sim.core[0]->TakeStatsDue())
                due.push_back(sim.now);
            QVERIFY(!sim.core[0]->TakeStatsDue());  // once per tenth tick
        }
        QCOMPARE(due.size(), std::size_t(3));
        for (std::size_t i = 1; i < due.size(); ++i) {
            QVERIFY(due[i] - due[i - 1] >= 10 * kTickPeriod);
            QVERIFY(due[i] - due[i - 1] < 10 * (kTickPeriod + kSlotLength));
        }
        // An idle sender does not tick.
        Sim idle(24);
        for (int i = 0; i < 3000; ++i) {
            idle.Step();
            QVERIFY(!idle.core[0]->TakeStatsDue());
        }
        // The receiving side counted bytes this second; taking them clears them.
        const std::int64_t got = sim.core[1]->SecondBytes();
        QVERIFY(got > 0);
        QCOMPARE(sim.core[1]->TakeSecondBytes(), got);
        QCOMPARE(sim.core[1]->SecondBytes(), std::int64_t(0));
    }
};

QTEST_GUILESS_MAIN(HlChannelsTest)
#include "test_p2p_channels.moc"
