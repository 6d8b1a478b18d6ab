// The record cache file on the real file system: a writer thread appending
// a recording while a reader seeks and reads it, the seek table of complete
// and unfinished files, key-frame-only reads, corrupt files (bad start code,
// a length past the reader's buffer, a cut tail), switching files, and a
// disk that fills up during a download (a child process with a file size
// limit), which must never leave a file that looks complete.
#include "device/protocol/MediaFrame.h"
#include "playback/cache/RecordCacheFile.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace {

constexpr int kCap = 0x100000 + 32;

// One frame: header and a payload whose bytes tell the frame apart.
QByteArray Frame(int type, std::uint32_t ts, std::uint32_t counter, int payload)
{
    QByteArray f(kMediaHeaderSize + payload, '\0');
    MediaFrameHeader h;
    h.startCode = kMediaStartCode;
    h.type = std::int8_t(type);
    h.timestamp = ts;
    h.counter = counter;
    h.length = std::uint32_t(payload);
    WriteMediaFrameHeader(h, reinterpret_cast<std::uint8_t*>(f.data()));
    for (int i = 0; i < payload; ++i)
        f[kMediaHeaderSize + i] = char((counter * 31 + std::uint32_t(i)) & 0xFF);
    return f;
}

// A recording: fps frames a second, a key frame every 15, seconds 0..seconds-1.
QList<QByteArray> Recording(int seconds, int fps = 15)
{
    QList<QByteArray> frames;
    for (int n = 0; n < seconds * fps; ++n)
        frames << Frame(n % 15 == 0 ? kFrameH264Key : kFrameH264, std::uint32_t(n / fps), std::uint32_t(n),
                        100 + (n * 7) % 900);
    return frames;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray Joined(const QList<QByteArray>& frames)
{
    QByteArray all;
    for (const QByteArray& f : frames)
        all += f;
    return all;
}

// A stall limit beyond any wait of the test: a seek that waits when it
// must not never comes back.
constexpr auto kForever = std::chrono::hours(24);

// Polls cond on any thread until it holds; false after the safety net.
bool Eventually(const std::function<bool()>& cond)
{
    const auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A seek on a thread of its own, so that a seek that never comes back fails
// the test rather than hanging it: after the safety net the file is closed,
// which ends any wait.
class Seeker {
public:
    Seeker(RecordCacheFile& file, int second, bool wait) : m_file(file)
    {
        m_thread = std::thread([this, second, wait] {
            at = m_file.SeekSecond(second, &first, wait);
            m_done.store(true);
        });
    }
    ~Seeker()
    {
        if (m_thread.joinable())
            Returned();
    }
    // Waits for the seek's end; false when it did not come.
    bool Returned()
    {
        const bool done = Eventually([this] { return m_done.load(); });
        if (!done)
            m_file.Finish(false, false);
        m_thread.join();
        return done;
    }

    std::int64_t at = 0;
    int first = -1;

private:
    RecordCacheFile& m_file;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The counter at byte 12 of the frame a read left in the buffer.
std::uint32_t CounterOf(const std::vector<char>& buffer)
{
    return ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data())).counter;
}

}  // namespace

class TestRecordCacheFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void readerFollowsTheWriterAndTheRenameWithoutATornFrame()
    {
        const QList<QByteArray> frames = Recording(20);
        const QString unfinished = Path("20240101120000_100#00.cache");
        RecordCacheFile file(unfinished.toUtf8().constData(), "wb+");
        QVERIFY(file.IsOpen());
        QVERIFY(!file.IsComplete());

        std::thread writer([&] {
            for (int n = 0; n < frames.size(); ++n) {
                file.AppendFrame(frames[n].constData(), int(frames[n].size()), n % 15 == 0);
                if (n % 20 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            file.Finish(true, true);
        });
        auto join = qScopeGuard([&] { writer.join(); });
        std::vector<char> buffer(kCap);
        int next = 0, endResult = -100, err = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < testsupport::kPatience.count()) {
            const std::uint32_t before = CounterOf(buffer);
            const int r = file.ReadFrame(buffer.data(), kCap, &err, false);
            if (r == RecordCacheFile::kReadEnd) {
                endResult = r;
                break;
            }
            QCOMPARE(r, 0);
            const bool taken = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data())).startCode ==
                               kMediaStartCode;
            if (!taken || (next > 0 && CounterOf(buffer) == before))
                continue;  // nothing new yet
            const QByteArray& want = frames[next];
            QVERIFY2(std::memcmp(buffer.data(), want.constData(), std::size_t(want.size())) == 0,
                     qPrintable(QString("frame %1 differs").arg(next)));
            ++next;
        }
        join.dismiss();
        writer.join();
        QCOMPARE(next, int(frames.size()));
        QCOMPARE(endResult, int(RecordCacheFile::kReadEnd));
        QCOMPARE(err, 0);
        QVERIFY(file.IsComplete());
        QCOMPARE(file.Path(), Path("20240101120000_100#00"));
        QVERIFY(QFileInfo::exists(Path("20240101120000_100#00")));
        QVERIFY(!QFileInfo::exists(unfinished));
        QCOMPARE(QFileInfo(Path("20240101120000_100#00")).size(), Joined(frames).size());
    }

    void seekInACompleteFile()
    {
        const QList<QByteArray> frames = Recording(6);
        const QByteArray all = Joined(frames);
        WriteFile(Path("seek#00"), all);
        RecordCacheFile file(Path("seek#00").toUtf8().constData(), "rb");
        QVERIFY(file.IsComplete());
        int first = -1;
        QCOMPARE(file.SeekSecond(0, &first, true), std::int64_t(0));
        QCOMPARE(first, 0);

        // Second 3 lands on the key frame that starts it (frame 45).
        std::int64_t at3 = 0;
        for (int n = 0; n < 45; ++n)
            at3 += frames[n].size();
        QCOMPARE(file.SeekSecond(3, &first, true), at3);
        std::vector<char> buffer(kCap);
        int err = 0;
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 45u);
        // Again: from the index, same answer.
        QCOMPARE(file.SeekSecond(3, &first, true), at3);

        // Past the end: nothing, and the read position stays.
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);  // frame 45
        QCOMPARE(file.SeekSecond(60, &first, true), std::int64_t(RecordCacheFile::kSeekNotFound));
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 46u);

        // The end of the file: 1, error 0.
        QVERIFY(file.SeekSecond(5, &first, false) > 0);
        int r = 0;
        for (int guard = 0; guard < 100 && (r = file.ReadFrame(buffer.data(), kCap, &err, false)) == 0; ++guard) {
        }
        QCOMPARE(r, int(RecordCacheFile::kReadEnd));
        QCOMPARE(err, 0);
    }

    void audioFilesSeekToo()
    {
        QList<QByteArray> frames;
        for (int n = 0; n < 100; ++n)
            frames << Frame(7, std::uint32_t(n / 25), std::uint32_t(n), 320);
        WriteFile(Path("rec_audio"), Joined(frames));
        RecordCacheFile file(Path("rec_audio").toUtf8().constData(), "rb");
        int first = -1;
        QCOMPARE(file.SeekSecond(2, &first, true), std::int64_t(50 * (32 + 320)));
    }

    void seekInAnUnfinishedFile()
    {
        const QString path = Path("wait#00.cache");
        RecordCacheFile file(path.toUtf8().constData(), "wb+");
        file.SetSeekStallLimit(kForever);
        const QByteArray small = Frame(kFrameH264Key, 0, 0, 40).left(20);
        file.AppendFrame(small.constData(), int(small.size()), true);
        // Without waiting: nothing there yet, and the seek comes back.
        Seeker without(file, 0, false);
        QVERIFY2(without.Returned(), "a seek without waiting waited");
        QCOMPARE(without.at, std::int64_t(RecordCacheFile::kSeekNotFound));
        QCOMPARE(without.first, -1);
        // With waiting, the first frame of a new download is waited for:
        // the rest of it comes only once the seek waits.
        bool sawItWait = false;
        std::thread writer([&] {
            sawItWait = Eventually([&] { return file.SeekWaiting(); });
            const QByteArray f = Frame(kFrameH264Key, 0, 0, 40);
            file.AppendFrame(f.constData() + 20, int(f.size()) - 20, true);
        });
        Seeker waiting(file, 0, true);
        QVERIFY(waiting.Returned());
        writer.join();
        QVERIFY(sawItWait);
        QCOMPARE(waiting.at, std::int64_t(0));
        QCOMPARE(waiting.first, 0);

        // Seconds 0 and 1 are there, 5 is not and nothing more comes: the
        // seek gives up once the download has stalled for the limit.
        RecordCacheFile file2(Path("wait2#00.cache").toUtf8().constData(), "wb+");
        for (const QByteArray& f : Recording(2))
            file2.AppendFrame(f.constData(), int(f.size()), false);
        const qint64 stall = RecordCacheFile::kSeekStallLimit.count();
        QElapsedTimer t;
        t.start();
        Seeker stalled(file2, 5, true);
        QVERIFY2(stalled.Returned(), "a seek on a stalled download never gave up");
        QVERIFY2(t.elapsed() >= stall - 50, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(stalled.at, std::int64_t(0));
        QCOMPARE(stalled.first, 0);

        // A slow download that keeps bringing data is waited for however
        // long it takes: a frame every thirtieth of the stall limit until
        // second 3 is there, past the stall limit in all.
        {
            RecordCacheFile slow(Path("slow#00.cache").toUtf8().constData(), "wb+");
            const QList<QByteArray> frames = Recording(4);
            const int wanted = 45;  // the key frame that starts second 3
            const auto gap = RecordCacheFile::kSeekStallLimit / 30;
            const int from = wanted - 30 - 5;
            for (int n = 0; n < from; ++n)
                slow.AppendFrame(frames[n].constData(), int(frames[n].size()), false);
            t.restart();
            std::thread trickle([&] {
                for (int n = from; n <= wanted; ++n) {
                    std::this_thread::sleep_for(gap);
                    slow.AppendFrame(frames[n].constData(), int(frames[n].size()), false);
                }
            });
            std::int64_t at3 = 0;
            for (int n = 0; n < wanted; ++n)
                at3 += frames[n].size();
            Seeker late(slow, 3, true);
            QVERIFY(late.Returned());
            trickle.join();
            QCOMPARE(late.at, at3);
            QVERIFY2(t.elapsed() > stall, qPrintable(QString::number(t.elapsed())));
        }

        // Clearing the wait flag ends the wait at the next check (the stall
        // limit now lies beyond any wait of the test).
        file2.SetSeekStallLimit(kForever);
        std::thread stopper([&] {
            Eventually([&] { return file2.SeekWaiting(); });
            file2.SetSeekWait(false);
        });
        Seeker cut(file2, 7, true);
        QVERIFY2(cut.Returned(), "clearing the wait flag did not end the wait");
        stopper.join();
        QCOMPARE(cut.at, std::int64_t(0));

        // A second that arrives while the seek waits is found (not only an exact match).
        std::thread arriving([&] {
            Eventually([&] { return file2.SeekWaiting(); });
            const QList<QByteArray> more = Recording(4);
            for (int n = 30; n < more.size(); ++n)
                file2.AppendFrame(more[n].constData(), int(more[n].size()), false);
        });
        std::int64_t at2 = 0;
        for (const QByteArray& f : Recording(2))
            at2 += f.size();
        Seeker found(file2, 2, true);
        QVERIFY(found.Returned());
        arriving.join();
        QCOMPARE(found.at, at2);

        // A download that has not begun is not stalled: long past the stall
        // limit the seek still waits, and lands on its second once the
        // frames come.
        RecordCacheFile unstarted(Path("unstarted#00.cache").toUtf8().constData(), "wb+");
        unstarted.SetSeekStallLimit(std::chrono::milliseconds(20));
        std::thread firstBytes([&] {
            Eventually([&] { return unstarted.SeekWaiting(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            for (const QByteArray& f : Recording(3))
                unstarted.AppendFrame(f.constData(), int(f.size()), false);
        });
        Seeker patient(unstarted, 2, true);
        QVERIFY(patient.Returned());
        firstBytes.join();
        QCOMPARE(patient.at, at2);
    }

    void keyFrameOnlyLeavesTheOtherFrameForTheNextRead()
    {
        QList<QByteArray> frames = {Frame(kFrameH264, 0, 7, 50), Frame(kFrameH264Key, 1, 8, 50)};
        WriteFile(Path("key#00"), Joined(frames));
        RecordCacheFile file(Path("key#00").toUtf8().constData(), "rb");
        std::vector<char> buffer(kCap);
        int err = 0;
        QElapsedTimer t;
        t.start();
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, true), 0);
        QVERIFY(t.elapsed() >= 45);
        QCOMPARE(CounterOf(buffer), 0u);  // nothing taken
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 7u);
    }

    void corruptFilesAreBadDataWithoutOverflow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("goodFrames");
        QByteArray a = Frame(kFrameH264Key, 0, 0, 100) + Frame(kFrameH264, 0, 1, 100);
        QByteArray badStart = a + Frame(kFrameH264, 0, 2, 100);
        badStart[2 * 132] = 0x12;
        QTest::newRow("bad start code") << badStart << 2;
        QByteArray tooLong = Frame(kFrameH264Key, 0, 0, 100) + Frame(kFrameH264, 0, 1, 0);
        MediaFrameHeader h = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(tooLong.constData()) + 132);
        h.length = 0x100000 + 1;  // one byte past the reader's room
        WriteMediaFrameHeader(h, reinterpret_cast<std::uint8_t*>(tooLong.data()) + 132);
        tooLong += QByteArray(0x100001, 'x');
        QTest::newRow("length past the buffer") << tooLong << 1;
        QTest::newRow("cut tail") << a.left(132 + 60) << 1;
        QTest::newRow("cut header") << a.left(132 + 10) << 1;
    }
    void corruptFilesAreBadDataWithoutOverflow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, goodFrames);
        WriteFile(Path("bad#00"), bytes);
        RecordCacheFile file(Path("bad#00").toUtf8().constData(), "rb");
        std::vector<char> buffer(kCap);
        int err = 0;
        for (int n = 0; n < goodFrames; ++n)
            QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), int(RecordCacheFile::kReadBadData));
        QVERIFY(err != 0);
        int first = -1;
        const std::int64_t seek = file.SeekSecond(9, &first, false);
        QVERIFY2(seek == RecordCacheFile::kSeekBadData || seek == RecordCacheFile::kSeekNotFound,
                 qPrintable(QString::number(seek)));

        // The same bytes still downloading: not there yet, no error.
        WriteFile(Path("bad2#00.cache"), bytes.left(qsizetype(132) * goodFrames + 10));
        RecordCacheFile unfinished(Path("bad2#00.cache").toUtf8().constData(), "rb+");
        for (int n = 0; n < goodFrames; ++n)
            QCOMPARE(unfinished.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(unfinished.ReadFrame(buffer.data(), kCap, &err, false), 0);
    }

    void switchingFiles()
    {
        testsupport::LogCapture log;
        WriteFile(Path("done#00"), Joined(Recording(1)));
        RecordCacheFile file(Path("old#00.cache").toUtf8().constData(), "wb+");
        // Away from an abandoned download: it is deleted.
        QCOMPARE(file.Open(Path("done#00").toUtf8().constData(), "rb"), 0);
        QVERIFY(!QFileInfo::exists(Path("old#00.cache")));
        QVERIFY(file.IsComplete());
        // Away from a complete file: it stays. A ".cache" reports its size.
        WriteFile(Path("part#00.cache"), Frame(kFrameH264Key, 0, 0, 68));
        QCOMPARE(file.Open(Path("part#00.cache").toUtf8().constData(), "rb+"), 100);
        QVERIFY(QFileInfo::exists(Path("done#00")));
        QVERIFY(!file.IsComplete());
        // A path that cannot be opened: -1, the old file is still served.
        QCOMPARE(file.Open(Path("no/such/folder#00").toUtf8().constData(), "rb"), -1);
        QVERIFY(log.Contains("Failed to open file:"));
        std::vector<char> buffer(kCap);
        int err = 0;
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data())).length, 68u);
        // Finish without finishing closes a download and keeps its name.
        QCOMPARE(file.Finish(false, false), 0);
        QVERIFY(!file.IsOpen());
        QVERIFY(QFileInfo::exists(Path("part#00.cache")));
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), int(RecordCacheFile::kReadNoFile));
        // Remove deletes it.
        QCOMPARE(file.Open(Path("part#00.cache").toUtf8().constData(), "rb+"), 100);
        file.Remove();
        QVERIFY(!QFileInfo::exists(Path("part#00.cache")));
    }

    // A download whose session dropped is closed under its ".cache" name;
    // the play that resumes opens the same name anew ("wb+", emptied) and
    // the camera sends the recording again from its start. What was read
    // and indexed of the old bytes must not be used for the new ones.
    // The download begins again: after the session went (the file closed
    // and opened anew), or while the file is open (the camera's start
    // marker of a second request empties it in place).
    void aDownloadBegunAgainStartsOver_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("opened anew") << false;
        QTest::newRow("in place") << true;
    }
    void aDownloadBegunAgainStartsOver()
    {
        QFETCH(bool, inPlace);
        const QString path = Path(inPlace ? "inplace#00.cache" : "again#00.cache");
        RecordCacheFile file(path.toUtf8().constData(), "wb+");
        file.SetSeekStallLimit(kForever);
        for (const QByteArray& f : Recording(4))
            QVERIFY(file.AppendFrame(f.constData(), int(f.size()), true));
        int first = -1;
        const std::int64_t oldAt = file.SeekSecond(3, &first, false);
        QVERIFY(oldAt > 0);
        std::vector<char> buffer(kCap);
        int err = 0;
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 45u);  // 15 fps: second 3 begins with frame 45

        if (inPlace) {
            QVERIFY(file.StartOver());
            QVERIFY(file.IsOpen());
            QCOMPARE(QFileInfo(path).size(), 0);
            QVERIFY(!file.StartOver());  // nothing left to empty
        } else {
            // The session goes: never complete, closed, the half kept on disk.
            QCOMPARE(file.Finish(false, false), 0);
            QVERIFY(!file.IsOpen());
            QVERIFY(!file.IsComplete());
            QVERIFY(QFileInfo::exists(path));
            QVERIFY(!QFileInfo::exists(Path("again#00")));
            // Begun again: empty.
            QCOMPARE(file.Open(path.toUtf8().constData(), "wb+"), 0);
        }
        QVERIFY(!file.IsComplete());
        // The frames now lie elsewhere (10 fps).
        const QList<QByteArray> again = Recording(4, 10);
        for (const QByteArray& f : again)
            QVERIFY(file.AppendFrame(f.constData(), int(f.size()), true));
        // Reading starts at the new file's first frame.
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 0u);
        // The seek finds second 3 among the new bytes, not at the old offset.
        Seeker seek(file, 3, true);
        QVERIFY(seek.Returned());
        QCOMPARE(seek.at, std::int64_t(Joined(again.mid(0, 30)).size()));
        QVERIFY(seek.at != oldAt);
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 30u);
        QCOMPARE(ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data())).timestamp, 3u);
    }

    // A seek waiting for its second when the download begins again (the
    // camera's start marker empties the file in place) looks for it among
    // the new bytes from the first one: going on from where it had scanned
    // to, inside bytes that are gone, it never met a frame again, and the
    // play began at the recording's start instead of the second asked for.
    void aSeekWaitingWhileTheDownloadBeginsAgain()
    {
        RecordCacheFile file(Path("restarted#00.cache").toUtf8().constData(), "wb+");
        file.SetSeekStallLimit(kForever);
        for (const QByteArray& f : Recording(2))  // the first seconds of the request before
            QVERIFY(file.AppendFrame(f.constData(), int(f.size()), true));
        Seeker seek(file, 3, true);
        QVERIFY(Eventually([&] { return file.SeekWaiting(); }));
        QVERIFY(file.StartOver());
        const QList<QByteArray> again = Recording(5, 10);
        for (const QByteArray& f : again)
            QVERIFY(file.AppendFrame(f.constData(), int(f.size()), true));
        QVERIFY(seek.Returned());
        QCOMPARE(seek.at, std::int64_t(Joined(again.mid(0, 30)).size()));
        std::vector<char> buffer(kCap);
        int err = 0;
        QCOMPARE(file.ReadFrame(buffer.data(), kCap, &err, false), 0);
        QCOMPARE(CounterOf(buffer), 30u);
    }

    void aFullDiskNeverLeavesACompleteFile()
    {
        // A child process whose files may not grow past 64 KiB.
        const QString path = Path("full#00.cache");
        const pid_t pid = fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{65536, 65536};
            setrlimit(RLIMIT_FSIZE, &limit);
            RecordCacheFile file(path.toUtf8().constData(), "wb+");
            int failed = 0;
            for (const QByteArray& f : Recording(10))
                failed += file.AppendFrame(f.constData(), int(f.size()), true) ? 0 : 1;
            const int finish = file.Finish(true, true);
            _exit(failed > 0 && finish == -1 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY2(!QFileInfo::exists(Path("full#00")), "a file cut by a full disk must not look complete");
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestRecordCacheFile)
#include "test_record_cache_file.moc"
