// The channel layer on a virtual clock: two cores joined by a simulated link
// with seeded loss, duplication and reordering. Nothing sleeps; every scenario
// runs in virtual milliseconds.
#include "p2p/engine/HlChannelCore.h"

#include <QTest>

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
            int copies = uni(rng) < dup ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                if (uni(rng) < loss)
                    continue;
                int d = delay + (jitter ? int(rng() % unsigned(jitter + 1)) : 0);
                wire.push_back(Packet{now + Millis(d), order++, 1 - from, Bytes(body.begin(), body.end())});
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
        if (now >= nextSecond) {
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

    // The statistics callback is due at every tenth tick of a busy sender
    // (ticks run about every 100 ms while there is work, none while idle);
    // the receive count of the second is handed out once.
    void statisticsDueEveryTenthTick()
    {
        Sim sim(23);
        std::vector<Millis> due;
        const Millis start = sim.now;
        Bytes sink(1 << 20);
        while (sim.now < start + 3500ms) {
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
