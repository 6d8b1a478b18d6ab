// libFuzzer target: the servers' answers to the own engine's TCP query, as
// the query thread reads them ({length byte, that many bytes} each), handed to
// a session that is connecting, for the servers 0, 1, 2 in turn. A round ends
// as the query thread ends it (every server offline, a relay started, the
// session limit, no relay); a new round starts with the next answer.
//
// The session counts as torn down for the TCP threads: an answer that starts
// the TCP relay starts no thread.
#include "p2p/engine/HlSession.h"

#include <cstdint>
#include <vector>

using namespace hl;
using namespace hl::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto sp = std::make_shared<Session>();
    Session& s = *sp;
    std::lock_guard lock(s.mu);
    s.did = "FUZZ-000002-ABCDE";
    s.handle = 2;
    s.state = kStateActive;
    s.tornDown = true;
    s.serverCount = 3;
    s.serverMask = 7;
    Millis now(100000);
    TcpQueryRound round;
    round.allServers = 7;
    int index = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        ++at;
        if (n == 0)
            continue;  // the thread counts the server offline without reading more
        // Exactly the answer, on the heap: a read past it is a report.
        const std::vector<std::uint8_t> answer(data + at, data + at + n);
        at += n;
        const bool again = TcpQueryAnswer(s, index, answer, round, now);
        if (!again)
            index = (index + 1) % 3;
        if (round.end != QueryEnd::kNone || index == 0) {
            const bool relayStarted = round.relayStarted;
            round = TcpQueryRound{};
            round.allServers = 7;
            round.relayStarted = relayStarted;
            s.offlineMask = 0;
        }
        now += Millis(500);
    }
    return 0;
}
