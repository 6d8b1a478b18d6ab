// Plain DNS (RFC 1035) for the engine's server names: the A query it sends
// and a bounded parser of the replies. Every read is checked against the
// reply's length; compression pointers are followed a limited number of times.
#pragma once

#include "p2p/engine/HlPackets.h"

#include <string>
#include <string_view>
#include <vector>

namespace hl {

constexpr std::size_t kMaxDnsName = 128;  // characters of an owner name
constexpr int kMaxDnsPointerJumps = 16;

// {id, flags 0x0100, 1 question, 0, 0, 0}, the name as labels, type A, class IN.
// Empty for a name that does not fit the label rules (empty label, label over 63, name over 253).
Bytes BuildDnsQuery(std::string_view name, std::uint16_t id);

struct DnsAnswer {
    std::uint16_t id = 0;
    int answerCount = 0;  // answers in the reply
    int index = 0;        // this answer's position among all answers
    std::string owner;
    std::string address;  // dotted IPv4
};

// The A records of a reply. A malformed reply yields the answers read before
// the fault (none when the header or questions are broken).
std::vector<DnsAnswer> ParseDnsReply(ByteView reply);

// The server slot an answer names: its index when the reply has two or more
// answers, else the position of the first configured name the owner begins
// with; -1 when none (or the slot is 3 or more).
int DnsSlotFor(const DnsAnswer& answer, const std::vector<std::string>& names);

}  // namespace hl
