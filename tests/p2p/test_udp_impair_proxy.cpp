// The impairing UDP relay of the tests, against real sockets on loopback:
// it relays both ways byte-exact, its loss, copies and swaps follow the seed,
// its delay holds, and it stays within its bound.
#include "support/TestSupport.h"
#include "support/UdpImpairProxy.h"

#include <QTest>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

using testsupport::UdpImpairProxy;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Udp {
    int fd = -1;
    Udp()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int big = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~Udp() { close(fd); }
    sockaddr_in Address() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return a;
    }
    void SendTo(const sockaddr_in& to, const std::vector<std::uint8_t>& d) const
    {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram, or false when none came within the time.
    bool Receive(std::vector<std::uint8_t>* out, std::chrono::milliseconds timeout, sockaddr_in* from = nullptr) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(timeout.count())) <= 0)
            return false;
        out->resize(65536);
        sockaddr_in f{};
        socklen_t len = sizeof f;
        ssize_t n = recvfrom(fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(&f), &len);
        if (n < 0)
            return false;
        out->resize(std::size_t(n));
        if (from)
            *from = f;
        return true;
    }
};

std::vector<std::uint8_t> Numbered(int i, std::size_t size = 8)
{
    std::vector<std::uint8_t> d(size, std::uint8_t(i * 7));
    std::memcpy(d.data(), &i, sizeof i);
    return d;
}
int NumberOf(const std::vector<std::uint8_t>& d)
{
    int i = -1;
    if (d.size() >= sizeof i)
        std::memcpy(&i, d.data(), sizeof i);
    return i;
}

// Sends count numbered datagrams from client through the proxy to target,
// each after the proxy has taken the previous one (so the socket buffers never
// overflow and the decisions see them in order), and returns the numbers that
// arrived, in arrival order, once the proxy has settled every one it took
// (lost, dropped, or sent on with its copies) and all it sent on has come.
std::vector<int> RunSequence(UdpImpairProxy& proxy, const Udp& client, const Udp& target, int count)
{
    std::vector<int> got;
    std::vector<std::uint8_t> d;
    for (int i = 0; i < count; ++i) {
        client.SendTo(proxy.FrontAddress(), Numbered(i));
        auto deadline = Clock::now() + testsupport::kPatience;
        while (proxy.GetStats().received < std::uint64_t(i + 1) && Clock::now() < deadline)
            if (target.Receive(&d, 1ms))
                got.push_back(NumberOf(d));
    }
    auto allCame = [&] {
        const auto st = proxy.GetStats();
        return st.forwarded - st.duplicated + st.lost + st.overflow == st.received && got.size() >= st.forwarded;
    };
    const auto deadline = Clock::now() + testsupport::kPatience;
    while (!allCame() && Clock::now() < deadline)
        if (target.Receive(&d, 1ms))
            got.push_back(NumberOf(d));
    while (target.Receive(&d, 50ms))  // nothing more comes
        got.push_back(NumberOf(d));
    return got;
}

}  // namespace

class TestUdpImpairProxy : public QObject {
    Q_OBJECT
private slots:
    void relaysBothWaysByteExact()
    {
        Udp client, target;
        UdpImpairProxy proxy({});
        QVERIFY(proxy.Ok());
        proxy.SetTarget(target.Address());
        // Sizes from empty to the largest UDP datagram over IPv4.
        for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(1114), std::size_t(65507)}) {
            std::vector<std::uint8_t> out(size);
            for (std::size_t i = 0; i < size; ++i)
                out[i] = std::uint8_t(i * 31 + size);
            client.SendTo(proxy.FrontAddress(), out);
            std::vector<std::uint8_t> in;
            sockaddr_in from{};
            QVERIFY(target.Receive(&in, testsupport::kPatience, &from));
            QCOMPARE(in, out);
            QVERIFY(from.sin_port != proxy.FrontAddress().sin_port);  // the upstream socket
            std::reverse(out.begin(), out.end());
            target.SendTo(from, out);
            QVERIFY(client.Receive(&in, testsupport::kPatience, &from));
            QCOMPARE(in, out);
            QCOMPARE(from.sin_port, proxy.FrontAddress().sin_port);
        }
        // Answers from anyone but the target are not relayed.
        Udp stranger;
        client.SendTo(proxy.FrontAddress(), Numbered(1));
        std::vector<std::uint8_t> in;
        sockaddr_in upstream{};
        QVERIFY(target.Receive(&in, testsupport::kPatience, &upstream));
        stranger.SendTo(upstream, Numbered(2));
        target.SendTo(upstream, Numbered(3));
        QVERIFY(client.Receive(&in, testsupport::kPatience));
        QCOMPARE(NumberOf(in), 3);
        QVERIFY(!client.Receive(&in, 50ms));
    }

    // Each kind of impairment alone, with the numbers that must arrive.
    void impairments_data()
    {
        QTest::addColumn<int>("loss");
        QTest::addColumn<int>("duplicate");
        QTest::addColumn<int>("reorder");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("none") << 0 << 0 << 0 << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("all lost") << 100 << 0 << 0 << QList<int>{};
        QTest::newRow("all twice") << 0 << 100 << 0 << QList<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
        // Every datagram is held back, the next overtakes it (only one is held
        // at a time), and the last leaves at the hold limit.
        QTest::newRow("all swapped") << 0 << 0 << 100 << QList<int>{1, 0, 3, 2, 5, 4};
    }
    void impairments()
    {
        QFETCH(int, loss);
        QFETCH(int, duplicate);
        QFETCH(int, reorder);
        QFETCH(QList<int>, expected);
        Udp client, target;
        UdpImpairProxy::Options opt;
        opt.lossPercent = loss;
        opt.duplicatePercent = duplicate;
        opt.reorderPercent = reorder;
        opt.reorderHoldLimit = 300ms;  // far beyond the gap between two sends
        UdpImpairProxy proxy(opt);
        proxy.SetTarget(target.Address());
        std::vector<int> got = RunSequence(proxy, client, target, 6);
        QCOMPARE(QList<int>(got.begin(), got.end()), expected);
        auto st = proxy.GetStats();
        QCOMPARE(st.received, std::uint64_t(6));
        QCOMPARE(st.forwarded, std::uint64_t(expected.size()));
    }

    // The same seed gives the same outcome; another seed another one; the
    // rates come out near what was asked.
    void seededAndNearTheRate()
    {
        auto run = [](std::uint64_t seed) {
            Udp client, target;
            UdpImpairProxy::Options opt;
            opt.lossPercent = 20;
            opt.duplicatePercent = 10;
            opt.reorderPercent = 10;
            opt.reorderHoldLimit = 300ms;  // only the next datagram releases a held one
            opt.seed = seed;
            UdpImpairProxy proxy(opt);
            proxy.SetTarget(target.Address());
            auto got = RunSequence(proxy, client, target, 300);
            auto st = proxy.GetStats();
            return std::make_pair(got, st);
        };
        auto [a, sa] = run(5);
        auto [b, sb] = run(5);
        auto [c, sc] = run(6);
        QCOMPARE(a, b);
        QVERIFY(a != c);
        // 300 datagrams at 20% loss: well inside 30..90 lost for any sane generator.
        QVERIFY2(sa.lost >= 30 && sa.lost <= 90, qPrintable(QString::number(sa.lost)));
        QVERIFY(sa.duplicated > 5 && sa.reordered > 5);
        QCOMPARE(std::uint64_t(a.size()), 300 - sa.lost + sa.duplicated);
        bool outOfOrder = false;
        for (std::size_t i = 1; i < a.size(); ++i)
            outOfOrder |= a[i] < a[i - 1];
        QVERIFY(outOfOrder);
    }

    void delayHoldsAndQueueIsBounded()
    {
        Udp client, target;
        UdpImpairProxy::Options opt;
        opt.delayMin = opt.delayMax = 400ms;  // all ten are sent long before the first is due
        opt.maxHeld = 4;
        UdpImpairProxy proxy(opt);
        proxy.SetTarget(target.Address());
        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i)
            client.SendTo(proxy.FrontAddress(), Numbered(i));
        std::vector<std::uint8_t> d;
        std::vector<int> got;
        QVERIFY(target.Receive(&d, testsupport::kPatience));
        QVERIFY(Clock::now() - start >= 400ms);
        got.push_back(NumberOf(d));
        // The three held with it, however late they come; then nothing more.
        const auto deadline = Clock::now() + testsupport::kPatience;
        while (got.size() < 4 && Clock::now() < deadline)
            if (target.Receive(&d, 10ms))
                got.push_back(NumberOf(d));
        while (target.Receive(&d, 150ms))
            got.push_back(NumberOf(d));
        auto st = proxy.GetStats();
        QCOMPARE(st.received, std::uint64_t(10));
        QCOMPARE(st.forwarded, std::uint64_t(4));
        QCOMPARE(st.overflow, std::uint64_t(6));
        QCOMPARE(QList<int>(got.begin(), got.end()), (QList<int>{0, 1, 2, 3}));
    }
};

QTEST_GUILESS_MAIN(TestUdpImpairProxy)
#include "test_udp_impair_proxy.moc"
