/*
 * Cuts written messages into numbered fragments, sends them in paced slots, and rebuilds,
 * acknowledges and delivers what the peer sends, with the caller supplying time and a send
 * function. Write fills the channel queues; Pump moves fragments from there to one in-flight list
 * shared by the channels, where they stay until Receive sees them acknowledged. Those same
 * acknowledgements feed the round-trip time, the bandwidth samples and the skip counts, from which
 * Pump decides what to resend and how much to send per slot. Arriving fragments pass the duplicate
 * filter into per-channel messages, which ReadSome and TakeMessage hand out in message order.
 */
#include "p2p/engine/HlChannelCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace hl {

namespace {
// One step per rate tick in mode 2. The factors average 1: a tick at 1.25 probes for more
// bandwidth and a later one at 0.75 lets the queue it may have built drain.
constexpr std::array<double, 8> kGainCycle = {1.25, 1, 1, 1, 0.75, 1, 1, 1};
}  // namespace

DuplicateFilter::DuplicateFilter()
{
    // Zero would not do as the empty mark: it is a real sequence, so overwriting an unused slot
    // could clear the bit of a held sequence 0.
    m_slots.fill(0xFFFF);
}

void DuplicateFilter::Add(std::uint16_t seq)
{
    // The oldest slot may name a sequence that m_next has already passed. Its bit is then clear
    // and it has left m_heldCount, so the count drops here just for a value still held.
    const std::uint16_t old = m_slots[m_pos];
    if (old != 0xFFFF && Held(old)) {
        ClearHeld(old);
        --m_heldCount;
    }
    m_slots[m_pos] = seq;
    m_pos = (m_pos + 1) % kDuplicateSlots;
    if (seq != 0xFFFF) {
        SetHeld(seq);
        ++m_heldCount;
    }
    // Closes gaps: with m_next at 5 and 6 and 7 held, adding 5 clears all three bits and leaves
    // m_next at 8. If 5 is still missing, m_next stays and 6 and 7 remain held.
    while (Held(m_next)) {
        ClearHeld(m_next);
        --m_heldCount;
        m_next = NextSeq(m_next);
    }
}

// m_lastProbe starts one millisecond further back than the probe interval because SendProbe
// refuses at exactly the interval; the first probe may thus go out at once.
ChannelCore::ChannelCore(ChannelConfig config, Millis now)
    : m_cfg(std::move(config)), m_lastProbe(now - kProbeInterval - 1ms), m_minRttWindowStart(now), m_limitedSince(now),
      m_lastTick(now), m_windowStart(now), m_nextSlotAt(now)
{
    // Out-of-range sizes become 1100 here, whereas SetFragmentSize ignores a size that is too
    // small and keeps the old one.
    if (m_cfg.fragmentSize < kMinFragmentSize || m_cfg.fragmentSize > kDefaultFragmentSize)
        m_cfg.fragmentSize = kDefaultFragmentSize;
    // Tick takes the largest of the ten samples, so the first nine measurements can raise the
    // estimate above the default but cannot lower it.
    m_samples.fill(kDefaultRate);
}

bool ChannelCore::Idle() const
{
    if (!m_inFlight.empty())
        return false;
    return std::all_of(m_queues.begin(), m_queues.end(), [](const auto& q) { return q.empty(); });
}

void ChannelCore::Drop(const char* why, Millis now)
{
    // Every drop is counted, even when the limiter suppresses its log line.
    ++m_droppedHostile;
    if (m_cfg.log && m_dropLog.Allow(now))
        m_cfg.log("{\"msg\":\"session=" + std::to_string(m_cfg.session) + " channel drop: " + why + m_dropLog.Suffix() +
                  "\",\"ver\":" + std::to_string(kHlApiVersion) + "}");
}

// Returns false so that a receive path can end with "return Fail(code)". Clearing m_running makes
// later Receive and Pump calls return without work.
bool ChannelCore::Fail(int code)
{
    m_failCode = code;
    m_running = false;
    return false;
}

// --- writing ------------------------------------------------------------------

int ChannelCore::Write(int channel, ByteView data, Millis now, const SendFn& send)
{
    // The test comes before the message is added, so a backlog at or just under the limit still
    // accepts one whole message and may end well above it.
    if (Backlog(channel) > kBacklogLimit)
        return -102;
    if (PeerBlocked(channel)) {
        SendProbe(now, send);
        return -15;
    }
    // The first byte tells the receiver how to read the rest: 1 for the encrypted form, 0 for
    // plain. It is part of the message and is cut into fragments with it.
    Bytes message;
    if (channel == 0 && Channel0Encrypted(m_cfg.peerVersion)) {
        Bytes enc = EncryptChannel0(m_cfg.channelKey, m_cfg.iv, data);
        message.reserve(enc.size() + 1);
        message.push_back(1);
        message.insert(message.end(), enc.begin(), enc.end());
    } else {
        message.reserve(data.size() + 1);
        message.push_back(0);
        message.insert(message.end(), data.begin(), data.end());
    }
    // Must be read before the fragments are queued, since the core is no longer idle afterwards.
    bool wasIdle = Idle();
    const std::size_t fragSize = m_cfg.fragmentSize;
    // Rounds up: 2500 plain bytes plus the flag make 2501, which at 1100 per fragment gives 3
    // fragments of 1100, 1100 and 301. An empty write still makes one fragment, holding the flag
    // byte.
    const auto count = static_cast<std::uint16_t>((message.size() + fragSize - 1) / fragSize);
    const std::uint16_t msgId = m_nextMsgId[channel];
    for (std::uint16_t i = 0; i < count; ++i) {
        std::size_t off = std::size_t(i) * fragSize;
        std::size_t len = std::min(fragSize, message.size() - off);
        Fragment f{msgId, i, count, Bytes(message.begin() + off, message.begin() + off + len)};
        m_queuedBytes[channel] += std::int64_t(len + kFragmentHeaderSize);
        m_queues[channel].push_back(std::move(f));
    }
    m_nextMsgId[channel] = NextSeq(msgId);
    if (wasIdle)
        m_nextSlotAt = std::min(m_nextSlotAt, now);
    return int(data.size());
}

int ChannelCore::CheckBuffer(int channel, std::int64_t* readable, std::int64_t* backlog, Millis now, const SendFn& send)
{
    // Both counts are filled in before the checks, so they are valid with the negative results
    // too.
    if (readable)
        *readable = m_readable[channel];
    if (backlog)
        *backlog = Backlog(channel);
    if (Backlog(channel) > kBacklogLimit)
        return -102;
    if (PeerBlocked(channel)) {
        SendProbe(now, send);
        return -15;
    }
    return 0;
}

void ChannelCore::SendProbe(Millis now, const SendFn& send)
{
    if (now - m_lastProbe <= kProbeInterval)
        return;
    m_lastProbe = now;
    send(BuildControlBody(kKindProbe, m_dup.NextExpected(), m_ownMask));
}

void ChannelCore::SetFragmentSize(std::uint16_t size)
{
    // A new size applies to messages written later; fragments already queued or in flight keep the
    // length they were cut to. Reassembly uses the same value for its offsets.
    if (size < kMinFragmentSize)
        return;
    m_cfg.fragmentSize = std::min(size, kDefaultFragmentSize);
}

// --- sending --------------------------------------------------------------------

void ChannelCore::SendFragment(const Fragment& f, int channel, std::uint16_t seq, const SendFn& send)
{
    // The header is built afresh for each send, so a resend keeps its sequence but carries the
    // current blocked mask. The channel number doubles as the record kind that Receive switches
    // on.
    Bytes body;
    body.reserve(kChannelHeaderSize + kFragmentHeaderSize + f.payload.size());
    PutChannelHeader(body, {seq, std::uint8_t(channel), m_ownMask});
    PutFragmentHeader(body, {f.msgId, std::uint16_t(f.payload.size() + kFragmentHeaderSize), f.index, f.count});
    body.insert(body.end(), f.payload.begin(), f.payload.end());
    send(body);
}

// Resends at most one packet per call, so Pump can check its budget in between. A packet qualifies
// when its timeout passed, when enough later packets were acknowledged before its first resend, or
// when it has been resent at least twice, is the one the peer waits for and a round trip has
// passed.
bool ChannelCore::ResendOne(Millis now, const SendFn& send)
{
    if (m_cfg.tcp)
        return false;
    for (auto& e : m_inFlight) {
        bool timeOut = e.sendTime + Millis(e.rto) < now;
        bool fast = !timeOut && e.sendCount == 0 && e.skip >= m_fastThreshold;
        // With the lowest threshold of 2 this covers packets resent 2 to 12 times; beyond that the
        // packet waits for its timeout.
        bool oldest = !timeOut && !fast && e.sendCount >= 2 && e.sendCount <= 6 * m_fastThreshold &&
                      e.seq == m_peerCumAck && e.sendTime + Millis(m_lastRtt) < now;
        if (!timeOut && !fast && !oldest)
            continue;
        if (timeOut)
            ++m_timeoutResends;
        else
            ++m_fastResends;
        ++m_totalResends;
        // The send time restarts, so an acknowledgement is later measured against the latest send.
        // The skip count restarts too, because earlier overtakings say nothing about this copy.
        e.sendTime = now;
        e.sendCount += 1;
        e.rto = m_rto;
        e.skip = 0;
        SendFragment(e.frag, e.channel, e.seq, send);
        m_windowSent += std::int64_t(e.frag.payload.size() + kFragmentHeaderSize + 4);
        return true;
    }
    return false;
}

ChannelCore::NewResult ChannelCore::SendNew(Millis now, const SendFn& send)
{
    bool any = std::any_of(m_queues.begin(), m_queues.end(), [](const auto& q) { return !q.empty(); });
    if (!any)
        return NewResult::NoData;
    // Next sequence 600 with the peer at 0 still passes, 601 does not, so up to 601 packets can be
    // outstanding.
    if (std::abs(int(m_nextSeq) - int(m_peerCumAck)) > kSendWindow)
        return NewResult::WindowFull;
    int channel = -1;
    // Channel 0 has strict priority: while it holds data the others wait, even if the peer has
    // blocked it.
    if (!m_queues[0].empty()) {
        if (PeerBlocked(0))
            return NewResult::Blocked;
        channel = 0;
    } else {
        // Tries each of channels 1 to 7 once. The cursor moves past the chosen channel: with data
        // on 1 and 3 and the cursor at 1, the first call takes 1 and the next skips 2 and takes 3.
        for (int tries = 0; tries < kChannelCount - 1 && channel < 0; ++tries) {
            int c = m_roundRobin;
            m_roundRobin = m_roundRobin >= kChannelCount - 1 ? 1 : m_roundRobin + 1;
            if (!m_queues[c].empty() && !PeerBlocked(c))
                channel = c;
        }
        if (channel < 0)
            return NewResult::Blocked;
    }
    Fragment f = std::move(m_queues[channel].front());
    m_queues[channel].pop_front();
    const auto len = std::int64_t(f.payload.size() + kFragmentHeaderSize);
    // The same length leaves the queued count here and joins the in-flight count below, so sending
    // does not change Backlog; an acknowledgement does.
    m_queuedBytes[channel] -= len;
    const std::uint16_t seq = m_nextSeq;
    m_nextSeq = NextSeq(m_nextSeq);
    SendFragment(f, channel, seq, send);
    m_inFlightBytes[channel] += len;
    // Appending keeps the list in sequence order, and a resend does not move its entry.
    // AckCumulative and the skip loop in Receive stop at the first later sequence and depend on
    // this.
    m_inFlight.push_back(InFlight{std::move(f), channel, seq, now, m_rto, 0, 0});
    m_windowSent += len + 4;
    return NewResult::Sent;
}

void ChannelCore::ResetRate()
{
    // The samples are reset as well, or the next tick's maximum would bring the old estimate back.
    m_rate = m_bandwidth = kDefaultRate;
    m_samples.fill(kDefaultRate);
}

void ChannelCore::Tick(Millis now)
{
    const auto elapsed = (now - m_lastTick).count();
    // A slot that ran out of data says nothing about the path's capacity, so a sample needs a slot
    // that used its budget. For example, 200000 acknowledged bytes over 125 ms give 1600000 bytes
    // per second.
    if (m_prevSlotFull && m_ackedBytes != 0 && elapsed > 0) {
        m_samples[m_sampleIdx] = double(m_ackedBytes) * 1000.0 / double(elapsed);
        m_sampleIdx = (m_sampleIdx + 1) % m_samples.size();
        m_bandwidth = *std::max_element(m_samples.begin(), m_samples.end());
        m_rate = 1.2 * m_bandwidth;
        m_rateFlag = true;
        ++m_sampleCount;
        m_windowStart = now;
        m_windowSent = 0;
        m_windowExpired = false;
    } else if (m_windowExpired || now - m_windowStart > kQuietWindow) {
        // After a quiet window with less than 10 MiB sent, a raised estimate is no longer backed
        // by traffic and returns to the default. An estimate at or below the default is left
        // alone.
        if (m_windowSent < kQuietWindowBytes && m_bandwidth > kDefaultRate)
            ResetRate();
        m_windowStart = now;
        m_windowSent = 0;
        m_windowExpired = false;
    }
    // Mode 2 steps through the gain cycle; three repeated acknowledgements switch to mode 3 at
    // 0.75 of the bandwidth. Mode 3 ends at the first tick more than two minimum round trips after
    // that, held to 50..200 ms: a minimum of 40 ms gives 80 ms. The gain cycle then resumes one
    // tick later.
    if (m_rateMode == 2) {
        m_rate = m_bandwidth * kGainCycle[m_gainIdx];
        m_gainIdx = (m_gainIdx + 1) % kGainCycle.size();
        if (m_repeatedAcks >= 3) {
            m_rateMode = 3;
            m_drainStart = now;
            m_rate = 0.75 * m_bandwidth;
        }
    } else if (now - m_drainStart > Millis(std::clamp(2 * m_minRtt, 50, 200))) {
        m_rateMode = 2;
    }
    m_lastTick = now;
    m_ackedBytes = 0;
    ++m_tickCount;
    if (m_tickCount % kStatsEveryTicks == 0)
        m_statsDue = true;
    if (m_tickCount % kLogEveryTicks == 0 && m_cfg.log) {
        char line[256];
        int queued1 = int(m_queues[1].size());
        std::snprintf(line, sizeof line,
                      "{\"ver\":%d,\"msg\":\"session=%d tcp=%d bw=%lldk/s rate=%lldk/s mrtt=%d rtt=%d rto=%d "
                      "diff=%d v.s=%d s.s=%d\"}",
                      int(kHlApiVersion), m_cfg.session, m_cfg.tcp ? 1 : 0, (long long)(m_bandwidth / 1024),
                      (long long)(m_rate / 1024), m_minRtt, m_lastRtt, m_rto,
                      int(std::int16_t(std::uint16_t(m_nextSeq - m_peerCumAck))), queued1, int(m_inFlight.size()));
        m_cfg.log(line);
    }
    // The flag is set when this tick took a sample or the last slot met a full send window. Any
    // other tick restarts the five seconds after which Pump applies the peer-rate cap.
    if (!m_rateFlag)
        m_limitedSince = now;
}

Millis ChannelCore::Pump(Millis now, const SendFn& send)
{
    if (!m_running)
        return kNever;
    if (Idle()) {
        m_nextSlotAt = now;      // a write starts a slot at once
        m_windowExpired = true;  // the sender waits for work: the quiet window ends at the next tick
        return kNever;
    }
    if (now < m_nextSlotAt)
        return m_nextSlotAt;
    // A slot that ended early (no data, or a full send window) pauses for
    // 10 ms; then it runs to its full length only while packets are still in
    // flight and at least 10 ms of it remain.
    if (std::exchange(m_slotEndedEarly, false)) {
        // A slot that began at 0 and ended early is looked at again at 10 ms. With packets in
        // flight 20 ms remain, so the next slot waits until 30; the flag is cleared by then, and
        // that call starts it.
        const Millis fullLength = m_slotStart + kSlotLength;
        if (!m_inFlight.empty() && fullLength - now >= kIdlePoll) {
            m_nextSlotAt = fullLength;
            return m_nextSlotAt;
        }
    }

    // A new slot: the rate tick (only here, at the start of a slot, so that
    // a tick measures whole slots: a tick taken between slots would count
    // the bursts of four slots over a little more than three slot lengths,
    // and the largest of those samples would lift the bandwidth estimate at
    // every tick), the peer-rate cap, then the budget.
    m_slotStart = now;
    // With slots running their full 30 ms, the fourth start after a tick, at 120 ms, is the first
    // past the 100 ms period.
    if (now - m_lastTick > kTickPeriod)
        Tick(now);
    if (now - m_limitedSince > kPeerCapAfter && std::int64_t(m_rate) > std::int64_t(m_peerRate) * 120 / 100)
        m_rate = double(m_peerRate) * 120.0 / 100.0;
    m_rateFlag = false;
    // The bytes the rate allows in 30 ms: the default 1572864 bytes per second gives 47185. The
    // loop tests before each packet, so the last one may overshoot.
    const auto budget = std::int64_t(30.0 * m_rate / 1000.0);
    std::int64_t sent = 0;
    bool endedEarly = false;
    while (sent < budget && m_running) {
        // Both send functions add their packet's size to m_windowSent, so the difference is what
        // this packet cost. Resends come before new data and use the same budget.
        std::int64_t before = m_windowSent;
        if (ResendOne(now, send)) {
            sent += m_windowSent - before;
            continue;
        }
        NewResult r = SendNew(now, send);
        if (r != NewResult::Sent) {
            endedEarly = true;
            if (r == NewResult::WindowFull)
                m_rateFlag = true;
            // Waiting data on channels the peer blocked: the peer says it
            // has room again only when asked (at most once a second), and
            // the writer may not write again until the data has gone.
            if (r == NewResult::Blocked)
                SendProbe(now, send);
            break;
        }
        sent += m_windowSent - before;
    }
    // A slot with a budget of 0 (the peer-rate cap of a peer that reports
    // nothing) used nothing: the next tick takes no sample, so it restores
    // the rate and restarts the count towards the cap.
    m_prevSlotFull = budget > 0 && sent >= budget;
    if (Idle()) {
        m_nextSlotAt = now;
        m_windowExpired = true;
        return kNever;
    }
    // A slot that used its budget runs its full length.
    m_slotEndedEarly = endedEarly;
    m_nextSlotAt = now + (endedEarly ? kIdlePoll : kSlotLength);
    return m_nextSlotAt;
}

// --- RTT and acknowledgements ---------------------------------------------------

void ChannelCore::UpdateRtt(int sample, Millis now)
{
    sample = std::clamp(sample, 0, 0xFFFF);
    const int prev = m_lastRtt;
    m_lastRtt = sample;
    // A last round trip of 0 means no sample yet: the first one replaces the starting values
    // instead of being averaged with them.
    if (prev == 0) {
        m_srtt = sample;
        m_rttVar = sample / 2;
    } else {
        // The variation must be updated first, as it needs the old average. With an average of 80,
        // a variation of 40 and a sample of 120, the variation stays 40, the average becomes 85
        // and the timeout 4 x 116 = 464 ms.
        m_rttVar = m_rttVar - m_rttVar / 4 + std::abs(sample - m_srtt) / 4;
        m_srtt = m_srtt - m_srtt / 8 + sample / 8;
    }
    const auto rto = 4 * static_cast<std::int64_t>(double(m_srtt) + 5.0 * std::sqrt(double(m_rttVar)));
    m_rto = int(std::clamp<std::int64_t>(rto, kRtoMin, kRtoMax));
    if (m_minRtt == 0 || sample < m_minRtt)
        m_minRtt = sample;
    // Every ten seconds or so the minimum is replaced by the current sample even if that is
    // larger, so a path that became longer is noticed.
    if (now - m_minRttWindowStart > kMinRttWindow) {
        m_minRtt = sample;
        m_minRttWindowStart = now;
    }
    if (m_minRtt == 0)
        m_minRtt = 1;
}

void ChannelCore::AckFragment(std::uint16_t msgId, std::uint16_t seq, Millis now)
{
    if (SeqBefore(seq, m_peerCumAck))
        return;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        if (it->seq != seq || it->frag.msgId != msgId)
            continue;
        auto rtt = (now - it->sendTime).count();
        // After a resend the acknowledgement may belong to an earlier copy, which would make the
        // time look too short. Such a sample counts just when it exceeds the last one.
        if (it->sendCount == 0 || rtt > m_lastRtt)
            UpdateRtt(int(std::min<std::int64_t>(rtt, 0xFFFF)), now);
        auto& bytes = m_inFlightBytes[it->channel];
        bytes = std::max<std::int64_t>(0, bytes - std::int64_t(it->frag.payload.size() + kFragmentHeaderSize));
        m_inFlight.erase(it);
        return;
    }
}

void ChannelCore::AliveCumulative(std::uint16_t seq)
{
    if (SeqBefore(m_peerCumAck, seq))
        AckCumulative(seq);
}

void ChannelCore::AckCumulative(std::uint16_t seq)
{
    if (SeqBefore(seq, m_peerCumAck))
        return;
    // The peer repeats the same value while it misses that packet, so the count hints at loss;
    // Tick reads it to start draining. Progress sets it back to 0.
    m_repeatedAcks = seq == m_peerCumAck ? m_repeatedAcks + 1 : 0;
    m_peerCumAck = seq;
    // The value is the sequence the peer expects next, so the packet with that very sequence stays
    // in flight.
    while (!m_inFlight.empty() && SeqBefore(m_inFlight.front().seq, seq)) {
        auto& e = m_inFlight.front();
        auto& bytes = m_inFlightBytes[e.channel];
        bytes = std::max<std::int64_t>(0, bytes - std::int64_t(e.frag.payload.size() + kFragmentHeaderSize));
        m_inFlight.pop_front();
    }
}

// --- receiving --------------------------------------------------------------------

bool ChannelCore::Receive(ByteView body, Millis now, const SendFn& send)
{
    if (!m_running)
        return false;
    auto h = ParseChannelHeader(body);
    if (!h) {
        Drop("short header", now);
        return true;
    }
    if (h->kind > kKindRate) {
        Drop("unknown record kind", now);
        return !m_cfg.tcp;
    }
    m_rxBytesThisSecond += std::int64_t(body.size());
    // The peer's blocked mask is taken from well-formed bodies only.
    if (h->kind < kChannelCount) {
        if (!ParseFragmentHeader(body)) {
            Drop("short fragment", now);
            return true;
        }
        m_peerMask = h->blockedMask;
        return ReceiveFragment(h->kind, *h, body, now, send);
    }
    switch (h->kind) {
    case kKindAck: {
        auto ack = ParseAckRecord(body);
        if (!ack) {
            Drop("short ack", now);
            return true;
        }
        m_peerMask = h->blockedMask;
        // Older peers are credited a flat 1112 bytes, the same as a full 1100-byte fragment in the
        // other branch.
        m_ackedBytes += m_cfg.peerVersion >= kVerRealAckSize ? std::int64_t(ack->payloadLength) + 12 : 1112;
        // Runs before the cumulative step, which could otherwise remove the packet before its
        // round trip is measured.
        AckFragment(ack->msgId, ack->seq, now);
        AckCumulative(h->seq);
        // Each older packet still in flight was overtaken once more: with 10, 11 and 12 in flight,
        // an acknowledgement of 12 raises the count of 10 and 11. ResendOne compares it with the
        // fast-resend threshold.
        for (auto& e : m_inFlight) {
            if (!SeqBefore(e.seq, ack->seq))
                break;
            ++e.skip;
        }
        return true;
    }
    case kKindProbe:
        m_peerMask = h->blockedMask;
        // Reading does not touch the mask, and a blocked peer sends no new data that would update
        // it. Its probe is therefore what clears the bit once the reader has caught up, and the
        // answer carries the new mask.
        for (int c = 0; c < kChannelCount; ++c)
            if (m_readable[c] < kReceiveLimit)
                m_ownMask &= std::uint8_t(~(1u << c));
        send(BuildControlBody(kKindProbeAck, m_dup.NextExpected(), m_ownMask));
        return true;
    case kKindProbeAck:
        m_peerMask = h->blockedMask;
        AckCumulative(h->seq);
        return true;
    case kKindRate:
        if (auto rate = ParseRateRecord(body)) {
            m_peerMask = h->blockedMask;
            m_peerRate = *rate;
        } else
            Drop("short rate", now);
        return true;
    }
    return true;
}

bool ChannelCore::IsDuplicate(int channel, std::uint16_t msgId, std::uint16_t seq) const
{
    // The first test catches messages already handed to the reader, the second packets already
    // taken in.
    return SeqBefore(msgId, m_nextDeliver[channel]) || m_dup.Known(seq);
}

void ChannelCore::Acknowledge(const FragmentHeader& f, std::uint16_t seq, std::size_t payloadLen, const SendFn& send)
{
    const auto body = AckBody(m_dup.NextExpected(), m_ownMask, {f.msgId, seq, std::uint16_t(payloadLen)});
    send(ByteView(body));
}

void ChannelCore::UpdateOwnMask(int channel)
{
    // At exactly the limit the bit keeps its value.
    if (m_readable[channel] > kReceiveLimit)
        m_ownMask |= std::uint8_t(1u << channel);
    else if (m_readable[channel] < kReceiveLimit)
        m_ownMask &= std::uint8_t(~(1u << channel));
}

bool ChannelCore::ReceiveFragment(int channel, const ChannelHeader& h, ByteView body, Millis now, const SendFn& send)
{
    auto f = ParseFragmentHeader(body);
    if (!f) {
        Drop("short fragment", now);
        return true;
    }
    const std::size_t payloadLen = body.size() - kChannelHeaderSize - kFragmentHeaderSize;
    if (f->length < kFragmentHeaderSize || f->length - kFragmentHeaderSize != payloadLen) {
        if (IsDuplicate(channel, f->msgId, h.seq)) {
            // A duplicate usually means the acknowledgement was lost; without a new one the peer
            // would go on resending.
            Acknowledge(*f, h.seq, payloadLen, send);
            return true;
        }
        return Fail(-12);
    }
    if (IsDuplicate(channel, f->msgId, h.seq)) {
        Acknowledge(*f, h.seq, payloadLen, send);
        return true;
    }
    // Bounds of reassembly, checked before the fragment is acknowledged so
    // that a refused fragment is never counted as delivered.
    const std::size_t fragSize = m_cfg.fragmentSize;
    // At 1100 bytes per fragment this admits counts up to 1907, just what the largest payload of
    // 2097174 bytes needs.
    if (f->count == 0 || f->index >= f->count ||
        std::size_t(f->count) * fragSize > std::size_t(kMaxMessagePayload) + fragSize || payloadLen == 0) {
        Drop("fragment count or index", now);
        return true;
    }
    // A fragment's place is its index times the fragment size, so each one but the last must be
    // exactly that long. A single-fragment message has no such offsets and may have another
    // length.
    if (f->count > 1 && (payloadLen > fragSize || (f->index + 1 < f->count && payloadLen != fragSize))) {
        Drop("fragment length", now);
        return true;
    }
    auto& list = m_rx[channel];
    auto it = list.find(f->msgId);
    if (it != list.end()) {
        if (it->second.complete || it->second.count != f->count || it->second.have[f->index]) {
            Drop("fragment does not fit its message", now);
            return true;
        }
    } else if (m_incomplete[channel] >= kMaxIncompletePerChannel) {
        Drop("too many incomplete messages", now);
        return true;
    }
    if (m_readable[channel] > kReceiveHardLimit) {
        Drop("unread data past the limit", now);
        return true;
    }
    // The whole buffer is charged when the first fragment arrives, 3300 bytes for three of 1100. A
    // single fragment completes at once and is charged nothing.
    const std::int64_t charge = f->count > 1 ? std::int64_t(f->count) * std::int64_t(fragSize) : 0;
    if (it == list.end() && m_reassemblyBytes[channel] + charge > kReassemblyLimit) {
        Drop("reassembly limit", now);
        return true;
    }

    // A new packet: remember it and advance the next expected sequence.
    m_dup.Add(h.seq);
    // Follows the filter update, so the cumulative number sent back already covers this packet.
    Acknowledge(*f, h.seq, payloadLen, send);

    if (it == list.end()) {
        RxMessage m;
        m.count = f->count;
        m.have.assign(f->count, false);
        m.buf.assign(f->count == 1 ? payloadLen : std::size_t(f->count) * fragSize, 0);
        m.charged = charge;
        it = list.emplace(f->msgId, std::move(m)).first;
        ++m_incomplete[channel];
        m_reassemblyBytes[channel] += charge;
    }
    RxMessage& m = it->second;
    std::memcpy(m.buf.data() + std::size_t(f->index) * fragSize, body.data() + 12, payloadLen);
    m.have[f->index] = true;
    m.received += 1;
    m.bytes += payloadLen;
    if (m.received < m.count)
        return true;

    --m_incomplete[channel];
    m_reassemblyBytes[channel] -= m.charged;
    m.charged = 0;
    m.complete = true;
    // Cuts the unused tail left by a short last fragment: lengths 1100, 1100 and 301 fill 2501 of
    // 3300 bytes.
    m.buf.resize(m.bytes);
    // The flag byte decides, not the channel. A message that cannot be decrypted fails the
    // session, since it has already been acknowledged and would not be sent again.
    if (m.buf[0] == 1) {
        auto plain = DecryptChannel0(m_cfg.channelKey, m_cfg.iv, ByteView(m.buf).subspan(1));
        if (!plain)
            return Fail(-12);
        m.data = std::move(*plain);
        ++m_encryptedMessages;
    } else {
        // The buffer becomes the data, read from after the flag byte.
        m.data = std::move(m.buf);
        m.readPos = 1;
    }
    // Swapping with an empty buffer releases the memory, which clearing would keep while the
    // message waits for its reader.
    Bytes().swap(m.buf);
    m.have.clear();
    m_readable[channel] += std::int64_t(m.data.size() - m.readPos);
    ++m_completedMessages;
    UpdateOwnMask(channel);
    return true;
}

// Reads the channel as a byte stream: with messages of 4 and 6 bytes, a request for 5 takes the
// first and one byte of the second, and readPos keeps the place. A missing or incomplete next
// message stops it, even if later ones are complete.
int ChannelCore::ReadSome(int channel, std::uint8_t* out, int n)
{
    int copied = 0;
    auto& list = m_rx[channel];
    while (copied < n) {
        auto it = list.find(m_nextDeliver[channel]);
        if (it == list.end() || !it->second.complete)
            break;
        RxMessage& m = it->second;
        std::size_t take = std::min<std::size_t>(std::size_t(n - copied), m.data.size() - m.readPos);
        if (take > 0)
            std::memcpy(out + copied, m.data.data() + m.readPos, take);
        m.readPos += take;
        copied += int(take);
        m_readable[channel] -= std::int64_t(take);
        // Also true for an empty message, which is removed without copying anything.
        if (m.readPos == m.data.size()) {
            list.erase(it);
            m_nextDeliver[channel] = NextSeq(m_nextDeliver[channel]);
        }
    }
    return copied;
}

bool ChannelCore::TakeMessage(int channel, Bytes* out)
{
    auto& list = m_rx[channel];
    auto it = list.find(m_nextDeliver[channel]);
    if (it == list.end() || !it->second.complete)
        return false;
    RxMessage& m = it->second;
    // Starts at readPos, so the flag byte and any bytes ReadSome already took are left out.
    out->assign(m.data.begin() + std::ptrdiff_t(m.readPos), m.data.end());
    m_readable[channel] -= std::int64_t(out->size());
    list.erase(it);
    m_nextDeliver[channel] = NextSeq(m_nextDeliver[channel]);
    return true;
}

void ChannelCore::SecondTick(Millis now, const SendFn& send)
{
    m_rxRing[m_rxRingPos] = m_rxBytesThisSecond;
    m_rxRingPos = (m_rxRingPos + 1) % m_rxRing.size();
    m_rxBytesThisSecond = 0;
    std::int64_t sum = 0;
    int nonZero = 0;
    // Averages over the seconds that had traffic: three seconds of 600000 bytes and seven silent
    // ones report 600000, not 180000. A non-zero sum also guarantees that the divisor is not 0.
    for (auto v : m_rxRing) {
        sum += v;
        nonZero += v != 0;
    }
    if (sum != 0 && m_running)
        send(BuildRateBody(m_dup.NextExpected(), m_ownMask,
                           std::uint32_t(std::min<std::int64_t>(sum / nonZero, 0xFFFFFFFF))));
    // Compares the last second's fast resends with its timeouts. 12 against 10 is 120 percent and
    // raises the threshold by 2, making fast resends rarer; 5 against 10 is 50 percent and lowers
    // it. From 60 to 110 it stays.
    const int t = m_timeoutResends, f = m_fastResends;
    if (t == 0 && f > 10)
        m_fastThreshold += 2;
    else if (t > 0) {
        const int ratio = 100 * f / t;
        if (ratio > 110)
            m_fastThreshold += 2;
        else if (ratio < 60)
            m_fastThreshold -= 2;
    }
    m_fastThreshold = std::clamp(m_fastThreshold, 2, 200);
    m_timeoutResends = m_fastResends = 0;
}

}  // namespace hl
