/*
 * Builds the DNS query for a server name and turns a reply into IPv4 answers, each matched to a
 * server slot. Parsing moves one offset through the message: past the header, over the questions,
 * then record by record, with ReadName advancing it past each name. The functions share no state;
 * the id given to the query comes back in each answer, so the caller can tell who asked.
 */
#include "p2p/engine/HlDns.h"

#include <cstdio>

namespace hl {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxQueryName = 253;

// Reads a name at pos; on success pos is just past the name's place in the
// record (not past a pointer's target).
bool ReadName(ByteView msg, std::size_t& pos, std::string& out)
{
    out.clear();
    std::size_t p = pos;
    std::size_t endOfRecord = 0;
    int jumps = 0;
    while (true) {
        if (p >= msg.size())
            return false;
        const std::uint8_t len = msg[p];
        if ((len & 0xC0) == 0xC0) {
            // The jump count ends a chain of pointers that loops back on itself; the 17th jump
            // fails the name.
            if (p + 1 >= msg.size() || ++jumps > kMaxDnsPointerJumps)
                return false;
            // Only the first pointer fixes where the record goes on, since later ones are met
            // elsewhere in the message. It is at least 2, so 0 can mean "no pointer yet".
            if (!endOfRecord)
                endOfRecord = p + 2;
            // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
            // first byte after the header.
            p = std::size_t(len & 0x3F) << 8 | msg[p + 1];
            continue;
        }
        if (len & 0xC0)
            return false;  // reserved label types
        if (len == 0) {
            pos = endOfRecord ? endOfRecord : p + 1;
            return true;
        }
        if (p + 1 + len > msg.size())
            return false;
        if (!out.empty())
            out += '.';
        out.append(reinterpret_cast<const char*>(msg.data() + p + 1), len);
        if (out.size() > kMaxDnsName)
            return false;
        p += 1 + len;
    }
}

}  // namespace

Bytes BuildDnsQuery(std::string_view name, std::uint16_t id)
{
    if (name.empty() || name.size() > kMaxQueryName)
        return {};
    Bytes out;
    PutBe16(out, id);
    PutBe16(out, 0x0100);
    PutBe16(out, 1);
    PutBe16(out, 0);
    PutBe16(out, 0);
    PutBe16(out, 0);
    std::size_t start = 0;
    // Using <= lets a trailing dot reach the empty-label check: "a.b." comes round with start == 4
    // and is refused.
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        std::size_t end = dot == std::string_view::npos ? name.size() : dot;
        std::size_t len = end - start;
        if (len == 0 || len > kMaxLabel)
            return {};
        out.push_back(std::uint8_t(len));
        out.insert(out.end(), name.begin() + start, name.begin() + end);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    out.push_back(0);
    PutBe16(out, kTypeA);
    PutBe16(out, kClassIn);
    return out;
}

std::vector<DnsAnswer> ParseDnsReply(ByteView msg)
{
    std::vector<DnsAnswer> answers;
    if (msg.size() < kHeaderSize)
        return answers;
    const std::uint16_t id = GetBe16(msg.data());
    const int questions = GetBe16(msg.data() + 4);
    const int count = GetBe16(msg.data() + 6);
    std::size_t pos = kHeaderSize;
    std::string name;
    for (int q = 0; q < questions; ++q) {
        if (!ReadName(msg, pos, name) || pos + 4 > msg.size())
            return answers;
        pos += 4;
    }
    for (int i = 0; i < count; ++i) {
        // Ten fixed bytes follow the owner name: type, class, a four-byte TTL that is skipped, and
        // the data length.
        if (!ReadName(msg, pos, name) || pos + 10 > msg.size())
            return answers;
        const std::uint16_t type = GetBe16(msg.data() + pos);
        const std::uint16_t klass = GetBe16(msg.data() + pos + 2);
        const std::size_t dataLen = GetBe16(msg.data() + pos + 8);
        pos += 10;
        if (pos + dataLen > msg.size())
            return answers;
        if (type == kTypeA && klass == kClassIn && dataLen == 4) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", msg[pos], msg[pos + 1], msg[pos + 2], msg[pos + 3]);
            // i also counts records skipped here, so an A record behind one CNAME has index 1.
            answers.push_back(DnsAnswer{id, count, i, name, text});
        }
        pos += dataLen;
    }
    return answers;
}

int DnsSlotFor(const DnsAnswer& answer, const std::vector<std::string>& names)
{
    int slot = -1;
    if (answer.answerCount >= 2) {
        slot = answer.index;
    } else {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!names[i].empty() && answer.owner.rfind(names[i], 0) == 0) {
                slot = int(i);
                break;
            }
    }
    return slot >= 0 && slot < 3 ? slot : -1;
}

}  // namespace hl
