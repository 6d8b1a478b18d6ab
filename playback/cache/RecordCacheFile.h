// One cache file of a recording downloaded from a camera's SD card: a run of
// media frames (the 32-byte media frame header, then its payload) with no
// file header, appended by the download task while a player reads it.
//
// Names: "<record>#NN" per video sensor, "<record less 3 chars>audio" for the
// sound; a name ending in ".cache" (case-sensitive) is a download that has
// not finished. Only the 'd' marker of a download renames the file to its
// final name (Finish(true, ...)), so a file under its final name is always a
// whole recording; anything left under ".cache" (a killed program, a dropped
// camera, a full disk) is never played as complete and is downloaded again.
//
// Threads: the download task appends and finishes, the player thread seeks,
// reads and removes, the camera object opens. One non-recursive mutex guards
// every member; it is never held while waiting. The seek-wait flag may also
// be cleared without it (StopPlay cuts a waiting seek short).
#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

class RecordCacheFile : public QObject {
    Q_OBJECT
public:
    // Results of ReadFrame.
    enum ReadResult {
        kReadOk = 0,           // a frame was taken, or nothing new is there yet
        kReadEnd = 1,          // end of a complete file
        kReadNoFile = -1,      // no file open
        kReadBadData = -2,     // bad data (errno in *error)
        kReadSeekFailed = -3,  // the read position could not be set
    };
    // Results of SeekSecond besides a byte offset above 1.
    enum SeekResult : std::int64_t {
        kSeekNotFound = 0,
        kSeekEmpty = 1,  // a complete file ended before any header byte
        kSeekNoFile = -1,
        kSeekBadData = -2,
        kSeekTooShort = -3,  // a complete file of 32 bytes or less
        kSeekLost = -5,      // after a wait the scan could not go back
    };

    static constexpr int kHeaderSize = 32;
    static constexpr char kUnfinishedSuffix[] = ".cache";
    // A refused non-key frame: the reader waits this long (without the lock).
    static constexpr auto kKeyFrameWait = std::chrono::milliseconds(50);
    // A seek in an unfinished file waits for the missing data as long as
    // the download brings more; it gives up once nothing came for the stall
    // limit (kSeekStallLimit unless set) after the download's first byte.
    // It looks again every kSeekWaitStep.
    static constexpr auto kSeekStallLimit = std::chrono::milliseconds(3000);
    static constexpr auto kSeekWaitStep = std::chrono::milliseconds(10);

    explicit RecordCacheFile(QObject* parent = nullptr);
    RecordCacheFile(const char* pathUtf8, const char* mode, QObject* parent = nullptr);
    ~RecordCacheFile() override;
    RecordCacheFile(const RecordCacheFile&) = delete;
    RecordCacheFile& operator=(const RecordCacheFile&) = delete;

    // Switches to another file (an abandoned ".cache" file is deleted, a
    // complete one kept) or re-opens a closed one. The size of a ".cache"
    // file, 0 for a complete one, -1 when it cannot be opened (the previous
    // file is still served).
    int Open(const char* pathUtf8, const char* mode);
    // Appends one whole frame (header and payload). False when nothing is
    // open or the write failed (a full disk): the file is then spoilt and a
    // later Finish(true, ...) deletes it instead of completing it. A complete
    // file is a whole recording and takes nothing more (false, not spoilt):
    // a download fetched again for another file of the recording passes it by.
    bool AppendFrame(const void* data, int length, bool flush);
    // Reads the frame at the read position: header into buffer[0..31],
    // payload from buffer[32]; a frame longer than capacity is bad data.
    int ReadFrame(char* buffer, int capacity, int* error, bool keyFrameOnly);
    // Moves the read position to the frame of a second (see SeekResult).
    std::int64_t SeekSecond(int second, int* firstTimestamp, bool wait);
    // End of a download: finish renames a ".cache" file to its final name
    // (and re-opens it "rb" with keepOpen); without finish a ".cache" file is
    // closed unless keepOpen. 0 or -1.
    int Finish(bool finish, bool keepOpen);
    int CloseAndRename(const QString& newPath, bool reopen);
    // Deletes the file from disk and forgets it.
    void Remove();
    // Empties an unfinished file in place, open as it is (its download
    // begins again from the recording's start): what was read and indexed
    // of it goes. True when it held anything.
    bool StartOver();

    // Read without waiting by the player and the camera object.
    bool IsComplete() const { return m_complete.load(); }
    bool IsOpen() const;
    QString Path() const;
    // Where the next read starts: it moves with every frame taken, so a
    // reader tells a new frame from a read that brought nothing.
    std::int32_t ReadPosition() const;
    // Cuts a waiting seek short (any thread, no lock).
    void SetSeekWait(bool wait) { m_seekWait.store(wait); }
    // How long a seek waits for a download that brings nothing (any thread;
    // tests make it longer than they ever wait, so that a seek that should
    // not wait shows by never coming back).
    void SetSeekStallLimit(std::chrono::milliseconds limit) { m_seekStallLimitMs.store(limit.count()); }
    // True from a seek's first sleep for data the download has not brought
    // yet until it returns.
    bool SeekWaiting() const { return m_seekWaiting.load(); }
    // A seek found the second in the file as it is now (a seek's offset of
    // 0 may be the first frame as well as nothing found).
    bool HasSecond(int second) const;
    bool WriteFailed() const;

    static bool IsUnfinishedPath(const QString& path) { return path.endsWith(QLatin1String(kUnfinishedSuffix)); }

private:
    bool OpenLocked(const QString& path, const QString& mode);
    void CloseLocked(bool deleteFile);
    std::int64_t MeasureLocked();
    std::int64_t SeekCompleteLocked(int second, int* firstTimestamp);
    std::int64_t SeekUnfinishedLocked(std::unique_lock<std::mutex>& lock, int second, int* firstTimestamp);
    void IndexLocked(std::uint32_t timestamp, std::int64_t offset, std::uint32_t* previous);
    // The bytes read and indexed so far no longer hold (another file, or
    // this one emptied): forgets them, and a seek waiting on the file
    // starts its scan again from the first byte.
    void ForgetContentLocked();

    mutable std::mutex m_mu;  // every member below but the atomics
    std::int32_t m_readPos = 0;
    std::int32_t m_fileSize = 0;
    QMap<int, std::int64_t> m_secondIndex;
    QSet<int> m_secondKeys;
    std::uint64_t m_contentEpoch = 0;  // counts ForgetContentLocked()
    std::atomic<bool> m_complete{false};
    std::atomic<bool> m_seekWait{false};
    std::atomic<bool> m_seekWaiting{false};
    std::atomic<long long> m_seekStallLimitMs{kSeekStallLimit.count()};
    FILE* m_file = nullptr;
    QString m_path;
    QString m_mode;
    bool m_writeFailed = false;
};
