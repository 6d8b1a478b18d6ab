// The one object per camera, and the face its callers see. It sits over a
// session core and one part per channel task:
//   CameraSession          (device/camera)   parameters, P2P session, connect
//                                            loop, reconnect, authentication
//                                            flags, task words, channel reads
//   CommandChannel         (device/command)  channel 0: command queue behind the
//                                            gate, send and receive tasks,
//                                            reply handling, parameter maps
//   LiveChannel            (device/live)     channel 1: the live task handing
//                                            frames to a LiveFrameSink; the view
//   SensorTiles            (device/live)     the sink: sensors bound to tiles
//   LocalRecording         (device/recording) the sensors' recordings to files
//   TalkChannel            (device/talk)     channel 3: talk-back
//   RecordDownloadChannel  (device/record)   channel 4: record download into
//                                            the record cache files
//   RecordPlayControl      (device/record)   record play: files, players,
//                                            next file and day, steering
//   CameraStatusPolicy     (device/camera)   the status poll and the live
//                                            countdown behind the timer slots
//
// The object is its own QRunnable (auto-delete off): every start on the pool
// runs one task, chosen by two bit words (requested and running tasks) that
// change only atomically. Each task leaves its loop when its request bit is
// withdrawn, the session ends or the object is stopped.
//
// Threads: the GUI thread constructs, configures, connects and stops the
// object and runs its timers; pool threads run the connect loop, the channel
// tasks and the keep-alive loop. Signals are emitted on pool threads;
// receivers use queued connections.
//
// Locks, outer before inner (none is recursive; none is held while a signal
// is emitted, a pending reply is completed or the grid (CameraSlotHost) is
// called):
//   CommandChannel::m_sendLock     the whole of SendCmd; inside it:
//     CommandChannel::m_queueLock    the command queue (leaf)
//     LiveChannel::m_liveTimeLock    the start of the view (leaf)
//     CameraSession::m_paramsLock    the parameters and the password check (leaf)
//     DeviceParamMaps' locks         each a leaf
//     UserInfo's lock                the account's user id and token (leaf here)
//   SensorTiles::m_sourcesLock     the sensors' tiles; inside it only the tile
//                                  source's own mutex (obs_source_user_func),
//                                  libobs's own locks and:
//     LocalRecording::m_lock         the recordings; inside it the recorders'
//                                    muxer lock, then their queue lock
//   CameraSession::m_connectLock   closing and handing over a session; inside
//                                  it only the P2P engine's own locks
//   PPCSDeviceObj::m_recordLock    the device record (leaf, libobs data only)
#pragma once

#include "device/camera/CameraSession.h"
#include "device/camera/CameraStatusPolicy.h"
#include "device/camera/CameraTypes.h"
#include "device/command/AsynCallbackTaskManager.h"
#include "device/command/CommandChannel.h"
#include "device/command/DeviceParams.h"
#include "device/live/LiveChannel.h"
#include "device/live/SensorTiles.h"
#include "device/protocol/CgiCommands.h"
#include "device/record/RecordDownloadChannel.h"
#include "device/record/RecordPlayControl.h"
#include "device/recording/LocalRecording.h"
#include "device/sound/PortAudioHost.h"
#include "device/talk/TalkChannel.h"
#include "p2p/P2PIface.h"

#include <obs.h>
#include <obs.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class QTimer;

class PPCSDeviceObj : public QObject, public QRunnable, private CameraSessionEvents {
    Q_OBJECT
public:
    static constexpr int kMaxSensors = kCameraMaxSensors;
    // The connect loop tries this often before it gives up (1 + 10 retries).
    static constexpr int kConnectRetries = CameraSession::kConnectRetries;
    static constexpr auto kConnectRetryPause = CameraSession::kConnectRetryPause;  // scaled
    // Pause between a new session and the start of the send task.
    static constexpr auto kConnectSettle = CameraSession::kConnectSettle;        // scaled
    static constexpr auto kStatusPollPeriod = std::chrono::milliseconds(3000);   // scaled
    static constexpr auto kCountdownPeriod = std::chrono::milliseconds(5000);    // scaled
    static constexpr auto kParamsRequestDelay = std::chrono::milliseconds(500);  // scaled
    // How often a live view is checked for a stream that went silent.
    static constexpr auto kStallCheckPeriod = std::chrono::milliseconds(500);
    // The send task pauses while this much is queued unsent in channel 0.
    static constexpr std::uint32_t kMaxUnsentCommandBytes = CommandChannel::kMaxUnsentCommandBytes;
    // Channel reads: at most this much per call, this long per call.
    static constexpr int kReadChunk = CameraSession::kReadChunk;
    static constexpr std::uint32_t kReadTimeoutMs = CameraSession::kReadTimeoutMs;
    // The mode byte the connect falls back to after a time-out in LAN-search mode.
    static constexpr int kModeAfterTimeout = CameraSession::kModeAfterTimeout;

    PPCSDeviceObj(QObject* parent, const QString& did, const QString& password);
    ~PPCSDeviceObj() override;
    PPCSDeviceObj(const PPCSDeviceObj&) = delete;
    PPCSDeviceObj& operator=(const PPCSDeviceObj&) = delete;

    // ---- life cycle
    void SetCGICmdParams(const CGICmdParams& params) { m_session.SetParams(params); }
    CGICmdParams GetCGICmdParams() const { return m_session.Params(); }
    // Chooses the P2P table for the device ID and initialises its back end.
    void InitP2P() { m_session.InitP2P(); }
    void Connect(int modeByte, const QString& initString);
    // The user asks for the camera (a double click): a stopped object is
    // started again, an idle one tries at once with its quick tries anew.
    // Nothing happens while it is connected or connecting. GUI thread.
    void ConnectNow();
    bool IsConnected() const { return m_session.IsConnected(); }
    // A connect loop runs, or a try waits for its pause.
    bool IsConnecting() const { return m_session.Connecting(); }
    bool RetryPending() const { return m_session.RetryPending(); }
    void Disconnect(bool reconnect) { m_session.Disconnect(reconnect); }
    void Stop(bool disconnectSignals);
    // The first step of Stop, without its waits: the object is no longer
    // alive, no retry is pending and every task is told to end. Stopping
    // many cameras, each is told first, so that their tasks end side by side
    // and the Stop calls that follow find them ended.
    void BeginStop();
    // How a read of a message ends when its task is withdrawn part-way.
    using ReadEnd = CameraSession::ReadEnd;
    // Reads exactly length bytes of a channel for the task whose request bit
    // is taskBit (CameraSession::ReadChannel).
    int ReadChannel(std::uint8_t channel, char* buffer, int length, std::uint32_t taskBit,
                    ReadEnd end = ReadEnd::AtStop)
    {
        return m_session.ReadChannel(channel, buffer, length, taskBit, end);
    }
    static constexpr std::chrono::milliseconds kFinishLimit = CameraSession::kFinishLimit;
    void run() override;

    // ---- commands and replies
    // Whether a command sent now is taken: the session is connected and its
    // send task runs. Between the connect and that task's start (a moment,
    // longer on a busy machine) SendCmd drops what it is given.
    bool TakesCommands() const { return m_session.IsConnected() && m_session.Running(kTaskSend); }
    void SendCmd(int index, const QString& argument = QString(), int clientMark = 0)
    {
        m_commands.SendCmd(index, argument, clientMark);
    }
    int RegisterReply(UsrFuncArg pending) { return m_commands.RegisterReply(std::move(pending)); }
    // Completes a pending reply whose answer came without its client mark.
    void CompleteReply(int mark, int result) { m_commands.CompleteReply(mark, result); }
    QString GetParam(const QString& key, int table, bool* found = nullptr) const
    {
        return m_commands.Params().GetParam(key, table, found);
    }
    QMap<QString, QString> GetTransCmdParams() const { return m_commands.Params().TransCmdParams(); }
    QMap<QString, QString> GetRecordParams() const { return m_commands.Params().RecordParams(); }
    QMap<QString, QString> GetWifiScanResult() const { return m_commands.Params().WifiScanResult(); }
    void SetTransCmdParam(const QString& key, const QString& value)
    {
        m_commands.Params().SetTransCmdParam(key, value);
    }
    void SetRecordParam(const QString& key, const QString& value) { m_commands.Params().SetRecordParam(key, value); }
    int RecordSettingsAnswers() const { return m_commands.Params().RecordSettingsAnswers(); }
    RecordListState RecordLists() const { return m_commands.Params().RecordLists(); }
    QList<RecordIndexEntryPtr> RecordTimeLine() const { return m_commands.Params().RecordTimeLine(); }
    QString GetUpgradeInfo(const QString& key) const { return m_commands.GetUpgradeInfo(key); }
    using FirmwareCallback = CommandChannel::FirmwareCallback;
    // Asks the cloud for the newest firmware; callback(map, 0 or 1, arg) on the GUI thread.
    int CheckFirmwareUpgrade(FirmwareCallback callback, void* arg)
    {
        return m_commands.CheckFirmwareUpgrade(std::move(callback), arg);
    }

    // ---- state
    void SetAutoOpenLiveStream(bool on) { m_live.SetAutoOpen(on); }
    void SetAuthGate(bool on) { m_session.SetAuthGate(on); }
    bool AuthGate() const { return m_session.AuthGate(); }
    void SetCurrentSensor(int sensor) { m_live.SetCurrentSensor(sensor); }
    int CurrentSensor() const { return m_live.CurrentSensor(); }
    int GetSensorState(int sensor) const { return m_live.SensorState(sensor); }
    int SetCropPercent(int percent) { return m_live.SetCropPercent(percent); }
    std::uint32_t GetReceivedFlags() const { return std::uint32_t(m_commands.Params().ReceivedFlags()); }
    int SensorCount() const { return m_live.SensorCount(); }
    bool HasBoundSource() const { return m_tiles.HasBoundSource(); }
    void SetDeviceRecord(OBSData record);
    OBSData DeviceRecord() const;
    bool SetClientConfigInt(const char* key, int value);
    int LivePreviewPosition() const { return m_nLivePreviewPosition.load(); }
    // The preferred tiles of sensors 0..3, a byte each (sensor 0 lowest).
    std::uint32_t SensorPositions() const { return m_tiles.Positions(); }
    // The stream value the camera was last asked for ("4" at first).
    QString CurrentStream() const { return m_commands.CurrentStream(); }
    // The stream the user last chose in the picture menu ("4" at first); a
    // full-screen picture asks for "2" and gives this back when its last
    // projector closes. GUI thread.
    QString PreferredStream() const { return m_preferredStream; }
    void SetPreferredStream(const QString& value) { m_preferredStream = value; }
    // How many full-screen projectors show the camera: adds delta, returns
    // the new count. GUI thread.
    int AddFullscreenCount(int delta) { return m_fullscreenCount += delta; }
    int FullscreenCount() const { return m_fullscreenCount; }
    // Sets all four at once (a device dropped on a tile); the live task reads
    // the word when it takes a tile for a sensor.
    void SetSensorPositions(std::uint32_t word) { m_tiles.SetPositions(word); }
    // The device password was accepted: set when the command receive task
    // starts, cleared when both the stored and the default password were refused.
    bool PasswordAccepted() const { return m_session.PasswordAccepted(); }

    // For the command channel: its send task runs on a new session (any
    // thread); the camera accepted the session's commands (any thread).
    void CommandsReady();
    void CommandsAuthenticated();

    // For the other parts and for tests.
    QString Key() const { return m_session.Key(); }
    QString Did() const { return m_session.Did(); }
    std::uint32_t TaskRequest() const { return m_session.RequestWord(); }
    std::uint32_t TaskRunning() const { return m_session.RunningWord(); }
    bool IsAlive() const { return m_session.IsAlive(); }
    // The pool jobs queued or running that hold the object.
    int PoolJobs() const { return m_session.PoolJobs(); }
    bool IsAuthenticated() const { return m_session.IsAuthenticated(); }
    // Counts the sessions the object has had (a new one, a new value).
    std::uint32_t SessionEpoch() const { return m_session.Epoch(); }
    bool LiveWanted() const { return m_live.LiveWanted(); }
    int Session() const { return m_session.Session(); }
    int ReconnectCount() const { return m_session.ReconnectCount(); }
    int ConnectModeByte() const { return m_session.ModeByte(); }
    const p2pIfaceVtable_V4* P2PTable() const { return m_session.P2PTable(); }
    QDateTime LiveStartTime() const { return m_live.LiveStartTime(); }
    // The pending replies; their ids are the client marks.
    AsynCallbackTaskManager& replyTable() { return m_replyTable; }
    // The tiles of this camera's sensors (a tile swap moves another camera's
    // sensors through it).
    SensorTiles& Tiles() { return m_tiles; }

    // ---- live view
    void StartLive() { m_live.StartLive(); }
    void StopLive(const QString& frameKey);
    // Camera sound on the speaker, on or off (commands 5 and 6); whether the
    // user listens afterwards.
    bool ToggleAudio();
    // How often listening ended because there was no output device to play it on.
    int NoSpeakerCount() const { return m_live.NoSpeakerCount(); }
    // Talk-back on or off; whether it ran at the call (it starts a moment later).
    bool ToggleTalkback() { return m_talk.Toggle(); }
    long long TalkbackFramesSent() const { return m_talk.FramesSent(); }
    void RestartLive() { m_live.RestartLive(); }
    static bool SwapSourcePosition(obs_source_t* target, obs_source_t* dragged)
    {
        return SensorTiles::Swap(target, dragged);
    }
    void ForEachSource(const std::function<bool(obs_source_t*, void*)>& fn, void* data) { m_tiles.ForEach(fn, data); }
    void ReleaseSources(const QString& frameKey) { m_tiles.Release(frameKey); }
    static void SourceMouseCallback(void* obj, obs_source_t* source, const struct obs_mouse_event* event, int32_t type,
                                    bool mouse_up, uint32_t click_count);
    // The live source of a sensor (no reference added), for tests.
    obs_source_t* LiveSource(int sensor) const { return m_tiles.Source(sensor); }

    // ---- SD-card records and record play
    // The record-list-complete flag; the playback page clears and sets it too.
    bool RecordPlayReady() const { return m_commands.Params().RecordLists().ready; }
    void SetRecordPlayReady(bool ready) { m_commands.Params().SetRecordListReady(ready); }
    // Dates ("yyyyMMdd") with recordings.
    QSet<QString> RecordDates() const { return m_commands.Params().RecordLists().dates; }
    // 1 when the dates come from the file names of a paged list.
    int RecordListPaged() const { return m_commands.Params().RecordLists().datesFromNames ? 1 : 0; }
    // The page total of the paged record file list.
    int RecordPageTotal() const { return m_commands.Params().RecordLists().totalPages; }
    // The play position in seconds of the day (0..86400).
    int RecordPlaySecond() const { return m_recordPlay.RecordPlaySecond(); }
    // Set by the playback page while the camera is ticked there.
    bool PlaybackSelected() const { return m_playbackSelected.load(); }
    void SetPlaybackSelected(bool selected) { m_playbackSelected.store(selected); }
    QList<RecordIndexEntryPtr> GetRecordList() const { return m_commands.Params().RecordTimeLine(); }
    QStringList GetRecordFilesOfDate(const QString& date) const { return m_commands.Params().RecordFilesOfDate(date); }
    void SelectRecordDate(const QString& date) { m_commands.Params().SelectRecordDate(date); }
    void RecordPlayNext() { m_recordPlay.RecordPlayNext(); }
    void RecordSettingsArrived() { m_recordPlay.RecordSettingsArrived(); }
    void StopRecordPlay(int sensor, const QString& frameKey) { m_recordPlay.StopRecordPlay(sensor, frameKey); }
    void PauseRecordPlay(bool pause, int sensor) { m_recordPlay.PauseRecordPlay(pause, sensor); }
    void SetPlaySpeed(double speed, int sensor) { m_recordPlay.SetPlaySpeed(speed, sensor); }
    void SetRecordPlayAudio(bool on) { m_recordPlay.SetRecordPlayAudio(on); }
    bool IsRecordPlaying() const { return m_recordPlay.IsRecordPlaying(); }
    void ForEachRecordPlaySource(const std::function<bool(obs_source_t*, void*)>& fn, void* data) const
    {
        m_recordPlay.ForEachRecordPlaySource(fn, data);
    }
    void ForEachRecordPlayer(const SnapshotDoneCallback& done) const { m_recordPlay.ForEachRecordPlayer(done); }
    QString MakeRecordCacheDir() { return m_recordPlay.MakeRecordCacheDir(); }
    RecordPlayControl& RecordPlay() { return m_recordPlay; }
    RecordDownloadChannel& RecordDownload() { return m_recordDownload; }

    // ---- local recording
    // Switches recording of the current sensor; true when it records afterwards. GUI thread.
    bool ToggleLocalRecord() { return m_recording.Toggle(CurrentSensor()); }
    // A new file path for a sensor's recording.
    static QString MakeLiveRecordPath(int sensor) { return LocalRecording::MakeLiveRecordPath(sensor); }
    LocalRecording& Recording() { return m_recording; }

signals:
    void sigPPCS_Call(SigPPCSCallInfo ctype, PPCSDeviceObj* p);
    void sigSnapshot(QByteArray data);
    // A local recording stopped because its file could not be written (a
    // full disk): the sensor, the FFmpeg error, the file as far as it went.
    void sigLocalRecordFailed(int sensor, int error, const QString& path);
    void sigMouseModifiers(PPCSourceFrontendMouseModifiers modifiers);
    void sigRecordPlayProgressTime(int sec_time);
    void sigRecordFileListUpdateType(int update_type);
    // Record play went on by itself into the first recording of another
    // day ("yyyyMMdd"); from a reply callback's thread.
    void sigRecordPlayDayChanged(const QString& day);
    // Record play lost its camera in the middle of a download (true) and
    // waits for it, or waits no more (false: it resumed, or another play or
    // a stop took its place); from a pool thread or the GUI thread.
    void sigRecordPlayWaiting(bool waiting);

public slots:
    void SlotReconnect();
    // Record play: the playback page's time line picks a second of the day.
    void SlotDayOfSecondsPassed(int second, int sensor) { m_recordPlay.SlotDayOfSecondsPassed(second, sensor); }
    // From the record players, on their own threads (direct connections).
    void SlotPlayEnd(bool isFullFile) { m_recordPlay.SlotPlayEnd(isFullFile); }
    void SlotPlayProgress(int sec, int sensor_id) { m_recordPlay.SlotPlayProgress(sec, sensor_id); }
    int SlotDeviceStateChecked() { return m_statusPolicy.PollStatus(); }
    void SlotCheckRemovePlayCountdown() { m_statusPolicy.CheckCountdown(); }

private:
    // CameraSessionEvents
    void SessionEvent(int kind, int result) override;
    void SessionOpened() override;
    void RetryLater(std::chrono::milliseconds pause) override;
    void RequestWakeUp() override;
    Sleeper MaySleep() const override;
    void Emit(int kind, int result);
    ChannelTask* TaskFor(std::uint32_t bit);

public:
    AsynCallbackTaskManager m_replyTable;

private:
    // PortAudio stays initialised while a camera object lives (its device
    // list is read when the first one is made).
    PortAudioLease m_audioHost;
    // The parts, each with its own locks; constructed in this order.
    CameraSession m_session;
    SensorTiles m_tiles;
    LocalRecording m_recording;
    LiveChannel m_live;
    CommandChannel m_commands;
    TalkChannel m_talk;
    RecordPlayControl m_recordPlay;
    RecordDownloadChannel m_recordDownload;
    CameraStatusPolicy m_statusPolicy;

    std::atomic<int> m_nLivePreviewPosition{0};
    std::atomic<bool> m_playbackSelected{false};

    // -- m_recordLock
    mutable std::mutex m_recordLock;
    OBSData m_deviceRecord;

    // -- GUI thread only
    QTimer* m_pStatusTimer = nullptr;
    QTimer* m_pCountdownTimer = nullptr;
    QTimer* m_pRetryTimer = nullptr;  // single shot: the next connect try
    QTimer* m_pStallTimer = nullptr;  // the live stream's silence check
    QString m_preferredStream = QStringLiteral("4");
    int m_fullscreenCount = 0;
};
