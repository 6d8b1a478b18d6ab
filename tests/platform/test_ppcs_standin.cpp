// The PPCS function set against simulated cameras of the own engine's device
// side, on a veth LAN inside the test's own network namespace: handles from 0,
// the 84-byte session record, exact-length reads with -3 partial counts,
// per-channel back-pressure in Check_Buffer, ForceClose racing a blocked Read,
// the process-wide Connect_Break and the failure codes.
#include "platform/ppcs/PPCS_API.h"

#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlInitString.h"

#include "support/TestSupport.h"

#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::kPatience;

namespace {

// How long ConnectByServer waits for a device (the stand-in reads it at
// each connect). Connects that must succeed get longer than any wait of a
// loaded machine; connects to devices nobody hosts a short one.
void SetConnectTimeout(std::chrono::milliseconds limit)
{
    qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(limit.count())));
}

// The engine has taken up a connect to the device ID: its session is
// listed (a break from now on ends it). Engine handles run from 1 to 800.
bool EngineConnects(const std::string& did)
{
    for (int handle = 1; handle <= 800; ++handle) {
        hl::HlSessionInfo info{};
        if (hl::HlCheck(handle, &info) == 0 && did == std::string(info.did, strnlen(info.did, sizeof info.did)))
            return true;
    }
    return false;
}

std::string InitFor(const std::string& prefixes)
{
    hl::InitStringContent content;
    content.das = 3102;
    content.prefixes = prefixes;
    return hl::GenerateInitString(content);
}

std::string Did(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "PPCS-%06d-ABCDE", i);
    return text;
}

hl::Bytes Pattern(int seed, int size)
{
    hl::Bytes b(static_cast<std::size_t>(size));
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (auto& x : b)
        x = std::uint8_t(rng());
    return b;
}

// The camera's read loop: at most 0x8000 bytes and 100 ms per call, until the
// exact length arrived. Counts the -3 answers that carried part of the data.
struct ReadResult {
    int rc = 0;
    hl::Bytes data;
    int partials = 0;
};
ReadResult ReadExact(int session, std::uint8_t channel, int length, std::chrono::milliseconds limit = kPatience)
{
    ReadResult r;
    r.data.resize(std::size_t(length));
    int got = 0;
    const auto end = Clock::now() + limit;
    while (got < length && Clock::now() < end) {
        int size = std::min(length - got, 0x8000);
        int rc = PPCS_Read(session, channel, reinterpret_cast<char*>(r.data.data()) + got, &size, 100);
        if (rc == -3) {
            if (size > 0)
                ++r.partials;
            got += size;
            continue;
        }
        if (rc != 0) {
            r.rc = rc;
            return r;
        }
        got += size;
    }
    r.rc = got == length ? 0 : -3;
    return r;
}

bool DeviceWriteAll(hl::HlDevicePeer& dev, int id, int channel, const hl::Bytes& data, std::mt19937& rng)
{
    std::size_t off = 0;
    const auto end = Clock::now() + kPatience;
    while (off < data.size() && Clock::now() < end) {
        std::size_t n = std::min<std::size_t>(data.size() - off, 1 + rng() % 9000);
        int rc = dev.Write(id, channel, hl::ByteView(data.data() + off, n));
        if (rc == int(n))
            off += n;
        else if (rc == -102 || rc == -15)
            std::this_thread::sleep_for(1ms);  // the engine's queue is full: let it drain
        else
            return false;
    }
    return off == data.size();
}

}  // namespace

class PpcsStandInTest : public QObject {
    Q_OBJECT

    std::string m_init = InitFor("PPCSPPCX");

    struct Camera {
        std::unique_ptr<hl::HlDevicePeer> peer;
        int handle = -1;
        int device = -1;
    };
    Camera Open(int number)
    {
        Camera c;
        hl::HlDevicePeer::Options opt;
        opt.cameras.push_back({Did(number), m_init});
        c.peer = std::make_unique<hl::HlDevicePeer>(opt);
        if (!c.peer->Listening())
            return c;
        SetConnectTimeout(kPatience);
        c.handle = PPCS_ConnectByServer(Did(number).c_str(), 126, 0, m_init.c_str());
        if (c.handle >= 0)
            c.device = c.peer->WaitSession(kPatience);
        return c;
    }

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY(testsupport::AddVethLan("ppv", "10.81.0.1/24"));
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        SetConnectTimeout(kPatience);
    }

    void beforeInitialisation()
    {
        char buf[4];
        int size = 4;
        PpcsSessionInfo info{};
        QCOMPARE(PPCS_ConnectByServer(Did(1).c_str(), 126, 0, m_init.c_str()), -1);
        QCOMPARE(PPCS_Read(0, 0, buf, &size, 10), -1);
        QCOMPARE(PPCS_Write(0, 0, buf, 4), -1);
        QCOMPARE(PPCS_Check(0, &info), -1);
        QCOMPARE(PPCS_Check_Buffer(0, 0, nullptr, nullptr), -1);
        QCOMPARE(PPCS_ForceClose(0), -1);
        QCOMPARE(PPCS_DeInitialize(), -1);
        QCOMPARE(PPCS_Connect_Break(), 0);
        QVERIFY(PPCS_GetAPIVersion() != 0);
    }

    void initialise()
    {
        QCOMPARE(PPCS_Initialize(nullptr), -5);
        QCOMPARE(PPCS_Initialize("not an init string"), -5);
        QCOMPARE(PPCS_Initialize(m_init.substr(0, 70).c_str()), -5);
        QCOMPARE(PPCS_Initialize(m_init.c_str()), 0);
        QCOMPARE(PPCS_Initialize(m_init.c_str()), -2);
        QCOMPARE(PPCS_DeInitialize(), 0);
        QCOMPARE(PPCS_Initialize(m_init.c_str()), 0);  // again; the engine stays shared
    }

    // The first session of the process is handle 0, and it works; the record
    // has the mode at byte 81 and the device ID.
    void firstHandleIsZeroAndChecks()
    {
        Camera c = Open(1);
        QCOMPARE(c.handle, 0);
        QVERIFY(c.device > 0);
        PpcsSessionInfo info;
        std::memset(&info, 0xEE, sizeof info);
        QCOMPARE(PPCS_Check(c.handle, &info), 0);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&info);
        QCOMPARE(int(raw[81]), int(kPpcsModeDirect));
        QCOMPARE(QByteArray(info.did), QByteArray(Did(1).c_str()));
        sockaddr_in remote;
        std::memcpy(&remote, info.remoteAddr, sizeof remote);
        QCOMPARE(int(remote.sin_family), AF_INET);
        QVERIFY(remote.sin_addr.s_addr != 0);
        QCOMPARE(PPCS_Check(c.handle, nullptr), -5);
        QCOMPARE(PPCS_Check(12345, &info), -11);

        const char hello[] = "hello";
        QCOMPARE(PPCS_Write(c.handle, 0, hello, 5), 5);
        std::uint8_t got[5] = {};
        QCOMPARE(c.peer->Read(c.device, 0, got, 5, kPatience), 5);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(got), 5), QByteArray("hello"));
        QCOMPARE(PPCS_ForceClose(c.handle), 0);
        QVERIFY(testsupport::WaitFor([&] { return c.peer->ClosedByPeer(c.device); }));
    }

    // Byte streams per channel: 100 KB written by the device in random slices
    // arrive byte-exactly through the 0x8000/100 ms read loop on channels 0,
    // 1, 3 and 4; a read that asks for more than arrived gives -3 and the count.
    void exactLengthReads_data()
    {
        QTest::addColumn<int>("channel");
        QTest::newRow("commands") << 0;
        QTest::newRow("live") << 1;
        QTest::newRow("talk-back") << 3;
        QTest::newRow("records") << 4;
    }
    void exactLengthReads()
    {
        QFETCH(int, channel);
        Camera c = Open(10 + channel);
        QVERIFY(c.handle >= 0);
        QVERIFY(c.device > 0);
        const auto ch = std::uint8_t(channel);

        // Part of a request: -3 with the count, the bytes consumed.
        hl::Bytes head = Pattern(channel, 100);
        QCOMPARE(c.peer->Write(c.device, channel, head), 100);
        char buf[200];
        int size = 200;
        int rc = -3;
        int got = 0;
        const auto end = Clock::now() + kPatience;
        while (got < 100 && Clock::now() < end) {
            size = 200 - got;
            rc = PPCS_Read(c.handle, ch, buf + got, &size, 100);
            QCOMPARE(rc, -3);
            got += size;
        }
        QCOMPARE(got, 100);
        QCOMPARE(QByteArray(buf, 100), QByteArray(reinterpret_cast<const char*>(head.data()), 100));
        size = 10;
        QCOMPARE(PPCS_Read(c.handle, ch, buf, &size, 50), -3);
        QCOMPARE(size, 0);

        hl::Bytes data = Pattern(100 + channel, 100 * 1024);
        std::mt19937 rng(static_cast<unsigned>(channel));
        auto writer = std::async(std::launch::async,
                                 [&] { return DeviceWriteAll(*c.peer, c.device, channel, data, rng); });
        // Slow start: the first reads come before all data is there.
        ReadResult r = ReadExact(c.handle, ch, int(data.size()));
        QVERIFY(writer.get());
        QCOMPARE(r.rc, 0);
        QVERIFY(r.data == data);
        std::uint32_t w = 1, readable = 1;
        QCOMPARE(PPCS_Check_Buffer(c.handle, ch, &w, &readable), 0);
        QCOMPARE(readable, 0u);
        PPCS_ForceClose(c.handle);
    }

    // The device stops reading channel 1: the write size of channel 1 grows
    // past 1 MiB, while channel 0 keeps carrying commands both ways.
    void perChannelBackPressure()
    {
        Camera c = Open(20);
        QVERIFY(c.handle >= 0);
        QVERIFY(c.device > 0);
        hl::Bytes chunk = Pattern(20, 0x8000);
        std::uint32_t queued = 0;
        int writes = 0;
        const auto end = Clock::now() + kPatience;
        while (queued <= 0x100000 && Clock::now() < end) {
            int rc = PPCS_Write(c.handle, 1, reinterpret_cast<const char*>(chunk.data()), int(chunk.size()));
            QVERIFY2(rc == int(chunk.size()) || rc == -15, qPrintable(QString::number(rc)));
            ++writes;
            std::uint32_t readable = 0;
            QCOMPARE(PPCS_Check_Buffer(c.handle, 1, &queued, &readable), 0);
            if (rc == -15)
                std::this_thread::sleep_for(5ms);
        }
        QVERIFY2(queued > 0x100000, qPrintable(QString("queued %1 after %2 writes").arg(queued).arg(writes)));
        // A null write-size pointer is allowed.
        std::uint32_t readable = 0;
        QCOMPARE(PPCS_Check_Buffer(c.handle, 1, nullptr, &readable), 0);

        for (int i = 0; i < 5; ++i) {
            hl::Bytes cmd = Pattern(200 + i, 300);
            QCOMPARE(PPCS_Write(c.handle, 0, reinterpret_cast<const char*>(cmd.data()), 300), 300);
            hl::Bytes got(300);
            QCOMPARE(c.peer->Read(c.device, 0, got.data(), 300, kPatience), 300);
            QVERIFY(got == cmd);
            hl::Bytes reply = Pattern(300 + i, 500);
            QCOMPARE(c.peer->Write(c.device, 0, reply), 500);
            ReadResult r = ReadExact(c.handle, 0, 500);
            QCOMPARE(r.rc, 0);
            QVERIFY(r.data == reply);
        }
        std::uint32_t ch0 = 1;
        QVERIFY(testsupport::WaitFor([&] { return PPCS_Check_Buffer(c.handle, 0, &ch0, nullptr) == 0 && ch0 == 0; }));
        PPCS_ForceClose(c.handle);
    }

    // The device stops reading channel 0: the camera's send loop (Check_Buffer,
    // then Write while less than 1 MiB waits) keeps going past the 2 MiB the
    // engine holds per channel, through the engine's full-channel answers. The
    // session stays alive (Check and Check_Buffer give 0 with the sizes); once
    // the device reads again every byte arrives, in order, without further
    // calls on this side.
    void fullChannelStaysAlive()
    {
        Camera c = Open(25);
        QVERIFY(c.handle >= 0);
        QVERIFY(c.device > 0);
        constexpr int kTotal = 5 << 20;
        hl::Bytes data = Pattern(25, kTotal);
        int written = 0;
        std::uint32_t unsent = 0, peak = 0;
        const auto end = Clock::now() + kPatience;
        while (written < kTotal && Clock::now() < end) {
            std::uint32_t readable = 0;
            QCOMPARE(PPCS_Check_Buffer(c.handle, 0, &unsent, &readable), 0);
            peak = std::max(peak, unsent);
            if (unsent >= 0x300000) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const int n = std::min(kTotal - written, 0x8000);
            QCOMPARE(PPCS_Write(c.handle, 0, reinterpret_cast<const char*>(data.data()) + written, n), n);
            written += n;
        }
        QCOMPARE(written, kTotal);
        QVERIFY2(peak > 0x200000, qPrintable(QString::number(peak)));
        PpcsSessionInfo info{};
        QCOMPARE(PPCS_Check(c.handle, &info), 0);
        QCOMPARE(PPCS_Check_Buffer(c.handle, 0, &unsent, nullptr), 0);
        QVERIFY(unsent > 0x200000);
        // Channel 1 is not held up by the full channel 0.
        QCOMPARE(c.peer->Write(c.device, 1, Pattern(26, 1000)), 1000);
        ReadResult other = ReadExact(c.handle, 1, 1000);
        QCOMPARE(other.rc, 0);

        hl::Bytes got(std::size_t(kTotal), 0);
        int at = 0;
        while (at < kTotal && Clock::now() < end + kPatience) {
            const int n = c.peer->Read(c.device, 0, got.data() + at, std::min(kTotal - at, 1 << 20), 2s);
            QVERIFY(n >= 0);
            at += n;
        }
        QCOMPARE(at, kTotal);
        QVERIFY(got == data);
        QVERIFY(
            testsupport::WaitFor([&] { return PPCS_Check_Buffer(c.handle, 0, &unsent, nullptr) == 0 && unsent == 0; }));
        QCOMPARE(PPCS_ForceClose(c.handle), 0);
        // Bytes left waiting on a closed session answer nothing: the handle is closed.
        const char x = 'x';
        QCOMPARE(PPCS_Write(c.handle, 0, &x, 1), -14);
        QCOMPARE(PPCS_Write(0x7FFFFFF0, 0, &x, 1), -11);
    }

    // Waiting bytes go with a session that ends: no write of a dead session
    // succeeds, and the queue does not keep a closed handle's bytes.
    void queuedBytesGoWithTheSession()
    {
        Camera c = Open(27);
        QVERIFY(c.handle >= 0);
        QVERIFY(c.device > 0);
        hl::Bytes chunk = Pattern(27, 0x8000);
        std::uint32_t unsent = 0;
        const auto end = Clock::now() + kPatience;
        while (unsent <= 0x280000 && Clock::now() < end) {
            QCOMPARE(PPCS_Write(c.handle, 0, reinterpret_cast<const char*>(chunk.data()), 0x8000), 0x8000);
            QCOMPARE(PPCS_Check_Buffer(c.handle, 0, &unsent, nullptr), 0);
        }
        QVERIFY(unsent > 0x280000);
        c.peer->Close(c.device);
        QVERIFY(testsupport::WaitFor([&] { return PPCS_Check_Buffer(c.handle, 0, &unsent, nullptr) == -12; }));
        QCOMPARE(PPCS_Write(c.handle, 0, reinterpret_cast<const char*>(chunk.data()), 0x8000), -12);
        QCOMPARE(PPCS_ForceClose(c.handle), 0);
        // Sizes outside the engine's range are refused before anything waits.
        Camera d = Open(28);
        QVERIFY(d.handle >= 0);
        QCOMPARE(PPCS_Write(d.handle, 0, reinterpret_cast<const char*>(chunk.data()), 0), -104);
        QCOMPARE(PPCS_Write(d.handle, 0, reinterpret_cast<const char*>(chunk.data()), 0x200001), -105);
        QCOMPARE(PPCS_ForceClose(d.handle), 0);
    }

    // ForceClose from another thread wakes a blocked Read: it returns long
    // before its own time limit (far beyond any wait here); later calls give
    // -14, then -11 once the handle is forgotten.
    void forceCloseRacesBlockedRead()
    {
        Camera c = Open(30);
        QVERIFY(c.handle >= 0);
        std::atomic<int> readRc{1};
        std::thread reader([&] {
            char buf[64];
            int size = 64;
            readRc = PPCS_Read(c.handle, 1, buf, &size, std::uint32_t(2 * kPatience.count()));
        });
        std::this_thread::sleep_for(100ms);  // let the reader block
        QCOMPARE(readRc.load(), 1);
        QCOMPARE(PPCS_ForceClose(c.handle), 0);
        QVERIFY(testsupport::WaitFor([&] { return readRc.load() != 1; }));
        reader.join();
        QVERIFY2(readRc.load() < 0, qPrintable(QString::number(readRc.load())));
        const char x = 'x';
        QCOMPARE(PPCS_Write(c.handle, 0, &x, 1), -14);
        std::uint32_t w = 0;
        QCOMPARE(PPCS_Check_Buffer(c.handle, 0, &w, nullptr), -14);
        QCOMPARE(PPCS_ForceClose(c.handle), -14);
        QVERIFY(testsupport::WaitFor([&] { return PPCS_Write(c.handle, 0, &x, 1) == -11; }));
        QVERIFY(testsupport::WaitFor([&] { return c.peer->ClosedByPeer(c.device); }));
    }

    // Connect_Break is process-wide: both pending connects end with -19; a
    // connect started afterwards is not affected.
    void connectBreakEndsPendingConnects()
    {
        // Connects that only the break ends (their own time-out is longer
        // than any wait here: -19, never the time-out's -3).
        SetConnectTimeout(kPatience);
        auto a = std::async(std::launch::async,
                            [&] { return PPCS_ConnectByServer(Did(901).c_str(), 126, 0, m_init.c_str()); });
        auto b = std::async(std::launch::async,
                            [&] { return PPCS_ConnectByServer(Did(902).c_str(), 95, 0, m_init.c_str()); });
        QVERIFY(testsupport::WaitFor([&] { return EngineConnects(Did(901)) && EngineConnects(Did(902)); }));
        QCOMPARE(PPCS_Connect_Break(), 0);
        QCOMPARE(a.get(), -19);
        QCOMPARE(b.get(), -19);
        Camera c = Open(40);
        QVERIFY(c.handle >= 0);
        QVERIFY(c.device > 0);
        PPCS_ForceClose(c.handle);
    }

    // Two connects to one device ID (the camera's own object and a second,
    // short-lived one): the first one's time-out closes only its own pending
    // attempt; the second runs to its own time-out, and a connect to a device
    // that answers is not broken by another one's time-out.
    void twoConnectsToOneDevice()
    {
        SetConnectTimeout(400ms);
        const std::string did = Did(960);
        auto first = std::async(std::launch::async,
                                [&] { return PPCS_ConnectByServer(did.c_str(), 126, 0, m_init.c_str()); });
        std::this_thread::sleep_for(150ms);
        const auto secondStart = Clock::now();
        auto second = std::async(std::launch::async, [&] {
            const int rc = PPCS_ConnectByServer(did.c_str(), 126, 0, m_init.c_str());
            return std::make_pair(rc, Clock::now());
        });
        QCOMPARE(first.get(), -3);
        const auto [rc, secondEnded] = second.get();
        QCOMPARE(rc, -3);
        // Its own whole wait, whenever the first one's time-out came.
        QVERIFY(secondEnded - secondStart >= 400ms);

        // The device answers: a second object connects to it while the first
        // holds its session, and both sessions work.
        Camera a = Open(961);
        QVERIFY(a.handle >= 0);
        QVERIFY(a.device > 0);
        const int b = PPCS_ConnectByServer(Did(961).c_str(), 126, 0, m_init.c_str());
        QVERIFY(b >= 0);
        QVERIFY(b != a.handle);
        const int bDevice = a.peer->WaitSession(kPatience);
        QVERIFY(bDevice > 0);
        for (auto [handle, device] : {std::pair{a.handle, a.device}, std::pair{b, bDevice}}) {
            hl::Bytes msg = Pattern(handle, 64);
            QCOMPARE(PPCS_Write(handle, 0, reinterpret_cast<const char*>(msg.data()), 64), 64);
            hl::Bytes got(64);
            QCOMPARE(a.peer->Read(device, 0, got.data(), 64, kPatience), 64);
            QVERIFY(got == msg);
        }
        QCOMPARE(PPCS_ForceClose(b), 0);
        QCOMPARE(PPCS_ForceClose(a.handle), 0);
    }

    void failureCodes()
    {
        // Nobody hosts the device: the connect times out after the configured wait.
        SetConnectTimeout(400ms);
        const auto start = Clock::now();
        QCOMPARE(PPCS_ConnectByServer(Did(950).c_str(), 126, 0, m_init.c_str()), -3);
        QVERIFY(Clock::now() - start >= 400ms);
        // A prefix the server string does not serve, and IDs that are no IDs.
        QCOMPARE(PPCS_ConnectByServer("ABCD-000001-XYZ", 126, 0, m_init.c_str()), -8);
        QCOMPARE(PPCS_ConnectByServer(nullptr, 126, 0, m_init.c_str()), -4);
        QCOMPARE(PPCS_ConnectByServer("", 126, 0, m_init.c_str()), -4);
        QCOMPARE(PPCS_ConnectByServer("PPCS-000001-ABCDEFGHIJKLMNOP", 126, 0, m_init.c_str()), -4);
        QCOMPARE(PPCS_ConnectByServer(Did(1).c_str(), 126, 0, "DAS-0123"), -5);

        PpcsNetInfo net;
        std::memset(&net, 0x77, sizeof net);
        QVERIFY(PPCS_NetworkDetectByServer(&net, 0, m_init.c_str()) >= 0);
        QVERIFY(std::memchr(net.lanIp, 0, sizeof net.lanIp) != nullptr);
        QVERIFY(std::memchr(net.wanIp, 0, sizeof net.wanIp) != nullptr);
        QCOMPARE(PPCS_NetworkDetectByServer(nullptr, 0, m_init.c_str()), -5);

        // Arguments of a live session.
        Camera c = Open(50);
        QVERIFY(c.handle >= 0);
        char buf[8] = {};
        int size = 8;
        QCOMPARE(PPCS_Read(c.handle, 8, buf, &size, 10), -5);
        QCOMPARE(PPCS_Write(c.handle, 8, buf, 8), -5);
        QCOMPARE(PPCS_Check_Buffer(c.handle, 8, nullptr, nullptr), -5);
        QCOMPARE(PPCS_Write(c.handle, 0, nullptr, 8), -5);

        // The device closes: buffered bytes first, then -12, and it stays -12.
        QCOMPARE(c.peer->Write(c.device, 0, Pattern(1, 8)), 8);
        ReadResult r = ReadExact(c.handle, 0, 8);
        QCOMPARE(r.rc, 0);
        c.peer->Close(c.device);
        QVERIFY(testsupport::WaitFor([&] {
            int n = 8;
            return PPCS_Read(c.handle, 0, buf, &n, 50) == -12;
        }));
        QCOMPARE(PPCS_Write(c.handle, 0, buf, 8), -12);
        PpcsSessionInfo info{};
        QCOMPARE(PPCS_Check(c.handle, &info), -12);
        QCOMPARE(PPCS_ForceClose(c.handle), 0);
    }

    // Bytes the device sent before it closed are still read before the close
    // code shows.
    void bufferedBytesBeforeRemoteClose()
    {
        Camera c = Open(60);
        auto close = qScopeGuard([&] { PPCS_ForceClose(c.handle); });
        QVERIFY(c.handle >= 0);
        hl::Bytes last = Pattern(60, 4000);
        QCOMPARE(c.peer->Write(c.device, 0, last), 4000);
        std::uint32_t readable = 0;
        QVERIFY(testsupport::WaitFor(
            [&] { return PPCS_Check_Buffer(c.handle, 0, nullptr, &readable) == 0 && readable == 4000; }));
        c.peer->Close(c.device);
        QVERIFY(testsupport::WaitFor([&] { return PPCS_Check_Buffer(c.handle, 1, nullptr, nullptr) == -12; }));
        // What arrived before the close is still read, then the close's code.
        ReadResult r = ReadExact(c.handle, 0, 4000);
        QCOMPARE(r.rc, 0);
        QVERIFY(r.data == last);
        char more[16];
        int size = int(sizeof more);
        QCOMPARE(PPCS_Read(c.handle, 0, more, &size, 100), -12);
        QCOMPARE(size, 0);
    }

    // 64 simulated cameras connected at once: distinct handles, each session
    // carries its own bytes.
    void sixtyFourConcurrentConnects()
    {
        SetConnectTimeout(kPatience);
        constexpr int kCount = 64;
        hl::HlDevicePeer::Options opt;
        for (int i = 0; i < kCount; ++i)
            opt.cameras.push_back({Did(1000 + i), m_init});
        hl::HlDevicePeer peer(opt);
        QVERIFY(peer.Listening());
        std::vector<std::future<int>> connects;
        for (int i = 0; i < kCount; ++i)
            connects.push_back(std::async(std::launch::async, [this, i] {
                return PPCS_ConnectByServer(Did(1000 + i).c_str(), 126, 0, m_init.c_str());
            }));
        std::vector<int> handles;
        for (auto& f : connects)
            handles.push_back(f.get());
        std::set<int> distinct(handles.begin(), handles.end());
        QCOMPARE(int(distinct.size()), kCount);
        QVERIFY(*distinct.begin() >= 0);
        std::map<std::string, int> deviceOf;
        for (int i = 0; i < kCount; ++i) {
            int id = peer.WaitSession(kPatience);
            QVERIFY(id > 0);
            deviceOf[peer.SessionDid(id)] = id;
        }
        for (int i = 0; i < kCount; ++i) {
            hl::Bytes msg = Pattern(5000 + i, 64);
            QCOMPARE(PPCS_Write(handles[std::size_t(i)], 0, reinterpret_cast<const char*>(msg.data()), 64), 64);
            hl::Bytes got(64);
            QCOMPARE(peer.Read(deviceOf[Did(1000 + i)], 0, got.data(), 64, kPatience), 64);
            QVERIFY(got == msg);
        }
        for (int h : handles)
            QCOMPARE(PPCS_ForceClose(h), 0);
    }

    void cleanupTestCase() { PPCS_DeInitialize(); }
};

QTEST_GUILESS_MAIN(PpcsStandInTest)
#include "test_ppcs_standin.moc"
