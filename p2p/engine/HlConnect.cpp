// Finding a path to the device: the dispatcher of everything a session's UDP
// sockets receive, the session step that the housekeeping thread runs every
// 20 ms (LAN search, device queries, relay requests, punching, path
// confirmation, the direct-path retry, the ticks of a connected session), the
// connected and failed outcomes, the session dump and the connect report.
//
// Everything here runs with the session's lock held: the dispatcher on the
// receive thread, the step on the housekeeping thread (which also holds the
// engine lock), and the TCP threads of HlRelay.cpp when they report.
//
// Answers count only from where they can come from: server answers from a
// server of the session at its UDP port, relay answers from the relay in use,
// punch replies from an address the session punched, and once a path is
// chosen, session messages from the peer.
#include "p2p/engine/HlSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hl::detail {

namespace {

std::string DottedIp(const std::array<std::uint8_t, 4>& ip)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

std::array<std::uint8_t, 4> IpOf(const sockaddr_in& a)
{
    std::array<std::uint8_t, 4> ip;
    std::memcpy(ip.data(), &a.sin_addr.s_addr, 4);
    return ip;
}

std::array<std::uint8_t, 4> ParseIpText(const std::string& text)
{
    std::array<std::uint8_t, 4> ip{};
    // The result is cleared again on failure, since parsing may have filled some octets before it
    // stopped. Callers such as SendLanHello read all zeros as "no address".
    if (!ParseIpv4(text, ip.data()))
        ip = {};
    return ip;
}

// A datagram the session refuses leaves a line, at a bounded rate per session.
void Drop(Session& s, std::uint8_t type, const char* why, Millis now)
{
    if (!s.dropLog.Allow(now))
        return;
    HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u drop type %d: %s%s\",\"ver\":%d}", s.handle, s.aid, int(type), why,
          s.dropLog.Suffix().c_str(), int(kHlApiVersion));
}

// Both the port and the address must match. Server slots that are empty or do not parse are passed
// over, because ServerAddress returns false for them.
bool FromServer(const Session& s, const sockaddr_in& from)
{
    if (ntohs(from.sin_port) != kServerUdpPort)
        return false;
    for (int i = 0; i < int(kMaxServers); ++i) {
        sockaddr_in a;
        if (ServerAddress(s, i, kServerUdpPort, &a) && a.sin_addr.s_addr == from.sin_addr.s_addr)
            return true;
    }
    return false;
}

// The address is compared without its port: punches also go to ports around the reported one, so a
// reply may come from a neighbouring port. The list outlives the candidates, which
// PunchStoredCandidates clears, so a late reply to an earlier punch still counts.
bool Punched(const Session& s, const sockaddr_in& from)
{
    const auto ip = IpOf(from);
    return std::find(s.punchedIps.begin(), s.punchedIps.end(), ip) != s.punchedIps.end();
}

bool FromCurrentRelay(const Session& s, const sockaddr_in& from, std::uint16_t port)
{
    // The index check covers an empty list as well as an index past the last relay. The caller
    // passes the port in host order: the fixed relay port for a port answer, the port that answer
    // assigned for the ready messages.
    if (s.relayIndex >= int(s.relays.size()) || ntohs(from.sin_port) != port)
        return false;
    return IpOf(from) == s.relays[std::size_t(s.relayIndex)].ip;
}

// Ids {prefix, number, aid} and the authenticator (the first 8 bytes of the ident block).
void PutIdsAndAuth(const Session& s, Bytes& m)
{
    PutLe32(m, s.prefix);
    PutLe32(m, s.number);
    PutLe32(m, s.aid);
    m.insert(m.end(), s.identBlock.begin(), s.identBlock.begin() + 8);
}

int Aasvr(const Session& s)
{
    // Three bits, one per server index, for the servers picked when relayChosen was set.
    // BuildDeviceQuery repeats them to the servers.
    return s.stats.Get(14, 3, 3);
}

Bytes BuildDeviceQuery(const Session& s, int serverIndex, int sockIndex)
{
    Bytes m = BuildIdentPacket(kMsgSvrQuery, s.identBlock);
    // One byte carries the mode in bits 0 to 3, the server index from bit 4, the socket index in
    // bit 6 and the direct retry in bit 7. Mode 5 to server 2 from socket 1 gives 5 + 0x20 + 0x40
    // = 0x65, or 0xE5 during a retry.
    m.push_back(std::uint8_t((s.mode & 0x0F) | serverIndex << 4 | sockIndex << 6 | (s.directRetry ? 0x80 : 0)));
    if (s.directRetry)
        return m;  // 18 bytes while a direct-path retry runs
    PutLe32(m, kHlApiVersion);
    PutLe16(m, s.firstPort);
    const auto lan = LanAddress();
    m.insert(m.end(), lan.begin(), lan.end());
    PutLe32(m, s.nonce);
    // Bit 0 says the relay list is here, bit 1 that a relay was offered, bits 2 to 4 name the
    // servers picked. With both flags set and server 1 picked (mask 2) the byte is 1 + 2 + 8 = 11.
    // The picked servers stay out until relayChosen is set.
    m.push_back(std::uint8_t((s.relayListReceived ? 1 : 0) | (s.relayOffered ? 2 : 0) |
                             (s.relayChosen ? (Aasvr(s) & 7) << 2 : 0)));
    PutLe32(m, E().engineNonce);
    m.insert(m.end(), s.payload.begin(), s.payload.end());
    return m;
}

// The request is 22 bytes: the type, 12 bytes of ids, 8 of authenticator and the flags byte. The
// flags hold no socket index, unlike those of a device query, because SendServerRequest sends
// these requests from socket 0.
Bytes BuildRelayRequest(const Session& s, std::uint8_t type, int serverIndex)
{
    Bytes m{type};
    PutIdsAndAuth(s, m);
    m.push_back(std::uint8_t((s.mode & 0x0F) | serverIndex << 4 | (s.directRetry ? 0x80 : 0)));
    return m;
}

// Each call sends one search round and sets the timer for the next. When the rounds are used up
// the search switches itself off. In mode 1 that ends the connect, because ActivateSession starts
// no server queries there; in other modes the remaining steps carry on.
void SendLanSearch(Session& s, Millis now)
{
    if (s.lanRounds >= kLanSearchRounds) {
        s.lanSearch = false;
        s.lanRounds = 0;
        if (s.mode == 1)
            FailConnect(s, kHlDeviceOffline, -6, -2, "failed,device offline", now);
        return;
    }
    ++s.lanRounds;
    s.lanTimer = now + kStepPeriod;
    Bytes msg = BuildIdentPacket(kMsgLanConnect, s.identBlock);
    // The device has to return this nonce: Dispatch takes a LAN answer only when both aid and
    // nonce match the session.
    PutLe32(msg, s.nonce);
    for (std::uint16_t port : kDeviceLanPorts) {
        sockaddr_in to = MakeAddr(INADDR_BROADCAST, port);
        // Each search goes out twice because UDP may lose a copy. Answers to both do no harm, as
        // Dispatch ignores LAN answers once the path is the LAN.
        SendFromSocket(s, 0, msg, to);
        SendFromSocket(s, 0, msg, to);
    }
    std::array<std::uint8_t, 4> lan = LanAddress();
    if (lan != std::array<std::uint8_t, 4>{}) {
        lan[3] = 255;
        for (std::uint16_t port : kDeviceLanPorts)
            SendFromSocket(s, 0, msg, MakeAddr(lan, port));
    }
}

// kind 1: the LAN port request to the device's LAN address; kind 0: the hello to its LAN port.
void SendLanHello(Session& s, int kind)
{
    // The address comes from a server's device information. While it is empty or does not parse,
    // nothing is sent for either kind.
    const auto lan = ParseIpText(s.peerLanIp);
    if (lan == std::array<std::uint8_t, 4>{})
        return;
    if (kind == 1) {
        Bytes msg = BuildIdentPacket(kMsgLanPort, s.identBlock);
        for (std::uint16_t port : kDeviceLanPorts) {
            SendFromSocket(s, 0, msg, MakeAddr(lan, port));
            SendFromSocket(s, 0, msg, MakeAddr(lan, port));
        }
        return;
    }
    // This needs deviceLanPort, which Dispatch stores from the device's port answer just before it
    // calls here.
    Bytes hello = BuildLanHello(s.prefix, s.number, s.aid, s.nonce);
    SendFromSocket(s, 0, hello, MakeAddr(lan, s.deviceLanPort));
    SendFromSocket(s, 0, hello, MakeAddr(lan, s.deviceLanPort));
}

// One login round to the servers whose bit in offlineMask is clear. Dispatch sets that bit for
// each login answer, so a server that answered is not asked again, and the rounds stop once the
// mask equals serverMask.
void SendServerLogin(Session& s, Millis now)
{
    if (s.loginCounter < 15)
        ++s.loginCounter;
    // Dispatch refuses login answers until this is set, so it has to be set before an answer can
    // arrive.
    s.loginSent = true;
    s.loginTimer = now + kStepPeriod;
    for (int i = 0; i < int(kMaxServers); ++i) {
        sockaddr_in to;
        if ((s.offlineMask >> i & 1) || !ServerAddress(s, i, kServerUdpPort, &to))
            continue;
        Bytes m = BuildIdentPacket(kMsgSvrLogin, s.identBlock);
        m.push_back(std::uint8_t(i));
        SendFromSocket(s, s.sockSel, m, to);
    }
}

// Keeps one entry per address. Punched reads this list to decide which replies to accept, so an
// address has to be entered before or together with its first punch.
void RememberPunched(Session& s, const std::array<std::uint8_t, 4>& ip)
{
    if (std::find(s.punchedIps.begin(), s.punchedIps.end(), ip) == s.punchedIps.end())
        s.punchedIps.push_back(ip);
}

// Stores a new address and punches it from both sockets. A known address and port pair returns
// before anything is sent, so repeated server answers do not multiply the punches.
void PunchCandidate(Session& s, std::uint8_t punchType, const Candidate& c)
{
    for (const Candidate& known : s.candidates)
        if (known.ip == c.ip && known.port == c.port)
            return;
    if (s.candidates.size() >= kMaxCandidates)
        return;  // the list holds fifteen; later ones are neither stored nor punched
    s.candidates.push_back(c);
    s.stats.Count(8, 4, 4);  // wip
    RememberPunched(s, c.ip);
    // Once one punch has been answered, that path is being confirmed, and further candidates are
    // stored without being punched.
    if (s.punchAnswered)
        return;
    const Bytes punch{punchType};
    // The reported port goes first from both sockets, being the likeliest one. The loops after it
    // try the neighbours up to kPunchSpread on either side and skip offset 0, which has just been
    // sent.
    for (int i = 0; i < 2; ++i)
        SendFromSocket(s, i, punch, MakeAddr(c.ip, c.port));
    for (int i = 0; i < 2; ++i)
        for (int d = -kPunchSpread; d <= kPunchSpread; ++d)
            if (d != 0)
                SendFromSocket(s, i, punch, MakeAddr(c.ip, std::uint16_t(c.port + d)));
}

// Ends a request phase that collected candidates: one last volley to each at its port and the two
// beside it, then the next phase. Device queries lead to relay request A, A leads to B, and B
// leads to the relay decision, each through a flag and queryTimer that SessionStep picks up.
void PunchStoredCandidates(Session& s, std::uint8_t type, std::uint8_t punchType, Millis now)
{
    const Bytes punch{punchType};
    for (int i = 0; i < 2; ++i)
        for (const Candidate& c : s.candidates)
            for (int d = -1; d <= 1; ++d)
                SendFromSocket(s, i, punch, MakeAddr(c.ip, std::uint16_t(c.port + d)));
    // The list and the answer counts start empty for the next phase. If they stayed, its first
    // call of SendServerRequest could find the old answers complete and end the phase without
    // sending.
    s.candidates.clear();
    s.stats.Set(8, 4, 4, 0);
    s.answeredPairs = 0;
    s.relayAnswerCount = 0;
    s.relayTally = {};
    // The path that answered is being confirmed, so no further phase is scheduled.
    if (s.punchAnswered)
        return;
    if (type == kMsgSvrQuery) {
        if (!s.directRetry) {
            // The relay is prepared beside the punching, so it is under way if no punch gets
            // through. relayConnectStarted is set before the call and keeps the other places that
            // start a relay from starting a second one.
            if (!s.relays.empty() && !s.relayConnectStarted && s.relayPort == 0) {
                s.relayConnectStarted = true;
                StartPortRequest(s, now);
            }
            // Without a known relay the list has to be fetched first. relayListWanted makes
            // OnRelayList connect to a relay as soon as the list arrives, although punching is
            // still allowed.
            if (s.relays.empty() && !s.relayListReceived && s.mode != 2) {
                s.relayListWanted = true;
                s.relayListStep = true;
                RequestRelayList(s, now);
            }
        }
        s.stats.b[9] |= 0x80;
        s.req46 = true;
        s.queryTimer = now + kStepPeriod;
    } else if (type == kMsgRelayReqA) {
        s.req47 = true;
        s.queryTimer = now + kStepPeriod;
    } else {
        // No request kind is left to try. Clearing punchAllowed makes Dispatch ignore late relay
        // answers, and SessionStep decides about the relay after the delay.
        s.punchAllowed = false;
        s.relayDecision = true;
        s.queryTimer = now + kRelayDecisionDelay;
    }
}

// Relay request 46 on behalf of a relay choice; its answers count from now on.
void SendRelayRequestNow(Session& s, Millis now)
{
    s.req46 = true;
    // Dispatch takes an answer to request A only while both punchAllowed and req46 are set. At the
    // end of the device queries punchAllowed has just been cleared, so it must be set again here.
    s.punchAllowed = true;
    // This flag decides the path type when a relay punch is answered: false gives
    // kPathDeviceRelay, true gives kPathPlatformRelay.
    s.requestKind = false;
    SendServerRequest(s, kMsgRelayReqA, kRelayRequestLimit, now);
    s.queryTimer = now + kStepPeriod;
}

// Sends one confirmation message per call until the matching answer clears punchConfirm or the
// limit is reached. Running out ends a connect that has no path yet. A connected session or a
// direct retry just stops confirming and keeps the path it has.
void ConfirmPath(Session& s, int limit, Millis now)
{
    if (s.confirmCount >= limit) {
        s.punchConfirm = false;
        if (!s.connected && !s.directRetry) {
            SetShortWait(s, now);
            FailConnect(s, kHlTimeOut, -3, -2, "failed,device offline", now);
        }
        return;
    }
    ++s.confirmCount;
    s.stats.Count(11, 4, 4);  // ntfy_cnl
    // The count passes three once per confirmation, so the relay is started at most once here.
    // Both punch reply cases in Dispatch clear relayConnectStarted, which is what lets this test
    // succeed after an earlier relay attempt.
    if (s.confirmCount == 3 && !s.connected && !s.relayConnectStarted && !s.relays.empty()) {
        // The direct path is slow to confirm: the UDP relay runs beside it.
        s.relayFallback = true;
        s.relayConnectStarted = true;
        // A relay that has already assigned a port needs no new port request, so its punching
        // begins straight away.
        if (s.relayPort == 0) {
            StartPortRequest(s, now);
        } else {
            s.serverPunch = true;
            s.portAttempts = 0;
            SendRelayPunch(s, now);
        }
        s.portTimer = now + kStepPeriod;
    }
    s.confirmTimer = now + kStepPeriod;
    // Entry 0 of punchAddr is the direct address, entry 1 the one reached through a relay request.
    // The message leaves from the socket that received the punch reply, because a NAT mapping
    // belongs to that socket, and Dispatch expects the answer on the same one.
    if (s.confirmRelayForm) {
        const Bytes m{kMsgRelayConfirm, std::uint8_t(s.pendingRelayPath)};
        SendFromSocket(s, s.punchAddr[1].sock, m, s.punchAddr[1].addr);
    } else {
        const Bytes m{kMsgP2pReady, 2};
        SendFromSocket(s, s.punchAddr[0].sock, m, s.punchAddr[0].addr);
    }
}

void StartConfirm(Session& s, bool relayForm, Millis now)
{
    // The form and the zero count must be in place before ConfirmPath runs, as it sends the first
    // message at once. Dispatch also uses the form to tell which of the two answer types belongs
    // to this confirmation.
    s.punchConfirm = true;
    s.confirmRelayForm = relayForm;
    s.confirmCount = 0;
    ConfirmPath(s, kConfirmLimitFirst, now);
}

// The LAN path (types 17 and 18) answered on socket sockIndex.
void SwitchToLan(Session& s, int sockIndex, const sockaddr_in& from, Millis now)
{
    // After an answer on socket 0 the second socket has no further use. After one on socket 1 both
    // stay open, with sockSel naming the one in use.
    if (sockIndex == 0)
        RetireSocket(s, 1);
    s.tcpRelayFlag = false;
    s.queryCounter = 0;
    s.stepRetry = 0;
    // Stops the other searches for a path. A running confirmation needs no flag cleared here,
    // because SessionStep skips it while the path is the LAN.
    s.lanSearch = s.deviceQuery = s.req46 = s.req47 = s.portRequest = s.serverPunch = false;
    s.punchAllowed = false;
    s.sockSel = sockIndex;
    // Peer and path come before ReportConnected, which reads the path for its result and its dump.
    // Dispatch then accepts session messages from this address.
    s.peer = from;
    s.peerIp = s.peerLanIp = IpText(from);
    s.path = kPathLan;
    ReportConnected(s, now);
}

// aliveCount is the number of probes sent since the last sign of life. Dispatch sets it back to 0
// for alive messages, their answers and data, so reaching the limit means that many probes in a
// row brought nothing back.
void AliveTick(Session& s, Millis now)
{
    if (s.aliveCount >= kAliveLimit) {
        if (s.path == kPathServerUdpRelay) {
            // The engine lock is held here (housekeeping): the device record
            // remembers, so the next connect within 10 s tries TCP first.
            for (auto& d : E().devices)
                if (d.number == s.number && d.prefix == s.prefix) {
                    d.recentClose = true;
                    d.closeTime = now;
                }
        }
        FailSession(s, kHlSessionClosedTimeout, now);
        return;
    }
    ++s.aliveCount;
    // Dispatch measures the round trip from this moment when the answer arrives.
    s.lastAliveSent = now;
    s.nextAlive = now + kAlivePeriod;
    if (s.core)
        s.core->SetTcp(s.tcpRelayFlag && s.tcpLink);
    if (s.tcpRelayFlag && s.tcpLink) {
        // On the TCP link the probe is two zero bytes. It does not carry the receive position that
        // BuildAlive sends over UDP.
        const Bytes empty{0, 0};
        TcpSendRaw(s, empty);
        return;
    }
    SendToPeer(s, BuildAlive(s.path, s.core ? s.core->NextExpected() : 0));
}

// --- the answers of the servers ---------------------------------------------------------

void OnDeviceInfo(Session& s, const QueryAnswer& q, bool failOnBit7, Millis now)
{
    // Takes over what a server knows about the device. failOnBit7 separates two meanings of the
    // same bit: in a plain device answer it ends the connect for want of a relay, while an answer
    // that brings relays uses it as the preference for TCP.
    const std::uint8_t bit = std::uint8_t(1 << q.serverIndex);
    s.peerLanIp = DottedIp(q.lanIp);
    s.peerVersion = q.deviceVersion;
    s.platformVersion = q.platformVersion;
    s.stats.Set(14, 0, 3, s.stats.Get(14, 0, 3) | bit);  // wout_sip
    s.chosenServer = q.serverIndex;
    s.stats.Set(9, 6, 1, q.bit7 ? 1 : 0);  // frc_ctcp
    if (failOnBit7 && q.bit7) {
        FailConnect(s, kHlNoRelayServer, -10, -3, "failed,without relay svr", now);
        return;
    }
    // A first octet of 0 means the server gave no LAN address. The request goes out once per
    // attempt, however many servers answer, and lanRequestSent also allows Dispatch to accept the
    // port answer.
    if (q.lanIp[0] != 0 && !s.lanRequestSent && s.mode != 4) {
        s.lanRequestSent = true;
        SendLanHello(s, 1);
    }
}

void OnServerQueryAnswer(Session& s, int sockIndex, const QueryAnswer& q, Millis now)
{
    const int si = q.serverIndex;
    const std::uint8_t bit = std::uint8_t(1 << si);
    // Each server has one bit in the masks, so server 2 is 4. "Every server has answered" is then
    // the comparison with serverMask, which does not depend on the order of the answers.
    s.queryAnswered = true;
    s.queryAnsweredMask |= bit;
    s.stats.Set(9, 0, 3, s.queryAnsweredMask);
    // A server had reported the device as online and now its data arrives. The round count is put
    // to 2 rather than 0, so the queries go on but with part of their limit used. SessionStep also
    // picks the limit by deviceOnlineMask, so clearing the mask changes that too.
    auto onlineReset = [&] {
        if (s.deviceOnlineMask) {
            s.queryCounter = 2;
            s.deviceOnlineMask = 0;
        }
    };
    switch (q.subType) {
    case 0:
        OnDeviceInfo(s, q, true, now);
        // OnDeviceInfo may already have failed the session, hence the look at the state. Modes 3
        // and 4 depend on a relay, and this answer names none.
        if (s.state == kStateActive && (s.mode == 3 || s.mode == 4))
            FailConnect(s, kHlNoRelayServer, -10, -3, "failed,without relay svr", now);
        return;
    case 1:
        if (q.bit6)
            s.deviceOnlineMask |= bit;
        s.offlineMask |= bit;
        if (s.queryAnsweredMask == s.serverMask && s.relays.empty() && s.relayOfferedMask && !s.relayChosen) {
            // The first server that offered a relay, as the relay-offer
            // answer and the end of the device queries choose. Taking index
            // 1 whenever server 0 or 1 offered would, when only server 0
            // did, name in every later query (its relay-flags byte) and in
            // the statistics a server that offered nothing.
            const int choice = (s.relayOfferedMask & 1) ? 0 : (s.relayOfferedMask & 2) ? 1 : 2;
            s.relayChosen = true;
            // SendServerRequest passes over servers marked offline, so without clearing the mask
            // the renewed queries would not reach them. relayChosen is set first, because the
            // queries built from now on carry the picked server.
            s.offlineMask = 0;
            s.queryCounter = 0;
            s.chosenServer = choice;
            s.stats.Set(14, 3, 3, Aasvr(s) | 1 << choice);
            s.deviceQuery = true;
            s.req47 = false;
            s.answeredPairs = 0;
            SendRelayRequestNow(s, now);
        } else if (s.offlineMask == s.serverMask && !s.deviceOnlineMask && s.resultByte != -2) {
            FailConnect(s, kHlDeviceOffline, -6, -2, "failed,device offline", now);
        }
        return;
    case 2:
        // The first list stays. Replacing it while a relay is being contacted would change what
        // relayIndex points to and make FromCurrentRelay refuse the relay's answers.
        if (!s.relays.empty())
            return;
        s.addressAnswered = true;
        s.relayListReceived = true;
        // A server that sends relays for the device no longer counts as one that reported it
        // offline.
        s.offlineMask &= std::uint8_t(~bit);
        s.chosenServer = si;
        s.tcpRelayPreferred = q.bit7;
        onlineReset();
        OnDeviceInfo(s, q, false, now);
        s.relays = q.relays;
        s.relayIndex = 0;
        s.stats.Set(12, 0, 4, int(s.relays.size()));
        return;
    case 4: {
        s.addressAnswered = true;
        s.offlineMask &= std::uint8_t(~bit);
        // Two bits per server, one for each socket: server 2 with bit5 set marks bit 5, which is
        // 0x20. SendServerRequest reads the same layout and stops asking that server from that
        // socket.
        s.answeredPairs |= std::uint8_t(1 << (2 * si + (q.bit5 ? 1 : 0)));
        s.stats.Set(9, 3, 3, s.stats.Get(9, 3, 3) | bit);  // dsdp
        onlineReset();
        if (q.bit6)
            s.chosenServer = si;
        // In mode 5 an offered relay is contacted while the punching goes on, provided the relay
        // list is known.
        if (q.bit7) {
            s.relayOffered = true;
            if (s.mode == 5 && !s.relays.empty() && !s.connected && !s.relayConnectStarted) {
                s.relayConnectStarted = true;
                StartPortRequest(s, now);
            }
        }
        if (sockIndex == 0) {
            // Each server reports the port it saw. Ports that lie far apart for each pair of
            // servers mean a mapping that changes with the destination, which punching can hardly
            // predict. 20000, 31000 and 45000 set the flag; 20000, 20003 and 45000 do not.
            // SessionStep then skips the direct retry. A port of 0 means no report yet.
            s.reportedPorts[std::size_t(si)] = q.address.port;
            const auto& p = s.reportedPorts;
            auto apart = [](int a, int b) { return std::abs(a - b) > 1000; };
            if (p[0] && p[1] && p[2] && apart(p[0], p[1]) && apart(p[0], p[2]) && apart(p[1], p[2]))
                s.threeDistinctPorts = true;
        }
        PunchCandidate(s, kMsgPunch, Candidate{q.address.ip, q.address.port});
        return;
    }
    case 5: FailConnect(s, kHlSessionMaxExceeded, -119, -1, "failed,session max exceed", now); return;
    case 7:
        // A relay offer counts as an answer with an address here. Without this the end of the
        // device queries would take the device for offline instead of asking through the offered
        // relay.
        s.addressAnswered = true;
        s.relayOfferedMask |= bit;
        s.stats.Set(13, 0, 3, s.stats.Get(13, 0, 3) | bit);  // rcv_s7
        if (s.mode == 3 || s.mode == 4)
            s.answeredPairs |= std::uint8_t(1 << (si + 3 * (q.bit5 ? 1 : 0)));
        // Waits until the servers in serverMask have all answered, since a later answer may still
        // bring the relay list itself. The queries then start over with the pick included, as for
        // an offline answer.
        if (s.queryAnsweredMask == s.serverMask && s.relays.empty() && !s.relayChosen) {
            s.relayChosen = true;
            s.offlineMask = 0;
            s.chosenServer = si;
            s.stats.Set(14, 3, 3, Aasvr(s) | bit);
            s.queryCounter = 0;
            s.deviceQuery = true;
            s.req47 = false;
            s.answeredPairs = 0;
            SendRelayRequestNow(s, now);
        }
        return;
    default: return;
    }
}

void OnRelayRequestAnswer(Session& s, int sockIndex, std::uint8_t type, const RelayReqAnswer& a, Millis now)
{
    // An answer with an address adds a candidate to punch. One without an address closes that kind
    // of request: A gives way to B, and B to the relay decision.
    if (a.hasAddress) {
        // The top two bits give the multiplier for the completeness test in SendServerRequest, so
        // 0x80 means 2. Smaller values of b leave the earlier count in place.
        if (a.b >= 0x40) {
            s.relayAnswerCount = a.b >> 6;
            if (type == kMsgRelayReqA)
                s.stats.Set(12, 4, 2, a.b >> 6);
        }
        // The low two bits select a position and bit 2 moves it up by three. For b = 0x46 that is
        // 2 + 3 = 5, so 0x20 is set. A repeated answer sets the same bit again and does not raise
        // the tally.
        s.relayTally[a.serverIndex] |= std::uint8_t(1 << ((a.b & 3) + 3 * ((a.b >> 2) & 1)));
        PunchCandidate(s, kMsgRelayPunch, Candidate{a.address.ip, a.address.port});
        return;
    }
    if (type == kMsgRelayReqA) {
        // Request B is already scheduled, and another answer of this kind must not set its
        // counters back.
        if (s.req47)
            return;
        s.req46 = false;
        s.req47 = true;
        s.queryTimer = now + kRequest47Delay;
        s.requestKind = true;
        s.queryCounter = 0;
        s.relayAnswerCount = 0;
        SendServerRequest(s, kMsgRelayReqB, kRelayRequestLimit, now);
        // SendServerRequest sets queryTimer for its own next round, so the longer delay has to be
        // written again after the call.
        s.queryTimer = now + kRequest47Delay;
    } else if (sockIndex == 0) {
        s.punchAllowed = false;
        s.req46 = s.req47 = false;
        s.relayDecision = true;
        s.queryTimer = now + kRelayDecisionDelay;
    }
}

// The relay list, from a server answer of type 76.
void OnRelayList(Session& s, ByteView p, Millis now)
{
    s.relays = ParseRelayList(p);
    s.relayIndex = 0;
    // Set even when the list turns out empty. The steps that would ask for a list check this flag
    // and do not start the same request again.
    s.relayListReceived = true;
    s.stats.Set(12, 0, 4, int(s.relays.size()));
    // The relay is contacted at once when the mode or a server asks for it, when punching is over,
    // or when an earlier step was waiting for the list. Otherwise the list is kept, and
    // ConfirmPath or the end of the queries can use it later.
    if (!s.relayConnectStarted && !s.connected && s.path != kPathLan && !s.relays.empty() &&
        (s.mode == 3 || s.mode == 4 || s.mode == 5 || s.tcpRelayPreferred || !s.punchAllowed || s.relayListWanted)) {
        s.relayConnectStarted = true;
        if (s.tcpRelayPreferred)
            StartTcpRelay(s, now);
        else
            StartPortRequest(s, now);
    }
    // Ends the repeated list requests in SessionStep, which an empty list alone would not stop.
    s.relayListStep = false;
}

}  // namespace

// --- shared with HlRelay.cpp ---------------------------------------------------------------

bool ServerAddress(const Session& s, int index, std::uint16_t port, sockaddr_in* out)
{
    if (index < 0 || index >= int(kMaxServers) || s.servers[std::size_t(index)].empty())
        return false;
    std::array<std::uint8_t, 4> ip{};
    if (!ParseIpv4(s.servers[std::size_t(index)], ip.data()) || ip == std::array<std::uint8_t, 4>{})
        return false;
    *out = MakeAddr(ip, port);
    return true;
}

void SetShortWait(Session& s, Millis now)
{
    // Repeated calls keep the first mark. For an asynchronous connect the flag lets SessionStep
    // end the attempt once kShortConnectWait has passed since connectStart.
    if (s.shortWait)
        return;
    s.shortWait = true;
    s.waitMark = now;
}

// The three codes go to different places: result to FailSession, path into the dump as the status,
// and resultByte into the report to the servers. path and resultByte are stored first because
// DumpSession reads both from the session.
void FailConnect(Session& s, int result, int path, int resultByte, const char* text, Millis now)
{
    // A connect fails only while it is one: a late step (an unanswered relay
    // list, a relay that ran out) never ends a session that found its path.
    if (s.state != kStateActive || s.connected)
        return;
    s.path = path;
    s.resultByte = resultByte;
    // The dump first: a connect wait returns as soon as the result is set.
    DumpSession(s, text, now);
    FailSession(s, result, now);
}

// Puts the search back to its first device query. The start time stays, so durations in later
// reports still count from the beginning of the connect, and a LAN search in progress is left
// alone. Clearing punchedIps means that replies to earlier punches are refused from here on.
void ResetConnectState(Session& s, Millis now)
{
    s.candidates.clear();
    s.punchedIps.clear();
    s.answeredPairs = 0;
    s.relayTally = {};
    s.relayAnswerCount = 0;
    s.relays.clear();
    s.relayIndex = 0;
    s.relayPort = 0;
    s.queryAnsweredMask = s.offlineMask = s.deviceOnlineMask = s.relayOfferedMask = 0;
    s.lanRequestSent = s.relayOffered = s.relayListReceived = s.relayConnectStarted = s.punchAnswered = s.relayChosen =
        s.queryAnswered = s.addressAnswered = s.relayListWanted = s.relayFallback = s.requestKind = false;
    s.req46 = s.req47 = s.relayDecision = s.punchConfirm = s.relayListStep = s.portRequest = s.serverPunch =
        s.lanKnock = false;
    s.relayListCount = s.portAttempts = s.confirmCount = 0;
    s.queryCounter = 0;
    s.deviceQuery = true;
    s.punchAllowed = true;
    // The timer is already due, so an active session sends its first query at the next step.
    s.queryTimer = now;
}

// Sends one round of the given request, or closes the phase when the round limit is reached or the
// expected answers are in. Closing picks what comes next from what the answers left in the
// session. The same queryCounter serves all three request types, so a phase must begin with it at
// its intended start value.
void SendServerRequest(Session& s, std::uint8_t type, int limit, Millis now)
{
    bool complete;
    if (type == kMsgSvrQuery) {
        complete = s.answeredPairs == s.expectedPairs;
    } else {
        // Each server's tally is a bit mask taken as a number. If expectedPairs is 63 and
        // relayAnswerCount is 2, the sum has to reach 126, for example from two full masks of 63.
        // A count of 0 means no address has arrived, so the request is not complete.
        const int sum = s.relayTally[0] + s.relayTally[1] + s.relayTally[2];
        complete = s.relayAnswerCount > 0 && sum == s.relayAnswerCount * s.expectedPairs;
    }
    if (s.queryCounter < limit && !complete) {
        if (s.queryCounter < 15)
            ++s.queryCounter;
        s.queryTimer = now + kStepPeriod;
        if (type == kMsgSvrQuery) {
            s.stats.Count(8, 0, 4);  // gsdp
            for (int sock = 0; sock < 2; ++sock) {
                // A socket that is closed has a negative descriptor and is left out of the round.
                if (s.sock[sock] < 0)
                    continue;
                for (int i = 0; i < int(kMaxServers); ++i) {
                    sockaddr_in to;
                    // A pair of server and socket that has answered is not asked again. Server 1
                    // on socket 1 is bit 3.
                    if (!ServerAddress(s, i, kServerUdpPort, &to) || (s.answeredPairs >> (2 * i + sock) & 1))
                        continue;
                    // A server that reported the device offline is passed over, unless some server
                    // saw it online or a candidate is already known. Then asking again may still
                    // bring an address.
                    if ((s.offlineMask >> i & 1) && !s.deviceOnlineMask && s.candidates.empty())
                        continue;
                    SendFromSocket(s, sock, BuildDeviceQuery(s, i, sock), to);
                }
            }
        } else if (s.relayAnswerCount == 0) {
            for (int i = 0; i < int(kMaxServers); ++i) {
                sockaddr_in to;
                if (ServerAddress(s, i, kServerUdpPort, &to))
                    SendFromSocket(s, 0, BuildRelayRequest(s, type, i), to);
            }
        }
        return;
    }
    // The flags go off before the choice below, so just the phase picked there is switched on. The
    // counter starts at 0 for it.
    s.queryCounter = 0;
    s.deviceQuery = s.req46 = s.req47 = false;
    s.requestKind = false;
    if (!s.candidates.empty()) {
        PunchStoredCandidates(s, type, type == kMsgSvrQuery ? kMsgPunch : kMsgRelayPunch, now);
        return;
    }
    // Request A brought no address, so request B gets its turn after one step.
    if (type == kMsgRelayReqA) {
        s.req47 = true;
        s.queryTimer = now + kStepPeriod;
        return;
    }
    if (type == kMsgRelayReqB) {
        s.punchAllowed = false;
        s.relayDecision = true;
        s.queryTimer = now + kRelayDecisionDelay;
        return;
    }
    // The device queries ended without a candidate. In order of preference: contact a known and
    // offered relay, ask through an offered relay or for the relay list, ask over TCP if UDP
    // brought no answer, and otherwise report the device offline. A direct retry skips these, as
    // its session already has a path.
    s.punchAllowed = false;
    if (s.directRetry) {
        s.relayDecision = true;
        s.queryTimer = now + kRelayDecisionDelay;
    } else if (!s.relayConnectStarted && !s.relays.empty() && s.relayOffered) {
        s.relayConnectStarted = true;
        StartPortRequest(s, now);
    } else if (s.addressAnswered && s.relays.empty() && !s.relayListWanted && s.relayListCount == 0 &&
               !s.relayListReceived && s.mode != 2) {
        if (s.relayOfferedMask) {
            // The lowest server index that offered a relay is taken. A mask of 6, servers 1 and 2,
            // gives 1; a mask of 4 gives 2.
            const int choice = (s.relayOfferedMask & 1) ? 0 : (s.relayOfferedMask & 2) ? 1 : 2;
            s.stats.Set(14, 3, 3, Aasvr(s) | 1 << choice);
            SetShortWait(s, now);
            // Set before the queries resume, because BuildDeviceQuery leaves the picked server out
            // until then. The cleared masks make those queries go to each server again.
            s.relayChosen = true;
            s.deviceQuery = true;
            s.offlineMask = 0;
            s.answeredPairs = 0;
            SendRelayRequestNow(s, now);
        } else {
            s.relayListWanted = true;
            s.relayListStep = true;
            RequestRelayList(s, now);
        }
    } else if (!s.queryAnswered) {
        StartTcpQuery(s, now);  // the servers never answered over UDP: ask them over TCP
    } else {
        SetShortWait(s, now);
        // FailConnect does nothing for a session that is connected. For such a session the
        // decision scheduled here still runs and closes the search.
        s.relayDecision = true;
        s.queryTimer = now + kRelayDecisionDelay;
        FailConnect(s, kHlDeviceOffline, -6, -2, "failed,device offline", now);
    }
}

// Chooses the first searches by mode: modes 4 and 6 skip the LAN, and mode 1 uses nothing else.
// Both timers are due at once, so the first packets leave at the next SessionStep.
void ActivateSession(Session& s, Millis now)
{
    s.connectStart = now;
    bool anyServer = false;
    for (int i = 0; i < int(kMaxServers); ++i) {
        sockaddr_in a;
        anyServer = anyServer || ServerAddress(s, i, kServerUdpPort, &a);
    }
    if (s.mode != 4 && s.mode != 6) {
        s.lanSearch = true;
        s.lanRounds = 0;
        s.lanTimer = now;
    }
    // Without any server address there is nobody to ask: such a session
    // relies on the LAN (and the connect wait).
    if (s.mode != 1 && anyServer) {
        s.queryCounter = 0;
        s.punchAllowed = true;
        s.deviceQuery = true;
        s.queryTimer = now;
    }
    // SessionStep and Dispatch both ignore the session until this state is set, so the flags and
    // timers above come first.
    s.state = kStateActive;
}

// Runs whatever is due, each step guarded by its flag and timer. Device queries, both relay
// requests and the decision share queryTimer: when one phase ends and schedules the next, the new
// time keeps the next one from running in the same pass.
void SessionStep(Session& s, Millis now)
{
    if (s.state != kStateActive)
        return;
    if (s.loginStep && now >= s.loginTimer)
        SendServerLogin(s, now);
    if (s.lanSearch && s.mode != 4 && now >= s.lanTimer)
        SendLanSearch(s, now);
    TcpRelayTimeoutStep(s, now);
    if (s.nextRelayPending && now >= s.nextRelayAt) {
        // Cleared before the call, so that one scheduled change leads to one call of NextRelay.
        s.nextRelayPending = false;
        NextRelay(s, false, now);
    }
    // A step above may have ended the session. The steps below would otherwise go on sending for
    // it, so the state is checked again after each group that can fail.
    if (s.state != kStateActive)
        return;
    if (s.deviceQuery && s.path != kPathLan && now >= s.queryTimer)
        SendServerRequest(s, kMsgSvrQuery, (s.deviceOnlineMask || s.tcpRelayPreferred) ? kQueryLimit : kQueryLimitQuiet,
                          now);
    if (s.req46 && s.path != kPathLan && now >= s.queryTimer) {
        s.requestKind = false;
        SendServerRequest(s, kMsgRelayReqA, kRelayRequestLimit, now);
    }
    if (s.req47 && s.path != kPathLan && now >= s.queryTimer) {
        s.requestKind = true;
        SendServerRequest(s, kMsgRelayReqB, kRelayRequestLimit, now);
    }
    if (s.relayDecision && s.path != kPathLan && now >= s.queryTimer) {
        s.relayDecision = false;
        if (s.state == kStateActive) {
            s.punchAllowed = false;
            // The requests and the waiting time are over. Without a relay under way the connect
            // fails if no relay is known, and otherwise continues with the short wait. A session
            // that already has its path on socket 0 gives up the second socket, which served the
            // punching.
            if (!s.directRetry && !s.connected) {
                if (!s.relayConnectStarted) {
                    if (s.relays.empty())
                        FailConnect(s, kHlNoRelayServer, -10, -3, "failed,without relay svr", now);
                    else
                        SetShortWait(s, now);
                }
            } else if (s.sockSel == 0) {
                RetireSocket(s, 1);
            }
            s.directRetry = false;
        }
    }
    if (s.state != kStateActive)
        return;
    if (s.punchConfirm && s.path != kPathLan && now >= s.confirmTimer)
        ConfirmPath(s, kConfirmLimit, now);
    if (s.relayListStep && s.relays.empty() && !s.connected && now >= s.relayListTimer)
        RequestRelayList(s, now);
    if (s.portRequest && now >= s.portTimer && !s.connected)
        SendRelayPortRequest(s, now);
    if (s.serverPunch && now >= s.portTimer && !s.connected)
        SendRelayPunch(s, now);
    if (s.state != kStateActive)
        return;
    // A session on the server UDP relay tries once more for a direct path.
    if (s.connected && s.path == kPathServerUdpRelay && s.mode != 3 && s.mode != 4 && s.directRetries < 2 &&
        !s.punchAllowed && !s.threeDistinctPorts && now >= s.directRetryAt) {
        // Setting the count to its limit makes this the one retry of the session. From here
        // directRetry shortens the device queries and keeps a failed attempt from ending the
        // connected session.
        s.directRetries = 2;
        s.candidates.clear();
        s.answeredPairs = 0;
        s.directRetry = true;
        if (RenewSecondSocket(s) != 0)
            return;
        s.lanKnock = true;
        s.knockCount = 0;
        s.portTimer = now;
    }
    // The knock is a LAN port message without content, sent to the peer address, here the relay. A
    // restart message from a server ends the knocking and begins the device queries of the retry.
    // If none comes within kLanKnocks knocks, the retry is dropped. Sharing portTimer with the
    // relay steps causes no conflict, since those need a session that is not connected.
    if (s.lanKnock && now >= s.portTimer) {
        if (s.knockCount < kLanKnocks) {
            ++s.knockCount;
            const Bytes knock{kMsgLanPort};
            SendFromSocket(s, 0, knock, s.peer);
            s.portTimer = now + kLanKnockPeriod;
        } else {
            s.lanKnock = false;
            s.directRetry = false;
        }
    }
    if (s.connected && s.core && now >= s.nextStats) {
        s.nextStats = now + kStatsPeriod;
        s.core->SecondTick(now, CoreOut(s));
    }
    // Goes only to peers whose version is high enough. ReportConnected makes it due at once, so
    // the first one follows at the next step.
    if (s.connected && s.path == kPathServerUdpRelay && s.peerVersion >= kVerRelayKeepAliveFrom &&
        now >= s.nextKeepAlive) {
        Bytes keepAlive{kMsgRelayKeepAlive, 0};
        PutLe32(keepAlive, s.nonce);
        SendToPeer(s, keepAlive);
        s.nextKeepAlive = now + kRelayKeepAlivePeriod;
    }
    if (s.connected && s.aliveProbing && now >= s.nextAlive)
        AliveTick(s, now);
    // An asynchronous connect reports its outcome through the status fields. The exchange lets
    // whoever sets failureReported first make the report, so one failure is not reported twice. A
    // session ended with kHlSessionClosedCalled gets no report.
    if (s.async && !s.connected && s.state == kStateActive) {
        if (s.result < 0 && s.result != kHlSessionClosedCalled) {
            if (!s.failureReported.exchange(true)) {
                s.async = false;
                E().connecting = false;
                s.statusReportPending = true;
                s.statusReportCode = s.path;
            }
        } else if (s.shortWait && now - s.connectStart > kShortConnectWait) {
            // The order follows FailConnect: the values, then the dump that prints them, then the
            // result. failureReported is set before FailSession so that the branch above does not
            // report the same failure again.
            s.path = -3;
            s.resultByte = -9;
            DumpSession(s, "failed,connect timeout", now);
            s.failureReported = true;
            s.async = false;
            E().connecting = false;
            FailSession(s, kHlTimeOut, now);
            s.statusReportPending = true;
            s.statusReportCode = -3;
        }
    }
    // The delivery thread starts handing out data once ReportConnected's delay has passed.
    // pushStarted is set before the wake-up, so the thread finds it when it looks.
    if (s.delivery.joinable() && !s.pushStarted && now >= s.pushStartAt) {
        s.pushStarted = true;
        s.readCv.notify_all();
    }
}

// Called each time a path is won, including a later move from a relay to a better path. The first
// call creates the transport and marks the session connected. Later calls keep the transport, so
// data in progress carries over to the new path.
void ReportConnected(Session& s, Millis now)
{
    const int path = s.path;
    // At least 1, because a ptm of 0 means that no direct path has been reported yet. At most
    // 65535, because the reports carry the time in 16 bits: 70000 becomes 65535.
    const auto since = [&] { return int(std::clamp<std::int64_t>((now - s.connectStart).count(), 1, 0xFFFF)); };
    // A relay is dumped only as the first path. A path that does not use a server relay is dumped
    // the first time it is reached, even when a relay connected earlier, so such a session leaves
    // two dumps.
    if ((path == kPathServerUdpRelay || path == kPathServerTcpRelay) && !s.core) {
        s.rtm = since();
        s.resultByte = path;
        DumpSession(s,
                    path == kPathServerUdpRelay ? "succeed,svr udp relay connected" : "succeed,svr tcp relay connected",
                    now);
    } else if (path != kPathServerUdpRelay && path != kPathServerTcpRelay && s.ptm == 0) {
        s.ptm = since();
        s.resultByte = path;
        DumpSession(s,
                    path == kPathLan             ? "succeed,lan connected"
                    : path == kPathDeviceRelay   ? "succeed,dev relay connected"
                    : path == kPathPlatformRelay ? "succeed,plat relay connected"
                                                 : "succeed,p2p connected",
                    now);
    }
    if (!s.core) {
        // StartTransport has to leave s.core set, as SetTcp is called on it below without a check.
        StartTransport(s.shared_from_this(), now);
        s.aliveProbing = true;
        s.teardownAt = Millis{0};
        s.aliveCount = 0;
        s.result = 1;
        s.nextAlive = now + kAliveAfterData;
        s.nextStats = now + kStatsPeriod;
        s.nextKeepAlive = now;
        s.connected = true;
        E().connecting = false;
    }
    s.directRetryAt = now + kDirectRetryAfter;
    s.core->SetTcp(s.tcpRelayFlag && s.tcpLink);
    if (E().push || s.async) {
        // The delay gives the application time before data and events reach it. A session already
        // closed through the API gets no status report.
        s.pushStartAt = now + kPushDeliveryDelay;
        if (!s.closedByApi) {
            s.statusReportPending = true;
            s.statusReportCode = path;
        }
    }
    // Comes last, so that a thread waking here finds the path, the result and the transport
    // complete.
    NotifyAll(s);
}

// Reports the outcome to the servers and then writes it to the log. The path, resultByte and time
// fields must be set before the call. Mode 1 uses no servers and gets just the log entry.
void DumpSession(Session& s, const char* text, Millis now)
{
    s.atm = int(std::clamp<std::int64_t>((now - s.connectStart).count(), 0, 0xFFFF));
    if (s.mode != 1) {
        s.stats.Set(12, 0, 4, int(s.relays.size()));
        s.stats.Set(13, 3, 3, s.offlineMask);
        const auto peerIp = ParseIpText(s.peerIp);
        // A positive resultByte is the path that connected, and only then is the peer address
        // appended. Failures have negative codes.
        const bool withIp = s.resultByte > 0;
        if (s.tcpQueryUsed) {
            Bytes r;
            // The length does not count its own two bytes. 37 is 1 type byte, 12 of ids, 16 of
            // statistics, 6 of times and 2 at the end; the four address bytes make 41. A change to
            // the fields has to change both numbers.
            PutLe16(r, withIp ? 41 : 37);
            r.push_back(9);
            PutLe32(r, s.aid);
            PutLe32(r, s.prefix);
            PutLe32(r, s.number);
            r.insert(r.end(), s.stats.b.begin(), s.stats.b.end());
            PutLe16(r, std::uint16_t(s.atm));
            PutLe16(r, std::uint16_t(s.rtm));
            PutLe16(r, std::uint16_t(s.ptm));
            r.push_back(std::uint8_t(s.resultByte));
            r.push_back(0);
            if (withIp)
                r.insert(r.end(), peerIp.begin(), peerIp.end());
            SendTcpConnectReports(s, r);
        } else {
            Bytes r;
            // A direct retry uses the short report: no statistics or times, but with the peer
            // address whatever the result.
            if (s.directRetry) {
                r.push_back(kMsgReport2);
                PutIdsAndAuth(s, r);
                r.push_back(std::uint8_t(s.resultByte));
                r.insert(r.end(), peerIp.begin(), peerIp.end());
            } else {
                r.push_back(kMsgReport);
                PutIdsAndAuth(s, r);
                r.insert(r.end(), s.stats.b.begin(), s.stats.b.end());
                PutLe16(r, std::uint16_t(s.atm));
                PutLe16(r, std::uint16_t(s.rtm));
                PutLe16(r, std::uint16_t(s.ptm));
                // The code goes out as one byte, so -2 is sent as 254.
                r.push_back(std::uint8_t(s.resultByte));
                r.push_back(0);
                if (withIp)
                    r.insert(r.end(), peerIp.begin(), peerIp.end());
            }
            for (int i = 0; i < int(kMaxServers); ++i) {
                sockaddr_in to;
                // Sent from the engine's own socket, so the report does not depend on the
                // session's sockets, which may be retired.
                if (ServerAddress(s, i, kServerUdpPort, &to))
                    SendTo(E().sock, r, to);
            }
        }
    }
    // The log entry describes a whole connect, so a retry inside a connected session does not
    // write a second one.
    if (s.directRetry)
        return;
    std::string relayText;
    for (std::size_t i = 0; i < s.relays.size(); ++i) {
        const RelayEntry& r = s.relays[i];
        const int ri = int(i);
        char item[160];
        std::snprintf(item, sizeof item,
                      "ip[%d]:%d.%d.%d.%d|%d gport:%d cport:%d uport:%d istconn:%d tconn:%d tlogin:%d talive:%d;", ri,
                      r.ip[0], r.ip[1], r.ip[2], r.ip[3], (r.flags & 0x10) ? 1 : 0, s.stats.Gport(ri),
                      s.stats.Cport(ri), s.stats.RelayFlag(ri, kUport), s.stats.RelayFlag(ri, kIstconn),
                      s.stats.RelayFlag(ri, kTconn), s.stats.RelayFlag(ri, kTlogin), s.stats.Talive(ri));
        // Stops before the text would pass 400 characters. An entry is added whole or not at all,
        // so the list is not cut in the middle of a relay.
        if (relayText.size() + std::strlen(item) > 400)
            break;
        relayText += item;
    }
    const ConnectStats& st = s.stats;
    HlLog(1, s.did,
          "Tirel...did=%s msg=%s session=%d status=%d cmode=%d uid=%d aid=%d a.ver=%d d.ver=%d p.ver=%d r.ver=%d "
          "rmt_lan_ip=%s rmt_ip=%s atm=%d rtm=%d ptm=%d gsdp=%d dsdp=%d wip=%d ntfy_cnl=%d istsdp=%d tsdpc=%d "
          "tsdpl=%d rcv_dsip=%d offline=%d wout_sip=%d rcv_s7=%d frc_ctcp=%d aasvr=%d gsip=%d rlys=%s",
          s.did.c_str(), text, s.handle, s.path.load(), s.mode, int(E().engineNonce), int(s.aid), int(kHlApiVersion),
          int(s.peerVersion), int(s.platformVersion), int(s.relayVersion), s.peerLanIp.c_str(), s.peerIp.c_str(), s.atm,
          s.rtm, s.ptm, st.Get(8, 0, 4), st.Get(9, 3, 3), st.Get(8, 4, 4), st.Get(11, 4, 4), st.Get(10, 0, 1),
          st.Get(10, 1, 3), st.Get(10, 4, 3), st.Get(10, 7, 1), int(s.offlineMask), st.Get(14, 0, 3), st.Get(13, 0, 3),
          st.Get(9, 6, 1), st.Get(14, 3, 3), st.Get(11, 0, 4), relayText.c_str());
}

// --- the dispatcher ------------------------------------------------------------------------

void Dispatch(const SessionPtr& sp, int sockIndex, std::uint8_t type, ByteView p, const sockaddr_in& from, Millis now)
{
    // p is what follows the type byte, so an empty p is a message of one byte. Each case first
    // checks that the message fits the phase and its sender, and changes the session after that. A
    // message that merely comes late is mostly ignored silently, while one from a wrong place goes
    // to Drop.
    Session& s = *sp;
    if (s.state != kStateActive)
        return;
    // Once a path is chosen, session-level messages count only from the peer.
    const bool fromPeer = s.path > 0 && SameEndpoint(from, s.peer);
    // Answers leave from the socket the message arrived on, since the sender's address was reached
    // through that socket.
    auto reply = [&](ByteView data) { SendFromSocket(s, sockIndex, data, from); };
    switch (type) {
    case kMsgLanPort: {
        // Only the answer to our own port request, from the device's LAN
        // address, and only the first (the device answers each of the
        // requests sent to its two LAN ports).
        const auto port = ParseLanPort(p);
        if (!port)
            return p.empty() ? void() : Drop(s, type, "short", now);  // a 1-byte knock goes to devices only
        if (!s.lanRequestSent || s.peerLanIp.empty())
            return Drop(s, type, "no port request sent", now);
        if (IpOf(from) != ParseIpText(s.peerLanIp))
            return Drop(s, type, "not from the device's LAN address", now);
        if (s.deviceLanPort == 0 && s.path != kPathLan) {
            // Stored before the call, because SendLanHello reads the port from the session. A
            // value other than 0 also marks that the first answer has been used.
            s.deviceLanPort = *port;
            SendLanHello(s, 0);
        }
        return;
    }
    case kMsgClose:
        if (!s.connected || !fromPeer)
            return Drop(s, type, "not from the peer", now);
        FailSession(s, kHlSessionClosedRemote, now);
        return;
    case kMsgAlive: {
        auto cum = ParseAlive(p);
        if (!cum)
            return Drop(s, type, "short", now);
        if (s.path <= 0 || from.sin_port != s.peer.sin_port)
            return Drop(s, type, "not from the peer", now);
        if (s.core)
            s.core->AliveCumulative(*cum);  // only a value that moved forward counts
        s.aliveCount = 0;
        const Bytes ack{AliveAckType(s.path)};
        // The answer type depends on the path in use, and the probe is answered each time it
        // arrives.
        reply(ack);
        return;
    }
    case kMsgAliveAck:
        if (s.path <= 0 || from.sin_port != s.peer.sin_port)
            return Drop(s, type, "not from the peer", now);
        s.aliveCount = 0;
        if (s.core)
            s.core->UpdateRtt(int((now - s.lastAliveSent).count() & 0xFFFF), now);
        return;
    case kMsgData:
        if (!fromPeer)
            return Drop(s, type, "not from the peer", now);
        s.aliveCount = 0;
        // Data shows that the peer is there, so the next probe moves back and a busy session sends
        // few of them.
        s.nextAlive = now + kAliveAfterData;
        if (s.core) {
            // Readers wake only for a completed message. The sender is not
            // woken: what arrives here never moves its next slot earlier
            // (it sees freed window space at its next slot); a failure wakes
            // everyone.
            const std::uint64_t completed = s.core->CompletedMessages();
            if (!s.core->Receive(p, now, CoreOut(s)))
                FailSession(s, s.core->FailCode(), now);
            else if (s.core->CompletedMessages() != completed)
                s.wakeReaders = true;  // the receive thread wakes them once it let go of the lock
        }
        return;
    case kMsgPunchReply:
        if (s.punchAnswered || s.path == kPathLan)
            return;
        if (!Punched(s, from))
            return Drop(s, type, "not from a punched address", now);
        s.punchAnswered = true;
        // The first reply decides. The punch sent back to the address it came from also keeps the
        // way open in the other direction.
        reply(Bytes{kMsgPunch});
        if (!s.connected)
            s.tcpRelayFlag = false;
        s.queryCounter = 0;
        s.stepRetry = 0;
        s.portRequest = s.serverPunch = s.deviceQuery = s.req46 = s.req47 = false;
        // Frees the relay start for ConfirmPath, which runs the relay beside the direct path if
        // the confirmation is slow.
        s.relayConnectStarted = false;
        s.punchAllowed = false;
        s.punchAddr[0] = PunchAddress{from, sockIndex};
        StartConfirm(s, false, now);
        return;
    case kMsgLanHelloDev: {
        auto hello = ParseLanHelloDev(p);
        if (!hello)
            return Drop(s, type, "short", now);
        if (s.path == kPathLan)
            return;  // a late copy
        // Any host on the LAN can answer a broadcast, so the answer must carry the aid and nonce
        // of this session.
        if (hello->aid != s.aid || hello->nonce != s.nonce)
            return Drop(s, type, "not for this session", now);
        if (s.connected) {
            // Connected over the TCP relay only: the LAN takes over.
            if (s.path != kPathServerTcpRelay || !s.tcpLink)
                return;
            // The TCP link goes before the switch. The transport stays, so the session continues
            // over the LAN with its data.
            DropTcpRelay(s);
            s.tcpRelayFlag = false;
        }
        s.lanSearch = false;
        s.peerVersion = hello->version;
        // The device's value is sent back with the session's ids, twice in case one copy is lost.
        const Bytes echo = BuildLanHelloDevEcho(hello->b, s.aid, s.nonce);
        SendFromSocket(s, 0, echo, from);
        SendFromSocket(s, 0, echo, from);
        SwitchToLan(s, sockIndex, from, now);
        return;
    }
    case kMsgLanHello: {
        auto hello = ParseLanHelloAnswer(p);
        if (!hello)
            return Drop(s, type, "short", now);
        if (s.path == kPathLan)
            return;  // a late copy
        if (hello->aid != s.aid || hello->nonce != s.nonce)
            return Drop(s, type, "not for this session", now);
        s.peerVersion = hello->version;
        if (s.tcpLink)
            DropTcpRelay(s);
        SwitchToLan(s, sockIndex, from, now);
        return;
    }
    case kMsgSvrRestart:
        if (!FromServer(s, from))
            return Drop(s, type, "not from a server", now);
        // This also moves a direct retry from knocking to its device queries: the knocks stop, and
        // the first query follows after one step.
        s.lanKnock = false;
        s.knockCount = 0;
        s.queryCounter = 0;
        s.punchAllowed = true;
        s.deviceQuery = true;
        s.queryTimer = now + kStepPeriod;
        return;
    case kMsgP2pReady:
    case kMsgRelayConfirmAck: {
        const PunchAddress& expected = s.punchAddr[type == kMsgP2pReady ? 0 : 1];
        // The answer must belong to the form being confirmed. With punchConfirm cleared below, a
        // second copy of the answer ends here.
        if (!s.punchConfirm || (type == kMsgRelayConfirmAck) != s.confirmRelayForm)
            return;
        if (!SameEndpoint(from, expected.addr) || sockIndex != expected.sock)
            return Drop(s, type, "not from the confirmed address", now);
        s.punchConfirm = false;
        // The path is settled, so the socket that did not carry it is closed. The TCP relay was
        // kept until now, because an unconfirmed path could still have failed.
        RetireSocket(s, sockIndex == 0 ? 1 : 0);
        if (s.tcpLink)
            DropTcpRelay(s);
        s.path = type == kMsgP2pReady ? kPathP2p : s.pendingRelayPath;
        s.tcpRelayFlag = false;
        s.sockSel = sockIndex;
        s.peer = from;
        s.peerIp = IpText(from);
        ReportConnected(s, now);
        return;
    }
    case kMsgSvrPortReq: {
        if (s.connected || !s.portRequest)
            return;
        auto answer = ParsePortAnswer(p);
        if (!answer)
            return Drop(s, type, "short", now);
        if (!FromCurrentRelay(s, from, kRelayUdpPort))
            return Drop(s, type, "not from the relay in use", now);
        // The request is done and the relay's punch begins with its own count of attempts, so
        // portAttempts starts again at 0.
        s.portRequest = false;
        s.relayPort = answer->port;
        s.relayOpaque = answer->opaque;
        s.stats.MarkRelay(s.relayIndex, kUport);
        s.serverPunch = true;
        s.portAttempts = 0;
        SendRelayPunch(s, now);
        return;
    }
    case kMsgMtu: {
        auto size = ParseMtu(p);
        if (!size)
            return Drop(s, type, "short", now);
        if (s.path > 0 && !fromPeer)
            return Drop(s, type, "not from the peer", now);
        // The first size counts. A value below the minimum is ignored and a larger one is capped
        // at kDefaultFragmentSize. Without a transport yet, the value waits in fragLimit. Repeats
        // change nothing but are still answered.
        if (!s.sizeSeen) {
            s.sizeSeen = true;
            if (*size >= kMinFragmentSize)
                s.fragLimit = std::min(*size, kDefaultFragmentSize);
            if (s.core)
                s.core->SetFragmentSize(s.fragLimit);
        }
        const Bytes answer{SizeAnswerType(s.path)};
        reply(answer);
        return;
    }
    case kMsgSvrLogin: {
        // Only an answer to our own login (which no operation here switches on).
        if (!s.loginSent || !FromServer(s, from))
            return Drop(s, type, "no login sent", now);
        auto a = ParseLoginAnswer(p);
        if (!a)
            return Drop(s, type, "short or bad server index", now);
        s.loginValue = std::max(s.loginValue, a->value);
        if (a->tcpRelay)
            s.tcpRelayPreferred = true;
        const int hint = std::min<int>(a->pathHint, kMaxMode);
        if (s.path < hint && !s.connected) {
            s.path = hint;
            s.mode = std::min<int>(a->modeHint, kMaxMode);
        }
        // For logins a set bit means "has answered". SendServerLogin skips that server, and the
        // step ends when the servers in serverMask are all marked.
        s.offlineMask |= std::uint8_t(1 << a->serverIndex);
        if (s.offlineMask == s.serverMask)
            s.loginStep = false;
        return;
    }
    case kMsgSvrNotify: {
        if (s.connected)
            return;
        if (!FromServer(s, from))
            return Drop(s, type, "not from a server", now);
        auto n = ParseNotify(p);
        if (!n)
            return Drop(s, type, "short or bad server index", now);
        s.relayOffered = true;
        if (n->hasIndex)
            s.chosenServer = n->serverIndex;
        s.stats.Set(10, 7, 1, 1);  // rcv_dsip
        if (!s.relays.empty()) {
            // Modes 3 and 4 and the TCP preference give up the search for a direct path once a
            // relay is available. Mode 5 contacts the relay below but keeps searching.
            if (s.mode == 3 || s.mode == 4 || s.tcpRelayPreferred) {
                s.queryCounter = 0;
                s.punchAllowed = false;
                s.deviceQuery = s.req46 = s.req47 = false;
            }
            if (!s.relayConnectStarted && s.path != kPathLan &&
                (s.mode == 3 || s.mode == 4 || s.mode == 5 || s.tcpRelayPreferred)) {
                s.relayConnectStarted = true;
                if (s.tcpRelayPreferred)
                    StartTcpRelay(s, now);
                else
                    StartPortRequest(s, now);
            }
        } else if (!s.relayListStep) {
            s.relayListStep = true;
            RequestRelayList(s, now);
        }
        return;
    }
    case kMsgSvrQuery: {
        if (!s.deviceQuery || s.punchAnswered || s.path == kPathLan)
            return;
        if (!FromServer(s, from))
            return Drop(s, type, "not from a server", now);
        auto q = ParseQueryAnswer(p);
        if (!q)
            return Drop(s, type, "short or bad server index", now);
        // The parser accepts indexes by format, but this session may have fewer servers. A higher
        // index would set mask bits that serverMask does not contain, and the comparisons for "all
        // answered" would then fail.
        if (q->serverIndex >= s.serverCount && s.serverCount > 0)
            return Drop(s, type, "server index out of range", now);
        OnServerQueryAnswer(s, sockIndex, *q, now);
        return;
    }
    case kMsgRelayReqA:
    case kMsgRelayReqB: {
        // Answers to A need req46 and answers to B need req47, so a late answer to A does not
        // disturb phase B.
        if (!s.punchAllowed || !(type == kMsgRelayReqA ? s.req46 : s.req47))
            return;
        if (!FromServer(s, from))
            return Drop(s, type, "not from a server", now);
        auto a = ParseRelayReqAnswer(p);
        if (!a)
            return Drop(s, type, "short or bad server index", now);
        OnRelayRequestAnswer(s, sockIndex, type, *a, now);
        return;
    }
    case kMsgRelayPunchReply:
        if (s.path == kPathDeviceRelay || s.path == kPathPlatformRelay)
            return;
        if (!Punched(s, from))
            return Drop(s, type, "not from a punched address", now);
        // The exchange has two steps: an empty reply is answered with a punch carrying 0, and a
        // reply carrying 1 completes it and starts the confirmation.
        if (p.size() == 1 && p[0] == 1) {
            if (s.punchAnswered)
                return;
            s.punchAnswered = true;
            s.punchAddr[1] = PunchAddress{from, sockIndex};
            // The path type is fixed now, from the request that led here, because requestKind may
            // change before the confirmation arrives.
            s.pendingRelayPath = s.requestKind ? kPathPlatformRelay : kPathDeviceRelay;
            s.portRequest = s.serverPunch = false;
            s.relayConnectStarted = false;
            s.punchAllowed = false;
            s.req46 = s.req47 = false;
            StartConfirm(s, true, now);
        } else if (p.empty()) {
            reply(Bytes{kMsgRelayPunch, 0});
        }
        return;
    case kMsgSvrRelayReady:
    case kMsgSvrRelayReady2:
        // For these peer versions the first ready message is just answered, and the path is taken
        // on the second type.
        if (type == kMsgSvrRelayReady && s.peerVersion >= kVerAnswer72Only) {
            reply(Bytes{kMsgAnswer72});
            return;
        }
        if (!FromCurrentRelay(s, from, s.relayPort) || s.relayPort == 0)
            return Drop(s, type, "not from the relay in use", now);
        // The relay is not taken while a punched path is being confirmed, unless ConfirmPath has
        // started it as a fallback. After a connect the message just ends the relay punching.
        if (!s.connected && (!s.punchAnswered || s.relayFallback)) {
            s.peer = from;
            s.peerIp = IpText(from);
            s.tcpRelayFlag = false;
            s.path = kPathServerUdpRelay;
            s.sockSel = sockIndex;
            if (s.tcpLink)
                DropTcpRelay(s);
            ReportConnected(s, now);
            // While punching is still allowed, the second socket stays open for it.
            if (!s.punchAllowed && sockIndex == 0)
                RetireSocket(s, 1);
        }
        s.serverPunch = false;
        return;
    case kMsgRelayList:
        if (!s.relays.empty())
            return;
        if (!FromServer(s, from))
            return Drop(s, type, "not from a server", now);
        OnRelayList(s, p, now);
        return;
    case kMsgStreamError: {
        auto err = ParseStreamError(p);
        if (!err)
            return Drop(s, type, "short", now);
        // Only the peer of a chosen path can end the session this way.
        if (!fromPeer)
            return Drop(s, type, "not from the peer", now);
        // An error naming this session's own nonce is ignored. A different nonce shows that the
        // peer is speaking of another session, so this one cannot continue.
        if (err->nonce == s.nonce)
            return;
        HlLog(1, s.did, "{\"msg\":\"session=%d aid=%u stream err\",\"ver\":%d}", s.handle, s.aid, int(kHlApiVersion));
        // The close message goes to the peer before FailSession, and only when the session runs
        // over UDP.
        if (s.path > 0 && !(s.tcpRelayFlag && s.tcpLink))
            SendToPeer(s, CloseMessage(s.path));
        FailSession(s, kHlSessionClosedCalled, now);
        return;
    }
    default: Drop(s, type, "unknown type", now); return;
    }
}

}  // namespace hl::detail
