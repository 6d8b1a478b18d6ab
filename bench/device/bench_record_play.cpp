// SD-card record play, two ratios in one run:
//  1. Download: a recording of the simulated camera downloaded over the P2P
//     engine into the record cache files, as fast as the camera sends, against
//     a camera sending at 8 Mbit/s: the download must keep up (ratio >= 1).
//  2. Player: the process's CPU per frame while a cache player hands a
//     complete cache file to a camera source (which decodes it) at full
//     speed, against decoding the same frames alone with the same decoder:
//     target within 1.2x.
//
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_record_play [seconds]
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/protocol/MediaFrame.h"
#include "platform/obs-additions/obs-additions.h"
#include "playback/cache/CachePlayer.h"
#include "playback/cache/RecordCacheFile.h"

#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"
#include "tools/devpeers/SimMedia.h"

#include <obs.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <ctime>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Both halves work on one cache file: the download writes it, then the decoding baseline and the
// player read it. A simulated camera inside this process offers one recording; a PPCSDeviceObj
// connects, fetches the file list, picks the day and seeks to the recording's start, and the wait
// for the finished file times the download. Its video frames are then decoded in a plain loop and
// played again through a CachePlayer, with process CPU time read around each. The ratios are
// printed and do not affect the exit code.
constexpr double kCameraMbits = 8.0;
constexpr double kPlayerTarget = 1.2;
constexpr int kW = 1280, kH = 720, kFps = 15;

// Sums the CPU time of all threads of the process, so work the player or decoder hands to other
// threads counts too. Use the difference between two readings.
double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int Fail(const char* why)
{
    std::fprintf(stderr, "bench_record_play: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi and so ends up as the minimum of 2 seconds.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    if (!OnlyLoopback())
        return Fail("run it through tests/support/run-isolated.sh (it needs its own network namespace)");

    SignedInPeers peers;
    if (!peers.Start({.loopbackLan = true, .timeScale = "0.05"}) || !peers.SignIn())
        return Fail(qPrintable(peers.Why()));
    const QString cache = TestRoot() + "/cache";
    // Set before the download, because the finished file is looked for below this folder.
    UserInfo::instance()->SetUserCacheDir(cache);
    ObsFixture obs;
    QString why;
    if (!obs.Start(320, 180, &why) || !obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA))
        return Fail(qPrintable("libobs: " + why));
    if (!peers.OpenDeviceConfig("bench-record-play.ini"))
        return Fail(qPrintable(peers.Why()));
    SignedInPeers::CameraOptions options{.ownEngine = 1, .waitMedia = true};
    options.config.width = kW;
    options.config.height = kH;
    options.config.fps = kFps;
    options.config.keyInterval = kFps;
    options.config.texture = 12;  // a camera's grain, so that frames carry bits
    if (!peers.StartCameras(options))
        return Fail(qPrintable(peers.Why()));
    devpeers::SimCamera& sim = peers->Camera(0);
    // This start time reappears below as the date 20240501, as the seek to 8 * 3600 and in the
    // cache file's name; change them together.
    const QDateTime start(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC);
    sim.SetRecords({{start, seconds, 0, 0}});
    sim.SetRecordPace(0);

    // --- 1. the download ----------------------------------------------------------
    const auto& info = peers->Cameras()[0];
    const QString did = QString::fromStdString(info.did);
    auto* camera = new PPCSDeviceObj(nullptr, did, sim.Password());
    CGICmdParams params = camera->GetCGICmdParams();
    params[CGICmdParams::kKey] = did;
    params[CGICmdParams::kAddress] = QString::fromStdString(info.initString);
    camera->SetCGICmdParams(params);
    camera->InitP2P();
    camera->Connect(126, QString());
    if (!WaitFor([&] { return camera->IsConnected() && (camera->GetReceivedFlags() & kReceivedStatus); }, 30s))
        return Fail("the camera did not connect");
    camera->SendCmd(kCmdGetRecordFile, "dirname=20240501", 0);
    if (!WaitFor([&] { return camera->RecordPlayReady(); }, 10s))
        return Fail("no file list");
    camera->SelectRecordDate("20240501");
    camera->SetRecordParam("enc_framerate", "15");
    // Taken before the seek, so that bytes stored earlier are not credited to the download.
    const long long bytesBefore = camera->RecordDownload().BytesStored();
    QElapsedTimer clock;
    clock.start();
    // 28800 seconds into the day is 08:00:00, the recording's first second.
    camera->SlotDayOfSecondsPassed(8 * 3600, -1);
    const QString file = cache + "/RecordPlayVideos/" + did + "/20240501080000_100#00";
    // The file appearing under this name is taken as the end of the download. With the default 20
    // s recording the wait gives up after 80 s.
    if (!WaitFor([&] { return QFileInfo::exists(file); }, std::chrono::seconds(60 + seconds)))
        return Fail("the download did not finish");
    const double downloadSeconds = double(clock.elapsed()) / 1000.0;
    const double bytes = double(camera->RecordDownload().BytesStored() - bytesBefore);
    // The same bytes are divided by the recording's length and by the download time: 20 MB from 20
    // s is 8 Mbit/s as recorded, and fetched in 5 s it is 32 Mbit/s, a ratio of 4.00.
    const double recordingMbits = bytes * 8 / 1e6 / seconds;
    const double downloadMbits = bytes * 8 / 1e6 / downloadSeconds;
    camera->StopRecordPlay(-1, QString());
    std::printf("download: %.1f MB of a %d s recording (%.1f Mbit/s as recorded) in %.2f s: %.1f Mbit/s\n", bytes / 1e6,
                seconds, recordingMbits, downloadSeconds, downloadMbits);
    std::printf("download / camera at %.0f Mbit/s: %.2f (target >= 1)\n", kCameraMbits, downloadMbits / kCameraMbits);
    // Deleted before the second half, so that its work stays out of the process-wide CPU readings.
    delete camera;

    // --- 2. the player against decoding alone ---------------------------------------
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return Fail("the cache file does not open");
    // Read whole into memory first, which keeps file reads out of the decoding baseline. The
    // offsets collected below point into this array.
    const QByteArray all = f.readAll();
    std::vector<std::pair<qsizetype, int>> frames;  // payload offset, length
    // Walks from header to header. Frames that are not video are stepped over by their length, and
    // a tail shorter than one header ends the loop.
    for (qsizetype at = 0; at + kMediaHeaderSize <= all.size();) {
        const MediaFrameHeader h = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(all.constData() + at));
        if (h.startCode != kMediaStartCode)
            return Fail("bad cache file");
        if (IsVideoFrameType(h.type))
            frames.push_back({at + kMediaHeaderSize, int(h.length)});
        at += kMediaHeaderSize + h.length;
    }
    // Read before the decoder is set up and again after it is destroyed, so both costs are spread
    // over the decoded frames.
    double cpu = ProcessCpuSeconds();
    ffmpeg_decoder decoder{};
    ffmpeg_init_decoder(&decoder, 27);
    int decoded = 0;
    for (const auto& [at, length] : frames) {
        obs_source_frame picture{};
        decoded += ffmpeg_decode_frame(&picture, reinterpret_cast<const std::uint8_t*>(all.constData() + at), length,
                                       &decoder) == FFMPEG_OK;
    }
    ffmpeg_destroy_decoder(&decoder);
    // Divides by the frames that decoded, not by those submitted; the floor of 1 avoids dividing
    // by zero when none did.
    const double decodeCpu = (ProcessCpuSeconds() - cpu) / std::max(1, decoded);

    OBSSourceAutoRelease source = obs_source_create("ppcs_source", "default_rppcs.0", nullptr, nullptr);
    RecordCacheFile cacheFile(file.toUtf8().constData(), "rb");
    CachePlayer player(&cacheFile, 0, nullptr);
    // Taken once the source, the cache file and the player exist, so creating them is not charged
    // to playback.
    cpu = ProcessCpuSeconds();
    player.StartPlay(source, 1, CachePlayer::kVideo);
    WaitFor([&] { return player.Ended(); }, 600s);
    const double playerCpu = (ProcessCpuSeconds() - cpu) / double(std::max(1LL, player.FramesShown()));
    player.StopPlay(QString());
    std::printf("player: %lld frames shown, %.2f ms CPU a frame; decoding alone: %d frames, %.2f ms a frame\n",
                player.FramesShown(), playerCpu * 1000, decoded, decodeCpu * 1000);
    // For example, 2.2 ms a frame in the player against 2.0 ms alone gives 1.10, inside the
    // target.
    std::printf("player / decoding alone: %.2f (target <= %.1f)\n", playerCpu / decodeCpu, kPlayerTarget);

    // Releases the source while libobs is still running; left to the destructor, that would happen
    // after obs.Stop().
    source = nullptr;
    peers.StopCameras();
    hlIfaceVtable.DeInitialize();
    ppcsIfaceVtable.DeInitialize();
    delete UserInfo::instanceIfAny();
    peers.CloseDeviceConfig();
    obs.Stop();
    return 0;
}
