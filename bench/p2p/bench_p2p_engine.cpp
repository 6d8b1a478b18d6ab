// Throughput of one engine channel over a LAN path on this machine, as a ratio
// to a plain TCP stream over loopback in the same run, with and without 1%
// loss (applied by the simulated camera to its traffic in both directions),
// and over the server UDP relay and the server TCP relay of the development
// peers (servers and relays on 127.0.0.x, the camera reachable only through
// them).
// Runs itself inside a private network namespace with a veth pair, so the
// engine's broadcasts never reach a real adapter.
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
#include <chrono>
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

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("ORVALIS_BENCH_NAMESPACE")) {
        setenv("ORVALIS_BENCH_NAMESPACE", "1", 1);
        execlp("unshare", "unshare", "-rn", "--", argv[0], static_cast<char*>(nullptr));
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
