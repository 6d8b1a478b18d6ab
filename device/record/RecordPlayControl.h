// A camera's record play: the file that covers a second of a day (from the
// record index, else from the day's file list), one cache file and
// CachePlayer per sensor plus one audio player, the download request
// (commands 21 then 20), moving on to the next file and the next day, and
// pause, speed, sound, snapshots and stop. The download itself is
// RecordDownloadChannel, which appends to the players' files.
//
// Threads: the GUI thread (the playback page) and reply callbacks (the
// camera object's thread) start and steer; SlotPlayEnd and SlotPlayProgress
// run on a player's thread; the download task reads the files on the pool.
// m_lock guards the player slots and the current file; it is a leaf, never
// held while a player is stopped or a command is sent.
#pragma once

#include "playback/cache/CachePlayer.h"
#include "playback/cache/RecordCacheFile.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

class PPCSDeviceObj;
class DeviceParamMaps;

class RecordPlayControl {
public:
    static constexpr int kMaxPlayers = 16;
    // A file of the day's list covers at most this long after its start.
    static constexpr int kFileCoverSeconds = 300;
    static constexpr int kDayEnd = 86400;
    static constexpr auto kSettingsReplyTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kStopReplyTimeout = std::chrono::milliseconds(1500);
    static constexpr auto kDayFilesTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kDayIndexTimeout = std::chrono::milliseconds(3000);

    RecordPlayControl(PPCSDeviceObj& camera, DeviceParamMaps& params);
    ~RecordPlayControl();
    RecordPlayControl(const RecordPlayControl&) = delete;
    RecordPlayControl& operator=(const RecordPlayControl&) = delete;

    // Stops and deletes every player and its file, without a command (the
    // camera object goes).
    void StopAll();

    void SlotDayOfSecondsPassed(int second, int sensor);
    // The camera's record settings came (their reply carries no client
    // mark): a play that waits for them goes on now rather than at its
    // time-out.
    void RecordSettingsArrived();
    // The file covering second; false when none does.
    bool PlayRecordAtSecond(int second, int sensor);
    void PlayRecordBySec(int offset, const QString& recordName, int sensor);
    void RecordPlayNext();
    void SlotPlayEnd(bool isFullFile);
    void SlotPlayProgress(int sec, int sensorId);
    void StopRecordPlay(int sensor, const QString& frameKey);
    void PauseRecordPlay(bool pause, int sensor);
    void SetPlaySpeed(double speed, int sensor);
    void SetRecordPlayAudio(bool on);
    bool IsRecordPlaying() const;
    void ForEachRecordPlaySource(const std::function<bool(obs_source_t*, void*)>& fn, void* data) const;
    void ForEachRecordPlayer(const SnapshotDoneCallback& done) const;
    QString MakeRecordCacheDir();

    int RecordPlaySecond() const { return m_playSecond.load(); }
    QString CurrentRecordFile() const;
    QDateTime LastPlayRequest() const;
    CachePlayer* Player(int sensor) const;
    CachePlayer* AudioPlayer() const;

    // For the download task, under the lock (a file is never deleted under
    // it): appends to a sensor's file (-1: the audio file); -1 without a
    // player or file, 1 when the write failed, else 0.
    int AppendFrame(int sensor, const char* data, int length, bool flush);
    // RecordCacheFile::Finish on every file.
    void FinishFiles(bool finish, bool keepOpen);
    // The camera begins a download (its 'c' marker): it sends the file from
    // its start, so every unfinished file is emptied first. Frames of an
    // earlier request of the same file (a resume asked twice) would
    // otherwise come before the file's start again.
    void StartFilesOver();
    // The download of the file playing ended with its session, unfinished
    // (download task, after it has let go of the files): the play waits for
    // the camera, from the second it had reached. The camera object is told
    // (sigRecordPlayWaiting); a new session that is already in resumes now.
    // The session the download ran on (lostEpoch) never resumes it: it may
    // still count as connected for a moment after it went.
    void DownloadLost(std::uint32_t lostEpoch);
    // The session of this epoch takes commands (its send task runs): a
    // resume asked before that would be dropped. Any thread.
    void SessionTakesCommands(std::uint32_t epoch) { m_commandsEpoch.store(epoch); }
    // A new session takes commands: a play that lost its camera goes on from
    // the second it had reached (the file is downloaded again; a half one is never taken
    // as complete). Only a connected session that has taken commands, and
    // not the one the download was lost on, resumes it. GUI thread.
    void ResumeLostPlay();
    // The camera began to send the download asked for last (its 'c'
    // marker): a play waiting for the camera waits no more.
    void DownloadBegan();
    bool WaitingForCamera() const;
    bool AudioOn() const { return m_audioOn.load(); }
    // Counts download requests: frames count only after the 'c' marker of
    // the latest one (late frames of a stopped download are dropped).
    int DownloadGeneration() const { return m_downloadGeneration.load(); }

    // Cache file names (folder + name).
    static QString VideoFileName(const QString& record, int sensor);
    static QString AudioFileName(const QString& record);

private:
    struct Choice {
        QString name;
        int offset = 0;        // seconds into the file
        int dayOffset = 0;     // the file's start second of the day
        qint64 startTime = 0;  // seconds since 1970
    };
    bool ChooseFile(int second, Choice* choice) const;
    static int SecondOfDay(const QString& name);
    void RequestDownload(const QString& recordName);
    // resume: the play waiting for its camera; the download is asked for
    // again even when its file is open.
    void PlayFile(int offset, const QString& recordName, int sensor, bool resume);
    void AskNextDay(const QString& day);
    void AskDay(const QString& day);

    PPCSDeviceObj& m_camera;
    DeviceParamMaps& m_params;

    mutable std::mutex m_lock;  // -- the members below but the atomics
    std::array<QPointer<CachePlayer>, kMaxPlayers> m_players;
    QPointer<CachePlayer> m_audioPlayer;
    QString m_currentFile;
    QString m_movedOnFrom;  // the file a move to the next one was made from
    QString m_cacheDir;
    QDateTime m_lastPlayRequest;
    // A play whose download its session took away: the file and the second
    // into it to go on from once the camera is back (empty: none waits).
    QString m_resumeFile;
    int m_resumeSecond = 0;
    // The session the resume was asked of (it is asked once per session).
    std::optional<std::uint32_t> m_resumeSession;

    std::atomic<int> m_playOffset{0};
    std::atomic<qint64> m_fileStartTime{0};
    std::atomic<int> m_playSecond{0};
    std::atomic<int> m_fileSecond{0};  // the second into the file played last
    std::atomic<bool> m_audioOn{false};
    std::atomic<int> m_downloadGeneration{0};
    // The epoch of the last session that took commands (none: past any).
    std::atomic<std::uint64_t> m_commandsEpoch{~std::uint64_t(0)};
    // Counts plays the user asked for and stops: a move to the next file or
    // day still waiting for the camera's lists gives up when it changed.
    std::atomic<int> m_playGeneration{0};
    std::atomic<int> m_settingsMark{0};  // the pending reply of a play waiting for the record settings
};
