// One simulated camera: the camera's side of the command protocol on channel
// 0, live video and audio on channel 1 and the talk-back sink on channel 3,
// with parameter state that set commands change and get commands read back,
// a record store, and switches for tests (asleep, offline, silent, dropped
// sessions, unanswered commands, hostile replies and media).
//
// The core knows no transport: a session is a SimLink, which CameraPeers
// makes over the engine's device side. CameraPeers' service thread attaches
// sessions and calls Poll; every public member is thread-safe.
//
// Command frame (both ways, little-endian): u16 0x0A01 | u16 code (0 in a
// request, the reply code in a reply) | u16 body length | u16 0 | body.
// Request text: ["GET /"]name.cgi?key=value&key=value&... ; reply text:
// LF-separated lines `var result=N;`, `var client_mark="M";`, `var key="v";`.
#pragma once

#include "SimFirmware.h"

#include "tools/devpeers/SimMedia.h"
#include "tools/devpeers/SimPtzHead.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace devpeers {

// The firmware version every simulated camera reports unless told otherwise.
inline constexpr char kSimSysVer[] = "48.53.71.102";
// The password a factory reset gives a camera.
inline constexpr char kFactoryPassword[] = "472915";

struct SimCameraConfig {
    QString password = "admin";  // what "loginpas" must match
    int sensors = 1;             // 1..4 (status: support_mutil_sensor_stream 0 for 1, 2, 3, 4)
    int codecId = kCodecH264;    // 27 H.264, 173 HEVC, 7 MJPEG
    int width = 640, height = 360, fps = 15;
    bool dualAuthentication = false;  // status reply carries "dualauthentication"
    int support4g = 0;                // "support_4g_module"
    bool lowPower = false;            // "support_low_power"
    bool asleep = false;              // no answer to connects until woken
    // Further knobs.
    int audioType = kFrameAlaw;   // 7 A-law, 6 IMA ADPCM, 9 AAC raw, 10 AAC ADTS (all 8 kHz)
    int keyInterval = 0;          // frames between key frames (0: one second's worth)
    int texture = 0;              // luma noise of the picture, so that frames carry more bits (0: flat)
    QString sysVer = kSimSysVer;  // "sys_ver" of the status reply
    int recordPageSize = 0;       // file-list page size when the request names none (0: one reply)
    // The date list is answered with no dates, only the number of pages of
    // the whole file list; that list (asked for by "PageIndex", from 0)
    // names each file as "record_name0[i]", the date in front of the name.
    bool datesFromNames = false;
    std::chrono::milliseconds rebootPause{3000};  // offline after a reboot (scaled by ORVALIS_TIME_SCALE)
    PtzHeadConfig ptz;                            // the pan/tilt head (status "havemotor", decoder_control)
    std::chrono::milliseconds upgradeTime{2000};  // an upgrade's download before its reboot (scaled)
    bool upgrades = false;                        // false: upgrade requests are answered 0 and ignored
};

enum class Hostile {
    None,
    OversizedReply,       // replies claim and carry a 65535-byte body
    TruncatedReply,       // header and half the body, then the session ends
    GarbageReply,         // the body is key/value garbage (record index: junk head byte, cut tail)
    BadStartCode,         // replies start with 0x0B0A instead of 0x0A01
    MediaOversized,       // a video frame whose length is 0x100001 (the payload follows)
    MediaBadStartCode,    // a frame with start code 0x12345678
    MediaBadSensor,       // frames with sensor byte -1 and 100
    MediaUnknownType,     // a frame of type 11
    MediaHugeAudio,       // an A-law frame with a 1 MiB payload
    MediaCorruptPayload,  // the next video frame with its payload bytes scrambled (length kept)
    MediaTruncatedFrame,  // the next video frame's header and half its payload, then the session ends
    MediaSlowFrame,       // the next video frame's header and half its payload, the rest a second later
                          // (SetSlowFrameTail)
    MediaTrickledAudio,   // an A-law frame with a 1 MiB payload that comes in pieces over five seconds
};

// Faults of an SD-card download on channel 4 (each lasts until set to None).
enum class RecordFault {
    None,
    CutMidFrame,  // half way: a frame's header and half its payload, then the session ends
    DropSession,  // half way, between two frames: the session ends
    NoEndMarker,  // every frame, but no 'd' marker
};

// One session as the camera sees it. Never blocks.
class SimLink {
public:
    virtual ~SimLink() = default;
    // Queues one message: the size, or negative (-102/-15 backlog full, -11 gone).
    virtual int Write(int channel, const std::uint8_t* data, int size) = 0;
    // Bytes queued on the channel and not yet taken by the peer (negative when gone).
    virtual std::int64_t Backlog(int channel) = 0;
    // What has arrived on the channel, up to max bytes (0 when nothing).
    virtual int Read(int channel, std::uint8_t* out, int max) = 0;
    virtual bool ClosedByPeer() = 0;
    // Ends the session (the client's reads then fail with -12).
    virtual void Close() = 0;
    // A silent session neither answers nor sends anything, not even keep-alives.
    virtual void SetSilent(bool silent) = 0;
};

// A recording on the camera's SD card (times are the camera's wall clock).
struct SimRecord {
    QDateTime start;  // wall time, kept as UTC
    int seconds = 60;
    int type = 0;  // 0 "100", 1 "010", 2 "011"
    qint64 size = 0;
    QString Name() const;  // "yyyyMMddHHmmss_100"
};

// The kinds of camera the settings dialog tells apart, as status values. A
// camera starts on mains, on Wi-Fi ("SimNet") with plain infrared night
// vision; kinds add to that: on a battery (charging, with an MCU), on
// Wi-Fi again, on a cable, on a 4G modem (operator 2, signal 3 of 5), and the night-vision
// kinds full colour, white light, black light and infrared with the smart
// UV-colour mode.
enum class SimCameraKind { Mains, LowPower, Wifi, Wired, Mobile4g, FullColour, WhiteLight, BlackLight, UvColour };

class SimCamera {
public:
    enum class Family { OwnEngine, Ppcs };

    SimCamera(QString did, Family family, SimCameraConfig config, MediaLibrary* media);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    QString Did() const { return m_did; }
    Family CameraFamily() const { return m_family; }
    SimCameraConfig Config() const;

    void SetPassword(const QString& password);
    QString Password() const;
    void SetAsleep(bool asleep);  // asleep: connects time out, open sessions end
    bool Asleep() const;
    void SetOnline(bool online);  // offline: connects time out, sessions dropped
    bool Online() const;
    void DropSessions();          // closes every open session now
    void SetSilent(bool silent);  // open (and new) sessions stop sending and answering
    // Reaching the camera takes delay after each of its sessions (0: at once).
    void SetConnectDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds ConnectDelay() const;
    void Reboot();  // as reboot.cgi: sessions end, back after the reboot pause
    void SetEchoClientMark(bool echo);
    void SetEchoClientMark(const QString& cgiName, bool echo);    // per command; overrides the camera-wide choice
    void SetUnanswered(const QString& cgiName, bool unanswered);  // e.g. "get_params.cgi": never answer it
    // Never answers a request whose text holds part (e.g. "&PageIndex=2&").
    void SetUnansweredText(const QString& part, bool unanswered);
    // Answers a request whose text holds part with `var result=<result>;`
    // alone and does not carry it out (e.g. "set_formatsd.cgi", 1); a null
    // part text clears every such switch, result 0 clears this one.
    void SetFailingText(const QString& part, int result);
    // false: channel 0 is left unread, so nothing sent meanwhile is taken,
    // carried out or answered; true reads on from where it stopped.
    void SetCommandReading(bool reading);
    // Hostile modes: SetHostile(mode) lasts until SetHostile(Hostile::None);
    // with times, the next `times` replies (reply modes) or injections (media
    // modes) only. Media modes inject once a second of live stream.
    void SetHostile(Hostile mode);
    void SetHostile(Hostile mode, int times);
    // How long MediaSlowFrame holds the rest of its frame back (a second unless set).
    void SetSlowFrameTail(std::chrono::milliseconds delay);
    // Jittered delivery: after each burst of live video the next pictures
    // are held back for a random 0..most milliseconds (at most 800), then go
    // out together; each keeps the frame counter and the seconds stamp of
    // the moment it was due, as a camera stamps a picture when it takes it.
    // 0 (the default) sends each picture when it is due.
    void SetDeliveryJitter(std::chrono::milliseconds most);
    // Extra or changed status keys; a null value removes the key.
    void SetStatusValue(const QString& key, const QString& value);
    // A value of the record settings (get_record; record_sd_status, sdtotal
    // and sdfree show in the status reply too).
    void SetRecordValue(const QString& key, const QString& value);
    // A value of a trans_cmd_string map (e.g. 2017 "record_plan3"); null removes it.
    void SetTransCmdValue(int cmd, const QString& key, const QString& value);
    // A value of get_params and of get_camera_params.
    void SetParamValue(const QString& key, const QString& value);
    void SetCameraParamValue(const QString& key, const QString& value);
    // Adds a kind the settings dialog tells apart (status values, the
    // network name, the 4G answer).
    void SetKind(SimCameraKind kind);
    // The account and token the authentication command must carry (empty: any non-empty pair).
    void SetAuthentication(const QString& account, const QString& token);
    void SetRecords(const QList<SimRecord>& records);
    // How the file lists are answered (see SimCameraConfig).
    void SetRecordListing(int pageSize, bool datesFromNames);
    QList<SimRecord> Records() const;
    // SD-card downloads: pace 0 sends as fast as the session takes, else at
    // pace times real time (1.0: a 60 s recording takes 60 s).
    void SetRecordPace(double pace);
    void SetRecordFault(RecordFault fault);
    int RecordDownloadsStarted() const;   // downloads begun (livestream streamid=4 with a known file)
    int RecordDownloadsFinished() const;  // downloads that sent their 'd' marker
    bool RecordDownloading() const;
    // The frames a recording's download sends per sensor, and the pattern
    // frame that frame n of it shows (frame counter at byte 12 = n).
    int RecordVideoFrames(const SimRecord& record) const;
    void SetTalkbackReading(bool reading);  // false: channel 3 is left unread (the client's backlog grows)
    // The codec of live audio streams started from now on (frame type 7, 6, 9 or 10).
    void SetAudioType(int type);
    // A new picture format; running streams go on with it from a key frame
    // (frame counter 0) as soon as its frames are encoded.
    void SetVideoFormat(int codecId, int width, int height, int fps);
    // How many sensors the camera has (1..4; the status reply tells); running
    // streams go on with every sensor from a key frame (frame counter 0).
    void SetSensors(int sensors);

    QStringList Requests() const;                     // every request text received, in order
    int CountRequests(const QString& cgiName) const;  // by name, e.g. "get_status.cgi"
    bool WaitForRequest(const QString& cgiName, int count, std::chrono::milliseconds timeout) const;
    void ClearRequests();
    int OpenSessions() const;
    int SessionsAccepted() const;
    bool Streaming() const;       // some session gets live video
    bool AudioStreaming() const;  // some session gets live audio
    int VideoFramesSent() const;
    int AudioFramesSent() const;
    // The most an audio frame went out after its time (this process was
    // busy): sound that late reached the client late however it played it.
    std::chrono::milliseconds AudioLateMost() const;
    int HostileMediaSent() const;  // hostile media frames that went out (the spoilt frame of a mode too)
    int FactoryResets() const;
    // Firmware: the version the status reply shows now (an upgrade changes
    // it at its reboot), the upgrades begun and completed, the progress of
    // the running one (also "upgrade_progress" in the status reply), and
    // every set_datetime received, in order.
    QString SysVer() const;
    void SetUpgrades(bool on);  // carry out upgrade requests (off: answered 0 and ignored)
    int UpgradesStarted() const;
    int UpgradesFinished() const;
    int UpgradeProgress() const;
    QList<SimTimeSet> TimeSets() const;
    int TalkbackFramesReceived() const;
    QByteArray TalkbackPayload() const;         // the payloads received, in order (the first 4 MiB)
    QList<QByteArray> TalkbackHeaders() const;  // the different 32-byte headers received (the first 16)
    // The camera's values as the replies show them.
    QMap<QString, QString> StatusValues() const;
    QMap<QString, QString> Params() const;
    QMap<QString, QString> CameraParams() const;
    QMap<QString, QString> RecordSettings() const;
    QMap<QString, QString> TransCmdValues(int cmd) const;
    // Frames in one loop of the picture: frame n shows pattern frame n % length.
    int VideoLoopFrames() const;
    // The pan/tilt head: where it points now, whether it moves, the stored
    // presets (bit 15 - r for preset r), and a new head (it stops where it is).
    PtzPosition HeadPosition() const;
    bool HeadMoving() const;
    std::uint16_t PresetMask() const;
    std::optional<PtzPosition> Preset(int index) const;
    void SetPtzHead(const PtzHeadConfig& config);

    // --- for the transport (CameraPeers) ---
    void Attach(std::unique_ptr<SimLink> link);
    // Serves every session; returns when it wants to be called again.
    std::chrono::steady_clock::time_point Poll(std::chrono::steady_clock::time_point now);
    // Called with whether connects should be answered (asleep/offline/rebooting).
    void SetAnsweringHook(std::function<void(bool)> hook);
    // Called with the connect delay the camera wants.
    void SetConnectDelayHook(std::function<void(std::chrono::milliseconds)> hook);
    // Closes the sessions and forgets the hooks; the camera then does nothing.
    void Detach();

private:
    struct Session;
    struct Request;
    struct Reply;
    using Clock = std::chrono::steady_clock;

    void ResetState();  // every value to its factory state but the password
    // Settings that get_camera_params reports as well (under m_mu).
    void MirrorCameraParams(const QMap<QString, QString>& values);
    void StartReboot(Clock::time_point now);
    void UpdateAnswering();
    void CloseSession(Session& s);
    void ServeCommands(Session& s, Clock::time_point now);
    void ServeTalkback(Session& s);
    void ServeMedia(Session& s, Clock::time_point now);
    // Sends due download frames; the time it wants to be called again.
    Clock::time_point ServeDownload(Session& s, Clock::time_point now);
    void StartDownload(Session& s, const QString& fileName, Clock::time_point now);
    void Handle(Session& s, const QByteArray& body, Clock::time_point now);
    bool Answer(Session& s, const Request& request, Reply& reply, Clock::time_point now);
    void SendReply(Session& s, const Request& request, Reply reply, Clock::time_point now);
    bool TakeHostile(bool media, Hostile* mode);
    void InjectHostile(Session& s, Hostile mode);
    // Sends the spoilt frame; false when the channel took none of it (it is
    // spoilt again with the next frame).
    bool SpoilFrame(Session& s, MediaHeader header, const QByteArray& payload, Clock::time_point now);
    QByteArray TextBody(const Request& request, const QList<QPair<QString, QString>>& lines, int result) const;
    QList<QPair<QString, QString>> StatusLines() const;
    // What a trans-command setting of the camera settings dialog changes
    // beyond the stored fields of its cmd: fields the queries report under
    // another name, and values the status reports.
    void FileSettingsChange(int cmd, int command, const QMap<QString, QString>& set, QMap<QString, QString>& values);
    QByteArray RecordIndexBody(const QString& date, bool hostile) const;
    std::vector<QByteArray> RecordFileBodies(const Request& request) const;
    qint64 CameraNow() const;  // the camera's clock, seconds since 1970
    VideoLoopKey LoopKey(int sensor) const;

    const QString m_did;
    const Family m_family;
    MediaLibrary* const m_media;

    mutable std::mutex m_mu;  // everything below
    mutable std::condition_variable m_requestCv;
    SimCameraConfig m_config;
    std::function<void(bool)> m_answeringHook;
    std::function<void(std::chrono::milliseconds)> m_connectDelayHook;
    std::chrono::milliseconds m_connectDelay{0};
    bool m_answering = true;
    bool m_asleep = false, m_online = true, m_silent = false, m_detached = false;
    Clock::time_point m_rebootUntil{};
    bool m_rebooting = false;
    bool m_echoMark = true;
    QMap<QString, bool> m_echoMarkFor;
    QSet<QString> m_unanswered;
    QSet<QString> m_unansweredText;
    QMap<QString, int> m_failingText;  // request text part -> result
    Hostile m_hostile = Hostile::None;
    int m_hostileTimes = -1;
    std::chrono::milliseconds m_slowFrameTail{1000};
    std::chrono::milliseconds m_deliveryJitter{0};
    std::uint32_t m_jitterDraw = 0x2545F491;  // the draws' state (the same run each time)
    QString m_authAccount, m_authToken;
    bool m_talkbackReading = true;
    bool m_commandReading = true;

    QMap<QString, QString> m_statusExtra;  // SetStatusValue: null removes
    QMap<QString, QString> m_params, m_cameraParams, m_recordSettings;
    QMap<int, QMap<QString, QString>> m_transCmd;
    SimPtzHead m_ptz;
    QString m_tipSound = "1";
    qint64 m_clockOffset = 0;  // camera clock minus the host's
    QList<SimRecord> m_records;
    double m_recordPace = 0;
    RecordFault m_recordFault = RecordFault::None;
    int m_downloadsStarted = 0, m_downloadsFinished = 0;

    std::vector<std::unique_ptr<Session>> m_sessions;
    QStringList m_requests;
    QStringList m_requestNames;  // lower case
    int m_sessionsAccepted = 0;
    int m_videoFrames = 0, m_audioFrames = 0, m_factoryResets = 0, m_talkbackFrames = 0;
    int m_hostileMediaSent = 0;
    std::chrono::steady_clock::duration m_audioLateMost{};
    SimUpgrade m_upgrade;
    QList<SimTimeSet> m_timeSets;
    QByteArray m_talkback;
    QList<QByteArray> m_talkbackHeaders;
    std::vector<std::uint8_t> m_readBuffer;
    Clock::time_point m_nextRead{};
};

// The CGI name of a request text ("get_status.cgi"), "" for an empty text.
QString CgiName(const QString& text);

}  // namespace devpeers
