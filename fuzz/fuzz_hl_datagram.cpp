// libFuzzer target: one input drives every parser of outside bytes of the
// engine - the message parsers, the channel layer, the DNS reply parser and
// the init string.
#include "p2p/engine/HlChannelCore.h"
#include "p2p/engine/HlDns.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlPackets.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace hl;
    ByteView d(data, size);
    static const Key16 key = Md5("fuzz key");
    static const Key16 iv = Md5("fuzz iv");
    (void)ParseLanProbe(d, key, iv);
    if (!d.empty()) {
        ByteView p = d.subspan(1);
        (void)ParseLanPort(p);
        (void)ParseAlive(p);
        (void)ParseMtu(p);
        (void)ParseLanHelloDev(p);
        (void)ParseLanHelloAnswer(p);
        (void)ParsePortAnswer(p);
        (void)ParseLoginAnswer(p);
        (void)ParseNotify(p);
        (void)ParseQueryAnswer(p);
        (void)ParseRelayReqAnswer(p);
        (void)ParseRelayList(p);
        (void)ParseStreamError(p);
    }
    (void)DecryptChannel0(key, iv, d);
    (void)ParseDnsReply(d);
    InitConfig cfg;
    (void)ParseInitString(std::string_view(reinterpret_cast<const char*>(data), size), cfg);

    // The same bytes as a series of channel bodies, each prefixed by its length.
    ChannelConfig cc;
    cc.channelKey = key;
    cc.iv = iv;
    ChannelCore core(cc, Millis(1000));
    auto send = [](ByteView) {};
    std::size_t pos = 0;
    Millis now(1000);
    std::uint8_t buf[4096];
    while (pos + 2 <= size && core.Running()) {
        std::size_t len = std::min<std::size_t>(GetLe16(data + pos), size - pos - 2);
        core.Receive(ByteView(data + pos + 2, len), now, send);
        core.ReadSome(int(len % 8), buf, sizeof buf);
        core.Pump(now, send);
        now += Millis(7);
        pos += 2 + len;
    }
    return 0;
}
