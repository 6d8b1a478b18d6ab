// Throughput of one engine channel over a LAN path on this machine, as a ratio
// to a plain TCP stream over loopback in the same run, with and without 1%
// loss (applied by the simulated camera to its traffic in both directions),
// and over the server UDP relay and the server TCP relay of the development
// peers (servers and relays on 127.0.0.x, the camera reachable only through
// them).
// Runs itself inside a private network namespace with a veth pair, so the
// engine's broadcasts never reach a real adapter.
// First, in a few seconds, the rate control on a virtual clock: the engine's
// figures beside the defined ones, as ratios (`--rate-control`: only those).
// `--receive-cost`: only the CPU the engine spends per MB it receives from 64
// cameras sending 2 Mbit/s each, beside a plain UDP receive loop of the same
// traffic and the duplicate filter beside the slot list it replaced.
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlChannelCore.h"
#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "tools/devpeers/P2PServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The rate control ramps up by 1.25 about once a second; ORVALIS_BENCH_SECONDS
// makes the runs longer.
std::chrono::seconds g_runTime = 10s;
constexpr int kChunk = 32 * 1024;

double TcpLoopbackMBps()
{
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(server, 1) != 0)
        return 0;
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    std::atomic<long long> received{0};
    std::thread reader([&] {
        int c = accept(server, nullptr, nullptr);
        std::vector<char> buf(1 << 16);
        ssize_t n;
        while ((n = read(c, buf.data(), buf.size())) > 0)
            received += n;
        close(c);
    });
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    std::vector<char> chunk(kChunk, 'x');
    auto start = Clock::now();
    while (Clock::now() - start < g_runTime)
        if (write(client, chunk.data(), chunk.size()) < 0)
            break;
    long long atEnd = received;
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    close(client);
    reader.join();
    close(server);
    return double(atEnd) / secs / 1e6;
}

bool g_verbose = false;
void PrintEngineLog(int, const char*, const char* line)
{
    if (g_verbose)
        std::fprintf(stderr, "%s\n", line);
}

// Writes to channel 1 for the run time while the camera reads; MB/s received.
double Measure(int session, hl::HlDevicePeer& device, int dev)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> received{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(kChunk);
        while (!stop) {
            int n = device.Read(dev, 1, buf.data(), kChunk, 50ms);
            received += n;
        }
    });
    std::vector<std::uint8_t> chunk(kChunk, 7);
    auto start = Clock::now();
    while (Clock::now() - start < g_runTime) {
        int rc = hl::HlWrite(session, 1, chunk.data(), kChunk);
        if (rc == -102 || rc == -15)
            std::this_thread::sleep_for(1ms);
        else if (rc < 0)
            break;
    }
    long long atEnd = received;
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    reader.join();
    return double(atEnd) / secs / 1e6;
}

// Over a server relay: path 5 (UDP) or 6 (TCP, the relay's UDP side silent).
double RelayMBps(int path)
{
    hl::InitStringContent content;
    content.das = 2;
    content.prefixes = "TEST";
    content.servers = {"127.0.0.2"};
    const std::string init = hl::GenerateInitString(content);
    devpeers::P2PServerPeer::Options po;
    po.servers.push_back({"127.0.0.2"});
    devpeers::P2PServerPeer::RelayOptions relay{"127.0.0.10"};
    relay.tcp = path == 6;
    relay.silentUdp = path == 6;
    po.relays.push_back(relay);
    po.initStrings = {init};
    po.scenario.lanInfo = false;
    po.scenario.offerRelays = true;
    devpeers::P2PServerPeer platform(po);
    hl::HlDevicePeer::Options opt;
    opt.cameras.push_back({"TEST00000002AAAAA", init});
    opt.servers = {"127.0.0.2"};
    opt.address = {127, 0, 0, 30};
    opt.lanPort = 65533;  // the LAN path of the other runs keeps its port
    hl::HlDevicePeer device(opt);
    device.SetLanBlocked(true);
    device.SetPunchBlocked(true);
    for (int i = 0; i < 100 && !platform.DeviceOnline("TEST00000002AAAAA"); ++i)
        std::this_thread::sleep_for(20ms);
    if (!platform.Ok() || hl::HlInitialize(init.c_str()) != 0)
        return 0;
    int session = hl::HlConnectByServer("TEST00000002AAAAA", 0, init.c_str());
    int dev = device.WaitSession(5s);
    hl::HlSessionInfo info{};
    if (session < 1 || dev < 1 || hl::HlCheck(session, &info) != 0 || info.path != path) {
        std::fprintf(stderr, "relay path %d: no session (%d)\n", path, session);
        hl::HlDeInitialize();
        return 0;
    }
    double mbps = Measure(session, device, dev);
    hl::HlDeInitialize();
    return mbps;
}

double EngineMBps(int lossPercent)
{
    hl::InitStringContent content;
    content.das = 1;
    content.prefixes = "TEST";
    std::string init = hl::GenerateInitString(content);
    hl::HlDevicePeer::Options opt;
    opt.cameras.push_back({"TEST00000001AAAAA", init});
    opt.lossPercent = lossPercent;
    hl::HlDevicePeer device(opt);
    if (hl::HlInitialize(init.c_str()) != 0)
        return 0;
    int session = hl::HlConnectByServer("TEST00000001AAAAA", 1, init.c_str());
    int dev = device.WaitSession(5s);
    if (session < 1 || dev < 1) {
        hl::HlDeInitialize();
        return 0;
    }
    double mbps = Measure(session, device, dev);
    hl::HlDeInitialize();
    return mbps;
}

// The channel layer alone on a virtual clock over a link of 1 ms each way and
// no CPU cost: what the pacing and rate control let through in the same time.
// The engine cannot do better than this; the ratio engine / model shows what
// the threads, sockets and copies cost on top.
double ModelMBps(int lossPercent)
{
    hl::ChannelConfig cfg;
    cfg.channelKey[0] = 1;
    hl::Millis now{100000};
    hl::ChannelCore core[2] = {hl::ChannelCore(cfg, now), hl::ChannelCore(cfg, now)};
    struct Packet {
        hl::Millis at;
        int to;
        hl::Bytes body;
    };
    std::deque<Packet> wire;  // constant delay: already in time order
    std::mt19937 rng(5);
    auto sender = [&](int from) {
        return [&, from](hl::ByteView body) {
            if (int(rng() % 100) < lossPercent)
                return;
            wire.push_back(Packet{now + 1ms, 1 - from, hl::Bytes(body.begin(), body.end())});
        };
    };
    const hl::Bytes chunk(kChunk, 7);
    std::vector<std::uint8_t> sink(1 << 20);
    long long received = 0;
    const hl::Millis end = now + std::chrono::duration_cast<hl::Millis>(g_runTime);
    hl::Millis nextSecond = now + 1000ms;
    for (; now < end; now += 1ms) {
        while (!wire.empty() && wire.front().at <= now) {
            Packet p = std::move(wire.front());
            wire.pop_front();
            core[p.to].Receive(p.body, now, sender(p.to));
        }
        if (now >= nextSecond) {
            core[0].SecondTick(now, sender(0));
            core[1].SecondTick(now, sender(1));
            nextSecond = now + 1000ms;
        }
        while (core[0].Backlog(1) < hl::kBacklogLimit / 2)
            core[0].Write(1, chunk, now, sender(0));
        core[0].Pump(now, sender(0));
        core[1].Pump(now, sender(1));
        int n;
        while ((n = core[1].ReadSome(1, sink.data(), int(sink.size()))) > 0)
            received += n;
    }
    return double(received) / std::chrono::duration<double>(g_runTime).count() / 1e6;
}

// --- The rate control on a virtual clock, next to its defined numbers -------
//
// Two channel cores joined by a link of 1 ms each way, stepped one virtual
// millisecond at a time; core 0 always has data on channel 1. The expected
// figures are written out below from the defined constants (default rate
// 1572864 B/s, 30 ms slots, a tick at the first slot start more than 100 ms
// after the last one, gain cycle 1.25, 1, 1, 1, 0.75, 1, 1, 1, peer cap
// 1.2 x after 5000 ms, quiet window 10000 ms), not taken from the code.
struct VirtualLink {
    struct Packet {
        hl::Millis at;
        int to;
        hl::Bytes body;
    };
    hl::Millis start{100000};
    hl::Millis now = start;
    int delay = 1;        // ms each way
    double capacity = 0;  // bytes per ms from core 0 to core 1; 0: no limit
    double linkFree = 0;
    bool secondTicks = true;
    std::deque<Packet> wire;
    hl::ChannelCore core[2];
    std::vector<std::uint8_t> sink = std::vector<std::uint8_t>(1 << 20);
    const hl::Bytes chunk = hl::Bytes(kChunk, 7);
    hl::Millis nextSecond = now + 1000ms;

    static hl::ChannelConfig Config()
    {
        hl::ChannelConfig cfg;
        cfg.channelKey[0] = 1;
        return cfg;
    }
    VirtualLink() : core{hl::ChannelCore(Config(), now), hl::ChannelCore(Config(), now)} {}

    hl::ChannelCore::SendFn Sender(int from)
    {
        return [this, from](hl::ByteView body) {
            hl::Millis at = now + hl::Millis(delay);
            if (from == 0 && capacity > 0) {
                linkFree = std::max(linkFree, double(now.count())) + double(body.size()) / capacity;
                at = hl::Millis(static_cast<std::int64_t>(std::ceil(linkFree)) + delay);
            }
            auto it = wire.end();
            while (it != wire.begin() && std::prev(it)->at > at)
                --it;
            wire.insert(it, Packet{at, 1 - from, hl::Bytes(body.begin(), body.end())});
        };
    }
    void ReportPeerRate(std::uint32_t rate)
    {
        hl::Bytes body{0,
                       0,
                       11,
                       0,
                       std::uint8_t(rate >> 24),
                       std::uint8_t(rate >> 16),
                       std::uint8_t(rate >> 8),
                       std::uint8_t(rate)};
        core[0].Receive(body, now, Sender(0));
    }
    // One virtual millisecond; true when core 0 ticked in it.
    bool Step(bool bulk = true)
    {
        while (!wire.empty() && wire.front().at <= now) {
            Packet p = std::move(wire.front());
            wire.pop_front();
            core[p.to].Receive(p.body, now, Sender(p.to));
        }
        if (secondTicks && now >= nextSecond) {
            core[0].SecondTick(now, Sender(0));
            core[1].SecondTick(now, Sender(1));
            nextSecond = now + 1000ms;
        }
        while (bulk && core[0].Backlog(1) < hl::kBacklogLimit / 2)
            core[0].Write(1, chunk, now, Sender(0));
        const int ticks = core[0].Ticks();
        core[0].Pump(now, Sender(0));
        core[1].Pump(now, Sender(1));
        while (core[1].ReadSome(1, sink.data(), int(sink.size())) > 0) {
        }
        now += 1ms;
        return core[0].Ticks() != ticks;
    }
    double Ms() const { return double((now - start).count()); }
};

void Figure(const char* what, double engine, double defined, const char* unit)
{
    const bool factor = std::strcmp(unit, "x") == 0;
    std::printf(factor ? "  %-58s %12.4f %12.4f %-5s ratio %.3f\n" : "  %-58s %12.1f %12.1f %-5s ratio %.3f\n", what,
                engine, defined, unit, defined != 0 ? engine / defined : 0);
}

void RateControlFigures()
{
    std::printf("rate control on a virtual clock (1 ms each way)          engine      defined\n");
    {
        // The first slot at the default rate: its budget, and what it sends
        // (datagrams go out while the slot is below its budget).
        VirtualLink link;
        long long bytes = 0;
        link.core[0].Write(1, hl::Bytes(200000, 1), link.now, [&](hl::ByteView b) { bytes += (long long)b.size(); });
        link.core[0].Pump(link.now, [&](hl::ByteView b) { bytes += (long long)b.size(); });
        Figure("slot budget at the default rate (bytes per 30 ms)", std::floor(30 * link.core[0].Rate() / 1000), 47185,
               "B");
        Figure("bytes sent in the first slot (fragment + 4 each)", double(bytes), 47185, "B");
    }
    {
        // Unlimited link: the spacing of the ticks and the growth per gain
        // cycle of eight ticks. Defined: ticks every fourth slot (120 ms)
        // and x1.25 per cycle (960 ms).
        VirtualLink link;
        link.ReportPeerRate(0x7FFFFFFF);
        std::vector<std::pair<double, double>> ticks;  // time, bandwidth
        while (ticks.size() < 1 + 8 * 6)
            if (link.Step())
                ticks.emplace_back(link.Ms(), link.core[0].Bandwidth());
        const double spacing = (ticks.back().first - ticks.front().first) / double(ticks.size() - 1);
        const double perCycle = std::pow(ticks.back().second / ticks[8].second, 1.0 / 5);
        Figure("tick spacing with back-to-back slots", spacing, 120, "ms");
        Figure("bandwidth growth per gain cycle (8 ticks)", perCycle, 1.25, "x");
        Figure("bandwidth growth per tick", std::pow(perCycle, 1.0 / 8), std::pow(1.25, 1.0 / 8), "x");
    }
    {
        // A link that carries 4 MiB/s: from the default rate until the
        // estimate reaches 99% of it. Defined: 4194304 / 1572864 = 2.67 needs
        // five x1.25 probes (1.25^4 = 2.44); the probes run at ticks 1, 9,
        // 17, 25, 33 and the fifth is measured at tick 34 = 34 x 120 ms.
        // That counts the probes only: a slot sends while it is below its
        // budget, so its last datagram may pass it, and every sample holds
        // up to one datagram per slot more than the rate (1.3% at the
        // default rate); the rules do the same, so both get there early.
        VirtualLink link;
        link.capacity = 4194304.0 / 1000;
        link.ReportPeerRate(0x7FFFFFFF);
        double reached = 0;
        while (reached == 0 && link.Ms() < 20000)
            if (link.Step() && link.core[0].Bandwidth() >= 0.99 * 4194304)
                reached = link.Ms() - 1;
        Figure("time from 1.5 MiB/s to a 4 MiB/s link's bandwidth", reached, 34 * 120, "ms");
    }
    {
        // The peer reports 2000000 B/s; the link carries 4 MiB/s. Defined:
        // capped at 2400000 from the first slot start more than 5000 ms
        // after the start (slots every 30 ms: 5010 ms), every tick having
        // taken a sample.
        VirtualLink link;
        link.capacity = 4194304.0 / 1000;
        link.secondTicks = false;
        link.ReportPeerRate(2000000);
        double capAt = 0, capped = 0;
        while (link.Ms() < 8000) {
            link.Step();
            if (capAt == 0 && link.core[0].Rate() == 2400000.0)
                capAt = link.Ms() - 1;
            if (capAt != 0)
                capped = std::max(capped, link.core[0].Rate());
        }
        Figure("peer-rate cap begins after", capAt, 5010, "ms");
        Figure("rate under the cap / reported 2000000 B/s", capped / 2000000, 1.2, "x");
    }
    {
        // After the bandwidth rose, 1000 bytes every 20 ms (no sample, far
        // below 10 MiB) over 30 ms each way, so that the sender never waits
        // idle (which would end the quiet window at once): the time from the
        // last sample to the fall back to 1572864. Defined: the first tick
        // more than 10000 ms after it (10080 ms with ticks every 120 ms
        // from the sample's tick).
        VirtualLink link;
        link.delay = 30;
        link.capacity = 4194304.0 / 1000;
        link.ReportPeerRate(0x7FFFFFFF);
        link.secondTicks = false;
        while (link.Ms() < 7000)
            link.Step();
        double lastSample = 0, fellBack = 0;
        std::uint64_t samples = link.core[0].Samples();
        const hl::Bytes small(1000, 2);
        while (fellBack == 0 && link.Ms() < 25000) {
            if ((link.now - link.start).count() % 20 == 0)
                link.core[0].Write(1, small, link.now, link.Sender(0));
            if (link.Step(false)) {
                if (link.core[0].Samples() != samples) {
                    samples = link.core[0].Samples();
                    lastSample = link.Ms() - 1;
                }
                if (link.core[0].Bandwidth() == 1572864.0)
                    fellBack = link.Ms() - 1;
            }
        }
        Figure("quiet fallback after the last sample", fellBack - lastSample, 10080, "ms");
        Figure("bandwidth after the fallback", link.core[0].Bandwidth(), 1572864, "B/s");
    }
    {
        hl::ChannelCore a(VirtualLink::Config(), hl::Millis(0));
        a.UpdateRtt(10, hl::Millis(0));
        Figure("RTO after a first RTT sample of 10 ms", a.Rto(), 250, "ms");
        hl::ChannelCore b(VirtualLink::Config(), hl::Millis(0));
        b.UpdateRtt(600, hl::Millis(0));
        Figure("RTO after a first RTT sample of 600 ms", b.Rto(), 2000, "ms");
    }
}

// --- The receive path's CPU at 64 cameras of 2 Mbit/s ------------------------

constexpr int kCameras = 64;
constexpr int kCameraBytesPerSecond = 250000;  // 2 Mbit/s
constexpr int kFramesPerSecond = 15;
constexpr int kFrameBytes = kCameraBytesPerSecond / kFramesPerSecond;  // 16,666
constexpr int kDatagramPayload = 1100;

double ProcessCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Cost {
    double cpuMs = 0, megabytes = 0;
    double MsPerMB() const { return megabytes > 0 ? cpuMs / megabytes : 0; }
};

// Paces one frame per camera every 1/15 s from start until stop is set.
template <typename SendFrame> void PaceFrames(const std::atomic<bool>& stop, SendFrame sendFrame)
{
    const auto period = std::chrono::microseconds(1000000 / kFramesPerSecond);
    auto next = Clock::now();
    while (!stop) {
        for (int c = 0; c < kCameras; ++c)
            sendFrame(c);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

// The engine: the cameras run in a child process, so that the CPU of this
// process is the engine's (its receive thread, housekeeping, senders) and the
// readers' (one HlRead loop per session).
Cost EngineReceiveCost()
{
    hl::InitStringContent content;
    content.das = 3;
    content.prefixes = "TEST";
    const std::string init = hl::GenerateInitString(content);
    auto did = [](int c) {
        char text[32];
        std::snprintf(text, sizeof text, "TEST%08dAAAAA", 100 + c);
        return std::string(text);
    };
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(toChild[1]);
        close(toParent[0]);
        hl::HlDevicePeer::Options opt;
        for (int c = 0; c < kCameras; ++c)
            opt.cameras.push_back({did(c), init});
        hl::HlDevicePeer device(opt);
        [[maybe_unused]] auto w = write(toParent[1], "r", 1);
        std::vector<int> sessions;
        while (int(sessions.size()) < kCameras) {
            int id = device.WaitSession(30s);
            if (id < 1)
                _exit(2);
            sessions.push_back(id);
        }
        char go = 0;
        if (read(toChild[0], &go, 1) != 1)
            _exit(3);
        std::atomic<bool> stop{false};
        std::thread pacer([&] {
            const hl::Bytes frame(kFrameBytes, 9);
            PaceFrames(stop, [&](int c) { device.Write(sessions[std::size_t(c)], 1, frame); });
        });
        [[maybe_unused]] auto r = read(toChild[0], &go, 1);  // the end (or the parent gone)
        stop = true;
        pacer.join();
        for (int id : sessions)
            device.Close(id);
        _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    Cost cost;
    char ready = 0;
    if (child < 0 || read(toParent[0], &ready, 1) != 1 || hl::HlInitialize(init.c_str()) != 0) {
        std::fprintf(stderr, "receive cost: no camera process or no engine\n");
        return {};
    }
    std::vector<int> sessions;
    for (int c = 0; c < kCameras; ++c) {
        int session = hl::HlConnectByServer(did(c).c_str(), 1, init.c_str());
        if (session < 1) {
            std::fprintf(stderr, "receive cost: camera %d did not connect (%d)\n", c, session);
            break;
        }
        sessions.push_back(session);
    }
    if (int(sessions.size()) == kCameras) {
        std::atomic<bool> stop{false};
        std::atomic<long long> received{0};
        std::vector<std::thread> readers;
        for (int session : sessions)
            readers.emplace_back([&, session] {
                std::vector<std::uint8_t> buf(kFrameBytes);
                while (!stop) {
                    int size = kFrameBytes;
                    int rc = hl::HlRead(session, 1, buf.data(), &size, 200);
                    if (rc != 0 && rc != -3)
                        break;
                    received += size;
                }
            });
        [[maybe_unused]] auto w = write(toChild[1], "g", 1);
        std::this_thread::sleep_for(2s);  // the streams settle
        const double cpu0 = ProcessCpuMs();
        const long long bytes0 = received;
        std::this_thread::sleep_for(g_runTime);
        cost.cpuMs = ProcessCpuMs() - cpu0;
        cost.megabytes = double(received - bytes0) / 1e6;
        stop = true;
        for (auto& t : readers)
            t.join();
    }
    [[maybe_unused]] auto w = write(toChild[1], "e", 1);
    hl::HlDeInitialize();
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return cost;
}

// The floor: one thread that polls 64 UDP sockets and reads the same traffic
// (1114-byte datagrams, a frame of 16,666 bytes per socket every 1/15 s), and
// does nothing else with it. Only that thread's CPU counts.
Cost PlainUdpReceiveCost()
{
    std::vector<int> socks;
    std::vector<sockaddr_in> addrs;
    for (int c = 0; c < kCameras; ++c) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return {};
        socks.push_back(fd);
        addrs.push_back(a);
    }
    std::atomic<bool> stop{false}, measuring{false};
    Cost cost;
    std::thread receiver([&] {
        std::vector<pollfd> fds;
        for (int fd : socks)
            fds.push_back(pollfd{fd, POLLIN, 0});
        std::uint8_t buf[1500];
        long long bytes = 0;
        double cpu0 = 0;
        bool counting = false;
        while (!stop) {
            if (measuring && !counting) {
                counting = true;
                cpu0 = ThreadCpuMs();
                bytes = 0;
            }
            if (poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (auto& p : fds) {
                if (!(p.revents & POLLIN))
                    continue;
                for (int burst = 0; burst < 64; ++burst) {
                    sockaddr_in from{};
                    socklen_t fromLen = sizeof from;
                    ssize_t got = recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                           &fromLen);
                    if (got <= 0)
                        break;
                    bytes += got > 14 ? got - 14 : 0;  // the payload, as the engine counts what it delivers
                }
            }
        }
        cost.cpuMs = ThreadCpuMs() - cpu0;
        cost.megabytes = double(bytes) / 1e6;
    });
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    std::thread sender([&] {
        std::vector<std::uint8_t> datagram(kDatagramPayload + 14, 9);
        PaceFrames(stop, [&](int c) {
            for (int left = kFrameBytes; left > 0; left -= kDatagramPayload) {
                const std::size_t n = std::size_t(std::min(left, kDatagramPayload)) + 14;
                sendto(out, datagram.data(), n, 0, reinterpret_cast<const sockaddr*>(&addrs[std::size_t(c)]),
                       sizeof(sockaddr_in));
            }
        });
    });
    std::this_thread::sleep_for(2s);
    measuring = true;
    std::this_thread::sleep_for(g_runTime);
    stop = true;
    sender.join();
    receiver.join();
    close(out);
    for (int fd : socks)
        close(fd);
    return cost;
}

// The duplicate list as it was: 2000 slots scanned for every fragment and
// again while the next expected sequence advances.
struct SlotListFilter {
    std::array<std::uint16_t, hl::kDuplicateSlots> entries;
    std::size_t pos = 0;
    std::uint16_t next = 0;
    SlotListFilter() { entries.fill(0xFFFF); }
    bool Known(std::uint16_t seq) const
    {
        return hl::SeqBefore(seq, next) || std::find(entries.begin(), entries.end(), seq) != entries.end();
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
                    next = hl::NextSeq(next);
                    found = true;
                }
        }
    }
};

// Microseconds per fragment of a stream in order with one packet in 50
// arriving a few places late and one in 100 twice.
template <typename Filter> double FilterMicrosPerFragment(std::uint64_t* checksum)
{
    constexpr int kFragments = 200000;
    std::mt19937 rng(3);
    std::vector<std::uint16_t> stream;
    std::uint16_t s = 0;
    std::vector<std::uint16_t> late;
    for (int i = 0; i < kFragments; ++i) {
        if (rng() % 50 == 0)
            late.push_back(s);
        else
            stream.push_back(s);
        if (late.size() > 0 && rng() % 8 == 0) {
            stream.push_back(late.front());
            late.erase(late.begin());
        }
        if (rng() % 100 == 0 && !stream.empty())
            stream.push_back(stream.back());
        s = hl::NextSeq(s);
    }
    Filter filter;
    const auto start = Clock::now();
    for (std::uint16_t seq : stream)
        if (!filter.Known(seq))
            filter.Add(seq);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    *checksum += filter.next;
    return us / double(stream.size());
}

struct FilterUnderTest : hl::DuplicateFilter {
    std::uint16_t next = 0;
    void Add(std::uint16_t seq)
    {
        hl::DuplicateFilter::Add(seq);
        next = NextExpected();
    }
};

void ReceiveCostFigures()
{
    std::uint64_t check = 0;
    const double slotList = FilterMicrosPerFragment<SlotListFilter>(&check);
    const double filter = FilterMicrosPerFragment<FilterUnderTest>(&check);
    std::printf("duplicate filter, per fragment: slot list %.3f us, engine %.3f us, ratio %.4f (check %llu)\n",
                slotList, filter, slotList > 0 ? filter / slotList : 0, static_cast<unsigned long long>(check));
    const Cost plain = PlainUdpReceiveCost();
    const Cost engine = EngineReceiveCost();
    std::printf("receive CPU at %d cameras of 2 Mbit/s, %lld s:\n", kCameras,
                static_cast<long long>(g_runTime.count()));
    std::printf("  plain UDP receive loop %8.2f ms CPU per MB  (%7.1f ms for %6.1f MB)\n", plain.MsPerMB(), plain.cpuMs,
                plain.megabytes);
    std::printf("  engine                 %8.2f ms CPU per MB  (%7.1f ms for %6.1f MB)  ratio to plain %.2f, "
                "target 5 ms per MB: %s\n",
                engine.MsPerMB(), engine.cpuMs, engine.megabytes,
                plain.MsPerMB() > 0 ? engine.MsPerMB() / plain.MsPerMB() : 0,
                engine.megabytes > 0 && engine.MsPerMB() <= 5.0 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool rateOnly = argc > 1 && std::strcmp(argv[1], "--rate-control") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--receive-cost") == 0)
        setenv("ORVALIS_BENCH_RECEIVE_COST", "1", 1);
    const bool receiveCost = std::getenv("ORVALIS_BENCH_RECEIVE_COST") != nullptr;
    if (!receiveCost && (argc < 2 || std::strcmp(argv[1], "--no-rate-control") != 0))
        RateControlFigures();  // not again after the move into the namespace
    if (rateOnly)
        return 0;
    if (!std::getenv("ORVALIS_BENCH_NAMESPACE")) {
        setenv("ORVALIS_BENCH_NAMESPACE", "1", 1);
        std::fflush(stdout);
        execlp("unshare", "unshare", "-rn", "--", argv[0], "--no-rate-control", static_cast<char*>(nullptr));
        std::perror("unshare");
        return 1;
    }
    const char* setup = "ip link set lo up && ip link add hbv0 type veth peer name hbv1 && "
                        "ip addr add 10.78.0.1/24 dev hbv0 && ip link set hbv0 up && ip link set hbv1 up && "
                        "ip route add 255.255.255.255/32 dev hbv0";
    if (std::system(setup) != 0) {
        std::fprintf(stderr, "namespace set-up failed\n");
        return 1;
    }
    setenv("ORVALIS_HL_NO_SETTLE", "1", 1);
    g_verbose = std::getenv("ORVALIS_BENCH_VERBOSE") != nullptr;
    if (const char* secs = std::getenv("ORVALIS_BENCH_SECONDS"); secs && std::atoi(secs) > 0)
        g_runTime = std::chrono::seconds(std::atoi(secs));
    std::printf("run time %lld s per measurement\n", static_cast<long long>(g_runTime.count()));
    hl::HlCallbacks callbacks{};
    callbacks.log = PrintEngineLog;
    hl::HlSetCallbacks(&callbacks);
    if (receiveCost) {
        ReceiveCostFigures();
        return 0;
    }
    double tcp = TcpLoopbackMBps();
    double clean = EngineMBps(0);
    double lossy = EngineMBps(1);
    double udpRelay = RelayMBps(5);
    double tcpRelay = RelayMBps(6);
    double modelClean = ModelMBps(0);
    double modelLossy = ModelMBps(1);
    std::printf("tcp loopback      %10.1f MB/s\n", tcp);
    std::printf("engine, no loss   %10.1f MB/s  ratio %.4f  (rate-control model %.1f MB/s, engine/model %.2f)\n", clean,
                tcp > 0 ? clean / tcp : 0, modelClean, modelClean > 0 ? clean / modelClean : 0);
    std::printf("engine, 1%% loss   %10.1f MB/s  ratio %.4f  (rate-control model %.1f MB/s, engine/model %.2f)\n",
                lossy, tcp > 0 ? lossy / tcp : 0, modelLossy, modelLossy > 0 ? lossy / modelLossy : 0);
    std::printf("server UDP relay  %10.1f MB/s  ratio %.4f  (engine/model %.2f)\n", udpRelay,
                tcp > 0 ? udpRelay / tcp : 0, modelClean > 0 ? udpRelay / modelClean : 0);
    std::printf("server TCP relay  %10.1f MB/s  ratio %.4f  (engine/model %.2f)\n", tcpRelay,
                tcp > 0 ? tcpRelay / tcp : 0, modelClean > 0 ? tcpRelay / modelClean : 0);
    return 0;
}
