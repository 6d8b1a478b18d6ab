// Local recording end to end: a simulated camera streams H.264 (and A-law
// while the user listens) over the P2P engine, the camera object shows it on
// a camera tile of image-source under real libobs (whose "video_priv_set"
// the recorder opens its files with) and records it; the files are read back
// with libavformat. Also segments, a reconnect during a recording, a
// recording process killed with SIGKILL, and the folder fallback.
#include "app/GlobalConfig.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "platform/obs-additions/obs-additions.h"

#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/SoundCard.h"
#include "support/SpareTiles.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <util/config-file.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;

namespace {

// A minute lasts 3 s here: one-minute segments come quickly.
constexpr char kTimeScale[] = "0.05";
constexpr double kMinute = 60.0 * 0.05;                          // seconds
constexpr int kW = 320, kH = 180, kFps = 15, kKeyInterval = 15;  // a key frame each second

const QRegularExpression kFileName(QStringLiteral(R"(^sensor0_\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3}\.mov$)"));

// What libavformat finds in a recording.
struct FileInfo {
    QString why;  // empty when it opened
    QStringList codecs;
    double videoSeconds = 0, audioSeconds = 0;  // first to last packet, plus one packet
    int videoPackets = 0, audioPackets = 0;
    bool startsWithKey = false;  // the first video packet is a key frame that decodes
    int packetsAfterLastKey = -1;
};

FileInfo Probe(const QString& path)
{
    FileInfo info;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        info.why = "does not open: " + path;
        return info;
    }
    avformat_find_stream_info(fc, nullptr);
    int video = -1;
    AVCodecContext* dec = nullptr;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVCodecParameters* par = fc->streams[i]->codecpar;
        info.codecs << avcodec_get_name(par->codec_id);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
            video = int(i);
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            dec = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(dec, par);
            avcodec_open2(dec, codec, nullptr);
        }
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t firstV = AV_NOPTS_VALUE, lastV = 0, firstA = AV_NOPTS_VALUE, lastA = 0, lastADur = 0;
    while (av_read_frame(fc, pkt) >= 0) {
        const AVStream* st = fc->streams[pkt->stream_index];
        if (pkt->stream_index == video) {
            const int64_t us = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000000});
            if (info.videoPackets++ == 0) {
                firstV = us;
                info.startsWithKey = (pkt->flags & AV_PKT_FLAG_KEY) && avcodec_send_packet(dec, pkt) == 0 &&
                                     avcodec_receive_frame(dec, frame) == 0 && frame->width == kW;
            }
            lastV = std::max(lastV, us);
            info.packetsAfterLastKey = (pkt->flags & AV_PKT_FLAG_KEY) ? 0 : info.packetsAfterLastKey + 1;
        } else {
            const int64_t us = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000000});
            if (info.audioPackets++ == 0)
                firstA = us;
            lastA = us;
            lastADur = av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000000});
        }
        av_packet_unref(pkt);
    }
    if (info.videoPackets > 0)
        info.videoSeconds = double(lastV - firstV) / 1e6 + 1.0 / kFps;
    if (info.audioPackets > 0)
        info.audioSeconds = double(lastA - firstA + lastADur) / 1e6;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fc);
    return info;
}

// The spacing of a recording's pictures by their time stamps, in seconds.
std::vector<double> VideoIntervals(const QString& path)
{
    std::vector<double> intervals;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return intervals;
    avformat_find_stream_info(fc, nullptr);
    const int video = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    std::vector<int64_t> stamps;
    AVPacket* pkt = av_packet_alloc();
    while (video >= 0 && av_read_frame(fc, pkt) >= 0) {
        if (pkt->stream_index == video)
            stamps.push_back(av_rescale_q(pkt->pts, fc->streams[video]->time_base, AVRational{1, 1000000}));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    std::sort(stamps.begin(), stamps.end());
    for (size_t i = 1; i < stamps.size(); ++i)
        intervals.push_back(double(stamps[i] - stamps[i - 1]) / 1e6);
    return intervals;
}

QString Describe(const FileInfo& f)
{
    return QString("[%1] video %2 s (%3 packets, first key %4, %5 after the last key), audio %6 s (%7 packets) %8")
        .arg(f.codecs.join(','))
        .arg(f.videoSeconds)
        .arg(f.videoPackets)
        .arg(f.startsWithKey)
        .arg(f.packetsAfterLastKey)
        .arg(f.audioSeconds)
        .arg(f.audioPackets)
        .arg(f.why);
}

// The recordings in a folder, oldest first (names sort by their time).
QStringList Recordings(const QString& folder)
{
    QStringList files;
    for (const QString& name : QDir(folder).entryList({"*.mov"}, QDir::Files, QDir::Name))
        files << QDir(folder).filePath(name);
    return files;
}

// The peers, libobs with image-source, two tiles and a device configuration.
struct Rig {
    ObsFixture obs;
    SignedInPeers peers;
    std::unique_ptr<SpareTiles> tiles;
    config_t* config = nullptr;

    // routeLan: route broadcasts to loopback (once per network namespace:
    // the recording process runs in the test's own).
    QString Start(const QString& configName, bool routeLan = true)
    {
        if (!peers.Start({.loopbackLan = routeLan, .timeScale = kTimeScale}) || !peers.SignIn())
            return peers.Why();
        QString why;
        if (!obs.Start(kW, kH, &why))
            return why;
        if (!obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA))
            return "image-source did not load";
        tiles = std::make_unique<SpareTiles>(true);
        config = peers.OpenDeviceConfig(configName);
        if (!config)
            return peers.Why();
        SignedInPeers::CameraOptions cameras{.ownEngine = 1, .waitMedia = true};
        cameras.config.width = kW;
        cameras.config.height = kH;
        cameras.config.fps = kFps;
        cameras.config.keyInterval = kKeyInterval;
        if (!peers.StartCameras(cameras))
            return peers.Why();
        return QString();
    }
    void Stop()
    {
        peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        tiles.reset();
        peers.CloseDeviceConfig();
        obs.Stop();
    }
    SimCamera& Sim() { return peers->Camera(0); }

    // A camera object connected and showing its live view on a tile.
    PPCSDeviceObj* Live(QString* why)
    {
        PPCSDeviceObj* camera = peers.MakeCameraObject(0).release();
        camera->Connect(126, QString());
        if (!SignedInPeers::CameraObjectReady(camera)) {
            *why = "not connected";
            return camera;
        }
        camera->StartLive();
        if (!WaitFor([camera] { return camera->GetSensorState(0) & kSensorFrames; }))
            *why = "no live frames";
        return camera;
    }
};

bool Recording(PPCSDeviceObj* camera)
{
    return WaitFor([camera] { return camera->GetSensorState(0) & kSensorRecording; });
}

// Runs the event loop for a while (the camera object's timers run on it).
void RunFor(std::chrono::milliseconds d)
{
    QTest::qWait(int(d.count()));
}

}  // namespace

class CameraRecordTest : public QObject {
    Q_OBJECT

    Rig m_rig;
    PPCSDeviceObj* m_camera = nullptr;
    QString m_folder;

    void SetSegmentation(long long minutes)
    {
        config_set_int(m_rig.config, kDeviceSection, "RecordingSegmentation", minutes);
    }

    // A fresh folder for the recordings of one case.
    void NewFolder(const QString& name)
    {
        m_folder = QDir(TestRoot()).filePath("rec-" + name);
        QDir(m_folder).removeRecursively();
        QVERIFY(QDir().mkpath(m_folder));
        config_set_string(m_rig.config, kDeviceSection, "liveRecordSaveDir", m_folder.toUtf8().constData());
    }

    void Connect()
    {
        QString why;
        m_camera = m_rig.Live(&why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // Recording keeps the sound only while it plays: a speaker of the
        // test's own to play it on.
        QString card;
        QVERIFY2(SoundCard::Install(QDir::current().absoluteFilePath("speaker.raw"), QString(), &card),
                 qPrintable(card));
        const QString why = m_rig.Start("camera-record.ini");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        SetSegmentation(30);  // an hour and a half here: no segment change unless a case asks
    }

    void cleanup()
    {
        delete m_camera;
        m_camera = nullptr;
        SetSegmentation(30);
    }

    void cleanupTestCase()
    {
        delete m_camera;
        m_rig.Stop();
    }

    // Ten seconds of the live stream, with and without listening: one file
    // named after the sensor and its start, with H.264 (and A-law), about
    // ten seconds long, beginning with a key frame.
    void recordsTheLiveStream_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("video and A-law") << true;
        QTest::newRow("video only") << false;
    }
    void recordsTheLiveStream()
    {
        QFETCH(bool, listening);
        NewFolder(listening ? "av" : "v");
        Connect();
        if (listening) {
            m_camera->SendCmd(kCmdAudioOn);
            QVERIFY(WaitFor([this] { return m_rig.Sim().AudioStreaming() && m_rig.Sim().AudioFramesSent() > 0; }));
        }
        LogCapture log;
        QVERIFY(m_camera->ToggleLocalRecord());
        QVERIFY(Recording(m_camera));
        QElapsedTimer clock;
        clock.start();
        RunFor(10s);
        const double seconds = double(clock.elapsed()) / 1000;  // up to the switch, not its finishing the file
        QVERIFY(!m_camera->ToggleLocalRecord());
        QVERIFY(!(m_camera->GetSensorState(0) & kSensorRecording) ||
                WaitFor([this] { return !(m_camera->GetSensorState(0) & kSensorRecording); }));

        const QStringList files = Recordings(m_folder);
        QCOMPARE(files.size(), 1);
        QVERIFY2(kFileName.match(QFileInfo(files[0]).fileName()).hasMatch(), qPrintable(files[0]));
        QVERIFY(log.Contains("was saved"));
        const FileInfo f = Probe(files[0]);
        QVERIFY2(f.why.isEmpty(), qPrintable(f.why));
        QCOMPARE(f.codecs.contains("pcm_alaw"), listening);
        QVERIFY(f.codecs.contains("h264"));
        QVERIFY2(f.startsWithKey, qPrintable(Describe(f)));
        // From the first key frame (at most a second after the start) to the
        // stop. The switches are timed here, the pictures by the camera: on
        // a busy machine the viewer is behind the camera by as much as a
        // second, and less by the stop when it has caught up meanwhile, so
        // the file may also be that much longer than the time between the
        // switches.
        QVERIFY2(f.videoSeconds > seconds - 1.5 && f.videoSeconds < seconds + 1.5,
                 qPrintable(Describe(f) + QString(" recorded for %1 s").arg(seconds)));
        QVERIFY2(std::abs(f.videoPackets - f.videoSeconds * kFps) < kFps, qPrintable(Describe(f)));
        if (listening)
            QVERIFY2(std::abs(f.audioSeconds - f.videoSeconds) < 1.0, qPrintable(Describe(f)));
    }

    // One-minute segments (3 s here): each file plays from its first key
    // frame, and none loses a frame at the change: the first ends with a
    // whole picture group, the next begins with the key frame after it, and
    // together they cover the recording's time.
    void segmentsFollowEachOtherWithoutAGap()
    {
        NewFolder("segments");
        SetSegmentation(1);
        Connect();
        LogCapture log;
        QVERIFY(m_camera->ToggleLocalRecord());
        QVERIFY(Recording(m_camera));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(WaitFor([&] { return Recordings(m_folder).size() >= 2; }));
        // Off once the second file holds its first picture group, long
        // before its own minute is over.
        QVERIFY(WaitFor([&] {
            const QStringList files = Recordings(m_folder);
            return files.size() >= 2 && Probe(files[1]).videoSeconds >= 0.5;
        }));
        const double seconds = double(clock.elapsed()) / 1000;  // up to the switch, not its finishing the file
        QVERIFY(!m_camera->ToggleLocalRecord());
        QVERIFY(log.Contains("begins with the next key frame"));

        const QStringList files = Recordings(m_folder);
        QCOMPARE(files.size(), 2);
        const FileInfo first = Probe(files[0]), second = Probe(files[1]);
        for (const FileInfo& f : {first, second})
            QVERIFY2(f.why.isEmpty() && f.startsWithKey, qPrintable(Describe(f)));
        // Not cut before its minute (the cut waits for a timer of the
        // program, later on a busy machine, then for the next key frame).
        QVERIFY2(first.videoSeconds > kMinute - 1.2, qPrintable(Describe(first)));
        QCOMPARE(first.packetsAfterLastKey, kKeyInterval - 1);
        const double covered = first.videoSeconds + second.videoSeconds;
        QVERIFY2(covered > seconds - 1.5 && covered < seconds + 0.5,
                 qPrintable(QString("%1 s in files of %2 s recorded; ").arg(covered).arg(seconds) + Describe(first) +
                            " / " + Describe(second)));
    }

    // The camera's session drops during a recording: the view comes back
    // and the recording goes on in a new file (logged); the old file is
    // finished and plays; switching off ends the new one. The new file gets
    // a whole segment: its segment timer starts again with it, so its cut
    // comes a minute (3 s here) after it began. The first file records with
    // long segments until it holds more than a second, however long that
    // takes on a busy machine; the one-minute segments are set just before
    // the drop, so only the new file's own timer can cut it.
    void aReconnectStartsANewFile()
    {
        NewFolder("reconnect");
        Connect();
        LogCapture log;
        // What the camera object said, when something went wrong.
        auto tell = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qInfo().noquote() << log.Lines().join('\n');
        });
        auto segmentEnds = [&] { return log.Lines().filter("the segment is over").size(); };
        QVERIFY(m_camera->ToggleLocalRecord());
        QVERIFY(Recording(m_camera));
        QVERIFY(WaitFor([&] {
            const QStringList files = Recordings(m_folder);
            return files.size() == 1 && Probe(files[0]).videoSeconds >= 1.2;
        }));
        SetSegmentation(1);
        const int sessions = m_rig.Sim().SessionsAccepted();
        m_rig.Sim().DropSessions();
        QVERIFY(WaitFor([&] { return log.Contains("recording goes on in"); }));
        // Taken once the line is seen, at or after the new file's start.
        QElapsedTimer sinceResume;
        sinceResume.start();
        const int sentAtResume = m_rig.Sim().VideoFramesSent();
        QVERIFY(WaitFor([&] { return m_rig.Sim().SessionsAccepted() > sessions; }));
        QVERIFY(Recording(m_camera));
        QVERIFY(WaitFor([&] { return segmentEnds() > 0; }));
        const double untilCut = double(sinceResume.elapsed()) / 1000;
        const int sentUntilCut = m_rig.Sim().VideoFramesSent() - sentAtResume;
        QVERIFY2(untilCut >= kMinute - 0.25, qPrintable(QString("cut %1 s after the new file began").arg(untilCut)));
        QVERIFY(WaitFor([&] { return Recordings(m_folder).size() >= 3; }));
        QVERIFY(!m_camera->ToggleLocalRecord());

        QVERIFY(log.Contains("the view ended"));
        const QStringList files = Recordings(m_folder);
        QVERIFY2(files.size() >= 3, qPrintable(files.join(' ')));
        for (const QString& file : files.mid(0, 2)) {
            const FileInfo f = Probe(file);
            QVERIFY2(f.why.isEmpty() && f.startsWithKey && f.videoSeconds >= 1.0, qPrintable(Describe(f)));
        }
        // The file after the reconnect holds its minute: every picture the
        // camera sent from its start to its cut (counted, not timed: a busy
        // machine gets fewer in a minute), less at most the wait for its
        // first key frame.
        const FileInfo resumed = Probe(files[1]);
        QVERIFY2(resumed.videoPackets >= sentUntilCut - kKeyInterval,
                 qPrintable(Describe(resumed) + QString("; %1 pictures sent until the cut").arg(sentUntilCut)));
    }

    // A camera whose pictures arrive in bursts and gaps (held back up to
    // 300 ms at random): the file keeps the camera's own rate (every spacing
    // within a fifth of 1/15 s), whatever the delivery did, and its sound
    // lasts as long as its pictures.
    void jitteredDeliveryKeepsTheCameraRate()
    {
        NewFolder("jitter");
        Connect();
        m_camera->SendCmd(kCmdAudioOn);
        QVERIFY(WaitFor([this] { return m_rig.Sim().AudioStreaming() && m_rig.Sim().AudioFramesSent() > 0; }));
        m_rig.Sim().SetDeliveryJitter(300ms);
        auto steady = qScopeGuard([this] { m_rig.Sim().SetDeliveryJitter(0ms); });
        QVERIFY(m_camera->ToggleLocalRecord());
        QVERIFY(Recording(m_camera));
        RunFor(40s);
        QVERIFY(!m_camera->ToggleLocalRecord());

        const QStringList files = Recordings(m_folder);
        QCOMPARE(files.size(), 1);
        const FileInfo f = Probe(files[0]);
        QVERIFY2(f.why.isEmpty() && f.startsWithKey && f.codecs.contains("pcm_alaw"), qPrintable(Describe(f)));
        const std::vector<double> intervals = VideoIntervals(files[0]);
        QVERIFY2(intervals.size() >= size_t(30 * kFps), qPrintable(Describe(f)));
        const double period = 1.0 / kFps;
        int outside = 0;
        QString first;
        for (size_t i = 0; i < intervals.size(); ++i) {
            if (std::abs(intervals[i] - period) > 0.2 * period) {
                if (outside++ == 0)
                    first = QString("picture %1: %2 ms").arg(i + 1).arg(intervals[i] * 1000);
            }
        }
        QVERIFY2(outside == 0, qPrintable(QString("%1 of %2 spacings off the camera's rate, the first at %3")
                                              .arg(outside)
                                              .arg(intervals.size())
                                              .arg(first)));
        QVERIFY2(std::abs(f.audioSeconds - f.videoSeconds) < 0.5, qPrintable(Describe(f)));
    }

    // Listening paused for a few seconds in the middle of a recording: the
    // sound after the pause goes where its pictures are, so the file's sound
    // ends with its pictures (not the pause's length before them).
    void soundAfterAPauseStaysWithItsPictures()
    {
        NewFolder("pause");
        Connect();
        m_camera->SendCmd(kCmdAudioOn);
        QVERIFY(WaitFor([this] { return m_rig.Sim().AudioStreaming() && m_rig.Sim().AudioFramesSent() > 0; }));
        QVERIFY(m_camera->ToggleLocalRecord());
        QVERIFY(Recording(m_camera));
        RunFor(5s);
        m_camera->SendCmd(kCmdAudioOff);
        QVERIFY(WaitFor([this] { return !m_rig.Sim().AudioStreaming(); }));
        RunFor(4s);
        const int sentBefore = m_rig.Sim().AudioFramesSent();
        m_camera->SendCmd(kCmdAudioOn);
        QVERIFY(WaitFor([&] { return m_rig.Sim().AudioFramesSent() > sentBefore + 25; }));
        RunFor(4s);
        QVERIFY(!m_camera->ToggleLocalRecord());

        const QStringList files = Recordings(m_folder);
        QCOMPARE(files.size(), 1);
        const FileInfo f = Probe(files[0]);
        QVERIFY2(f.why.isEmpty() && f.codecs.contains("pcm_alaw"), qPrintable(Describe(f)));
        QVERIFY2(f.videoSeconds > 12.0, qPrintable(Describe(f)));
        // From the first sound to the end of the last: the pictures' span,
        // the pause included (a sound track without the pause would be four
        // seconds short).
        QVERIFY2(std::abs(f.audioSeconds - f.videoSeconds) < 0.5, qPrintable(Describe(f)));
    }

    // Switching off and on again: the sensor's recorder writes a second
    // file; segment lengths below one minute count as one; a folder that
    // cannot be made falls back to "." and the setting says so.
    // Switching fast while packets arrive: each switch does what it says,
    // also when it lands while a packet is being decoded.
    void quickSwitchesDoWhatTheySay()
    {
        NewFolder("quick");
        Connect();
        for (int round = 0; round < 400; ++round) {
            QVERIFY2(m_camera->ToggleLocalRecord(), qPrintable(QString("on, round %1").arg(round)));
            RunFor(std::chrono::milliseconds(round % 13));
            QVERIFY2(!m_camera->ToggleLocalRecord(), qPrintable(QString("off, round %1").arg(round)));
            RunFor(std::chrono::milliseconds(round % 7));
        }
    }

    void toggleAgainSegmentFloorAndFolderFallback()
    {
        NewFolder("again");
        SetSegmentation(0);
        QCOMPARE(LocalRecording::SegmentInterval().count(), ScaledMs(60s).count());
        SetSegmentation(-1);
        QCOMPARE(LocalRecording::SegmentInterval().count(), ScaledMs(60s).count());

        Connect();
        for (int round = 0; round < 2; ++round) {
            QVERIFY(m_camera->ToggleLocalRecord());
            QVERIFY(Recording(m_camera));
            // Off once the file holds its first picture group, long before
            // its minute is over.
            QVERIFY(WaitFor([&] {
                const QStringList files = Recordings(m_folder);
                return files.size() == round + 1 && Probe(files.last()).videoSeconds >= 0.5;
            }));
            QVERIFY(!m_camera->ToggleLocalRecord());
        }
        const QStringList files = Recordings(m_folder);
        QCOMPARE(files.size(), 2);
        for (const QString& file : files)
            QVERIFY2(Probe(file).startsWithKey, qPrintable(Describe(Probe(file))));

        // A file where the folder should be: the folder cannot be made.
        const QString blocker = QDir(TestRoot()).filePath("not-a-folder");
        QFile(blocker).open(QIODevice::WriteOnly);
        config_set_string(m_rig.config, kDeviceSection, "liveRecordSaveDir",
                          (blocker + "/recordings").toUtf8().constData());
        LogCapture log;
        const QString path = PPCSDeviceObj::MakeLiveRecordPath(1);
        QVERIFY(log.Contains("Create liveRecordSaveDir dir failed,use default dir path."));
        QCOMPARE(QString::fromStdString(cfg::LiveRecordSaveDir()), QString("."));
        QVERIFY2(path.startsWith("./sensor1_") && path.endsWith(".mov"), qPrintable(path));
        QVERIFY(
            QRegularExpression(R"(^\./sensor1_\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3}\.mov$)").match(path).hasMatch());
    }

    // A recording process killed with SIGKILL (this test's own program in
    // its recording mode): every finished segment plays whole; the file it
    // was writing opens and keeps what it held before the kill.
    void aKilledRecorderLeavesPlayableFiles()
    {
        NewFolder("killed");
        QProcess child;
        child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--record-child", m_folder});
        QVERIFY(child.waitForStarted());
        auto killChild = qScopeGuard([&] {
            child.kill();
            child.waitForFinished();
        });
        // Its log shares standard output; the line of this test begins with "child:".
        QByteArray said;
        WaitFor(
            [&] {
                while (child.canReadLine()) {
                    const QByteArray line = child.readLine();
                    if (line.startsWith("child:"))
                        said = line;
                }
                return !said.isEmpty() || child.state() != QProcess::Running;
            },
            90s);
        QVERIFY2(said.startsWith("child: recording"), said.isEmpty() ? "no answer" : said.constData());
        // Two segments done, and well into a later one: the file being
        // written already plays a second and a half (of its three).
        QVERIFY(WaitFor([&] { return Recordings(m_folder).size() >= 3; }));
        QString writing;
        FileInfo before;
        QVERIFY(WaitFor([&] {
            const QStringList files = Recordings(m_folder);
            writing = files.last();
            before = Probe(writing);
            return files.size() >= 3 && before.why.isEmpty() && before.videoSeconds >= 1.5;
        }));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(int(kPatience.count())));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        killChild.dismiss();

        const QStringList files = Recordings(m_folder);
        const qsizetype at = files.indexOf(writing);
        QVERIFY(at >= 2);
        for (qsizetype i = 0; i < at; ++i) {
            const FileInfo f = Probe(files[i]);
            QVERIFY2(f.why.isEmpty() && f.startsWithKey, qPrintable(Describe(f)));
            if (i > 0)  // the first began with the stream's first key frame
                QVERIFY2(f.videoSeconds > kMinute - 1.2, qPrintable(Describe(f)));
        }
        const FileInfo last = Probe(writing);
        QVERIFY2(last.why.isEmpty() && last.startsWithKey, qPrintable(Describe(last)));
        if (at + 1 < files.size()) {
            // The next segment began between the last look and the kill: the
            // one looked at was finished whole, the new one may hold nothing yet.
            QVERIFY2(last.videoSeconds > kMinute - 1.2, qPrintable(Describe(last)));
        } else {
            // What was on disk before the kill is still there, and plays.
            QVERIFY2(last.videoPackets >= before.videoPackets,
                     qPrintable(Describe(last) + " after the kill; before: " + Describe(before)));
        }
    }
};

// The recording process of aKilledRecorderLeavesPlayableFiles: records the
// simulated camera into folder in one-minute segments until it is killed.
static int RecordUntilKilled(const QString& folder)
{
    Rig rig;
    QString why = rig.Start("camera-record-child.ini", false);
    if (why.isEmpty()) {
        config_set_string(rig.config, kDeviceSection, "liveRecordSaveDir", folder.toUtf8().constData());
        config_set_int(rig.config, kDeviceSection, "RecordingSegmentation", 1);
        PPCSDeviceObj* camera = rig.Live(&why);
        if (why.isEmpty() && (!camera->ToggleLocalRecord() || !Recording(camera)))
            why = "no recording";
    }
    std::printf("child: %s\n", why.isEmpty() ? "recording" : qPrintable("failed: " + why));
    std::fflush(stdout);
    for (;;)
        RunFor(1000ms);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--record-child")
        return RecordUntilKilled(QString::fromLocal8Bit(argv[2]));
    CameraRecordTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_record.moc"
