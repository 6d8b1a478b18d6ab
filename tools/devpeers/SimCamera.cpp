/*
 * Simulates a camera at the far end of a set of transport links: text commands arrive on channel 0
 * and are answered there, live video and audio leave on channel 1, talk-back is read from channel
 * 3 and SD-card downloads leave on channel 4. The transport hands links over through Attach and
 * then calls Poll, which does the serving and returns when it wants to be called again. Commands
 * change shared setting maps or a session's stream flags, and later Poll rounds act on those
 * flags. Switches and getters take m_mu, directly or through one another; the helpers that Poll
 * calls expect it to be held already. Switches for sleep, silence, failing commands and malformed
 * output steer the behaviour, and counters and recorded requests let a test check it.
 */
#include "tools/devpeers/SimCamera.h"

#include "app/Timing.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace devpeers {

namespace {

using namespace std::chrono_literals;

// Put16 writes the low byte first, so a command or reply frame begins with the bytes 01 0A.
constexpr std::uint16_t kFrameStart = 0x0A01;
// Replaces kFrameStart in the BadStartCode reply. It has to differ from kFrameStart, or that mode
// would send an ordinary frame.
constexpr std::uint16_t kBadFrameStart = 0x0B0A;
// Four 16-bit fields: start code, command or reply code, body length and a field that replies fill
// with zero. The length sits at offset 4, where ServeCommands reads it.
constexpr int kFrameHeader = 8;
constexpr std::uint16_t kReplyNeutral = 0x6010;
// The read loops go on while a read fills this whole buffer, since a full buffer means that more
// may be waiting. A shorter read ends the loop.
constexpr int kReadChunk = 0x10000;
// The limit on stored talk-back payload. Frames beyond it are still counted, but their bytes are
// not kept, so a long talk session does not grow the memory without end.
constexpr qsizetype kTalkbackKeep = 4 * 1024 * 1024;
constexpr auto kCloseDelay = 200ms;    // lets the last bytes reach the client before a session ends
constexpr auto kStalledSession = 30s;  // a session that took nothing for this long is closed
// One media fault at most is tried per session in this time, counted from the start of the stream.
constexpr auto kHostilePeriod = 1s;
// MediaTrickledAudio: its payload in 50 pieces, one every 100 ms.
constexpr int kTricklePieces = 50;
// The first piece leaves at once with the header. The other 49 follow 100 ms apart, so the frame
// takes about 4.9 s, and one short piece more when the payload does not divide by 50.
constexpr auto kTricklePeriod = 100ms;
// Poll also uses this as the limit of its own sleep, so an attached camera asks to be called at
// least every 20 ms even when no media is due.
constexpr auto kCommandPoll = 20ms;  // how often channel 0 is read
// With kCommandPoll at 20 ms this makes a slow round every 100 ms.
constexpr int kSlowPollEvery = 5;    // talk-back and the end of sessions: every fifth time
constexpr int kUnknownFrameType = 11;

// The commands' reply codes; others get the neutral code.
std::uint16_t ReplyCodeFor(const QString& name)
{
    // The keys are in lower case because Request lowers the name before the lookup. A key with a
    // capital letter would never match.
    static const QMap<QString, std::uint16_t> codes = {
        {"get_status.cgi", 0x6001},         {"get_params.cgi", 0x6002},      {"get_camera_params.cgi", 0x6003},
        {"get_record.cgi", 0x6006},         {"get_record_file.cgi", 0x6007}, {"get_wifi_scan_result.cgi", 0x6008},
        {"set_users.cgi", 0x600E},          {"set_datetime.cgi", 0x6013},    {"snapshot.cgi", 0x6015},
        {"trans_cmd_string.cgi", 0x60D1},   {"get_record_idx.cgi", 0x6101},  {"vaxo_authentication.cgi", 0x7108},
        {"get_tip_sound_conf.cgi", 0x711E}, {"decoder_control.cgi", 0x6019},
    };
    return codes.value(name, kReplyNeutral);
}

// camera_control.cgi parameter numbers and the camera-parameter keys they set.
QString CameraParamKey(int param)
{
    // Two parameter numbers may set the same key: 7 and 14 both write ircut, and the later command
    // wins.
    static const QMap<int, QString> keys = {
        {0, "resolution"},         {1, "vbright"}, {2, "vcontrast"},   {3, "mode"},   {5, "flip"},
        {6, "vsaturation"},        {7, "ircut"},   {8, "vhue"},        {14, "ircut"}, {16, "substream"},
        {33, "night_vision_mode"}, {36, "irled"},  {91, "lens_reset"},
    };
    // An unlisted number is still stored, under a name made from it: parameter 9 becomes "param_9"
    // and shows up in get_camera_params.
    return keys.value(param, QStringLiteral("param_%1").arg(param));
}

// Request keys that are credentials or addressing, never stored as values.
// The record plans a new camera has: neither plan in force, every entry
// slot empty (-1); 24-hour recording is on (record settings).
QMap<QString, QString> PlanDefaults()
{
    // These are the keys as replies name them. Requests use other names for two of the switches,
    // which Answer and FileSettingsChange translate.
    QMap<QString, QString> values = {{"motion_push_enable", "1"},
                                     {"mode_switch_plan_enable", "0"},
                                     {"record_plan_enable", "0"},
                                     {"motion_record_enable", "0"}};
    // Slots count from 1, so the keys run from record_plan1 to record_plan21, and the same for the
    // motion plan: 42 slots in all.
    for (int i = 1; i <= 21; ++i) {
        values.insert(QStringLiteral("record_plan%1").arg(i), "-1");
        values.insert(QStringLiteral("motion_record_plan%1").arg(i), "-1");
    }
    return values;
}

// Set commands store whatever arguments they carry, so login data and the client mark must be
// filtered out first or they would come back as settings. The comparison is exact, so the key has
// to be in lower case already, which Request::Values sees to.
bool IsCredential(const QString& lowerKey)
{
    return lowerKey == "loginuse" || lowerKey == "loginpas" || lowerKey == "user" || lowerKey == "pwd" ||
           lowerKey == "client_mark";
}

// Shifts rather than copies the number, so the byte order does not depend on the host: 0x6010
// becomes 10 60.
void Put16(QByteArray& out, std::uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12. RecordIndexBody uses it for counts
// and times.
void Put32(QByteArray& out, std::uint32_t v)
{
    Put16(out, std::uint16_t(v));
    Put16(out, std::uint16_t(v >> 16));
}

// Reads two bytes without checking the size, so the caller must know that at + 1 lies inside the
// array. The casts to an unsigned byte keep a byte such as 0xFF from being extended as a negative
// number.
std::uint16_t Le16(const QByteArray& d, qsizetype at)
{
    return std::uint16_t(std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8);
}

// Needs four bytes from at onwards. The high half is widened before the shift, so its top bit does
// not end up in a sign.
std::uint32_t Le32(const QByteArray& d, qsizetype at)
{
    return std::uint32_t(Le16(d, at)) | std::uint32_t(Le16(d, at + 2)) << 16;
}

// One reply line's value: no line breaks (they would split the line).
QString LineSafe(QString value)
{
    value.replace('\n', ' ');
    value.replace('\r', ' ');
    return value;
}

// The three digits end a recording's file name. Types other than 1 and 2, 0 among them, give
// "100".
QString TypeCode(int type)
{
    switch (type) {
    case 1: return "010";
    case 2: return "011";
    default: return "100";
    }
}

// Key/value text that a careless parser trips over: no '=', empty keys and
// values, overlong keys and marks, unterminated quotes, binary bytes, a NUL,
// numbers out of range and a result without its semicolon.
QByteArray GarbageText()
{
    // The lines are independent cases, so one can be added or removed without touching the others,
    // except the last, which has to stay at the end.
    QByteArray g;
    g += "\x01\x02\xff\xfe\x80 not a line\n";
    g += "var =\"\";\n";
    g += "var noequals;\n";
    g += "=value_without_key;\n";
    g += "var result=;\n";
    g += "var client_mark=\"" + QByteArray(200, '7') + "\";\n";
    g += "var sys_ver=\"unterminated\n";
    g += "var " + QByteArray(300, 'k') + "=\"v\";\n";
    g += "var support_mutil_sensor_stream=\"99999999999999999999\";\n";
    g += "record_date[99999999999]=\"2024\";\n";
    g += "record_name[0]=\"\";\n";
    g += "record_size[0]=-;\n";
    g += "var totol_page=;\nvar current_page=x;\n";
    // The length is given because the text holds a NUL: 4 letters, the NUL, 7 characters and the
    // line break make 13. Without it the array would stop after "half".
    g += QByteArray("half\0hidden;\n", 13);
    // Has neither a semicolon nor a line break, so it must come last: text added after it would
    // become part of this value.
    g += "var result=-7";
    return g;
}

}  // namespace

// A recording of type 1 that starts on 2 January 2024 at 08:05:00 is named "20240102080500_010".
// The time comes first, so sorting names sorts by start. The file list hands these names out and
// StartDownload finds a recording by comparing them, so both depend on this one form.
QString SimRecord::Name() const
{
    return start.toString("yyyyMMddHHmmss") + "_" + TypeCode(type);
}

// Reduces a request to its command name: "GET /snapshot.cgi?user=admin&" becomes "snapshot.cgi".
// The case is kept here; Request lowers it for the comparisons.
QString CgiName(const QString& text)
{
    QString t = text;
    if (t.startsWith("GET "))
        t = t.mid(4).trimmed();
    if (t.startsWith('/'))
        t = t.mid(1);
    // Without a question mark the whole rest is the name.
    const qsizetype q = t.indexOf('?');
    return q < 0 ? t : t.left(q);
}

// --- internal records ----------------------------------------------------------

struct SimCamera::Request {
    // Kept as received, because SetUnansweredText and SetFailingText look for their parts in the
    // raw text, case included.
    QString text;
    QString name;  // lower case
    // Keeps the order and any duplicates. Arg returns the first of two equal keys, while Values
    // ends up with the last.
    QList<QPair<QString, QString>> args;

    explicit Request(const QString& t) : text(t)
    {
        // Lowered once here, so that handlers, reply codes and the per-command switches can
        // compare names directly.
        name = CgiName(t).toLower();
        const qsizetype q = t.indexOf('?');
        // A request without arguments keeps an empty list. Answer then finds no password in it and
        // refuses it.
        if (q < 0)
            return;
        for (const QString& part : t.mid(q + 1).split('&')) {
            if (part.isEmpty())
                continue;  // "?&cmd=..." and the closing '&'
            // Splits at the first '=', so "alias=Door=1" gives the value "Door=1", and a bare
            // "ntp" becomes a key with an empty value. Values are taken literally, with no percent
            // decoding.
            const qsizetype eq = part.indexOf('=');
            args.append({eq < 0 ? part : part.left(eq), eq < 0 ? QString() : part.mid(eq + 1)});
        }
    }
    bool Has(const QString& key) const
    {
        for (const auto& a : args)
            if (a.first.compare(key, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    // A missing key gives a null string, which reads as 0 through toInt. Where missing and empty
    // must be told apart, the callers ask Has.
    QString Arg(const QString& key) const
    {
        for (const auto& a : args)
            if (a.first.compare(key, Qt::CaseInsensitive) == 0)
                return a.second;
        return {};
    }
    // The values a set command carries, keys in lower case.
    QMap<QString, QString> Values(const QStringList& skip = {}) const
    {
        QMap<QString, QString> values;
        for (const auto& a : args) {
            const QString key = a.first.toLower();
            // skip is compared with the lowered key, so its entries have to be written in lower
            // case.
            if (!IsCredential(key) && !skip.contains(key))
                values.insert(key, a.second);
        }
        return values;
    }
};

// Filled by Answer, or by Handle for a scripted failure, and turned into frames by SendReply.
// Keeping the two steps apart lets SendReply damage a finished reply without the command handlers
// knowing about it.
struct SimCamera::Reply {
    std::uint16_t code = kReplyNeutral;
    std::vector<QByteArray> bodies;  // one reply frame each (a paged file list has several)
    bool binary = false;
    QByteArray garbage;  // a binary body's hostile form (empty: generic garbage)
    // The restart begins after the reply frames are written, so the client still gets its answer
    // before the session ends.
    bool reboot = false;
};

// One client connection with its streams and buffers. A session that ends is first marked dead and
// stays in m_sessions until Poll or DropSessions erases it, so that loops over the list can end
// sessions while they run. The link is owned here and goes with the session.
struct SimCamera::Session {
    std::unique_ptr<SimLink> link;
    // Bytes read but not yet forming a whole frame: rx for channel 0, talk for channel 3. A frame
    // cut by a read waits here for its rest.
    QByteArray rx, talk;
    // Set when the camera closes the link, when the peer has closed it, or when a write returns
    // -11. The serving code checks it after steps that may set it.
    bool dead = false;
    bool closing = false;  // ends at closeAt, nothing more is served
    Clock::time_point closeAt{};
    // Counts the rounds in which channels are read, not the calls of Poll, so the slow round keeps
    // its pace however often Poll runs.
    int tick = 0;
    // When the link last accepted a live frame. While neither stream runs it is moved along with
    // the clock, so an idle session does not count as stalled.
    Clock::time_point lastTaken{};

    bool video = false;
    // The due time of picture videoSeq. It advances by whole frame periods instead of being set
    // from the current time, so a late call does not slow the stream down.
    Clock::time_point nextVideo{};
    Clock::time_point videoHeldUntil{};  // jittered delivery: nothing goes out before
    // One number for all sensors: pictures taken at the same moment carry the same sequence.
    // Modulo the loop's length it is also the index into the loop.
    std::uint32_t videoSeq = 0;
    // One entry per sensor, null until the library has the loop ready. Setting entries back to
    // null is how a format change makes ServeMedia fetch new ones.
    std::vector<std::shared_ptr<const VideoLoop>> loops;
    // Must have as many entries as loops, since both are indexed by sensor. True means that this
    // sensor sends nothing until its next key frame.
    std::vector<bool> waitKey;

    bool audio = false;
    Clock::time_point nextAudio{};
    std::uint32_t audioSeq = 0;
    std::shared_ptr<const AudioLoop> audioLoop;

    Clock::time_point nextHostile{};
    Hostile spoilNext = Hostile::None;  // what to do to the next video frame
    // While this holds bytes, nothing else may go out on channel 1: the client is still counting
    // them as part of the frame whose header it has seen.
    QByteArray slowTail;                // the rest of a slow frame, due at slowTailAt
    Clock::time_point slowTailAt{};
    int tricklePiece = 0;  // > 0: slowTail goes in pieces of this size, one every kTricklePeriod
    // Kept between calls so that a message does not need a new allocation each time.
    std::vector<std::uint8_t> scratch;

    // An SD-card download on channel 4.
    struct Download {
        bool active = false;
        SimRecord record;
        qint64 startEpoch = 0;
        // Counted per sensor. A 60 s recording at 15 fps has 900 here, and with two sensors 1800
        // video frames go out.
        int videoFrames = 0, audioFrames = 0;
        int video = 0, sensor = 0, audio = 0;  // what goes out next
        bool started = false;                  // the 'c' marker went out
        Clock::time_point begin{};
        std::vector<std::shared_ptr<const VideoLoop>> loops;
        std::shared_ptr<const AudioLoop> audioLoop;
    } download;

    // Header + payload as one message on a channel.
    int Send(const MediaHeader& header, const char* payload, int size, int channel = 1)
    {
        // size is what is sent, header.length is what is claimed. They are independent on purpose:
        // the truncated, slow and trickled frames pass a size below the length.
        scratch.resize(std::size_t(kMediaHeaderSize + size));
        PutMediaHeader(scratch.data(), header);
        if (size > 0)
            std::memcpy(scratch.data() + kMediaHeaderSize, payload, std::size_t(size));
        const int rc = link->Write(channel, scratch.data(), int(scratch.size()));
        // -11 ends the session. Another negative result means that this frame was not taken while
        // the session goes on, and the caller decides whether to skip it or try again.
        if (rc == -11)
            dead = true;
        return rc;
    }
};

// --- construction and switches ----------------------------------------------------

SimCamera::SimCamera(QString did, Family family, SimCameraConfig config, MediaLibrary* media)
    : m_did(std::move(did)), m_family(family), m_media(media), m_config(std::move(config)), m_ptz(m_config.ptz)
{
    // The limits hold from here on because SetSensors and SetVideoFormat apply the same ones. fps
    // is a divisor in the media code, so it must not become 0.
    m_config.sensors = std::clamp(m_config.sensors, 1, 4);
    m_config.fps = std::clamp(m_config.fps, 1, 60);
    // Clearing the lowest bit makes the size even, 641 becoming 640, and both limits are even, so
    // the result stays even after the clamp.
    m_config.width = std::clamp(m_config.width & ~1, 64, 4096);
    m_config.height = std::clamp(m_config.height & ~1, 64, 4096);
    m_asleep = m_config.asleep;
    m_answering = !m_asleep;
    // Comes after the clamping, since the record settings copy the frame rate, and before the
    // recordings, which need the time zone set here.
    ResetState();
    // Recordings of the last three days, one of them past midnight.
    const QDate today = QDateTime::fromSecsSinceEpoch(CameraNow() - m_params.value("tz").toLongLong(), Qt::UTC).date();
    struct Slot {
        int h, m, s, seconds, type;
    };
    const Slot plan[] = {
        {8, 0, 0, 60, 0}, {8, 5, 0, 60, 1}, {12, 30, 0, 120, 2}, {18, 0, 0, 300, 0}, {23, 59, 30, 60, 0}};
    // Oldest day first, 3 days of 5 recordings. Start times are the camera's wall time labelled as
    // UTC: with tz at -28800 the camera is 8 hours ahead, so at 20:00 UTC "today" is already the
    // next date. Sizes count 65536 bytes per second, 3932160 for a minute.
    for (int back = 2; back >= 0; --back)
        for (const Slot& slot : plan)
            m_records.append({QDateTime(today.addDays(-back), QTime(slot.h, slot.m, slot.s), Qt::UTC), slot.seconds,
                              slot.type, qint64(slot.seconds) * 65536});
}

// Closes the links that are left and drops the hooks, so that neither is used after the camera is
// gone.
SimCamera::~SimCamera()
{
    Detach();
}

// Gives the setting maps their factory values, for the constructor and for restore_factory.cgi.
// Recordings, status overrides made by tests, the firmware version and the password are not
// touched here; the factory reset sets the password itself.
void SimCamera::ResetState()
{
    m_params = {
        {"alias", m_did},
        {"tz", "-28800"},
        {"ntp_enable", "1"},
        {"ntp_svr", "time.windows.com"},
        {"osdenable", "1"},
        {"enable_alarm_audio", "0"},
        {"motion_armed", "0"},
        {"motion_sensitivity", "5"},
        {"dhcpen", "1"},
        {"ip", "192.168.1.88"},
        {"mask", "255.255.255.0"},
        {"gateway", "192.168.1.1"},
        {"dns1", "192.168.1.1"},
        {"dns2", "192.168.1.1"},
        {"port", "81"},
        {"wifi_enable", "1"},
        {"wifi_ssid", "SimNet"},
        {"wifi_encrypt", "3"},
        {"user1_name", "admin"},
    };
    m_cameraParams = {
        {"resolution", "0"},
        {"vbright", "50"},
        {"vcontrast", "50"},
        {"vhue", "50"},
        {"vsaturation", "50"},
        {"flip", "0"},
        {"mode", "0"},
        {"ircut", "1"},
        {"irled", "0"},
        {"speed", "5"},
        {"substream", "4"},
        {"osdenable", "1"},
        {"night_vision_mode", "0"},
    };
    // enc_framerate repeats the configured rate, and SetVideoFormat updates both, so that
    // get_record.cgi agrees with the stream.
    m_recordSettings = {
        {"enc_framerate", QString::number(m_config.fps)},
        {"record_cover_enable", "1"},
        {"record_timer", "10"},
        {"record_size", "0"},
        {"record_time_enable", "1"},
        {"record_audio", "1"},
        {"record_sensitivity", "5"},
        {"record_sd_status", "1"},
        {"sdtotal", "30436"},
        {"sdfree", "12018"},
    };
    // One value map per command number of trans_cmd_string.cgi. Numbers not listed start empty and
    // are created by the first request that names them.
    m_transCmd = {
        {2017, PlanDefaults()},
        {2106,
         {{"humandetection", "1"},
          {"distanceadjust", "2"},
          {"humanoiddetection", "1"},
          {"pirpushswitch", "1"},
          {"pirpushswitchvideo", "1"},
          {"cloudvideoduration", "15"},
          {"autorecordmode", "0"},
          {"lowpower", m_config.lowPower ? "1" : "0"},
          {"aov_mode_enable", "0"},
          {"correctiontype", "0"},
          {"chargingnosleep", "0"},
          {"smart_electricity_sleep_switch", "0"}}},
        {2108, {{"alarmledmode", "0"}}},
        {2109, {{"lightstatus", "0"}, {"sirenstatus", "0"}}},
        {2126, {{"humanoid_zoom", "0"}, {"bhumanoidframe", "1"}, {"sensitive", "2"}}},
        {2127, {{"enable", "0"}, {"track_status", "0"}}},
        {2138, {{"operator", "SimMobile"}, {"signal", "4"}, {"iccid", "89860000000000000001"}}},
        {2204, {{"record_resolution", "0"}}},
    };
    m_tipSound = "1";
}

SimCameraConfig SimCamera::Config() const
{
    std::lock_guard g(m_mu);
    return m_config;
}

// The password is compared on every command, so sessions that are already open need the new one
// from their next command on.
void SimCamera::SetPassword(const QString& password)
{
    std::lock_guard g(m_mu);
    m_config.password = password;
}

QString SimCamera::Password() const
{
    std::lock_guard g(m_mu);
    return m_config.password;
}

// The camera answers when four conditions hold together, and this is the one place that combines
// them. Whoever changes one of the flags has to call it afterwards. The hook runs on a change, not
// on every call, and with m_mu held.
void SimCamera::UpdateAnswering()
{
    const bool answering = !m_detached && !m_asleep && m_online && !m_rebooting;
    if (answering == m_answering)
        return;
    m_answering = answering;
    if (m_answeringHook)
        m_answeringHook(answering);
}

// Marks the session but does not remove it, since callers are usually looping over m_sessions. A
// session that is already dead is left alone, so its link is not closed a second time here.
void SimCamera::CloseSession(Session& s)
{
    if (!s.dead)
        s.link->Close();
    s.dead = true;
}

// Falling asleep ends the sessions at once. Waking up lets the camera answer again unless it is
// also offline, restarting or detached, because the flags are kept apart.
void SimCamera::SetAsleep(bool asleep)
{
    std::lock_guard g(m_mu);
    m_asleep = asleep;
    if (asleep)
        for (auto& s : m_sessions)
            CloseSession(*s);
    UpdateAnswering();
}

bool SimCamera::Asleep() const
{
    std::lock_guard g(m_mu);
    return m_asleep;
}

// Independent of sleep: a camera set online while asleep still does not answer until it is woken.
void SimCamera::SetOnline(bool online)
{
    std::lock_guard g(m_mu);
    m_online = online;
    if (!online)
        for (auto& s : m_sessions)
            CloseSession(*s);
    UpdateAnswering();
}

bool SimCamera::Online() const
{
    std::lock_guard g(m_mu);
    return m_online;
}

// Cuts the present connections but leaves the camera answering, so clients may connect again
// immediately. The sessions are erased here without waiting for the next Poll.
void SimCamera::DropSessions()
{
    std::lock_guard g(m_mu);
    for (auto& s : m_sessions)
        CloseSession(*s);
    std::erase_if(m_sessions, [](const auto& s) { return s->dead; });
}

// Keeps the sessions open but has them serve nothing. The setting is passed to the links that
// exist now, and Attach passes it to later ones.
void SimCamera::SetSilent(bool silent)
{
    std::lock_guard g(m_mu);
    m_silent = silent;
    for (auto& s : m_sessions)
        if (!s->dead)
            s->link->SetSilent(silent);
}

void SimCamera::Reboot()
{
    std::lock_guard g(m_mu);
    StartReboot(Clock::now());
}

// Expects m_mu to be held. Sessions get kCloseDelay, 200 ms, to deliver what was written, and the
// scaled pause is counted from the end of that delay. Poll closes the sessions and brings the
// camera back when the times are reached.
void SimCamera::StartReboot(Clock::time_point now)
{
    for (auto& s : m_sessions) {
        s->closing = true;
        s->closeAt = now + kCloseDelay;
    }
    m_rebooting = true;
    m_rebootUntil = now + kCloseDelay + ScaledMs(m_config.rebootPause);
    UpdateAnswering();
}

QString SimCamera::SysVer() const
{
    std::lock_guard g(m_mu);
    return m_config.sysVer;
}

// While this is off, auto_download_file.cgi falls through to the common reply: result 0, with no
// upgrade started.
void SimCamera::SetUpgrades(bool on)
{
    std::lock_guard g(m_mu);
    m_config.upgrades = on;
}

int SimCamera::UpgradesStarted() const
{
    std::lock_guard g(m_mu);
    return m_upgrade.Started();
}

int SimCamera::UpgradesFinished() const
{
    std::lock_guard g(m_mu);
    return m_upgrade.Finished();
}

int SimCamera::UpgradeProgress() const
{
    std::lock_guard g(m_mu);
    return m_upgrade.Progress(Clock::now());
}

QList<SimTimeSet> SimCamera::TimeSets() const
{
    std::lock_guard g(m_mu);
    return m_timeSets;
}

void SimCamera::SetEchoClientMark(bool echo)
{
    std::lock_guard g(m_mu);
    m_echoMark = echo;
}

// A setting for one command takes precedence over the general one, whichever was made first. The
// name is lowered because Request lowers its own.
void SimCamera::SetEchoClientMark(const QString& cgiName, bool echo)
{
    std::lock_guard g(m_mu);
    m_echoMarkFor.insert(cgiName.toLower(), echo);
}

// Such a command is still recorded and counted, but neither carried out nor answered, so
// WaitForRequest works on it.
void SimCamera::SetUnanswered(const QString& cgiName, bool unanswered)
{
    std::lock_guard g(m_mu);
    if (unanswered)
        m_unanswered.insert(cgiName.toLower());
    else
        m_unanswered.remove(cgiName.toLower());
}

// Matches a part of the raw request, case included, which can single out one sub-command of a CGI.
// An empty part matches every request.
void SimCamera::SetUnansweredText(const QString& part, bool unanswered)
{
    std::lock_guard g(m_mu);
    if (unanswered)
        m_unansweredText.insert(part);
    else
        m_unansweredText.remove(part);
}

void SimCamera::SetHostile(Hostile mode)
{
    // A negative count has no limit, because TakeHostile counts down from positive numbers only.
    SetHostile(mode, -1);
}

void SimCamera::SetHostile(Hostile mode, int times)
{
    std::lock_guard g(m_mu);
    // A count of 0 switches the mode off. With 2, two faults go out and the camera then behaves
    // normally again.
    m_hostile = times == 0 ? Hostile::None : mode;
    m_hostileTimes = times;
}

void SimCamera::SetSlowFrameTail(std::chrono::milliseconds delay)
{
    std::lock_guard g(m_mu);
    m_slowFrameTail = delay;
}

void SimCamera::SetDeliveryJitter(std::chrono::milliseconds most)
{
    std::lock_guard g(m_mu);
    // A hold of 800 ms stays below the one second after which ServeMedia gives up its schedule, so
    // held pictures go out together afterwards instead of the schedule being moved.
    m_deliveryJitter = std::clamp(most, std::chrono::milliseconds(0), std::chrono::milliseconds(800));
}

// A null part removes all entries and a result of 0 removes this one. Otherwise, requests
// containing the part are answered with the result and not carried out. The check comes before the
// password check, so it applies to wrong logins too.
void SimCamera::SetFailingText(const QString& part, int result)
{
    std::lock_guard g(m_mu);
    if (part.isNull())
        m_failingText.clear();
    else if (result == 0)
        m_failingText.remove(part);
    else
        m_failingText.insert(part, result);
}

// Overrides are applied last, over the computed status. A null value is kept as well and takes the
// line out of the reply; an empty but non-null one leaves the line with an empty value.
void SimCamera::SetStatusValue(const QString& key, const QString& value)
{
    std::lock_guard g(m_mu);
    m_statusExtra.insert(key, value);
}

void SimCamera::SetRecordValue(const QString& key, const QString& value)
{
    std::lock_guard g(m_mu);
    m_recordSettings.insert(key, value);
}

// Null removes the key from the command's values, unlike in SetParamValue, where it is stored.
void SimCamera::SetTransCmdValue(int cmd, const QString& key, const QString& value)
{
    std::lock_guard g(m_mu);
    if (value.isNull())
        m_transCmd[cmd].remove(key);
    else
        m_transCmd[cmd].insert(key, value);
}

// --- the values of the camera settings dialog's General and Device-information pages ---

void SimCamera::SetParamValue(const QString& key, const QString& value)
{
    std::lock_guard g(m_mu);
    m_params.insert(key, value);
}

void SimCamera::SetCameraParamValue(const QString& key, const QString& value)
{
    std::lock_guard g(m_mu);
    m_cameraParams.insert(key, value);
}

void SimCamera::MirrorCameraParams(const QMap<QString, QString>& values)
{
    // The time display is a camera parameter as well (get_camera_params).
    if (values.contains("osdenable"))
        m_cameraParams.insert("osdenable", values.value("osdenable"));
}

// Works through the public setters, which lock m_mu for each value, so this method must not be
// called from code that already holds the lock.
void SimCamera::SetKind(SimCameraKind kind)
{
    // Kinds add to each other (a battery camera with full-colour night
    // vision): each sets only its own values.
    switch (kind) {
    case SimCameraKind::Mains: SetStatusValue("support_low_power", "0"); break;
    case SimCameraKind::LowPower:
        SetStatusValue("support_low_power", "1");
        SetStatusValue("batteryrate", "76");
        SetStatusValue("ischarge", "1");
        SetStatusValue("scm_version", "MCU-2.1.7");
        break;
    case SimCameraKind::Wifi:
        SetStatusValue("externwifi", "0");
        SetStatusValue("support_4g_module", "0");
        SetParamValue("wifi_ssid", "SimNet");
        break;
    case SimCameraKind::Wired:
        SetStatusValue("externwifi", "1");
        // A null string does not remove a key from m_params: get_params.cgi goes on listing
        // wifi_ssid, with an empty value.
        SetParamValue("wifi_ssid", QString());
        break;
    case SimCameraKind::Mobile4g:
        SetStatusValue("support_4g_module", "1");
        SetParamValue("wifi_ssid", QString());
        SetTransCmdValue(2138, "operator", "2");
        SetTransCmdValue(2138, "signal", "3");
        break;
    case SimCameraKind::FullColour: SetStatusValue("support_full_color_night_vision_mode", "1"); break;
    case SimCameraKind::WhiteLight: SetStatusValue("support_whiteled_ctrl", "1"); break;
    case SimCameraKind::BlackLight: SetStatusValue("support_black_light_mode", "1"); break;
    case SimCameraKind::UvColour: SetStatusValue("support_smart_uvcolor", "1"); break;
    }
}

// With both strings empty, vaxo_authentication.cgi accepts a pair in which neither part is empty.
// As soon as one is set, account and token must both match.
void SimCamera::SetAuthentication(const QString& account, const QString& token)
{
    std::lock_guard g(m_mu);
    m_authAccount = account;
    m_authToken = token;
}

void SimCamera::SetRecords(const QList<SimRecord>& records)
{
    std::lock_guard g(m_mu);
    m_records = records;
}

// A page size of 0 or less puts the whole file list in one reply. A request that carries PageSize
// overrides the value set here.
void SimCamera::SetRecordListing(int pageSize, bool datesFromNames)
{
    std::lock_guard g(m_mu);
    m_config.recordPageSize = pageSize;
    m_config.datesFromNames = datesFromNames;
}

QList<SimRecord> SimCamera::Records() const
{
    std::lock_guard g(m_mu);
    return m_records;
}

// While this is off, Poll leaves channel 0 unread but goes on sending media, as a camera does
// whose command handling hangs.
void SimCamera::SetCommandReading(bool reading)
{
    std::lock_guard g(m_mu);
    m_commandReading = reading;
}

void SimCamera::SetTalkbackReading(bool reading)
{
    std::lock_guard g(m_mu);
    m_talkbackReading = reading;
}

// A running audio stream keeps the loop it started with; the new type counts from the next start.
// Downloads take A-law in any case.
void SimCamera::SetAudioType(int type)
{
    std::lock_guard g(m_mu);
    m_config.audioType = type;
}

// Applies to running streams as well. Their loops are set to null, ServeMedia fetches loops for
// the new format, and the sequence restarts so that the new loop begins with its first frame.
// Sessions without video need nothing, since a stream start sets all this up.
void SimCamera::SetVideoFormat(int codecId, int width, int height, int fps)
{
    std::lock_guard g(m_mu);
    m_config.codecId = codecId;
    m_config.width = std::clamp(width & ~1, 64, 4096);
    m_config.height = std::clamp(height & ~1, 64, 4096);
    m_config.fps = std::clamp(fps, 1, 60);
    m_recordSettings.insert("enc_framerate", QString::number(m_config.fps));
    for (auto& s : m_sessions) {
        if (!s->video)
            continue;
        s->loops.assign(s->loops.size(), nullptr);
        s->videoSeq = 0;
    }
}

void SimCamera::SetSensors(int sensors)
{
    std::lock_guard g(m_mu);
    m_config.sensors = std::clamp(sensors, 1, 4);
    for (auto& s : m_sessions) {
        if (!s->video)
            continue;
        // Both lists change their length together, since ServeMedia indexes them with the same
        // sensor number.
        s->loops.assign(std::size_t(m_config.sensors), nullptr);
        s->waitKey.assign(std::size_t(m_config.sensors), false);
        s->videoSeq = 0;
    }
}

QStringList SimCamera::Requests() const
{
    std::lock_guard g(m_mu);
    return m_requests;
}

int SimCamera::CountRequests(const QString& cgiName) const
{
    std::lock_guard g(m_mu);
    return int(m_requestNames.count(cgiName.toLower()));
}

// Returns at once when the count has been reached already, and false on timeout. Requests since
// the last ClearRequests count, including those from before this call. The wait releases m_mu,
// which Poll needs to take in the request being waited for.
bool SimCamera::WaitForRequest(const QString& cgiName, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lk(m_mu);
    const QString name = cgiName.toLower();
    return m_requestCv.wait_for(lk, timeout, [&] { return m_requestNames.count(name) >= count; });
}

void SimCamera::ClearRequests()
{
    std::lock_guard g(m_mu);
    m_requests.clear();
    m_requestNames.clear();
}

// A session that is only waiting for its closing time still counts as open.
int SimCamera::OpenSessions() const
{
    std::lock_guard g(m_mu);
    return int(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return !s->dead; }));
}

int SimCamera::SessionsAccepted() const
{
    std::lock_guard g(m_mu);
    return m_sessionsAccepted;
}

bool SimCamera::Streaming() const
{
    std::lock_guard g(m_mu);
    return std::any_of(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return !s->dead && s->video; });
}

bool SimCamera::AudioStreaming() const
{
    std::lock_guard g(m_mu);
    return std::any_of(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return !s->dead && s->audio; });
}

int SimCamera::VideoFramesSent() const
{
    std::lock_guard g(m_mu);
    return m_videoFrames;
}

int SimCamera::HostileMediaSent() const
{
    std::lock_guard g(m_mu);
    return m_hostileMediaSent;
}

int SimCamera::AudioFramesSent() const
{
    std::lock_guard g(m_mu);
    return m_audioFrames;
}

std::chrono::milliseconds SimCamera::AudioLateMost() const
{
    std::lock_guard g(m_mu);
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_audioLateMost);
}

int SimCamera::FactoryResets() const
{
    std::lock_guard g(m_mu);
    return m_factoryResets;
}

int SimCamera::TalkbackFramesReceived() const
{
    std::lock_guard g(m_mu);
    return m_talkbackFrames;
}

QList<QByteArray> SimCamera::TalkbackHeaders() const
{
    std::lock_guard g(m_mu);
    return m_talkbackHeaders;
}

QByteArray SimCamera::TalkbackPayload() const
{
    std::lock_guard g(m_mu);
    return m_talkback;
}

QMap<QString, QString> SimCamera::StatusValues() const
{
    std::lock_guard g(m_mu);
    QMap<QString, QString> map;
    for (const auto& [key, value] : StatusLines())
        map.insert(key, value);
    return map;
}

PtzPosition SimCamera::HeadPosition() const
{
    std::lock_guard g(m_mu);
    return m_ptz.Position(Clock::now());
}

bool SimCamera::HeadMoving() const
{
    std::lock_guard g(m_mu);
    return m_ptz.Moving(Clock::now());
}

std::uint16_t SimCamera::PresetMask() const
{
    std::lock_guard g(m_mu);
    return m_ptz.PresetMask();
}

std::optional<PtzPosition> SimCamera::Preset(int index) const
{
    std::lock_guard g(m_mu);
    return m_ptz.Preset(index);
}

void SimCamera::SetPtzHead(const PtzHeadConfig& config)
{
    std::lock_guard g(m_mu);
    m_config.ptz = config;
    m_ptz.SetConfig(config, Clock::now());
}

QMap<QString, QString> SimCamera::Params() const
{
    std::lock_guard g(m_mu);
    return m_params;
}

QMap<QString, QString> SimCamera::CameraParams() const
{
    std::lock_guard g(m_mu);
    return m_cameraParams;
}

QMap<QString, QString> SimCamera::RecordSettings() const
{
    std::lock_guard g(m_mu);
    return m_recordSettings;
}

QMap<QString, QString> SimCamera::TransCmdValues(int cmd) const
{
    std::lock_guard g(m_mu);
    return m_transCmd.value(cmd);
}

int SimCamera::VideoLoopFrames() const
{
    std::lock_guard g(m_mu);
    const VideoLoopKey key = LoopKey(0);
    // Size, rate and key interval alone decide the length, so the loop of sensor 0 stands for all
    // sensors.
    return VideoLoopLength(key.width, key.height, key.fps, key.keyInterval);
}

// The offset comes from set_datetime.cgi, and the clock runs on from the time that was set: with
// now=1000 sent when the host reads 1600, the offset is -600, and ten seconds later the camera
// reads 1010.
qint64 SimCamera::CameraNow() const
{
    return QDateTime::currentSecsSinceEpoch() + m_clockOffset;
}

// Describes the loop to ask the media library for, built from the configuration at the time of the
// call. Sessions keep the loop they got, so a changed configuration reaches them when their
// entries are cleared.
VideoLoopKey SimCamera::LoopKey(int sensor) const
{
    VideoLoopKey key;
    key.codecId = m_config.codecId;
    key.width = m_config.width;
    key.height = m_config.height;
    key.fps = m_config.fps;
    // Without an interval of its own the stream gets one key frame per second: at 15 fps every
    // 15th picture.
    key.keyInterval = m_config.keyInterval > 0 ? m_config.keyInterval : m_config.fps;
    key.sensor = sensor;
    key.texture = m_config.texture;
    return key;
}

// --- transport side --------------------------------------------------------------------

void SimCamera::SetAnsweringHook(std::function<void(bool)> hook)
{
    std::lock_guard g(m_mu);
    m_answeringHook = std::move(hook);
    // The hook is told the present state right away, since later calls come on changes only and
    // the transport would otherwise not know where it starts.
    if (m_answeringHook)
        m_answeringHook(m_answering);
}

void SimCamera::SetConnectDelayHook(std::function<void(std::chrono::milliseconds)> hook)
{
    std::lock_guard g(m_mu);
    m_connectDelayHook = std::move(hook);
    if (m_connectDelayHook)
        m_connectDelayHook(m_connectDelay);
}

void SimCamera::SetConnectDelay(std::chrono::milliseconds delay)
{
    std::lock_guard g(m_mu);
    // A negative delay counts as none. The camera does not wait itself; it passes the value to the
    // transport's hook.
    m_connectDelay = std::max(delay, std::chrono::milliseconds(0));
    if (m_connectDelayHook)
        m_connectDelayHook(m_connectDelay);
}

std::chrono::milliseconds SimCamera::ConnectDelay() const
{
    std::lock_guard g(m_mu);
    return m_connectDelay;
}

// Final: m_detached is not cleared again, so Attach refuses links and Poll does nothing from here
// on. The hooks are dropped without a last call, so the transport does not hear of a state change
// from this.
void SimCamera::Detach()
{
    std::lock_guard g(m_mu);
    m_detached = true;
    for (auto& s : m_sessions)
        CloseSession(*s);
    m_sessions.clear();
    m_answeringHook = nullptr;
    m_connectDelayHook = nullptr;
}

// Takes ownership of the link. A refused link is closed before it is destroyed.
void SimCamera::Attach(std::unique_ptr<SimLink> link)
{
    std::lock_guard g(m_mu);
    if (m_detached || !m_answering) {
        link->Close();  // it slipped in just before the camera went away
        return;
    }
    auto s = std::make_unique<Session>();
    s->link = std::move(link);
    // Without a start value the stall check would measure from the clock's origin and could end a
    // new session at once.
    s->lastTaken = Clock::now();
    if (m_silent)
        s->link->SetSilent(true);
    m_sessions.push_back(std::move(s));
    ++m_sessionsAccepted;
}

// One round of service: upgrade and restart first, then each session's commands, talk-back, live
// media and download. The result is the earliest time at which something is due, and one second
// ahead at most. Calling earlier does no harm, since each step checks its own time.
SimCamera::Clock::time_point SimCamera::Poll(Clock::time_point now)
{
    std::lock_guard g(m_mu);
    Clock::time_point next = now + 1s;
    if (m_detached)
        return next;
    if (m_upgrade.Running()) {
        if (m_upgrade.TakeFinished(now)) {
            // The new version becomes visible together with the restart, so a client that waits
            // for the camera to return finds it in the status.
            m_config.sysVer = m_upgrade.Version();
            StartReboot(now);
        } else {
            next = std::min(next, m_upgrade.Due());
        }
    }
    if (m_rebooting) {
        if (now >= m_rebootUntil) {
            m_rebooting = false;
            // Ends the restart only. A camera that was put to sleep or taken offline meanwhile
            // stays unreachable.
            UpdateAnswering();
        } else {
            next = std::min(next, m_rebootUntil);
        }
    }
    // Reading costs a look at the engine's session each time, so channels
    // are read every few milliseconds, not at every call.
    const bool read = now >= m_nextRead;
    if (read)
        m_nextRead = now + kCommandPoll;
    next = std::min(next, m_nextRead);
    for (auto& holder : m_sessions) {
        Session& s = *holder;
        if (s.dead)
            continue;
        // A closing session still has bytes on their way, so its link stays open until closeAt,
        // but it takes no further commands and sends no further media.
        if (s.closing) {
            if (now >= s.closeAt)
                CloseSession(s);
            else
                next = std::min(next, s.closeAt);
            continue;
        }
        // The tick advances on read rounds only, because the increment stands behind the check of
        // read.
        const bool slow = read && ++s.tick % kSlowPollEvery == 0;
        if (slow && s.link->ClosedByPeer()) {
            s.dead = true;
            continue;
        }
        // Comes after the checks above, so even a silent camera notices clients that have left and
        // ends sessions that are closing.
        if (m_silent)
            continue;
        if (read && m_commandReading)
            ServeCommands(s, now);
        // A command may just have ended this session or started a restart.
        if (s.dead || s.closing)
            continue;
        if (slow)
            ServeTalkback(s);
        ServeMedia(s, now);
        if (s.download.active && !s.dead && !s.closing)
            next = std::min(next, ServeDownload(s, now));
        if (s.video)
            next = std::min(next, s.nextVideo);
        if (s.audio)
            next = std::min(next, s.nextAudio);
    }
    // Dead sessions are removed after the loop, since erasing inside it would invalidate the
    // iteration.
    std::erase_if(m_sessions, [](const auto& s) { return s->dead; });
    return next;
}

// Empties channel 0 into rx and then handles every complete frame in it, so several commands sent
// together are answered in one round and in order. It stops early when a command ends the session.
void SimCamera::ServeCommands(Session& s, Clock::time_point now)
{
    m_readBuffer.resize(kReadChunk);
    int got;
    do {
        got = s.link->Read(0, m_readBuffer.data(), kReadChunk);
        if (got > 0)
            s.rx.append(reinterpret_cast<const char*>(m_readBuffer.data()), got);
    } while (got == kReadChunk);

    while (s.rx.size() >= kFrameHeader && !s.dead && !s.closing) {
        const std::uint16_t start = Le16(s.rx, 0);
        if (start != kFrameStart) {
            qWarning().noquote() << QStringLiteral("simulated camera %1: command frame with start code 0x%2, "
                                                   "the session ends")
                                        .arg(m_did)
                                        .arg(start, 4, 16, QChar('0'));
            // With a wrong start code the place of the next frame is unknown, so what follows
            // cannot be interpreted and the connection is given up.
            CloseSession(s);
            return;
        }
        const int length = Le16(s.rx, 4);
        // The body has not arrived in full. The header stays in rx and is read again next time.
        if (s.rx.size() < kFrameHeader + length)
            return;
        const QByteArray body = s.rx.mid(kFrameHeader, length);
        s.rx.remove(0, kFrameHeader + length);
        Handle(s, body, now);
    }
}

void SimCamera::ServeTalkback(Session& s)
{
    if (!m_talkbackReading)
        return;
    m_readBuffer.resize(kReadChunk);
    int got;
    do {
        got = s.link->Read(3, m_readBuffer.data(), kReadChunk);
        if (got > 0)
            s.talk.append(reinterpret_cast<const char*>(m_readBuffer.data()), got);
    } while (got == kReadChunk);
    while (s.talk.size() >= kMediaHeaderSize) {
        const std::uint32_t length = Le32(s.talk, 16);
        // The length comes from the client. Without the limit a huge value would have talk collect
        // bytes for a frame that never completes.
        if (length > kMaxMediaPayload) {
            qWarning().noquote() << QStringLiteral("simulated camera %1: talk-back frame of %2 bytes, dropped with "
                                                   "what followed it")
                                        .arg(m_did)
                                        .arg(length);
            s.talk.clear();
            return;
        }
        if (s.talk.size() < kMediaHeaderSize + qsizetype(length))
            return;
        const QByteArray header = s.talk.left(kMediaHeaderSize);
        // Up to 16 different headers are kept, enough to see what a client sends without storing
        // one for every frame.
        if (m_talkbackHeaders.size() < 16 && !m_talkbackHeaders.contains(header))
            m_talkbackHeaders << header;
        // The last frame that fits partly is cut at the limit: with 100 bytes of room left, a
        // frame of 160 adds its first 100.
        if (m_talkback.size() < kTalkbackKeep)
            m_talkback.append(s.talk.constData() + kMediaHeaderSize,
                              std::min<qsizetype>(length, kTalkbackKeep - m_talkback.size()));
        ++m_talkbackFrames;
        s.talk.remove(0, kMediaHeaderSize + length);
    }
}

// --- commands ----------------------------------------------------------------------------

void SimCamera::Handle(Session& s, const QByteArray& body, Clock::time_point now)
{
    const Request request(QString::fromUtf8(body));
    // Recorded and announced before anything is decided, so tests also see the requests that get
    // no answer. A waiting test may be woken now but continues only once m_mu is free, which is
    // after this round of Poll.
    m_requests.append(request.text);
    m_requestNames.append(request.name);
    m_requestCv.notify_all();
    if (body.isEmpty() || m_unanswered.contains(request.name))
        return;
    for (const QString& part : m_unansweredText)
        if (request.text.contains(part))
            return;
    Reply reply;
    reply.code = ReplyCodeFor(request.name);
    // Goes through the parts in key order, and the first one found in the request decides the
    // result.
    for (auto it = m_failingText.begin(); it != m_failingText.end(); ++it)
        if (request.text.contains(it.key())) {
            reply.bodies = {TextBody(request, {}, it.value())};
            SendReply(s, request, std::move(reply), now);
            return;
        }
    if (!Answer(s, request, reply, now))
        return;
    SendReply(s, request, std::move(reply), now);
}

// Makes the usual text reply: the result line, the client's mark if it is to be echoed, then one
// line per value, such as var tz="-28800";.
QByteArray SimCamera::TextBody(const Request& request, const QList<QPair<QString, QString>>& lines, int result) const
{
    QByteArray out = "var result=" + QByteArray::number(result) + ";\n";
    const QString mark = request.Arg("client_mark");
    // A mark of "0" is treated as no mark and not echoed.
    if (!mark.isEmpty() && mark != "0" && m_echoMarkFor.value(request.name, m_echoMark))
        out += "var client_mark=\"" + mark.toUtf8() + "\";\n";
    for (const auto& [key, value] : lines)
        out += "var " + key.toUtf8() + "=\"" + LineSafe(value).toUtf8() + "\";\n";
    return out;
}

QList<QPair<QString, QString>> SimCamera::StatusLines() const
{
    // A camera with one sensor reports 0 in support_mutil_sensor_stream, one with several their
    // number: 1 gives 0, 2 gives 2.
    const int sensors = m_config.sensors;
    QList<QPair<QString, QString>> lines = {
        {"alias", m_params.value("alias")},
        {"deviceid", m_did},
        {"sys_ver", m_config.sysVer},
        {"now", QString::number(CameraNow())},
        {"tz", m_params.value("tz")},
        {"alarm_status", "0"},
        {"record_sd_status", m_recordSettings.value("record_sd_status")},
        {"sdtotal", m_recordSettings.value("sdtotal")},
        {"sdfree", m_recordSettings.value("sdfree")},
        {"mac", "02:00:00:00:00:01"},
        {"realdeviceid", "SN-" + m_did},
        {"externwifi", "0"},
        {"wifimac", "02:00:00:00:00:02"},
        {"internet_status", "1"},
        {"support_mutil_sensor_stream", QString::number(sensors == 1 ? 0 : sensors)},
        {"support_4g_module", QString::number(m_config.support4g)},
        {"support_time_line", "1"},
        {"support_low_power", m_config.lowPower ? "1" : "0"},
        {"support_audio", "1"},
        {"support_talk", "1"},
        {"havemotor", m_ptz.HasMotor() ? "1" : "0"},
        {"preset_value", QString::number(m_ptz.PresetMask())},
    };
    if (m_config.lowPower)
        lines.append(QPair<QString, QString>("battery_level", "87"));
    if (m_upgrade.Running())
        lines.append(QPair<QString, QString>("upgrade_progress", QString::number(m_upgrade.Progress(Clock::now()))));
    if (m_config.dualAuthentication)
        lines.append(QPair<QString, QString>("dualauthentication", "1"));
    // Comes last so that the values set by tests win over the computed ones, whether they replace
    // a line, add one or remove it.
    for (auto it = m_statusExtra.begin(); it != m_statusExtra.end(); ++it) {
        auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == it.key(); });
        if (it.value().isNull()) {
            if (found != lines.end())
                lines.erase(found);
        } else if (found != lines.end()) {
            found->second = it.value();
        } else {
            lines.append(QPair<QString, QString>(it.key(), it.value()));
        }
    }
    return lines;
}

// Builds the binary index of one day: a 12-byte head of entry count, length and zero, then a start
// and an end entry of 8 bytes per recording. The day's second recording has 9 bytes of items more,
// so two recordings take 16 + 25 = 41 bytes after the head. The count is of recordings, not of
// entries.
QByteArray SimCamera::RecordIndexBody(const QString& date, bool hostile) const
{
    QByteArray entries;
    int count = 0;
    for (const SimRecord& r : m_records) {
        if (r.start.toString("yyyyMMdd") != date)
            continue;
        const auto start = std::uint32_t(r.start.toSecsSinceEpoch());
        // A negative length counts as 0, so the end does not come before the start.
        const auto end = std::uint32_t(start + std::uint32_t(std::max(0, r.seconds)));
        // The day's second recording carries two items: a time item that moves
        // its start two seconds on (marked '-') and a one-byte item.
        const bool items = count == 1;
        // The recording type sits above the two lowest bits, which tell the entries apart, 0 for a
        // start and 2 for an end: type 1 gives 4 and 6.
        entries.append(char(r.type << 2 | 0));
        Put32(entries, start);
        Put16(entries, items ? 2 : 0);
        entries.append(char(0));
        if (items) {
            entries.append(char(0x01));
            Put32(entries, start + 2);
            Put16(entries, 0);
            entries.append('-');
            entries.append(char(0x00));
        }
        entries.append(char(r.type << 2 | 2));
        Put32(entries, end);
        Put16(entries, items ? 2 : 0);
        entries.append(char(0));
        ++count;
    }
    QByteArray body;
    Put32(body, std::uint32_t(count));
    Put32(body, std::uint32_t(entries.size()));
    Put32(body, 0);
    // The head is already written with the true length. One stray byte is added and up to five are
    // cut, so for a day with one recording the head promises 16 bytes and 12 follow.
    if (hostile) {
        body.append(char(0x01));  // a head that begins nothing
        entries.chop(std::min<qsizetype>(5, entries.size()));
    }
    return body + entries;
}

// Answers with one of three lists: the number of files and pages, the dates that have recordings,
// or the files themselves. Each returned element becomes a reply frame of its own. The result and
// mark lines are repeated at the start of each, so every frame can be read alone.
std::vector<QByteArray> SimCamera::RecordFileBodies(const Request& request) const
{
    QByteArray head = "var result=0;\n";
    const QString mark = request.Arg("client_mark");
    if (!mark.isEmpty() && mark != "0" && m_echoMarkFor.value(request.name, m_echoMark))
        head += "var client_mark=\"" + mark.toUtf8() + "\";\n";
    // A PageSize that is no number reads as 0 and so gives the unpaged list.
    const int pageSize = request.Has("PageSize") ? request.Arg("PageSize").toInt() : m_config.recordPageSize;
    // Rounds up: 15 files at 6 a page give (15 + 5) / 6 = 3 pages. Without paging the answer is 1.
    auto pagesOf = [pageSize](qsizetype count) { return pageSize > 0 ? int((count + pageSize - 1) / pageSize) : 1; };
    const bool fileList = request.Arg("GetType").compare("file", Qt::CaseInsensitive) == 0;

    if (!fileList && m_config.datesFromNames) {
        // No dates: how many pages the whole list takes.
        const int pages = pagesOf(m_records.size());
        return {head + "var record_filenum=" + QByteArray::number(m_records.size()) +
                ";\nvar totol_page=" + QByteArray::number(pages) + ";\nvar current_page=0;\n"};
    }
    if (!fileList) {
        QStringList dates;
        for (const SimRecord& r : m_records)
            if (!dates.contains(r.start.toString("yyyyMMdd")))
                dates.append(r.start.toString("yyyyMMdd"));
        // Recordings may be set in any order by a test. Dates written as yyyyMMdd sort by time
        // when sorted as text.
        std::sort(dates.begin(), dates.end());
        QByteArray body = head;
        for (int i = 0; i < dates.size(); ++i)
            body += "record_date[" + QByteArray::number(i) + "]=\"" + dates[i].toUtf8() + "\";\n";
        return {body};
    }

    // The files of one day, or of the whole card when no day is named.
    const bool wholeCard = !request.Has("dirname");
    // Each name is made once: a card holds thousands of files.
    struct File {
        QString name;
        qint64 size;
    };
    std::vector<File> files;
    const QString day = request.Arg("dirname");
    for (const SimRecord& r : m_records)
        if (wholeCard || r.start.toString("yyyyMMdd") == day)
            files.push_back({r.Name(), r.size});
    // Names begin with the start time, so this is the order of recording, and a page holds the
    // same files at every request as long as the recordings do not change.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
    if (files.empty())
        return {head + "var record_filenum=0;\n"};
    // The whole card's list names each file with the date in front.
    const QByteArray nameKey = wholeCard ? "record_name0[" : "record_name[";
    const QByteArray sizeKey = wholeCard ? "record_size0[" : "record_size[";
    auto fileLines = [&](int from, int to) {
        QByteArray lines;
        // The index runs through the whole list and does not restart on each page, so a client can
        // join pages by index.
        for (int i = from; i < to; ++i)
            lines += nameKey + QByteArray::number(i) + "]=\"" + files[std::size_t(i)].name.toUtf8() + "\";\n" +
                     sizeKey + QByteArray::number(i) + "]=" + QByteArray::number(files[std::size_t(i)].size) + ";\n";
        return lines;
    };
    if (pageSize <= 0)
        return {head + "var record_filenum=" + QByteArray::number(files.size()) + ";\n" +
                fileLines(0, int(files.size()))};

    // One reply per page; the names come before the page counters, which
    // count pages from 1. "PageIndex" asks for one page, counted from 0.
    const int pages = pagesOf(qsizetype(files.size()));
    int first = 1, last = pages;
    // Page index 0 is page 1. Values outside are moved to the nearest page: with 3 pages, 7 gives
    // page 3 and -5 gives page 1.
    if (request.Has("PageIndex"))
        first = last = std::clamp(request.Arg("PageIndex").toInt() + 1, 1, pages);
    std::vector<QByteArray> bodies;
    for (int page = first; page <= last; ++page) {
        // The last page ends with the list: page 3 of 15 files at 6 a page covers the indexes 12
        // to 14.
        QByteArray body = head + fileLines((page - 1) * pageSize, std::min<int>(int(files.size()), page * pageSize));
        body += "var pagecount=" + QByteArray::number(pages) + ";\nvar pageindex=" + QByteArray::number(page) +
                ";\nvar totol_page=" + QByteArray::number(pages) + ";\nvar current_page=" + QByteArray::number(page) +
                ";\n";
        bodies.push_back(body);
    }
    return bodies;
}

// Checks the password, carries the command out and prepares its reply. Most branches fill lines or
// result and share the text reply at the end; file lists, indexes and snapshots set their bodies
// and return early. An unknown command ends up in the shared reply with result 0 and no values.
bool SimCamera::Answer(Session& s, const Request& request, Reply& reply, Clock::time_point now)
{
    const QString& name = request.name;
    // Checked for each command, not once per session. A refused command gets result -1 and changes
    // nothing.
    if (!request.Has("loginpas") || request.Arg("loginpas") != m_config.password) {
        reply.bodies = {TextBody(request, {}, -1)};
        return true;
    }
    QList<QPair<QString, QString>> lines;
    auto mapLines = [](const QMap<QString, QString>& map) {
        QList<QPair<QString, QString>> l;
        for (auto it = map.begin(); it != map.end(); ++it)
            l.append({it.key(), it.value()});
        return l;
    };
    int result = 0;

    if (name == "get_status.cgi") {
        lines = StatusLines();
    } else if (name == "get_params.cgi") {
        lines = mapLines(m_params);
        lines.append(QPair<QString, QString>("now", QString::number(CameraNow())));
    } else if (name == "get_camera_params.cgi") {
        lines = mapLines(m_cameraParams);
    } else if (name == "get_record.cgi") {
        lines = mapLines(m_recordSettings);
    } else if (name == "set_recordsch.cgi") {
        // Stores every argument left after the login data, known key or not, so get_record.cgi
        // shows exactly what the client sent.
        const auto values = request.Values();
        for (auto it = values.begin(); it != values.end(); ++it)
            m_recordSettings.insert(it.key(), it.value());
        // The all-day schedule is what get_record calls 24-hour recording.
        if (values.contains("time_schedule_enable"))
            m_recordSettings.insert("record_time_enable", values.value("time_schedule_enable"));
    } else if (name == "get_record_file.cgi") {
        reply.bodies = RecordFileBodies(request);
        return true;
    } else if (name == "get_record_idx.cgi") {
        reply.binary = true;
        reply.bodies = {RecordIndexBody(request.Arg("dirname"), false)};
        // The damaged form is made here because SendReply, which decides whether it is needed,
        // does not work out the recordings again.
        reply.garbage = RecordIndexBody(request.Arg("dirname"), true);
        return true;
    } else if (name == "get_wifi_scan_result.cgi") {
        const char* ssids[] = {"SimNet", "Neighbour 5G", "Cafe"};
        // The signal as the camera reports it: a percentage.
        const char* dbm[] = {"80", "45", "20"};
        lines.append(QPair<QString, QString>("ap_number", "3"));
        for (int i = 0; i < 3; ++i) {
            const QString n = QString::number(i);
            lines.append(QPair<QString, QString>("ap_ssid[" + n + "]", ssids[i]));
            lines.append(QPair<QString, QString>("ap_mac[" + n + "]",
                                                 QStringLiteral("02:00:00:00:01:%1").arg(i, 2, 10, QChar('0'))));
            lines.append(QPair<QString, QString>("ap_security[" + n + "]", QString::number(i == 2 ? 0 : 3)));
            lines.append(QPair<QString, QString>("ap_dbm0[" + n + "]", dbm[i]));
            lines.append(QPair<QString, QString>("ap_dbm1[" + n + "]", dbm[i]));
            lines.append(QPair<QString, QString>("ap_mode[" + n + "]", "0"));
            // Gives the three networks the channels 1, 6 and 11.
            lines.append(QPair<QString, QString>("ap_channel[" + n + "]", QString::number(1 + 5 * i)));
        }
    } else if (name == "set_users.cgi") {
        // The reply to this command still goes out as usual; the next command has to carry the new
        // password. An empty pwd3 leaves the old one.
        if (!request.Arg("pwd3").isEmpty())
            m_config.password = request.Arg("pwd3");
    } else if (name == "set_datetime.cgi") {
        for (const char* key : {"tz", "ntp_enable", "ntp_svr"})
            if (request.Has(key))
                m_params.insert(key, request.Arg(key));
        bool ok = false;
        const qint64 at = request.Arg("now").toLongLong(&ok);
        // A missing or unreadable time leaves the clock as it is, so the time zone can be set
        // alone. The request is listed among the time sets either way, with 0 for its time.
        if (ok && at > 0)
            m_clockOffset = at - QDateTime::currentSecsSinceEpoch();
        m_timeSets.append(
            SimTimeSet{request.Arg("tz"), request.Arg("ntp_svr"), ok ? at : 0, QDateTime::currentSecsSinceEpoch()});
    } else if (name == "auto_download_file.cgi" && m_config.upgrades) {
        const std::optional<QString> version = UpgradeTargetVersion(request.Arg("server"), request.Arg("file"));
        // An upgrade that is still running is not replaced: the second request gets -1, as does
        // one from whose arguments no version can be told.
        if (version && !m_upgrade.Running())
            m_upgrade.Start(now, *version, ScaledMs(m_config.upgradeTime));
        else
            result = -1;
    } else if (name == "set_misc.cgi" || name == "set_alarm.cgi" || name == "set_network.cgi") {
        const auto values = request.Values();
        for (auto it = values.begin(); it != values.end(); ++it)
            m_params.insert(it.key(), it.value());
        MirrorCameraParams(values);
    } else if (name == "camera_control.cgi") {
        bool ok = false;
        const int param = request.Arg("param").toInt(&ok);
        if (ok)
            m_cameraParams.insert(CameraParamKey(param), request.Arg("value"));
    } else if (name == "snapshot.cgi") {
        int sensor = request.Arg("sensor").toInt();
        // An unknown sensor gets the picture of sensor 0, as does a request that names none.
        if (sensor < 0 || sensor >= m_config.sensors)
            sensor = 0;
        reply.binary = true;
        reply.bodies = {m_media ? m_media->Snapshot(m_config.width, m_config.height, sensor) : QByteArray()};
        return true;
    } else if (name == "trans_cmd_string.cgi") {
        const int cmd = request.Arg("cmd").toInt();
        // A reference, so the changes below go straight into the stored values. A number that is
        // not known yet gets an empty map here.
        QMap<QString, QString>& values = m_transCmd[cmd];
        const auto set = request.Values({"cmd", "command", "mark", "type"});
        for (auto it = set.begin(); it != set.end(); ++it) {
            QString key = it.key();
            // Requests say light and siren, replies lightstatus and sirenstatus. Storing under the
            // reply's name is what makes a switched light show up when it is read back.
            if (cmd == 2109 && (key == "light" || key == "siren"))
                key += "status";
            // Requests switch the motion plan as motion_record_plan_enable;
            // replies name it motion_record_enable.
            if (cmd == 2017 && key == "motion_record_plan_enable")
                key = "motion_record_enable";
            values.insert(key, it.value());
        }
        // Runs after the values are stored, since it renames or adds to them, and before the reply
        // is made, so the answer shows the final state.
        FileSettingsChange(cmd, request.Arg("command").toInt(), set, values);
        lines = {{"cmd", QString::number(cmd)}, {"command", request.Arg("command")}};
        lines += mapLines(values);
    } else if (name == "vaxo_authentication.cgi") {
        const QString account = request.Arg("loginAccount"), token = request.Arg("loginToken");
        const bool accepted = m_authAccount.isEmpty() && m_authToken.isEmpty()
                                  ? !account.isEmpty() && !token.isEmpty()
                                  : account == m_authAccount && token == m_authToken;
        // A wrong account or token gives 1, which differs from the -1 of a wrong camera password.
        result = accepted ? 0 : 1;
    } else if (name == "get_tip_sound_conf.cgi") {
        lines = {{"tipsoundenable", m_tipSound}};
    } else if (name == "set_tip_sound_conf.cgi") {
        m_tipSound = request.Arg("tipSoundEnable");
    } else if (name == "livestream.cgi") {
        const int stream = request.Arg("streamid").toInt();
        if (stream == 10 && !s.video) {
            s.video = true;  // a repeated start leaves the running stream alone
            s.nextVideo = now;
            s.videoSeq = 0;
            s.loops.assign(std::size_t(m_config.sensors), nullptr);
            s.waitKey.assign(std::size_t(m_config.sensors), false);
            // Faults wait one period, so the client first gets some ordinary media.
            s.nextHostile = now + kHostilePeriod;
        } else if (stream == 16) {
            s.video = false;
        } else if (stream == 4) {
            // An earlier download of this session is replaced. For a name that is not on the card
            // nothing starts, though the command is still answered with result 0.
            StartDownload(s, request.Arg("filename"), now);
        } else if (stream == 17) {
            s.download.active = false;  // stopped: no 'd' marker
        }
    } else if (name == "audiostream.cgi") {
        const int stream = request.Arg("streamid").toInt();
        if (stream == 7 && !s.audio) {
            s.audio = true;
            s.nextAudio = now;
            s.audioSeq = 0;
            // Fetched once per start, so the stream keeps this loop until it is stopped and
            // started again.
            s.audioLoop = m_media ? m_media->Audio(m_config.audioType) : nullptr;
            if (s.audioLoop && !s.audioLoop->error.isEmpty())
                qWarning().noquote()
                    << QStringLiteral("simulated camera %1: no audio: %2").arg(m_did, s.audioLoop->error);
            // With video running the fault timer already counts and is not pushed back.
            if (!s.video)
                s.nextHostile = now + kHostilePeriod;
        } else if (stream == 16) {
            s.audio = false;
        }
    } else if (name == "decoder_control.cgi") {
        bool ok = false;
        const int command = request.Arg("command").toInt(&ok);
        // A command that is no number does not reach the head and is answered as refused.
        result = ok ? m_ptz.Command(command, request.Arg("onestep") == "1", now) : SimPtzHead::kRefused;
    } else if (name == "reboot.cgi") {
        // Only noted here. Starting the restart now would mark the session as closing, and
        // SendReply would then send no answer.
        reply.reboot = true;
    } else if (name == "restore_factory.cgi") {
        m_config.password = kFactoryPassword;
        ResetState();
        m_ptz.Reset();
        ++m_factoryResets;
    } else if (name == "set_formatsd.cgi") {
        m_records.clear();
        // An empty card has all its space free.
        m_recordSettings.insert("sdfree", m_recordSettings.value("sdtotal"));
    }
    reply.bodies = {TextBody(request, lines, result)};
    return true;
}

// --- the camera settings dialog's settings ---------------------------------------------

void SimCamera::FileSettingsChange(int cmd, int command, const QMap<QString, QString>& set,
                                   QMap<QString, QString>& values)
{
    // True when the key was sent and holds a number. On false, n may have been set to 0, so it is
    // to be used only after a true result.
    auto number = [&set](const char* key, int* out) {
        bool ok = false;
        *out = set.value(key).toInt(&ok);
        return set.contains(key) && ok;
    };
    int n = 0;
    if (cmd == 2017) {
        // The motion push plan is set as motion_push_plan_enable and read
        // back (type 2) as motion_push_enable.
        if (set.contains("motion_push_plan_enable")) {
            // Answer has just stored the value under the request's name. It is moved to the name
            // that replies use, or both would be listed.
            values.remove("motion_push_plan_enable");
            values.insert("motion_push_enable", set.value("motion_push_plan_enable"));
        }
        // The power mode plan switch is what the status reports.
        if (command == 14 && number("mode_switch_plan_enable", &n))
            m_statusExtra.insert("mode_switch_plan_enable", QString::number(n));
    } else if (cmd == 2106) {
        // The status reports the PIR distance as a level from 0.
        if (command == 4 && number("distanceadjust", &n))
            m_statusExtra.insert("support_pir_level", QString::number(n - 1));
        if (command == 18 && number("smart_electricity_sleep_switch", &n))
            m_statusExtra.insert("smart_electricity_sleep_switch", QString::number(n));
        // The power modes: 5 sleeps (power level 0), 4 stays awake (level
        // 10000), 2 records always-on video; 1 takes its level from the
        // low-power setting that follows it.
        if (command == 23 && number("out_plan_mode", &n)) {
            if (n == 5 || n == 4) {
                values.insert("lowpower", n == 5 ? "0" : "10000");
                values.insert("aov_mode_enable", "0");
            } else if (n == 2) {
                values.insert("aov_mode_enable", "1");
            }
        }
    }
}

// Hands out the current fault if it is of the asked kind, replies or media, and uses up one of its
// times. It relies on the order of the Hostile values: MediaOversized and all after it are media
// faults, so a new reply fault has to stand before it.
bool SimCamera::TakeHostile(bool media, Hostile* mode)
{
    if (m_hostile == Hostile::None || (m_hostile >= Hostile::MediaOversized) != media)
        return false;
    *mode = m_hostile;
    if (m_hostileTimes > 0 && --m_hostileTimes == 0)
        m_hostile = Hostile::None;
    return true;
}

void SimCamera::SendReply(Session& s, const Request& request, Reply reply, Clock::time_point now)
{
    Q_UNUSED(request);
    Hostile mode = Hostile::None;
    // Asked once per reply, not per frame, so a paged file list uses up one fault and has its
    // first frame damaged.
    const bool hostile = TakeHostile(false, &mode);
    for (std::size_t i = 0; i < reply.bodies.size() && !s.dead && !s.closing; ++i) {
        QByteArray body = reply.bodies[i];
        std::uint16_t start = kFrameStart;
        bool truncate = false;
        if (hostile && i == 0) {
            switch (mode) {
            case Hostile::OversizedReply:
                // A binary body is filled with zeros in one step. A text body grows by whole
                // filler lines, so it stays readable up to the cut at 65535 bytes.
                while (body.size() < 0xFFFF)
                    body += reply.binary ? QByteArray(0xFFFF - body.size(), '\0')
                                         : "var filler" + QByteArray::number(body.size()) + "=\"" +
                                               QByteArray(64, 'x') + "\";\n";
                body.truncate(0xFFFF);
                break;
            case Hostile::TruncatedReply: truncate = true; break;
            case Hostile::GarbageReply:
                // Takes the prepared damaged form if there is one. Other binary bodies, such as
                // snapshots, are cut in half and followed by 64 foreign bytes; text is replaced
                // altogether.
                body = !reply.garbage.isEmpty() ? reply.garbage
                       : reply.binary           ? body.left(body.size() / 2) + QByteArray(64, char(0xA5))
                                                : GarbageText();
                break;
            case Hostile::BadStartCode: start = kBadFrameStart; break;
            default: break;
            }
        }
        // A longer body would wrap the length field: 65536 bytes would be announced as 0 and the
        // client would take the body for further frames.
        body.truncate(0xFFFF);  // a body length is 16 bits
        QByteArray frame;
        Put16(frame, start);
        Put16(frame, reply.code);
        Put16(frame, std::uint16_t(body.size()));
        Put16(frame, 0);
        // The length field above was written from the full body, so a truncated reply announces
        // twice what it sends.
        frame += truncate ? body.left(body.size() / 2) : body;
        const int rc = s.link->Write(0, reinterpret_cast<const std::uint8_t*>(frame.constData()), int(frame.size()));
        if (rc == -11)
            s.dead = true;
        else if (rc < 0)
            qWarning().noquote() << QStringLiteral("simulated camera %1: reply 0x%2 not sent (%3)")
                                        .arg(m_did)
                                        .arg(reply.code, 4, 16, QChar('0'))
                                        .arg(rc);
        if (truncate) {
            // The client is waiting for the missing half and gets the end of the connection
            // instead, after the bytes already written had time to arrive.
            s.closing = true;
            s.closeAt = now + kCloseDelay;
        }
    }
    if (reply.reboot)
        StartReboot(now);
}

// --- media ------------------------------------------------------------------------------

void SimCamera::InjectHostile(Session& s, Hostile mode)
{
    // The header starts out as one for the current picture, and each case then changes what it
    // wants to be wrong. The stream's own sequence numbers are not advanced, so ordinary frames go
    // on after the fault without a gap.
    MediaHeader h;
    h.timestamp = std::uint32_t(CameraNow());
    h.sequence = s.videoSeq;
    const std::shared_ptr<const VideoLoop> loop = s.loops.empty() ? nullptr : s.loops[0];
    switch (mode) {
    case Hostile::MediaOversized: {
        h.type = loop ? loop->OtherType() : kFrameH264;
        // One byte above the limit, with the payload really sent, so it is the client's check of
        // the length that is put to the test and not a missing payload.
        h.length = kMaxMediaPayload + 1;
        const QByteArray payload(int(h.length), '\0');
        m_hostileMediaSent += s.Send(h, payload.constData(), int(payload.size())) >= 0;
        break;
    }
    case Hostile::MediaBadStartCode: {
        h.start = 0x12345678;
        h.type = loop ? loop->OtherType() : kFrameH264;
        h.length = 64;
        const QByteArray payload(64, '\0');
        m_hostileMediaSent += s.Send(h, payload.constData(), 64) >= 0;
        break;
    }
    case Hostile::MediaBadSensor:
        if (loop && !loop->frames.empty()) {
            const QByteArray& key = loop->frames.front().data;
            h.type = loop->KeyType();
            h.length = std::uint32_t(key.size());
            // One number below the range and one far above it, since sensors count from 0 and
            // there are four at most. The payload is a real key frame, so only the sensor is
            // wrong.
            for (int sensor : {-1, 100}) {
                h.sensor = sensor;
                m_hostileMediaSent += s.Send(h, key.constData(), int(key.size())) >= 0;
            }
        }
        break;
    case Hostile::MediaUnknownType: {
        h.type = kUnknownFrameType;
        h.length = 64;
        const QByteArray payload(64, '\x11');
        m_hostileMediaSent += s.Send(h, payload.constData(), 64) >= 0;
        break;
    }
    case Hostile::MediaCorruptPayload:
    case Hostile::MediaTruncatedFrame:
    case Hostile::MediaSlowFrame:
        // These need a real picture to damage, so they are only noted here. ServeMedia passes the
        // next frame to SpoilFrame.
        s.spoilNext = mode;  // the next video frame
        break;
    case Hostile::MediaHugeAudio: {
        h.type = kFrameAlaw;
        // Exactly the limit and therefore still allowed: the frame has to be accepted although it
        // is far larger than ordinary audio.
        h.length = kMaxMediaPayload;
        h.sequence = s.audioSeq;
        const QByteArray payload(int(h.length), char(0xD5));
        m_hostileMediaSent += s.Send(h, payload.constData(), int(payload.size())) >= 0;
        break;
    }
    case Hostile::MediaTrickledAudio: {
        h.type = kFrameAlaw;
        h.length = kMaxMediaPayload;
        h.sequence = s.audioSeq;
        const QByteArray payload(int(h.length), char(0xD5));
        const int piece = int(h.length) / kTricklePieces;
        // The header announces the whole payload while one piece is sent with it. If the channel
        // refuses this first part, nothing may follow, so no rest is kept.
        if (s.Send(h, payload.constData(), piece) < 0)
            break;
        ++m_hostileMediaSent;
        s.slowTail = payload.mid(piece);
        s.tricklePiece = piece;
        s.slowTailAt = Clock::now() + kTricklePeriod;
        break;
    }
    default: break;
    }
}

// Sends one video frame damaged in the way spoilNext names. False means that the channel did not
// take it; the caller then keeps spoilNext and tries with the following frame, so the fault is not
// lost on a slow client.
bool SimCamera::SpoilFrame(Session& s, MediaHeader header, const QByteArray& payload, Clock::time_point now)
{
    if (s.spoilNext == Hostile::MediaTruncatedFrame) {
        // The header still claims all of it.
        if (s.Send(header, payload.constData(), int(payload.size() / 2)) < 0)
            return false;
        ++m_hostileMediaSent;
        // The rest will not come. Closing the session ends the client's wait for it.
        s.closing = true;
        s.closeAt = now + kCloseDelay;
        return true;
    }
    if (s.spoilNext == Hostile::MediaSlowFrame) {
        // Nothing else goes out on the channel until the rest has. A first
        // half the channel refused (the viewer is behind) leaves no rest.
        const int half = int(payload.size() / 2);
        if (s.Send(header, payload.constData(), half) < 0)
            return false;
        ++m_hostileMediaSent;
        s.slowTail = payload.mid(half);
        s.slowTailAt = now + m_slowFrameTail;
        return true;
    }
    // Every byte after the first few turned over: start codes and headers go,
    // the length stays.
    QByteArray spoilt = payload;
    // The mask changes with the position, so no simple pattern stays: at byte 6 it is 0x5A + 186 =
    // 276, of which the low byte, 0x14, is used. A payload of six bytes or fewer goes out
    // unchanged.
    for (qsizetype i = std::min<qsizetype>(6, spoilt.size()); i < spoilt.size(); ++i)
        spoilt[i] = char(std::uint8_t(spoilt[i]) ^ std::uint8_t(0x5A + i * 31));
    if (s.Send(header, spoilt.constData(), int(spoilt.size())) < 0)
        return false;
    ++m_hostileMediaSent;
    return true;
}

// Sends the live media that is due. The order matters: the rest of a split frame first, then
// video, audio, a fault if its time has come, and at the end the check for a client that takes
// nothing.
void SimCamera::ServeMedia(Session& s, Clock::time_point now)
{
    if (!s.slowTail.isEmpty()) {
        if (now < s.slowTailAt)
            return;
        // The rest of the frame must go, whole (or its next piece): a channel
        // that refuses it now (the viewer is behind) is asked again on the
        // next round.
        const int size = s.tricklePiece > 0 ? int(std::min<qsizetype>(s.tricklePiece, s.slowTail.size()))
                                            : int(s.slowTail.size());
        const int rc = s.link->Write(1, reinterpret_cast<const std::uint8_t*>(s.slowTail.constData()), size);
        if (rc == -11)
            s.dead = true;
        else if (rc < 0)
            return;
        s.slowTail.remove(0, size);
        if (!s.slowTail.isEmpty() && !s.dead) {
            s.slowTailAt = now + kTricklePeriod;
            return;
        }
        s.slowTail.clear();
        s.tricklePiece = 0;
        // The streams start afresh from now, so the pictures held back meanwhile do not follow in
        // a burst.
        s.nextVideo = s.nextAudio = now;
    }
    if (s.video) {
        // All sensors' loops must be there before the first picture goes out, so that the sensors
        // start together and stay in step.
        bool ready = m_media != nullptr;
        for (int k = 0; k < int(s.loops.size()) && ready; ++k) {
            if (!s.loops[std::size_t(k)])
                s.loops[std::size_t(k)] = m_media->Video(LoopKey(k));
            ready = s.loops[std::size_t(k)] != nullptr;
        }
        if (!ready) {
            s.nextVideo = now + 10ms;  // not encoded yet: start once it is
        } else {
            // Worked out in clock ticks: 15 fps gives about 66.7 ms.
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / m_config.fps;
            if (now - s.nextVideo > 1s)
                s.nextVideo = now;  // far behind (the machine stalled): no burst
            // Due pictures are held, not dropped. At 25 fps a hold of 200 ms makes about five go
            // out at once when it ends, which is the uneven delivery asked for.
            const bool held = m_deliveryJitter.count() > 0 && now < s.videoHeldUntil;
            bool sent = false;
            while (!held && now >= s.nextVideo && !s.dead) {
                bool took = false;
                for (std::size_t k = 0; k < s.loops.size(); ++k) {
                    const VideoLoop& loop = *s.loops[k];
                    if (loop.frames.empty())
                        continue;
                    const VideoFrame& frame = loop.frames[s.videoSeq % loop.frames.size()];
                    // The skipped frames build on one the client did not get and could not be
                    // decoded.
                    if (s.waitKey[k] && !frame.key)
                        continue;  // after a frame that did not fit, start again at a key frame
                    MediaHeader h;
                    h.type = frame.key ? loop.KeyType() : loop.OtherType();
                    // Stamped when it was due, however late it goes out.
                    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.nextVideo);
                    h.timestamp = std::uint32_t((QDateTime::currentMSecsSinceEpoch() - late.count()) / 1000 +
                                                m_clockOffset);
                    h.sequence = s.videoSeq;
                    h.length = std::uint32_t(frame.data.size());
                    h.sensor = int(k);
                    if (s.spoilNext != Hostile::None) {
                        if (SpoilFrame(s, h, frame.data, now))
                            s.spoilNext = Hostile::None;
                        if (s.closing || !s.slowTail.isEmpty())
                            return;
                        continue;
                    }
                    const int rc = s.Send(h, frame.data.constData(), int(frame.data.size()));
                    // A frame that was refused breaks the frames that build on it, so this sensor
                    // waits for a key frame. MJPEG pictures stand alone and go on with the next
                    // one.
                    s.waitKey[k] = rc < 0 && loop.key.codecId != kCodecMjpeg;
                    if (rc >= 0) {
                        ++m_videoFrames;
                        took = true;
                    }
                }
                if (took)
                    s.lastTaken = now;
                sent = sent || took;
                // Advances even if the channel refused the picture, so the client sees a gap in
                // the numbers and the stream keeps to real time.
                ++s.videoSeq;
                s.nextVideo += period;
            }
            if (sent && m_deliveryJitter.count() > 0) {
                // The next pictures wait a random while (xorshift draws).
                m_jitterDraw ^= m_jitterDraw << 13;
                m_jitterDraw ^= m_jitterDraw >> 17;
                m_jitterDraw ^= m_jitterDraw << 5;
                // The remainder lies between 0 and the jitter setting, both included: a setting of
                // 200 gives 0 to 200 ms.
                s.videoHeldUntil = now + std::chrono::milliseconds(m_jitterDraw % (m_deliveryJitter.count() + 1));
            }
        }
    }
    if (s.audio && s.audioLoop && !s.audioLoop->frames.empty()) {
        // Keeps the worst delay seen, before the schedule is moved below, so that a long stall is
        // recorded at its full length.
        if (now > s.nextAudio)
            m_audioLateMost = std::max(m_audioLateMost, now - s.nextAudio);
        // As with video, after more than a second of delay the stream goes on from now instead of
        // sending everything it missed.
        if (now - s.nextAudio > 1s)
            s.nextAudio = now;
        while (now >= s.nextAudio && !s.dead) {
            const AudioFrame& frame = s.audioLoop->frames[s.audioSeq % s.audioLoop->frames.size()];
            MediaHeader h;
            h.type = s.audioLoop->type;
            h.timestamp = std::uint32_t(CameraNow());
            h.sequence = s.audioSeq;
            h.length = std::uint32_t(frame.data.size());
            h.adpcmPredicted = frame.adpcmPredicted;
            h.adpcmStep = frame.adpcmStep;
            if (s.Send(h, frame.data.constData(), int(frame.data.size())) >= 0) {
                ++m_audioFrames;
                s.lastTaken = now;
            }
            ++s.audioSeq;
            s.nextAudio += s.audioLoop->frameDuration;
        }
    }
    if ((s.video || s.audio) && now >= s.nextHostile) {
        s.nextHostile = now + kHostilePeriod;
        Hostile mode = Hostile::None;
        // Every mode except MediaHugeAudio waits for running video with its first loop ready.
        // TakeHostile stands last in the condition, so a fault that cannot be sent yet does not
        // use up one of its times.
        const bool needsVideo = m_hostile != Hostile::MediaHugeAudio;
        if ((!needsVideo || (s.video && !s.loops.empty() && s.loops[0])) && TakeHostile(true, &mode))
            InjectHostile(s, mode);
    }
    // A client that has stopped reading keeps its link open but has every frame refused. After 30
    // s of that the session ends. One accepted frame of either stream starts the time again.
    if ((s.video || s.audio) && now - s.lastTaken > kStalledSession) {
        qWarning().noquote() << QStringLiteral("simulated camera %1: the client took no media for %2 s, the "
                                               "session ends")
                                    .arg(m_did)
                                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kStalledSession).count());
        CloseSession(s);
    }
    if (!s.video && !s.audio)
        s.lastTaken = now;
}

// --- SD-card downloads ---------------------------------------------------------------

void SimCamera::SetRecordPace(double pace)
{
    std::lock_guard g(m_mu);
    // The pace is a multiple of real time: 1 sends a minute in a minute, 2 in half of one. 0 sends
    // as fast as the backlog allows, and negative values count as 0.
    m_recordPace = std::max(0.0, pace);
}

void SimCamera::SetRecordFault(RecordFault fault)
{
    std::lock_guard g(m_mu);
    m_recordFault = fault;
}

int SimCamera::RecordDownloadsStarted() const
{
    std::lock_guard g(m_mu);
    return m_downloadsStarted;
}

// Counts downloads whose end marker was accepted. Stopped, replaced and cut downloads, and those
// without an end marker, are not in it.
int SimCamera::RecordDownloadsFinished() const
{
    std::lock_guard g(m_mu);
    return m_downloadsFinished;
}

bool SimCamera::RecordDownloading() const
{
    std::lock_guard g(m_mu);
    for (const auto& s : m_sessions)
        if (!s->dead && s->download.active)
            return true;
    return false;
}

int SimCamera::RecordVideoFrames(const SimRecord& record) const
{
    std::lock_guard g(m_mu);
    // Per sensor, at the present frame rate: 60 s at 15 fps are 900.
    return record.seconds * m_config.fps;
}

// Looks the recording up by its name, with or without ".mp4", and sets up the session's download.
// Nothing is sent here; ServeDownload begins with the next round of Poll.
void SimCamera::StartDownload(Session& s, const QString& fileName, Clock::time_point now)
{
    QString name = fileName;
    if (name.endsWith(QLatin1String(".mp4")))
        name.chop(4);
    const auto it = std::find_if(m_records.begin(), m_records.end(),
                                 [&](const SimRecord& r) { return r.Name() == name; });
    if (it == m_records.end()) {
        qWarning().noquote() << QStringLiteral("simulated camera %1: no recording %2 to download").arg(m_did, fileName);
        return;
    }
    Session::Download& d = s.download;
    // A full reset, so a second request drops the first download where it stands and begins with a
    // start marker again.
    d = Session::Download{};
    d.active = true;
    d.record = *it;
    d.startEpoch = it->start.toSecsSinceEpoch();  // wall time read as UTC, as the index gives it
    // Fixed at the start, so the end of the download is known before the first frame goes out.
    d.videoFrames = it->seconds * m_config.fps;
    d.loops.assign(std::size_t(m_config.sensors), nullptr);
    if (m_media) {
        d.audioLoop = m_media->Audio(kFrameAlaw);
        // Only whole audio frames count: 60 s at 40 ms each would be 1500. The duration is checked
        // first because it is the divisor.
        if (d.audioLoop && !d.audioLoop->frames.empty() && d.audioLoop->frameDuration.count() > 0)
            d.audioFrames = int(std::chrono::microseconds(std::chrono::seconds(it->seconds)) /
                                d.audioLoop->frameDuration);
    }
    d.begin = now;
    ++m_downloadsStarted;
}

// Sends a recording on channel 4 as a start marker, video and audio merged by their time, and an
// end marker. It goes as far as pace, backlog and the limit per call allow, and returns when to go
// on. The position is kept in the session, so each call continues where the last one stopped.
SimCamera::Clock::time_point SimCamera::ServeDownload(Session& s, Clock::time_point now)
{
    constexpr auto kBacklogRetry = 5ms;
    constexpr int kFramesPerCall = 200;  // the service thread serves other cameras too
    // A camera keeps what it has handed to the engine for a download short,
    // as the firmware does with its send queue: a stopped download is then
    // not followed by seconds of its own frames still on their way.
    constexpr std::int64_t kDownloadBacklog = 128 * 1024;
    Session::Download& d = s.download;
    for (std::size_t k = 0; k < d.loops.size(); ++k) {
        if (!d.loops[k] && m_media)
            d.loops[k] = m_media->Video(LoopKey(int(k)));
        if (!d.loops[k])
            return now + 10ms;  // still being encoded
    }
    auto marker = [&](int type) {
        MediaHeader h;
        h.type = type;
        return s.Send(h, nullptr, 0, 4);
    };
    if (!d.started) {
        if (marker('c') < 0)
            return now + kBacklogRetry;
        d.started = true;
        // The pace counts from the accepted start marker, so time spent waiting for the loops is
        // not made up by a burst.
        d.begin = now;
    }
    const int fps = m_config.fps;
    const std::int64_t audioUs = d.audioLoop ? std::int64_t(d.audioLoop->frameDuration.count()) : 0;
    for (int budget = 0; budget < kFramesPerCall && !s.dead; ++budget) {
        const bool videoLeft = d.video < d.videoFrames;
        const bool audioLeft = d.audio < d.audioFrames;
        // Both tracks are through. If the end marker is refused, the next call comes back to this
        // point and tries again.
        if (!videoLeft && !audioLeft) {
            if (m_recordFault != RecordFault::NoEndMarker) {
                if (marker('d') < 0)
                    return now + kBacklogRetry;
                ++m_downloadsFinished;
            }
            d.active = false;
            return now + 1s;
        }
        // Times are microseconds from the start of the recording: picture 30 at 15 fps lies at
        // 2000000. A track that has ended gets the largest value, so the other one is always
        // taken.
        const std::int64_t videoAt = videoLeft ? std::int64_t(d.video) * 1000000 / fps : INT64_MAX;
        const std::int64_t audioAt = audioLeft ? std::int64_t(d.audio) * audioUs : INT64_MAX;
        // At equal times video goes first, so the recording opens with a picture.
        const bool takeVideo = videoAt <= audioAt;
        if (m_recordPace > 0) {
            // With a pace of 4 a frame 10 s into the recording is due 2.5 s after the start.
            const auto due = d.begin +
                             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(
                                 double(std::min(videoAt, audioAt)) / m_recordPace));
            if (now < due)
                return due;
        }
        // Checked before every frame, so the limit can be passed by one frame at most.
        if (s.link->Backlog(4) > kDownloadBacklog)
            return now + kBacklogRetry;
        MediaHeader h;
        const char* payload = nullptr;
        int size = 0;
        if (takeVideo) {
            const VideoLoop& loop = *d.loops[std::size_t(d.sensor)];
            const VideoFrame& frame = loop.frames[std::size_t(d.video) % loop.frames.size()];
            h.type = frame.key ? loop.KeyType() : loop.OtherType();
            h.timestamp = std::uint32_t(d.startEpoch + d.video / fps);
            h.sequence = std::uint32_t(d.video);
            h.sensor = d.sensor;
            payload = frame.data.constData();
            size = int(frame.data.size());
            // Both faults strike halfway, before the picture of the first sensor: with 900
            // pictures at number 450. What came before is a valid beginning of the recording.
            if (d.video == d.videoFrames / 2 && d.sensor == 0 &&
                (m_recordFault == RecordFault::CutMidFrame || m_recordFault == RecordFault::DropSession)) {
                if (m_recordFault == RecordFault::CutMidFrame) {
                    h.length = std::uint32_t(size);
                    s.Send(h, payload, size / 2, 4);  // claims the whole payload
                }
                d.active = false;
                CloseSession(s);
                return now + 1s;
            }
        } else {
            const AudioFrame& frame = d.audioLoop->frames[std::size_t(d.audio) % d.audioLoop->frames.size()];
            h.type = d.audioLoop->type;
            // The time within the recording, in whole seconds: frame 75 at 40 ms lies at 3000000
            // microseconds and is stamped three seconds after the start.
            h.timestamp = std::uint32_t(d.startEpoch + std::int64_t(d.audio) * audioUs / 1000000);
            h.sequence = std::uint32_t(d.audio);
            payload = frame.data.constData();
            size = int(frame.data.size());
        }
        h.length = std::uint32_t(size);
        const int rc = s.Send(h, payload, size, 4);
        // The position has not moved, so a refused frame is sent again on the next call. Live
        // media skips such a frame; a download has to be complete.
        if (rc < 0)
            return s.dead ? now + 1s : now + kBacklogRetry;
        if (!takeVideo) {
            ++d.audio;
        } else if (++d.sensor >= int(d.loops.size())) {
            d.sensor = 0;
            ++d.video;
        }
    }
    // The limit per call was reached, or the session ended. Returning the present time asks for
    // another call right away, after other sessions and cameras have had their turn.
    return now;
}

}  // namespace devpeers
