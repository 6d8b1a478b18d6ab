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
#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlChannelCore.h"
#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "tools/devpeers/P2PServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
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

}  // namespace

int main(int argc, char** argv)
{
    const bool rateOnly = argc > 1 && std::strcmp(argv[1], "--rate-control") == 0;
    if (argc < 2 || std::strcmp(argv[1], "--no-rate-control") != 0)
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
