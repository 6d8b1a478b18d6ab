// The channel layer of one connected session, without I/O and without a
// clock: eight ordered, acknowledged byte-message channels over datagrams,
// with fragmenting, resends, duplicate filtering, reassembly, channel-0
// encryption, flow control, send pacing and rate control.
//
// The caller feeds received bodies and the current time, and hands out the
// bodies the core produces (each is the channel header plus its record; the
// caller puts the path prefix in front). Pump() returns when it wants to run
// next. The core is not thread-safe: the session driver holds one lock around
// every call.
#pragma once

#include "p2p/engine/HlLogLimit.h"
#include "p2p/engine/HlPackets.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>

namespace hl {

using Millis = std::chrono::milliseconds;  // time on a monotonic clock
using namespace std::chrono_literals;

constexpr int kChannelCount = 8;
constexpr std::uint16_t kDefaultFragmentSize = 1100;
constexpr std::uint16_t kMinFragmentSize = 256;   // smaller announcements are ignored
constexpr std::int64_t kBacklogLimit = 0x200000;  // queued + in flight per channel
constexpr std::int64_t kReceiveLimit = 0x200000;  // complete unread bytes per channel
constexpr int kMaxWriteSize = 0x200000;
constexpr std::uint16_t kSeqWindow = 60000;
constexpr std::size_t kDuplicateSlots = 2000;
constexpr int kSendWindow = 600;                        // packets between next sequence and peer's ack
constexpr std::size_t kMaxIncompletePerChannel = 1024;  // messages being reassembled
// The largest message payload (flag byte, and for channel 0 the marker, the
// length and the fill of the encrypted form) and its reassembly buffer.
constexpr std::int64_t kMaxMessagePayload = kMaxWriteSize + 22;
constexpr std::int64_t kMaxMessageBuffer = kMaxMessagePayload + kDefaultFragmentSize;
// Buffer bytes a channel may hold for incomplete messages. A buffer is sized
// from the first fragment that arrives (count x fragment size), so without a
// bound one small fragment claiming to be the last of a large message would
// cost 2 MiB, and a peer could pile up 1024 of them per channel. Legitimate
// traffic never holds more than the messages that overlap the peer's send
// window: the one at its lower edge, the one at its upper edge (both up to
// the largest message) and the 601 fragments between them.
constexpr std::int64_t kReassemblyLimit = 2 * kMaxMessageBuffer + std::int64_t(kSendWindow + 1) * kDefaultFragmentSize;
// Complete unread bytes beyond which a channel refuses new fragments (they
// are not acknowledged, so a peer that behaves sends them again later). A
// peer that obeys the blocked bit stays below it: after the bit it finishes
// only what its window already held; one that ignores the bit cannot make
// the engine hold more.
constexpr std::int64_t kReceiveHardLimit = kReceiveLimit + kReassemblyLimit;
constexpr auto kSlotLength = 30ms;
constexpr auto kTickPeriod = 100ms;
constexpr int kLogEveryTicks = 30;    // the statistics log line
constexpr int kStatsEveryTicks = 10;  // the statistics callback
constexpr auto kIdlePoll = 10ms;
constexpr auto kProbeInterval = 1000ms;
constexpr auto kQuietWindow = 10000ms;
constexpr std::int64_t kQuietWindowBytes = 0xA00000;
constexpr auto kPeerCapAfter = 5000ms;
constexpr auto kMinRttWindow = 10000ms;
constexpr double kDefaultRate = 1572864.0;    // bytes per second
constexpr int kRtoMin = 250, kRtoMax = 2000;  // ms
constexpr Millis kNever = Millis::max();

// 16-bit sequence helpers: 0xFFFF is never used; "before" is the 60000 window rule.
constexpr std::uint16_t NextSeq(std::uint16_t s)
{
    return s >= 0xFFFE ? 0 : std::uint16_t(s + 1);
}
constexpr bool SeqBefore(std::uint16_t a, std::uint16_t r)
{
    return (a < r && r - a < kSeqWindow) || (a > r && a - r > kSeqWindow);
}

// The receive side's record of which packet sequences arrived: the next
// expected sequence, and the last kDuplicateSlots new packets in a ring of
// slots in arrival order (a slot is emptied when the next expected sequence
// moves past its value, and the oldest slot is overwritten by the next new
// packet, so a packet that arrived more than kDuplicateSlots new packets ago
// and is still ahead of the next expected one is forgotten). A sequence is
// known when it is before the next expected one or held in a slot; 0xFFFF,
// the mark of an empty slot, counts as held while any slot is empty.
// A bit per sequence value answers for the ring, so a question costs the
// same whatever the ring holds.
class DuplicateFilter {
public:
    DuplicateFilter();
    std::uint16_t NextExpected() const { return m_next; }
    bool Known(std::uint16_t seq) const
    {
        if (SeqBefore(seq, m_next))
            return true;
        return seq == 0xFFFF ? m_heldCount < kDuplicateSlots : Held(seq);
    }
    // A new packet (one that is not Known): takes the oldest slot, then the
    // next expected sequence moves past every held value that follows it.
    void Add(std::uint16_t seq);

private:
    bool Held(std::uint16_t v) const { return (m_held[v >> 6] >> (v & 63)) & 1; }
    void SetHeld(std::uint16_t v) { m_held[v >> 6] |= std::uint64_t(1) << (v & 63); }
    void ClearHeld(std::uint16_t v) { m_held[v >> 6] &= ~(std::uint64_t(1) << (v & 63)); }

    // A slot keeps the value written into it after the next expected
    // sequence passed it; its bit is what says whether it is still held. The
    // same value cannot arrive again while the slot keeps it: until the ring
    // comes round, the next expected sequence stays fewer than 2 x
    // kDuplicateSlots past it, so it counts as before that.
    std::array<std::uint16_t, kDuplicateSlots> m_slots;
    std::size_t m_pos = 0;
    std::array<std::uint64_t, 0x10000 / 64> m_held{};
    std::size_t m_heldCount = 0;  // slots holding a value that is still held
    std::uint16_t m_next = 0;
};

struct ChannelConfig {
    std::uint32_t peerVersion = kHlApiVersion;
    std::uint16_t fragmentSize = kDefaultFragmentSize;
    Key16 channelKey{};
    Key16 iv{};
    bool tcp = false;                             // no resends on a TCP relay
    int session = 0;                              // the session handle, for the statistics line
    std::function<void(const std::string&)> log;  // engine log lines (optional)
};

class ChannelCore {
public:
    using SendFn = std::function<void(ByteView body)>;

    ChannelCore(ChannelConfig config, Millis now);

    // --- API side; channel and size are checked by the caller ---------------
    // Queues one message: the size, -102 (backlog full) or -15 (peer blocked;
    // a channel probe goes out at most once a second).
    int Write(int channel, ByteView data, Millis now, const SendFn& send);
    // Copies up to n bytes of complete messages in order; returns the count.
    int ReadSome(int channel, std::uint8_t* out, int n);
    // Push delivery: takes the rest of the channel's next message when it is
    // complete (false when there is none).
    bool TakeMessage(int channel, Bytes* out);
    // 0, -102 or -15, with the readable bytes and the write backlog.
    int CheckBuffer(int channel, std::int64_t* readable, std::int64_t* backlog, Millis now, const SendFn& send);
    std::int64_t Readable(int channel) const { return m_readable[channel]; }
    std::int64_t Backlog(int channel) const { return m_queuedBytes[channel] + m_inFlightBytes[channel]; }
    bool PeerBlocked(int channel) const { return (m_peerMask >> channel) & 1; }
    bool Idle() const;  // nothing queued, nothing in flight

    // --- network side --------------------------------------------------------
    // One data-message body. False when it failed the session (result -12).
    bool Receive(ByteView body, Millis now, const SendFn& send);
    // The cumulative acknowledgement of an acknowledgement or probe answer
    // record: the same value again counts as a repeated acknowledgement.
    void AckCumulative(std::uint16_t seq);
    // The cumulative acknowledgement carried by an alive probe: taken only
    // when it is after the stored one, so an alive probe never counts as a
    // repeated acknowledgement.
    void AliveCumulative(std::uint16_t seq);
    void UpdateRtt(int sampleMs, Millis now);
    void SetFragmentSize(std::uint16_t size);  // from a size message; floors applied
    // Runs the sender; returns the next time it wants to run (kNever when
    // idle). Slots start only at the returned times (or at once after a
    // write to an idle core); the rate tick runs at the start of a slot.
    Millis Pump(Millis now, const SendFn& send);
    // Once a second: the receive-rate report and the fast-resend threshold.
    void SecondTick(Millis now, const SendFn& send);

    // True once every tenth tick (then false until the next tenth): the
    // session's statistics callback is due.
    bool TakeStatsDue()
    {
        bool due = m_statsDue;
        m_statsDue = false;
        return due;
    }
    // The bytes received in the current second, and clears them.
    std::int64_t TakeSecondBytes()
    {
        std::int64_t n = m_rxBytesThisSecond;
        m_rxBytesThisSecond = 0;
        return n;
    }
    std::int64_t SecondBytes() const { return m_rxBytesThisSecond; }

    void Stop() { m_running = false; }
    // The session moved onto or off a TCP relay (no resends while on TCP).
    void SetTcp(bool tcp) { m_cfg.tcp = tcp; }
    bool Running() const { return m_running; }
    int FailCode() const { return m_failCode; }

    // --- state for the session layer, logs and tests ------------------------
    std::uint16_t NextExpected() const { return m_dup.NextExpected(); }
    std::uint16_t NextSendSeq() const { return m_nextSeq; }
    std::uint16_t PeerCumAck() const { return m_peerCumAck; }
    std::uint8_t OwnMask() const { return m_ownMask; }
    int Rto() const { return m_rto; }
    int Srtt() const { return m_srtt; }
    int RttVar() const { return m_rttVar; }
    int MinRtt() const { return m_minRtt; }
    double Rate() const { return m_rate; }
    double Bandwidth() const { return m_bandwidth; }
    int RateMode() const { return m_rateMode; }  // 2 probing, 3 draining
    int RepeatedAcks() const { return m_repeatedAcks; }
    std::uint32_t PeerRate() const { return m_peerRate; }
    int Ticks() const { return m_tickCount; }                // rate ticks so far
    std::uint64_t Samples() const { return m_sampleCount; }  // bandwidth samples so far
    int FastResendThreshold() const { return m_fastThreshold; }
    std::size_t InFlightCount() const { return m_inFlight.size(); }
    std::uint64_t Resends() const { return m_totalResends; }
    std::uint64_t DroppedHostile() const { return m_droppedHostile; }
    std::int64_t ReassemblyBytes(int channel) const { return m_reassemblyBytes[channel]; }
    std::uint64_t EncryptedMessages() const { return m_encryptedMessages; }  // received with flag 1
    // Messages completed so far (all channels): a reader has something new
    // only when this moved.
    std::uint64_t CompletedMessages() const { return m_completedMessages; }

private:
    struct Fragment {
        std::uint16_t msgId, index, count;
        Bytes payload;
    };
    struct InFlight {
        Fragment frag;
        int channel;
        std::uint16_t seq;
        Millis sendTime;
        int rto;
        int sendCount;
        int skip;
    };
    struct RxMessage {
        Bytes buf;
        std::uint16_t count = 0, received = 0;
        std::int64_t charged = 0;  // bytes counted against the reassembly limit
        std::vector<bool> have;
        std::size_t bytes = 0;
        bool complete = false;
        Bytes data;               // once complete: the user data from readPos on
        std::size_t readPos = 0;  // starts after the flag byte of a plain message
    };
    enum class NewResult { Sent, NoData, WindowFull, Blocked };

    void SendFragment(const Fragment& f, int channel, std::uint16_t seq, const SendFn& send);
    bool ResendOne(Millis now, const SendFn& send);
    NewResult SendNew(Millis now, const SendFn& send);
    void Tick(Millis now);
    bool ReceiveFragment(int channel, const ChannelHeader& h, ByteView body, Millis now, const SendFn& send);
    bool IsDuplicate(int channel, std::uint16_t msgId, std::uint16_t seq) const;
    void Acknowledge(const FragmentHeader& f, std::uint16_t seq, std::size_t payloadLen, const SendFn& send);
    void AckFragment(std::uint16_t msgId, std::uint16_t seq, Millis now);
    void UpdateOwnMask(int channel);
    void SendProbe(Millis now, const SendFn& send);
    bool Fail(int code);
    void Drop(const char* why, Millis now);
    void ResetRate();

    ChannelConfig m_cfg;
    bool m_running = true;
    int m_failCode = 0;

    // sending
    std::array<std::deque<Fragment>, kChannelCount> m_queues;
    std::array<std::int64_t, kChannelCount> m_queuedBytes{};
    std::array<std::int64_t, kChannelCount> m_inFlightBytes{};
    std::list<InFlight> m_inFlight;  // in send order
    std::array<std::uint16_t, kChannelCount> m_nextMsgId{};
    std::uint16_t m_nextSeq = 0;
    std::uint16_t m_peerCumAck = 0;
    int m_roundRobin = 1;
    std::uint8_t m_peerMask = 0;
    Millis m_lastProbe;

    // receiving
    std::array<std::map<std::uint16_t, RxMessage>, kChannelCount> m_rx;
    std::array<std::size_t, kChannelCount> m_incomplete{};
    std::array<std::int64_t, kChannelCount> m_reassemblyBytes{};
    std::array<std::int64_t, kChannelCount> m_readable{};
    std::array<std::uint16_t, kChannelCount> m_nextDeliver{};
    DuplicateFilter m_dup;  // the next expected sequence and the packets after it
    std::uint8_t m_ownMask = 0;
    std::int64_t m_rxBytesThisSecond = 0;
    std::array<std::int64_t, 10> m_rxRing{};
    std::size_t m_rxRingPos = 0;

    // RTT (ms)
    int m_srtt = 200, m_rttVar = 100, m_rto = 1000, m_lastRtt = 0, m_minRtt = 200;
    Millis m_minRttWindowStart;

    // rate control
    double m_rate = kDefaultRate, m_bandwidth = kDefaultRate;
    std::array<double, 10> m_samples;
    std::size_t m_sampleIdx = 0;
    std::uint64_t m_sampleCount = 0;
    std::size_t m_gainIdx = 0;
    int m_rateMode = 2;  // 2 probing, 3 draining
    Millis m_drainStart{0};
    Millis m_limitedSince;  // starts at creation: a fresh session is not rate-capped
    bool m_rateFlag = false;
    std::int64_t m_ackedBytes = 0;
    int m_repeatedAcks = 0;
    std::uint32_t m_peerRate = 0;
    int m_fastThreshold = 2;
    int m_fastResends = 0, m_timeoutResends = 0;
    std::uint64_t m_totalResends = 0;
    std::uint64_t m_droppedHostile = 0;
    LogLimiter m_dropLog;
    std::uint64_t m_encryptedMessages = 0;
    std::uint64_t m_completedMessages = 0;

    // sender pacing
    Millis m_lastTick;
    Millis m_windowStart;
    std::int64_t m_windowSent = 0;
    bool m_windowExpired = false;  // the sender went idle: the quiet window ends at the next tick
    Millis m_nextSlotAt;
    Millis m_slotStart{0};
    bool m_slotEndedEarly = false;
    bool m_prevSlotFull = false;
    int m_tickCount = 0;
    bool m_statsDue = false;
};

}  // namespace hl
