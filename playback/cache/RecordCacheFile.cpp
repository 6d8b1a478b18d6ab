/*
 * Keeps one recording on disk while it is being downloaded and played: frames are appended at the
 * end, read back from a separate read position, and found by second by hopping from header to
 * header. Writer and reader share one FILE*, so each access seeks first. Methods ending in Locked
 * expect m_mu to be held already. Scans fill an index from second to offset that later seeks
 * answer from; emptying or replacing the file drops it through ForgetContentLocked and raises the
 * epoch that a waiting seek compares.
 */
#include "playback/cache/RecordCacheFile.h"

#include "device/protocol/MediaFrame.h"

#include <util/base.h>
#include <util/platform.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <unistd.h>

namespace {

// A frame the reader may start at: a key frame of H.264 or HEVC, an MJPEG
// picture (each one stands alone) or an audio frame (an audio file has no
// key frames). Other video frames only follow one of these.
bool IsLandingType(int type)
{
    return IsKeyFrameType(type) || type == kFrameMjpeg || IsAudioFrameType(type);
}

struct Head {
    bool whole = false;  // 32 bytes were read
    int got = 0;
    MediaFrameHeader h;
};

// raw must have room for kMediaHeaderSize bytes. The count in got lets callers tell the end of the
// file (0) from a header cut off in the middle (1 to 31).
Head ReadHead(FILE* f, std::uint8_t* raw)
{
    Head head;
    head.got = int(std::fread(raw, 1, kMediaHeaderSize, f));
    head.whole = head.got == kMediaHeaderSize;
    if (head.whole)
        head.h = ParseMediaFrameHeader(raw);
    return head;
}

}  // namespace

RecordCacheFile::RecordCacheFile(QObject* parent) : QObject(parent) {}

RecordCacheFile::RecordCacheFile(const char* pathUtf8, const char* mode, QObject* parent) : QObject(parent)
{
    std::lock_guard g(m_mu);
    const QString path = QString::fromUtf8(pathUtf8);
    if (!OpenLocked(path, QString::fromUtf8(mode)))
        blog(LOG_ERROR, "Failed to open file:%s", pathUtf8);
}

RecordCacheFile::~RecordCacheFile()
{
    std::lock_guard g(m_mu);
    CloseLocked(false);
}

bool RecordCacheFile::OpenLocked(const QString& path, const QString& mode)
{
    FILE* f = os_fopen(path.toUtf8().constData(), mode.toUtf8().constData());
    if (!f)
        return false;
    m_file = f;
    m_path = path;
    m_mode = mode;
    m_complete.store(!IsUnfinishedPath(path));
    return true;
}

void RecordCacheFile::CloseLocked(bool deleteFile)
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (deleteFile && !m_path.isEmpty())
        os_unlink(m_path.toUtf8().constData());
    ForgetContentLocked();
    m_seekWait.store(false);
}

void RecordCacheFile::ForgetContentLocked()
{
    m_secondIndex.clear();
    m_secondKeys.clear();
    m_readPos = 0;
    m_fileSize = 0;
    ++m_contentEpoch;
}

// Leaves the file position at the end, so a caller that reads on must seek again. The returned
// size is exact, while m_fileSize is capped at 2147483647; on failure m_fileSize is unchanged.
std::int64_t RecordCacheFile::MeasureLocked()
{
    if (!m_file || os_fseeki64(m_file, 0, SEEK_END) != 0)
        return -1;
    const std::int64_t size = os_ftelli64(m_file);
    if (size >= 0)
        m_fileSize = std::int32_t(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
    return size;
}

int RecordCacheFile::Open(const char* pathUtf8, const char* mode)
{
    std::lock_guard g(m_mu);
    const QString path = QString::fromUtf8(pathUtf8);
    if (path != m_path) {
        FILE* f = os_fopen(pathUtf8, mode);
        if (!f) {
            blog(LOG_ERROR, "Failed to open file:%s", pathUtf8);
            return -1;
        }
        // An abandoned download goes; a complete file stays on disk.
        CloseLocked(IsUnfinishedPath(m_path));
        m_file = f;
        m_path = path;
        m_mode = QString::fromUtf8(mode);
        m_writeFailed = false;
    } else if (!m_file) {
        m_file = os_fopen(pathUtf8, mode);
        if (!m_file)
            return -1;
        if (std::strchr(mode, 'w')) {
            // Opened anew and emptied (a download begun again after a
            // dropped one): what was read and indexed of the old bytes no
            // longer holds.
            ForgetContentLocked();
            m_writeFailed = false;
        }
    }
    const std::int64_t size = MeasureLocked();
    if (IsUnfinishedPath(m_path)) {
        m_complete.store(false);
        return int(std::max<std::int64_t>(size, 0));
    }
    m_complete.store(true);
    return 0;
}

bool RecordCacheFile::StartOver()
{
    std::lock_guard g(m_mu);
    if (!m_file || m_complete.load() || !IsUnfinishedPath(m_path) || MeasureLocked() <= 0)
        return false;
    // Buffered bytes are flushed before the cut, or they could be written out after it; the seek
    // then brings the stream's position back to 0.
    if (std::fflush(m_file) != 0 || ftruncate(fileno(m_file), 0) != 0 || os_fseeki64(m_file, 0, SEEK_SET) != 0) {
        blog(LOG_ERROR, "Record cache file could not be emptied (%s): %s", std::strerror(errno),
             m_path.toUtf8().constData());
        m_writeFailed = true;  // what follows would land after the old bytes
        return false;
    }
    ForgetContentLocked();
    m_writeFailed = false;
    return true;
}

bool RecordCacheFile::AppendFrame(const void* data, int length, bool flush)
{
    std::lock_guard g(m_mu);
    // A failed write may leave part of a frame at the end. A frame put after it would not start
    // where the header before it says, so m_writeFailed refuses all later ones.
    if (!m_file || length <= 0 || m_writeFailed || !IsUnfinishedPath(m_path))
        return false;
    // Needed each time: reads move the shared position, and C asks for a seek between reading and
    // writing one stream.
    bool ok = os_fseeki64(m_file, 0, SEEK_END) == 0;
    const std::int64_t end = ok ? os_ftelli64(m_file) : -1;
    // Offsets are 32-bit: a file never grows past 2 GiB.
    ok = end >= 0 && end + length <= std::numeric_limits<std::int32_t>::max();
    ok = ok && std::fwrite(data, 1, std::size_t(length), m_file) == std::size_t(length);
    if (ok && flush)
        ok = std::fflush(m_file) == 0;
    if (!ok) {
        if (!m_writeFailed)
            blog(LOG_ERROR, "Record cache write failed (%s): %s", std::strerror(errno), m_path.toUtf8().constData());
        m_writeFailed = true;
        return false;
    }
    m_fileSize = std::int32_t(end + length);
    return true;
}

// Moves m_readPos only when a whole frame is taken. Any other outcome leaves it, so the next call
// tries the same place again and picks up a frame that was only partly written before.
int RecordCacheFile::ReadFrame(char* buffer, int capacity, int* error, bool keyFrameOnly)
{
    int scratch = 0;
    int& err = error ? *error : scratch;
    err = 0;
    std::unique_lock lock(m_mu);
    if (!m_file)
        return kReadNoFile;
    if (os_fseeki64(m_file, m_readPos, SEEK_SET) != 0) {
        err = errno;
        return kReadSeekFailed;
    }
    std::uint8_t raw[kHeaderSize];
    errno = 0;
    const Head head = ReadHead(m_file, raw);
    bool valid = head.whole && head.h.startCode == kMediaStartCode;
    // A length past the caller's room is bad data in any file: the download
    // never writes such a frame.
    if (valid && (capacity < kHeaderSize || head.h.length > std::uint32_t(capacity - kHeaderSize))) {
        // The test on capacity comes first because a smaller one would turn into a huge unsigned
        // number. With 1000 bytes of room the longest payload is 968.
        err = EOVERFLOW;
        return kReadBadData;
    }
    if (valid && head.h.length > 0)
        valid = std::fread(buffer + kHeaderSize, 1, head.h.length, m_file) == head.h.length;
    if (valid) {
        if (keyFrameOnly && !IsLandingType(head.h.type)) {
            // The lock goes first so that the download can append during the sleep. m_readPos
            // stays, so ReadPosition shows the caller that no frame was taken.
            lock.unlock();
            std::this_thread::sleep_for(kKeyFrameWait);
            return kReadOk;
        }
        std::memcpy(buffer, raw, kHeaderSize);
        m_readPos = std::int32_t(os_ftelli64(m_file));
        return kReadOk;
    }
    // While the download runs, a short header, a wrong start code and a short payload all count as
    // data still to come.
    if (!m_complete.load())
        return kReadOk;  // not written completely yet
    if (head.got == 0)
        return kReadEnd;
    err = errno ? errno : EILSEQ;
    return kReadBadData;
}

// Keeps the first offset seen for a second. With landing frames at 5, 5 and 6, second 5 keeps the
// first frame's offset, the repeat is recognised through *previous, and 6 is added. Timestamps
// above 2147483647 are filed under that number, as the keys are int.
void RecordCacheFile::IndexLocked(std::uint32_t timestamp, std::int64_t offset, std::uint32_t* previous)
{
    const int second = int(std::min<std::uint32_t>(timestamp, std::numeric_limits<int>::max()));
    if ((!previous || *previous != timestamp) && !m_secondKeys.contains(second)) {
        m_secondIndex.insert(second, offset);
        m_secondKeys.insert(second);
    }
    if (previous)
        *previous = timestamp;
}

std::int64_t RecordCacheFile::SeekSecond(int second, int* firstTimestamp, bool wait)
{
    std::unique_lock lock(m_mu);
    if (!m_file)
        return kSeekNoFile;
    if (m_secondKeys.contains(second)) {
        const std::int64_t at = m_secondIndex.value(second);
        m_readPos = std::int32_t(at);
        return at;
    }
    if (m_complete.load())
        return SeekCompleteLocked(second, firstTimestamp);
    m_seekWait.store(wait);
    const std::int64_t found = SeekUnfinishedLocked(lock, second, firstTimestamp);
    m_seekWaiting.store(false);
    return found;
}

// Walks the headers from offset 0, skipping payloads, to the first landing frame at or after the
// second. Landing frames passed on the way are indexed, and *firstTimestamp is set from the first
// one even when the second is not found.
std::int64_t RecordCacheFile::SeekCompleteLocked(int second, int* firstTimestamp)
{
    const std::int64_t size = MeasureLocked();
    if (size <= kHeaderSize)
        return kSeekTooShort;
    std::uint8_t raw[kHeaderSize];
    std::int64_t at = 0;
    bool first = true;
    std::uint32_t previous = 0;
    bool havePrevious = false;
    for (;;) {
        if (os_fseeki64(m_file, at, SEEK_SET) != 0)
            return kSeekBadData;
        const Head head = ReadHead(m_file, raw);
        if (!head.whole)
            return head.got == 0 ? kSeekEmpty : kSeekBadData;
        if (head.h.startCode != kMediaStartCode || head.h.length > kMaxMediaPayload)
            return kSeekBadData;
        if (IsLandingType(head.h.type)) {
            if (first && firstTimestamp)
                *firstTimestamp = int(head.h.timestamp);
            first = false;
            if (head.h.timestamp >= std::uint32_t(second)) {
                // Filed under the second asked for, not the frame's own: with landing frames at 10
                // and 13, a seek to 12 lands on 13 and stores 12 with that offset, so the next
                // seek to 12 needs no scan.
                IndexLocked(std::uint32_t(second), at, nullptr);
                m_readPos = std::int32_t(at);
                return at;
            }
            IndexLocked(head.h.timestamp, at, havePrevious ? &previous : nullptr);
            previous = head.h.timestamp;
            havePrevious = true;
        }
        at += kHeaderSize + std::int64_t(head.h.length);
        if (at >= size)
            return kSeekNotFound;
    }
}

// The same walk over a file that may still grow: a frame missing at the scan's offset is waited
// for, not reported as bad data. The lock must be held on entry, is released only for the sleeps
// and is held again on return.
std::int64_t RecordCacheFile::SeekUnfinishedLocked(std::unique_lock<std::mutex>& lock, int second, int* firstTimestamp)
{
    // A download that has not brought a whole frame yet is waited for too
    // (bounded, and cut short by StopPlay): dropping the seek would play a
    // new download from its start instead of the second asked for.
    if (MeasureLocked() <= kHeaderSize && !m_seekWait.load())
        return kSeekNotFound;
    std::uint8_t raw[kHeaderSize];
    std::int64_t at = 0;
    std::int64_t grownTo = MeasureLocked();
    auto lastGrowth = std::chrono::steady_clock::now();
    bool first = true;
    std::uint32_t previous = 0;
    bool havePrevious = false;
    std::uint64_t epoch = m_contentEpoch;
    for (;;) {
        bool there = os_fseeki64(m_file, at, SEEK_SET) == 0;
        Head head;
        if (there) {
            head = ReadHead(m_file, raw);
            there = head.whole && head.h.startCode == kMediaStartCode && head.h.length <= kMaxMediaPayload;
        }
        if (there) {
            // The payload must be there as well as the header: a frame at 1032 with 500 bytes of
            // payload needs a file of at least 1564 bytes, so that ReadFrame can take it whole
            // after the seek.
            const std::int64_t size = MeasureLocked();
            there = at + kHeaderSize + std::int64_t(head.h.length) <= size;
        }
        if (!there) {
            // Not written yet: wait while the download goes on. One that has
            // not begun is not stalled (a camera on a slow link may take
            // seconds to send the first byte): giving up then would only
            // play the file from its start once it comes.
            const auto now = std::chrono::steady_clock::now();
            const bool stalled = grownTo > 0 &&
                                 now - lastGrowth >= std::chrono::milliseconds(m_seekStallLimitMs.load());
            // Tested only after the offset has been tried, so frames appended just before the
            // download completed are still scanned.
            if (!m_seekWait.load() || m_complete.load() || stalled)
                return kSeekNotFound;
            lock.unlock();
            m_seekWaiting.store(true);
            std::this_thread::sleep_for(kSeekWaitStep);
            lock.lock();
            if (!m_file)
                return kSeekNotFound;
            if (m_contentEpoch != epoch) {
                // Emptied while this seek waited (a download begun again
                // writes from the first byte): the place scanned to lies
                // within bytes that are gone, and would never again fall
                // on a frame.
                epoch = m_contentEpoch;
                at = 0;
                first = true;
                havePrevious = false;
                grownTo = 0;
                lastGrowth = std::chrono::steady_clock::now();
            }
            if (const std::int64_t size = MeasureLocked(); size > grownTo) {
                grownTo = size;
                lastGrowth = std::chrono::steady_clock::now();
            }
            // A file that Finish renamed during the sleep keeps its bytes and its epoch, so the
            // scan goes on at the same offset in the reopened file.
            if (os_fseeki64(m_file, at, SEEK_SET) != 0)
                return kSeekLost;
            continue;
        }
        if (IsLandingType(head.h.type)) {
            if (first && firstTimestamp)
                *firstTimestamp = int(head.h.timestamp);
            first = false;
            if (head.h.timestamp >= std::uint32_t(second)) {
                IndexLocked(std::uint32_t(second), at, nullptr);
                m_readPos = std::int32_t(at);
                return at;
            }
            IndexLocked(head.h.timestamp, at, havePrevious ? &previous : nullptr);
            previous = head.h.timestamp;
            havePrevious = true;
        }
        at += kHeaderSize + std::int64_t(head.h.length);
    }
}

int RecordCacheFile::Finish(bool finish, bool keepOpen)
{
    QString target;
    {
        std::lock_guard g(m_mu);
        if (!IsUnfinishedPath(m_path)) {
            m_complete.store(true);
            return 0;
        }
        if (finish && m_writeFailed) {
            // Frames are missing (a full disk): never passed off as complete.
            blog(LOG_ERROR, "Record cache incomplete, dropped: %s", m_path.toUtf8().constData());
            CloseLocked(true);
            return -1;
        }
        if (!finish) {
            if (keepOpen)
                return 0;
            if (!m_file)
                return -1;
            // The file stays on disk, and its path, index and read position are kept, so Open with
            // the same path can take it up again.
            std::fclose(m_file);
            m_file = nullptr;
            return 0;
        }
        // The download's mode may contain 'w', which would empty the recording when CloseAndRename
        // opens it again.
        m_mode = QStringLiteral("rb");
        // Cuts the 6 characters of the suffix: "x#01.cache" becomes "x#01".
        target = m_path.chopped(int(std::strlen(kUnfinishedSuffix)));
    }
    // Called once the block above has released m_mu, because CloseAndRename locks it again.
    return CloseAndRename(target, true);
}

// Closes first, since some platforms refuse to rename an open file. The bytes are the same
// afterwards, so index and read position stay valid. If the rename fails, the file is left closed
// under its old path.
int RecordCacheFile::CloseAndRename(const QString& newPath, bool reopen)
{
    std::lock_guard g(m_mu);
    if (!m_file)
        return -1;
    std::fclose(m_file);
    m_file = nullptr;
    const QByteArray to = newPath.toUtf8();
    if (os_rename(m_path.toUtf8().constData(), to.constData()) != 0) {
        blog(LOG_ERROR, "Close rename faild: %s", to.constData());
        return -1;
    }
    m_path = newPath;
    if (reopen)
        m_file = os_fopen(to.constData(), m_mode.toUtf8().constData());
    m_complete.store(!IsUnfinishedPath(newPath));
    return 0;
}

void RecordCacheFile::Remove()
{
    std::lock_guard g(m_mu);
    // The deletion needs m_path, so the path is cleared afterwards. With it empty, a later Open of
    // the same name counts as a new file and resets m_writeFailed.
    CloseLocked(true);
    m_path.clear();
}

bool RecordCacheFile::IsOpen() const
{
    std::lock_guard g(m_mu);
    return m_file != nullptr;
}

QString RecordCacheFile::Path() const
{
    std::lock_guard g(m_mu);
    return m_path;
}

bool RecordCacheFile::HasSecond(int second) const
{
    std::lock_guard g(m_mu);
    return m_secondKeys.contains(second);
}

bool RecordCacheFile::WriteFailed() const
{
    std::lock_guard g(m_mu);
    return m_writeFailed;
}

std::int32_t RecordCacheFile::ReadPosition() const
{
    std::lock_guard g(m_mu);
    return m_readPos;
}
