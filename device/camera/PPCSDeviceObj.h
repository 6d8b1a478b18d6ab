// The one object per camera. It owns the camera's P2P session (through the
// function table chosen for its device ID), connects and reconnects, runs the
// camera's worker tasks on the global thread pool, sends CGI commands and
// files their replies into its parameter maps, polls the camera's status,
// ends idle live views, binds the camera's sensors to grid tiles and hands
// them the received video.
//
// The object is its own QRunnable (auto-delete off): every start on the pool
// runs one task, chosen by two bit words (requested and running tasks) that
// change only atomically. Each task leaves its loop when its request bit is
// withdrawn, the session ends or the object is stopped.
//
// Threads: the GUI thread constructs, configures, connects and stops the
// object and runs its timers; pool threads run the connect loop and the tasks.
// Signals are emitted on pool threads; receivers use queued connections.
//
// Locks (none held while a signal is emitted or a reply is completed):
//   m_connectLock (recursive)  session teardown in Disconnect
//   m_sendLock                 the whole of SendCmd; then m_queueLock
//   m_queueLock                the command queue (leaf)
//   m_paramsLock               m_cgiParams (leaf)
//   m_liveTimeLock             m_liveStartTime (leaf; only read-copied by the countdown)
//   m_sourcesLock (recursive)  the sensors' live sources; CameraSlotHost locks nest inside
//   m_recordLock               m_deviceRecord (leaf)
//   the parameter maps' locks  inside m_params (each a leaf)
#pragma once

#include "device/command/AsynCallbackTaskManager.h"
#include "device/command/CgiAuthGate.h"
#include "device/protocol/CgiCommands.h"
#include "device/command/CgiReply.h"
#include "device/command/DeviceParams.h"
#include "p2p/P2PIface.h"

#include <obs.h>
#include <obs.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QRunnable>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class QTimer;

// A camera's connection parameters: an owner flag and eleven texts.
struct CGICmdParams {
    enum Field {
        kSpare = 0,
        kPassword = 1,         // "loginpas" of every command
        kSavedPassword = 2,    // the replaced password while the default is tried
        kAccountName = 3,
        kAccountPassword = 4,
        kName = 5,             // device name (tile caption)
        kKey = 6,              // key in the account's device map; the name in log lines
        kDid = 7,              // P2P device ID
        kAddress = 8,          // init string from the cloud
        kType = 9,             // connect-mode byte as decimal text
        kSupplier = 10,
        kFieldCount = 11,
    };
    bool owner = false;  // the account owns the device
    std::array<QString, kFieldCount> fields;

    QString& operator[](Field f) { return fields[size_t(f)]; }
    const QString& operator[](Field f) const { return fields[size_t(f)]; }
};
Q_DECLARE_METATYPE(CGICmdParams)

// The argument of sigPPCS_Call: event kind, then result.
struct SigPPCSCallInfo {
    int kind = 0;
    int result = 0;
};
Q_DECLARE_METATYPE(SigPPCSCallInfo)

// Event kinds of sigPPCS_Call raised by the object itself (the reply kinds
// are ReplyEventKind in DeviceParams.h).
constexpr int kEventConnection = 2;  // result 0: the state may have changed; 1: both passwords rejected

// A mouse event on a camera tile.
struct PPCSourceFrontendMouseModifiers {
    std::uint32_t modifiers = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t type = 0;
    bool mouse_up = false;
    std::uint32_t click_count = 0;
    obs_source_t* source = nullptr;
};
Q_DECLARE_METATYPE(PPCSourceFrontendMouseModifiers)

// Bits of the task words.
enum PPCSTaskBit : std::uint32_t {
    kTaskSend = 0x01,     // commandSendTsk, channel 0
    kTaskReceive = 0x02,  // commandRevTsk, channel 0
    kTaskLive = 0x04,     // revVideoDataDecTsk, channel 1
    kTaskTalk = 0x08,     // sendAudioDataEncTsk, channel 3
    kTaskRecord = 0x80,   // revRecordPlayChannelData, channel 4
};

// Bits of a sensor's state word.
enum SensorStateBit : int {
    kSensorRecording = 0x01,  // local recording writes frames
    kSensorAudio = 0x02,      // camera audio plays
    kSensorTalkback = 0x04,   // talk-back runs
    kSensorFrames = 0x08,     // live video frames arrive
};

// P2P channels of a camera session.
enum CameraChannel : std::uint8_t { kChannelCommand = 0, kChannelLive = 1, kChannelTalk = 3, kChannelRecord = 4 };

class PPCSDeviceObj : public QObject, public QRunnable {
    Q_OBJECT
public:
    static constexpr int kMaxSensors = 16;
    // The connect loop tries this often before it gives up (1 + 10 retries).
    static constexpr int kConnectRetries = 10;
    static constexpr auto kConnectRetryPause = std::chrono::milliseconds(1000);  // scaled
    // Pause between a new session and the start of the send task.
    static constexpr auto kConnectSettle = std::chrono::milliseconds(1000);      // scaled
    static constexpr auto kStatusPollPeriod = std::chrono::milliseconds(3000);   // scaled
    static constexpr auto kCountdownPeriod = std::chrono::milliseconds(5000);    // scaled
    static constexpr auto kParamsRequestDelay = std::chrono::milliseconds(500);  // scaled
    // The send task pauses while this much is queued unsent in channel 0.
    static constexpr std::uint32_t kMaxUnsentCommandBytes = 0x100000;
    // Channel reads: at most this much per call, this long per call.
    static constexpr int kReadChunk = 0x8000;
    static constexpr std::uint32_t kReadTimeoutMs = 100;
    // The mode byte the connect falls back to after a time-out in LAN-search mode.
    static constexpr int kModeAfterTimeout = 95;

    PPCSDeviceObj(QObject* parent, const QString& did, const QString& password);
    ~PPCSDeviceObj() override;
    PPCSDeviceObj(const PPCSDeviceObj&) = delete;
    PPCSDeviceObj& operator=(const PPCSDeviceObj&) = delete;

    // ---- life cycle
    void SetCGICmdParams(const CGICmdParams& params);
    CGICmdParams GetCGICmdParams() const;
    // Chooses the P2P table for the device ID and initialises its back end.
    void InitP2P();
    void Connect(int modeByte, const QString& initString);
    bool IsConnected() const { return m_bConnected.load(); }
    void Disconnect(bool reconnect);
    void Stop(bool disconnectSignals);
    // How a read of a message ends when its task is withdrawn part-way.
    enum class ReadEnd {
        AtStop,         // at once
        FinishStarted,  // at once if nothing was read yet, else as Finish
        Finish,         // the rest is read first (the message is on its way)
    };
    // Reads exactly length bytes of a channel for the task whose request bit
    // is taskBit: 0 when done, P2P_TIME_OUT when the task was withdrawn
    // first, else a negative P2P code. A withdrawn task that must finish its
    // message reads on for up to kFinishLimit: a task started later on the
    // same session then begins at a message boundary.
    int ReadChannel(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit,
                    ReadEnd end = ReadEnd::AtStop);
    static constexpr std::chrono::milliseconds kFinishLimit{2000};
    void run() override;

    // ---- commands and replies
    void SendCmd(int index, const QString& argument = QString(), int clientMark = 0);
    int RegisterReply(UsrFuncArg pending);
    QString GetParam(const QString& key, int table, bool* found = nullptr) const;
    QMap<QString, QString> GetTransCmdParams() const { return m_params.TransCmdParams(); }
    QMap<QString, QString> GetRecordParams() const { return m_params.RecordParams(); }
    QMap<QString, QString> GetWifiScanResult() const { return m_params.WifiScanResult(); }
    void SetTransCmdParam(const QString& key, const QString& value) { m_params.SetTransCmdParam(key, value); }
    void SetRecordParam(const QString& key, const QString& value) { m_params.SetRecordParam(key, value); }
    RecordListState RecordLists() const { return m_params.RecordLists(); }
    QList<RecordIndexEntryPtr> RecordTimeLine() const { return m_params.RecordTimeLine(); }
    QString GetUpgradeInfo(const QString& key) const { return m_upgradeInfo.value(key); }
    using FirmwareCallback = std::function<bool(QMap<QString, QString>, int, void*)>;
    // Asks the cloud for the newest firmware; callback(map, 0 or 1, arg) on the GUI thread.
    int CheckFirmwareUpgrade(FirmwareCallback callback, void* arg);

    // ---- state
    void SetAutoOpenLiveStream(bool on) { m_bAutoOpenLive.store(on); }
    void SetAuthGate(bool on) { m_bAuthGate.store(on); }
    bool AuthGate() const { return m_bAuthGate.load(); }
    void SetCurrentSensor(int sensor);
    int CurrentSensor() const { return m_nCurSensor.load(); }
    int GetSensorState(int sensor) const;
    int SetCropPercent(int percent);
    std::uint32_t GetReceivedFlags() const { return std::uint32_t(m_params.ReceivedFlags()); }
    int SensorCount() const { return m_nSensorCount.load(); }
    bool HasBoundSource() const;
    void SetDeviceRecord(OBSData record);
    OBSData DeviceRecord() const;
    bool SetClientConfigInt(const char* key, int value);
    int LivePreviewPosition() const { return m_nLivePreviewPosition.load(); }
    // The preferred tiles of sensors 0..3, a byte each (sensor 0 lowest).
    std::uint32_t SensorPositions() const { return m_sensorPositions.load(); }
    // Sets all four at once (a device dropped on a tile); the live task reads
    // the word when it takes a tile for a sensor.
    void SetSensorPositions(std::uint32_t word) { m_sensorPositions.store(word); }
    // The device password was accepted: set when the command receive task
    // starts, cleared when both the stored and the default password were refused.
    bool PasswordAccepted() const;

    // For the other parts and for tests.
    QString Key() const;
    QString Did() const;
    std::uint32_t TaskRequest() const { return m_nTaskRequest.load(); }
    std::uint32_t TaskRunning() const { return m_nTaskRunning.load(); }
    bool IsAlive() const { return m_bAlive.load(); }
    bool IsAuthenticated() const { return m_bAuthenticated.load(); }
    bool LiveWanted() const { return m_bLiveWanted.load(); }
    int Session() const { return m_nSession.load(); }
    int ReconnectCount() const { return m_nReconnectCount.load(); }
    int ConnectModeByte() const { return m_bEnableLanSearch.load(); }
    const p2pIfaceVtable_V4* P2PTable() const { return m_p2pTable; }
    QDateTime LiveStartTime() const;
    // The pending replies; their ids are the client marks.
    AsynCallbackTaskManager& replyTable() { return m_replyTable; }

    // ---- live view
    void StartLive();
    void StopLive(const QString& frameKey);
    void RestartLive();
    bool SwapSourcePosition(obs_source_t* target, obs_source_t* dragged);
    void ForEachSource(const std::function<bool(obs_source_t*, void*)>& fn, void* data);
    void ReleaseSources(const QString& frameKey);
    static void SourceMouseCallback(void* obj, obs_source_t* source, const struct obs_mouse_event* event,
                                    int32_t type, bool mouse_up, uint32_t click_count);
    // The live source of a sensor (no reference added), for tests.
    obs_source_t* LiveSource(int sensor) const;

signals:
    void sigPPCS_Call(SigPPCSCallInfo ctype, PPCSDeviceObj* p);
    void sigSnapshot(QByteArray data);
    void sigMouseModifiers(PPCSourceFrontendMouseModifiers modifiers);
    void sigRecordPlayProgressTime(int sec_time);
    void sigRecordFileListUpdateType(int update_type);

public slots:
    void SlotReconnect();
    int SlotDeviceStateChecked();
    void SlotCheckRemovePlayCountdown();

private:
    enum class ConnectOutcome { Connected, GaveUp, Ended };
    ConnectOutcome connectCheck();
    void Tsk_Send_Cmd();
    void Tsk_Rev_Cmd();
    void Tsk_Rev_VideoData_Dec();
    void RunTask(std::uint32_t bit);
    void StartOnPool();
    void Emit(int kind, int result);
    // The reconnect rule shared by Disconnect(true), SlotReconnect and a
    // connect loop that gave up.
    bool ScheduleReconnect();
    // Sleeps for pause while the object is alive; false when it was stopped.
    bool PauseWhileAlive(std::chrono::milliseconds pause);
    void HandlePasswordResult(int result);
    void HandleReply(std::uint16_t code, const QByteArray& body, ReplyLogFilter& logFilter);
    std::uint32_t SetBits(std::atomic<std::uint32_t>& word, std::uint32_t bits);
    std::uint32_t ClearBits(std::atomic<std::uint32_t>& word, std::uint32_t bits);
    bool Requested(std::uint32_t bit) const { return (m_nTaskRequest.load() & bit) != 0; }
    // Field 6 (key) as UTF-8, for log lines.
    QByteArray LogKey() const;

    // Live media helpers.
    void MarkDisconnectedPictures();
    void EndLiveTask();

public:
    AsynCallbackTaskManager m_replyTable;

private:
    // -- immutable after InitP2P (GUI thread, before any task)
    const p2pIfaceVtable_V4* m_p2pTable = nullptr;
    QByteArray m_p2pDid;

    // -- atomics, read by the tasks at every pass
    std::atomic<std::uint32_t> m_nTaskRequest{0};
    std::atomic<std::uint32_t> m_nTaskRunning{0};
    std::atomic<bool> m_bAlive{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<int> m_nSession{-1};
    // Counts the sessions that ended: a read that began on one session stops
    // once it ends, so that a reconnect's new session is never read in its place.
    std::atomic<std::uint32_t> m_sessionEpoch{0};
    std::atomic<bool> m_bAuthGate{true};
    std::atomic<bool> m_bAuthenticated{false};
    std::atomic<bool> m_bLiveWanted{false};
    std::atomic<bool> m_bAutoOpenLive{false};
    std::atomic<bool> m_bAudioOn{false};
    std::atomic<bool> m_bLastReplyOk{false};
    std::atomic<int> m_nCurSensor{0};
    std::atomic<int> m_nSensorCount{1};
    std::atomic<int> m_nReconnectCount{0};
    // The running connect loop is a reconnect (after a lost session or a
    // failed loop), not the first connect of Connect.
    std::atomic<bool> m_bReconnecting{false};
    std::atomic<int> m_nLiveRestartCount{0};
    std::atomic<int> m_nLivePreviewPosition{0};
    std::atomic<int> m_bEnableLanSearch{0};   // connect-mode byte
    std::atomic<int> m_liveRestartActions{0}; // work counter of the keep-alive loop; 0: not running
    std::atomic<int> m_connectInstances{0}, m_sendInstances{0}, m_receiveInstances{0}, m_liveInstances{0};
    std::atomic<int> m_poolJobs{0};  // pool jobs queued or running that hold this object
    std::array<std::atomic<int>, kMaxSensors> m_packetFlags{};
    std::array<std::atomic<int>, kMaxSensors> m_sensorState{};
    std::array<std::atomic<int>, kMaxSensors> m_cropPercent{};
    std::atomic<std::uint32_t> m_sensorPositions{0};  // preferred tile of sensors 0..3, a byte each

    // -- m_connectLock
    std::recursive_mutex m_connectLock;

    // -- m_sendLock (the whole of SendCmd)
    std::mutex m_sendLock;
    CgiAuthGate m_gate;
    QString m_strSubStream = QStringLiteral("4");
    QString m_strUpgradeCgi;

    // -- m_queueLock
    std::mutex m_queueLock;
    std::deque<QByteArray> m_cmdQueue;  // whole frames, header and body

    // -- m_paramsLock
    mutable std::mutex m_paramsLock;
    CGICmdParams m_cgiParams;
    PasswordFallback m_pwdFallback;  // the receive task's default-password retry of fields 1 and 2
    QString m_strInitString;  // set by Connect (GUI thread), read by the connect loop

    // -- m_liveTimeLock
    mutable std::mutex m_liveTimeLock;
    QDateTime m_liveStartTime;

    // -- m_sourcesLock
    mutable std::recursive_mutex m_sourcesLock;
    std::array<obs_source_t*, kMaxSensors> m_liveSources{};    // no reference held: the grid owns the tiles
    std::array<obs_data_t*, kMaxSensors> m_liveSettings{};      // one reference each while bound

    // -- m_recordLock
    mutable std::mutex m_recordLock;
    OBSData m_deviceRecord;

    // -- parameter maps (locks of their own)
    DeviceParamMaps m_params;

    // -- GUI thread only
    QMap<QString, QString> m_upgradeInfo;
    QString m_strSysVer;
    QTimer* m_pStatusTimer = nullptr;
    QTimer* m_pCountdownTimer = nullptr;
};
