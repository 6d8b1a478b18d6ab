// SD-card record play end to end: a simulated camera with recordings over
// several days (real H.264 generated at start-up, a frame counter at byte 12
// of every frame) over the P2P engine; the camera object picks the file of a
// second of the day, downloads it on channel 4 into record cache files in the
// account's cache folder and plays it with cache players into camera sources
// of image-source ("ppcs_source") under real libobs, whose rendered pictures
// are read back and matched against the test pattern. Also: moving on to the
// next file and the next day, a complete cache played without a download, a
// camera that drops mid-download, play while downloading at the camera's
// pace, and a program killed (SIGKILL) mid-download.
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "playback/cache/RecordPlaySourceHost.h"
#include "platform/obs-additions/obs-additions.h"

#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <util/config-file.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::RecordFault;
using devpeers::SimCamera;
using devpeers::SimRecord;

namespace {

constexpr char kTimeScale[] = "0.05";
constexpr int kW = 320, kH = 180, kFps = 15;
constexpr int kTolerance = 48;

QDateTime At(int day, int h, int m, int s)
{
    return QDateTime(QDate(2024, 3, day), QTime(h, m, s), Qt::UTC);
}

// The camera's SD card for these tests.
const QList<SimRecord> kRecords = {
    {At(1, 8, 0, 0), 4, 0, 4 * 65536},   // day 1, first file
    {At(1, 8, 0, 20), 3, 0, 3 * 65536},  // day 1, last file
    {At(2, 9, 0, 0), 3, 0, 3 * 65536},   // day 2, the only file
    {At(3, 10, 0, 0), 8, 0, 8 * 65536},  // day 3: played at the camera's pace
    {At(3, 11, 0, 0), 6, 0, 6 * 65536},  // day 3: the camera drops
};

int SecondOfDay(const SimRecord& r)
{
    return r.start.time().msecsSinceStartOfDay() / 1000;
}

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

bool Shows(const QImage& image, int frame)
{
    if (image.size() != QSize(kW, kH))
        return false;
    for (const auto& probe : pattern::Probes(frame, kW, kH))
        if (!Near(image.pixelColor(probe.point), probe.color))
            return false;
    return true;
}

// The pooled camera sources of the playback page, as the page lends them.
class SourcePool : public RecordPlaySourceHost {
public:
    static constexpr int kSources = 2;
    SourcePool()
    {
        for (int n = 0; n < kSources; ++n) {
            OBSDataAutoRelease settings = obs_data_create();
            m_sources[size_t(n)] = obs_source_create("ppcs_source", Free(n).constData(), settings, nullptr);
        }
        Register(this);
    }
    ~SourcePool() override
    {
        Unregister(this);
        for (obs_source_t* s : m_sources)
            obs_source_release(s);
    }
    obs_source_t* takeRecordPlaySource(const QString& name) override
    {
        std::lock_guard g(m_mu);
        for (int n = 0; n < kSources; ++n)
            if (QByteArray(obs_source_get_name(m_sources[size_t(n)])).startsWith("default_rppcs.")) {
                obs_source_set_name(m_sources[size_t(n)], name.toUtf8().constData());
                m_taken << name;
                return m_sources[size_t(n)];
            }
        return nullptr;
    }
    void releaseRecordPlaySource(obs_source_t* source, const QString& frameKey) override
    {
        std::lock_guard g(m_mu);
        for (int n = 0; n < kSources; ++n)
            if (m_sources[size_t(n)] == source)
                obs_source_set_name(source, Free(n).constData());
        m_releasedKeys << frameKey;
    }
    void placeRecordPlaySource(obs_source_t*) override {}
    obs_source_t* Source(int n) const { return m_sources[size_t(n)]; }
    QStringList Taken() const
    {
        std::lock_guard g(m_mu);
        return m_taken;
    }
    bool AllFree() const
    {
        for (obs_source_t* s : m_sources)
            if (!QByteArray(obs_source_get_name(s)).startsWith("default_rppcs."))
                return false;
        return true;
    }

private:
    static QByteArray Free(int n) { return "default_rppcs." + QByteArray::number(n); }
    mutable std::mutex m_mu;
    std::array<obs_source_t*, kSources> m_sources{};
    QStringList m_taken, m_releasedKeys;
};

// Everything one process needs: peers, libobs, a source pool, a camera.
struct Rig {
    ObsFixture obs;
    SignedInPeers peers;
    std::unique_ptr<SourcePool> pool;
    config_t* config = nullptr;
    QString cacheRoot;
    // The camera used: a child process takes another one than its parent,
    // whose cameras share the network namespace under the same device IDs.
    int index = 0;

    QString Start(const QString& configName, const QString& cache, bool routeLan, int cameraIndex = 0)
    {
        index = cameraIndex;
        if (!peers.Start({.loopbackLan = routeLan, .timeScale = kTimeScale}) || !peers.SignIn())
            return peers.Why();
        cacheRoot = cache;
        UserInfo::instance()->SetUserCacheDir(cache);
        QString why;
        if (!obs.Start(kW, kH, &why))
            return why;
        if (!obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA))
            return "image-source did not load";
        pool = std::make_unique<SourcePool>();
        config = peers.OpenDeviceConfig(configName);
        if (!config)
            return peers.Why();
        SignedInPeers::CameraOptions cameras{.ownEngine = index + 1, .waitMedia = true};
        cameras.config.width = kW;
        cameras.config.height = kH;
        cameras.config.fps = kFps;
        cameras.config.keyInterval = kFps;
        if (!peers.StartCameras(cameras))
            return peers.Why();
        Sim().SetRecords(kRecords);
        return QString();
    }
    void Stop()
    {
        peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        pool.reset();
        peers.CloseDeviceConfig();
        obs.Stop();
    }
    SimCamera& Sim() { return peers->Camera(index); }

    PPCSDeviceObj* Connected(QString* why)
    {
        PPCSDeviceObj* camera = peers.MakeCameraObject(index, "Camera 0").release();
        camera->Connect(126, QString());
        if (!SignedInPeers::CameraObjectReady(camera))
            *why = "not connected";
        return camera;
    }

    // The day's file list and index, as the playback page asks for them.
    QString SelectDay(PPCSDeviceObj* camera, const QString& day)
    {
        camera->SendCmd(kCmdGetRecordFile, QString(), 0);
        if (!WaitFor([&] { return camera->RecordDates().contains(day); }))
            return "no record dates";
        camera->SetRecordPlayReady(false);
        camera->SendCmd(kCmdGetRecordFile, "dirname=" + day, 0);
        if (!WaitFor([&] { return camera->RecordPlayReady() && !camera->GetRecordFilesOfDate(day).isEmpty(); }))
            return "no file list";
        camera->SelectRecordDate(day);
        const int before = Sim().CountRequests("get_record_idx.cgi");
        camera->SendCmd(kCmdGetRecordIndex, day, 0);
        if (!WaitFor([&] {
                const auto index = camera->GetRecordList();
                return Sim().CountRequests("get_record_idx.cgi") > before && !index.isEmpty() &&
                       index.first()->fileName.startsWith(day);
            }))
            return "no record index";
        return QString();
    }

    QString CacheDir(PPCSDeviceObj* camera) const { return cacheRoot + "/RecordPlayVideos/" + camera->Key() + "/"; }
};

QStringList DownloadRequests(const SimCamera& sim)
{
    QStringList out;
    for (const QString& r : sim.Requests())
        if (r.contains("livestream.cgi") && (r.contains("streamid=4&") || r.contains("streamid=17&")))
            out << r.mid(r.indexOf("streamid="));
    return out;
}

}  // namespace

class RecordPlayTest : public QObject {
    Q_OBJECT

    Rig m_rig;
    PPCSDeviceObj* m_camera = nullptr;
    std::mutex m_progressMu;
    QList<int> m_progress;

    SimCamera& Sim() { return m_rig.Sim(); }

    // Watches source n until it has shown `wanted` frames of the recording
    // that follow each other in the pattern's loop; the loop indices seen.
    // A step forward is told from a step back by how far it goes: up to half
    // the loop, or, when the watcher itself was held back (a busy machine),
    // as far as the play can have gone meanwhile: the time that passed, the
    // player's one-second catch-up, and a second more for the frames the
    // source had not shown yet when the last one was seen.
    QString WatchFrames(int n, int wanted, QList<int>* seen, std::chrono::milliseconds timeout = kPatience)
    {
        const int loop = Sim().VideoLoopFrames();
        QElapsedTimer clock, sinceLast;
        clock.start();
        sinceLast.start();
        int last = seen->isEmpty() ? -1 : seen->last();
        int got = 0;
        while (got < wanted) {
            if (clock.elapsed() > timeout.count())
                return QString("saw only %1 frames: %2").arg(got).arg(FramesText(*seen));
            const QImage image = m_rig.obs.Render(m_rig.pool->Source(n), kW, kH);
            const qint64 waited = sinceLast.elapsed();
            for (int i = 1; i <= loop; ++i) {
                const int f = ((last < 0 ? 0 : last) + i - (last < 0 ? 1 : 0)) % loop;
                if (f != last && Shows(image, f)) {
                    const qint64 mayGo = std::max<qint64>(loop / 2, waited * kFps / 1000 + 2 * kFps);
                    if (last >= 0 && (f - last + loop) % loop > mayGo)
                        return QString("went back from frame %1 to %2 (%3 ms after frame %1 was seen)")
                            .arg(last)
                            .arg(f)
                            .arg(waited);
                    *seen << f;
                    last = f;
                    sinceLast.start();
                    ++got;
                    break;
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return QString();
    }
    static QString FramesText(const QList<int>& frames)
    {
        QStringList s;
        for (int f : frames)
            s << QString::number(f);
        return s.join(',');
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        const QString why = m_rig.Start("record-play.ini", TestRoot() + "/cache", true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QString connected;
        m_camera = m_rig.Connected(&connected);
        QVERIFY2(connected.isEmpty(), qPrintable(connected));
        connect(
            m_camera, &PPCSDeviceObj::sigRecordPlayProgressTime, this,
            [this](int sec) {
                std::lock_guard g(m_progressMu);
                m_progress << sec;
            },
            Qt::DirectConnection);
    }

    void cleanupTestCase()
    {
        delete m_camera;
        if (m_rig.pool)
            QVERIFY(m_rig.pool->AllFree());
        m_rig.Stop();
    }

    void cleanup()
    {
        m_camera->StopRecordPlay(-1, QString());
        // A move to the next day that was under way asks the camera for its
        // lists to the end; the next case selects its day after that.
        QVERIFY(WaitFor([&] { return m_camera->RecordPlayReady(); }));
        Sim().SetRecordPace(0);
        Sim().SetRecordFault(RecordFault::None);
        QVERIFY(WaitFor([&] { return m_rig.pool->AllFree(); }));
    }

    // Must show 1: a second of day 1 plays the right file, downloaded on
    // channel 4 into "#00.cache" and renamed after 'd'; its frames come in
    // order; the play moves on to the next file and then to the next day.
    void playsASecondThenTheNextFileAndTheNextDay()
    {
        QString why = m_rig.SelectDay(m_camera, "20240301");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        Sim().ClearRequests();
        const SimRecord& first = kRecords[0];
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(first) + 1, -1);

        // 21 (stop) first, then 20 with the index's name of the first file.
        QVERIFY(WaitFor([&] { return Sim().RecordDownloadsStarted() >= 1; }));
        const QStringList asked = DownloadRequests(Sim());
        QVERIFY2(asked.size() >= 2 && asked[0].startsWith("streamid=17") &&
                     asked[1].startsWith("streamid=4&filename=" + first.Name() + ".mp4&download=1&offset=0"),
                 qPrintable(asked.join(" | ")));
        const QString dir = m_rig.CacheDir(m_camera);
        const QString complete = dir + first.Name() + "#00";
        QVERIFY2(WaitFor([&] { return QFileInfo::exists(complete); }), qPrintable(complete));
        QVERIFY(!QFileInfo::exists(complete + ".cache"));
        QCOMPARE(m_rig.pool->Taken().value(0), m_camera->Key() + "_record_0");

        // Frames from second 1 on (loop frames 15, 16, ...), in order.
        QList<int> seen;
        why = WatchFrames(0, 6, &seen);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(seen.first() >= kFps && seen.first() < 4 * kFps, qPrintable(FramesText(seen)));

        // On to the last file of the day, then day 2's file.
        const SimRecord& second = kRecords[1];
        const SimRecord& nextDay = kRecords[2];
        QVERIFY(WaitFor([&] { return DownloadRequests(Sim()).join(' ').contains(second.Name()); }));
        QVERIFY(WaitFor([&] { return QFileInfo::exists(dir + second.Name() + "#00"); }));
        QVERIFY(WaitFor([&] { return DownloadRequests(Sim()).join(' ').contains(nextDay.Name()); }));
        QVERIFY(WaitFor([&] { return QFileInfo::exists(dir + nextDay.Name() + "#00"); }));
        // Day 2 was asked for after day 1 ran out.
        const QStringList requests = Sim().Requests();
        const auto index = [&](const QString& what) {
            for (int i = 0; i < requests.size(); ++i)
                if (requests[i].contains(what))
                    return i;
            return -1;
        };
        QVERIFY(index("GetType=file&dirname=20240302") > index("streamid=4&filename=" + second.Name()));
        seen.clear();
        why = WatchFrames(0, 4, &seen);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Each file was downloaded once.
        QCOMPARE(DownloadRequests(Sim()).filter("streamid=4").size(), 3);

        // The progress counted up through seconds of the day.
        {
            std::lock_guard g(m_progressMu);
            QVERIFY(!m_progress.isEmpty());
            QVERIFY2(m_progress.contains(SecondOfDay(first) + 2), qPrintable(FramesText(m_progress)));
        }
        // At the end of the last day every video player pauses.
        QVERIFY(
            WaitFor([&] { return m_camera->RecordPlay().Player(0) && m_camera->RecordPlay().Player(0)->IsPaused(); }));
        m_camera->StopRecordPlay(-1, QString());
        QVERIFY(WaitFor([&] { return m_rig.pool->AllFree(); }));
    }

    // A complete cache file is played from disk: no second download.
    void aCompleteCacheIsPlayedWithoutADownload()
    {
        QString why = m_rig.SelectDay(m_camera, "20240301");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString complete = m_rig.CacheDir(m_camera) + kRecords[0].Name() + "#00";
        QVERIFY(QFileInfo::exists(complete));
        Sim().ClearRequests();
        const int downloads = Sim().RecordDownloadsStarted();
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(kRecords[0]), -1);
        QList<int> seen;
        why = WatchFrames(0, 5, &seen);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(seen.first() < kFps, qPrintable(FramesText(seen)));  // second 0 of the file
        QCOMPARE(Sim().RecordDownloadsStarted(), downloads);
        QVERIFY2(DownloadRequests(Sim()).filter("streamid=4").isEmpty(), qPrintable(DownloadRequests(Sim()).join('|')));
        m_camera->StopRecordPlay(-1, QString());
    }

    // Must show 2: the camera drops part-way; the file stays ".cache" and
    // never counts as complete; the play resumes by itself once the camera
    // is back (downloading the file again); a download without its end
    // marker is downloaded again by the next play.
    void anInterruptedDownloadIsFetchedAgain_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("the camera drops") << int(RecordFault::DropSession);
        QTest::newRow("a frame cut short, then the camera drops") << int(RecordFault::CutMidFrame);
        QTest::newRow("no end marker") << int(RecordFault::NoEndMarker);
    }
    void anInterruptedDownloadIsFetchedAgain()
    {
        QFETCH(int, fault);
        const bool drops = fault != int(RecordFault::NoEndMarker);
        QString why = m_rig.SelectDay(m_camera, "20240303");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const SimRecord& rec = kRecords[4];
        const QString path = m_rig.CacheDir(m_camera) + rec.Name() + "#00";
        QFile::remove(path);  // the first case played day 3 to its end
        // Four times real time: the first half arrives before the camera drops.
        Sim().SetRecordFault(RecordFault(fault));
        Sim().SetRecordPace(4.0);
        auto noFault = qScopeGuard([this] {
            Sim().SetRecordFault(RecordFault::None);
            Sim().SetRecordPace(0);
            m_camera->StopRecordPlay(-1, QString());
        });
        const int started = Sim().RecordDownloadsStarted();
        QSignalSpy waiting(m_camera, &PPCSDeviceObj::sigRecordPlayWaiting);
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        QVERIFY(WaitFor([&] { return Sim().RecordDownloadsStarted() > started; }));
        if (drops) {
            // The play waits for the camera, and goes on by itself once it
            // is back: the file is asked for again, and again it is cut
            // (the fault holds) and never taken as complete.
            QVERIFY(WaitFor([&] { return waiting.size() >= 3 && Sim().RecordDownloadsStarted() > started + 1; }));
            QCOMPARE(waiting[0][0].toBool(), true);
            QCOMPARE(waiting[1][0].toBool(), false);
            QCOMPARE(waiting[2][0].toBool(), true);
            QVERIFY(QFileInfo::exists(path + ".cache"));
            QVERIFY(!QFileInfo::exists(path));
            QVERIFY(m_camera->RecordPlay().Player(0));
            QVERIFY(!m_camera->RecordPlay().Player(0)->File()->IsComplete());
            // Without the fault the next resume brings the whole file.
            const int startedBefore = Sim().RecordDownloadsStarted();
            Sim().SetRecordFault(RecordFault::None);
            Sim().SetRecordPace(0);
            QVERIFY(WaitFor([&] { return QFileInfo::exists(path); }));
            QVERIFY(Sim().RecordDownloadsStarted() > startedBefore);
            QVERIFY(!QFileInfo::exists(path + ".cache"));
            QVERIFY(!m_camera->RecordPlay().WaitingForCamera());
            QList<int> seen;
            why = WatchFrames(0, 4, &seen);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            m_camera->StopRecordPlay(-1, QString());
            return;
        }
        QVERIFY(WaitFor([&] { return !Sim().RecordDownloading(); }));
        QVERIFY(QFileInfo::exists(path + ".cache"));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo(path + ".cache").size() > 0);
        CachePlayer* player = m_camera->RecordPlay().Player(0);
        QVERIFY(player);
        QVERIFY(!player->File()->IsComplete());
        {
            // Every frame came, but not the end: the player waits at the
            // last one and never reports a complete end.
            QVERIFY(WaitFor([&] { return player->FramesShown() > 3 * kFps; }));
            QVERIFY(!player->Ended());
            QVERIFY(!QFileInfo::exists(path));
        }
        m_camera->StopRecordPlay(-1, QString());

        Sim().SetRecordFault(RecordFault::None);
        Sim().SetRecordPace(0);
        // Back by itself; the next commands (the page asks for the day again)
        // start the reply task of the new session.
        QVERIFY(WaitFor([&] { return m_camera->IsConnected() && (m_camera->TaskRunning() & kTaskSend); }));
        why = m_rig.SelectDay(m_camera, "20240303");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        QVERIFY(WaitFor([&] { return Sim().RecordDownloadsStarted() > started + 1; }));
        QVERIFY(WaitFor([&] { return QFileInfo::exists(path); }));
        QVERIFY(!QFileInfo::exists(path + ".cache"));
        QList<int> seen;
        why = WatchFrames(0, 4, &seen);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        m_camera->StopRecordPlay(-1, QString());
    }

    // Must show 3: with the camera sending at its own pace, the player
    // shows the recording frame after frame while it downloads, none left
    // out. (How close to its time each frame comes is measured by
    // bench_record_play: a busy machine holds a player back at will.)
    void playWhileDownloadingKeepsTime()
    {
        QString why = m_rig.SelectDay(m_camera, "20240303");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const SimRecord& rec = kRecords[3];
        QFile::remove(m_rig.CacheDir(m_camera) + rec.Name() + "#00");
        // A slow camera: a quarter faster than real time, so the player,
        // once started, is not starved by the engine's own jitter.
        Sim().SetRecordPace(1.25);
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        QVERIFY(WaitFor([&] { return m_camera->RecordPlay().Player(0) != nullptr; }));
        CachePlayer* player = m_camera->RecordPlay().Player(0);
        // The frames as the source shows them: in the recording's order.
        QList<int> seen;
        why = WatchFrames(0, 8, &seen);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // And every frame of the recording handed to the source.
        QVERIFY(WaitFor([&] {
            return player->FramesShown() >= rec.seconds * kFps - 10 ||
                   (Sim().RecordDownloadsFinished() > 0 && player->Ended());
        }));
        QVERIFY2(player->FramesShown() >= rec.seconds * kFps - 10, qPrintable(QString::number(player->FramesShown())));
        m_camera->StopRecordPlay(-1, QString());
    }

    // Must show 2: a program killed with SIGKILL mid-download leaves a
    // ".cache" file; the next start downloads the recording again.
    void aKilledDownloadIsFetchedAgainAtTheNextStart()
    {
        const QString cache = TestRoot() + "/cache-killed";
        auto run = [&](const QString& mode, QByteArray* said) {
            QProcess child;
            child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {"--play-child", mode, cache});
            if (!child.waitForStarted())
                return false;
            WaitFor(
                [&] {
                    while (child.canReadLine()) {
                        const QByteArray line = child.readLine();
                        if (line.startsWith("child:"))
                            *said = line.trimmed();
                    }
                    return !said->isEmpty() || child.state() != QProcess::Running;
                },
                kProgramStart);
            if (mode == "kill")
                ::kill(pid_t(child.processId()), SIGKILL);
            else
                child.terminate();
            child.waitForFinished();
            return true;
        };
        QByteArray said;
        QVERIFY(run("kill", &said));
        QVERIFY2(said.startsWith("child: downloading "), said.constData());
        const QString path = QString::fromUtf8(said.mid(QByteArray("child: downloading ").size()));
        QVERIFY2(QFileInfo::exists(path + ".cache"), qPrintable(path));
        QVERIFY(!QFileInfo::exists(path));

        said.clear();
        QVERIFY(run("finish", &said));
        QVERIFY2(said == "child: downloaded 1", said.constData());
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(path + ".cache"));
    }
};

// The process of aKilledDownloadIsFetchedAgainAtTheNextStart: plays day 3's
// long recording into the cache folder; "kill": at the camera's pace, says
// where once its ".cache" file has grown and waits to be killed; "finish":
// fast, says how many downloads the camera saw once the file is complete.
static int PlayChild(const QString& mode, const QString& cache)
{
    Rig rig;
    QString why = rig.Start("record-play-child.ini", cache, false, 1);
    PPCSDeviceObj* camera = nullptr;
    if (why.isEmpty())
        camera = rig.Connected(&why);
    if (why.isEmpty())
        why = rig.SelectDay(camera, "20240303");
    QString path;
    if (why.isEmpty()) {
        rig.Sim().SetRecordPace(mode == "kill" ? 0.5 : 0);
        const SimRecord& rec = kRecords[3];
        path = rig.CacheDir(camera) + rec.Name() + "#00";
        camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        if (mode == "kill") {
            if (!WaitFor([&] { return QFileInfo(path + ".cache").size() > 20000; }))
                why = "no download";
        } else if (!WaitFor([&] { return QFileInfo::exists(path); })) {
            why = "no complete file";
        }
    }
    if (!why.isEmpty())
        std::printf("child: failed: %s\n", qPrintable(why));
    else if (mode == "kill")
        std::printf("child: downloading %s\n", qPrintable(path));
    else
        std::printf("child: downloaded %d\n", rig.Sim().RecordDownloadsStarted());
    std::fflush(stdout);
    for (;;)
        WaitFor([] { return false; }, 1000ms);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--play-child")
        return PlayChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    RecordPlayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_record_play.moc"
