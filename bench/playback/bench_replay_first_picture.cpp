// How long the playback page takes from a click on the time line to the
// first picture of the recording in its tile, against how long the live
// view takes from the double click on a camera to its first live picture:
// the same simulated camera, the same real main window and libobs, ten runs
// each, medians and their ratios (target: within 1.5 times the live view).
//
// Playback: the camera ticked on the page, each run asks for a second of the
// day as the time line's double click does (the record cache emptied
// before each run, so every run downloads), in two series: the first
// second of the 18:00 recording, and 85 s into it (a download starts at the
// recording's beginning, so that one waits for 85 s of recording to come).
// The first picture is the first read-back of the lent source that shows
// the camera's pattern; each run starts from the source's still. Live: the
// camera's row double-clicked in the live page's tree, the first read-back
// of its tile with the camera's pattern. Run it in a private network
// namespace with an X display:
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_replay_first_picture
#include "playback/page/PlaybackSourcePool.h"
#include "playback/page/VideoRecordedReplayPage.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/Basic.h"
#include "support/LiveWindow.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 10;
constexpr double kTarget = 1.5;
constexpr int kRecording = 18 * 3600;  // the simulated day's 18:00 recording (300 s)
constexpr int kDeep = 85;              // the second series' seconds into it

// The camera's pattern (border and quadrants, sensor 0) and not a still.
bool ShowsMarker(ObsFixture& obs, obs_source_t* source, const devpeers::SimCameraConfig& c)
{
    if (!source)
        return false;
    const QImage image = obs.Render(source, uint32_t(c.width), uint32_t(c.height));
    for (const pattern::Probe& probe : pattern::Probes(0, c.width, c.height)) {
        if (QString(probe.what).contains("marker"))
            continue;
        const QColor p = image.pixelColor(probe.point);
        if (std::abs(p.red() - probe.color.red()) > 40 || std::abs(p.green() - probe.color.green()) > 40 ||
            std::abs(p.blue() - probe.color.blue()) > 40)
            return false;
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

obs_source_t* PlayingSource(PPCSDeviceObj* camera)
{
    obs_source_t* found = nullptr;
    camera->ForEachRecordPlaySource(
        [&](obs_source_t* s, void*) {
            found = s;
            return false;
        },
        nullptr);
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "run it isolated: tests/support/run-isolated.sh --gui -- %s\n", argv[0]);
        return 1;
    }
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator) {
        std::fprintf(stderr, "the program's texts did not load from %s/data\n", qPrintable(BinDir()));
        return 1;
    }
    LiveWindow live(1);
    if (!live.Start()) {
        std::fprintf(stderr, "%s\n", live.Why());
        return 1;
    }
    ObsFixture obs;  // only its read-back
    Basic* window = live.Window();
    PPCSDeviceObj* camera = live.Camera(0);
    const devpeers::SimCameraConfig config = live.Peers()->Camera(0).Config();
    const QString cache = QDir::current().absoluteFilePath("config/userCache/bench");
    UserInfo::instance()->SetUserCacheDir(cache);

    // The live view: a double click on the row, the first picture, stop.
    std::vector<double> liveMs;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        window->onDeviceDoubleClicked(live.Row(0), 0);
        if (!WaitFor([&] { return ShowsMarker(obs, camera->LiveSource(0), config); }, 20s)) {
            std::fprintf(stderr, "live run %d: no picture\n", run);
            return 1;
        }
        liveMs.push_back(double(t.elapsed()));
        camera->StopLive(QString());
        WaitFor([&] { return !camera->LiveWanted() && !camera->LiveSource(0); }, 10s);
        QTest::qWait(300);
    }

    // Playback: the camera ticked on the page, a second asked for, the first picture, stop.
    VideoRecordedReplayPage* page = window->replayPage();
    QTreeWidgetItem* row = page->RowOf(camera->Key());
    row->setCheckState(1, Qt::Checked);
    if (!WaitFor([&] { return camera->RecordPlayReady() && !camera->GetRecordList().isEmpty(); }, 20s)) {
        std::fprintf(stderr, "the page did not load the camera's day\n");
        return 1;
    }
    auto playback = [&](int second, std::vector<double>* ms) {
        for (int run = 0; run < kRuns; ++run) {
            QDir(cache + "/RecordPlayVideos").removeRecursively();
            QElapsedTimer t;
            t.start();
            camera->SlotDayOfSecondsPassed(second, -1);
            if (!WaitFor([&] { return ShowsMarker(obs, PlayingSource(camera), config); }, 30s)) {
                std::fprintf(stderr, "playback run %d at %d: no picture\n", run, second);
                return false;
            }
            ms->push_back(double(t.elapsed()));
            camera->StopRecordPlay(-1, QString());
            // The next run starts from the still the freed source shows.
            WaitFor(
                [&] {
                    return !camera->IsRecordPlaying() && page->Pool().LentCount() == 0 &&
                           !ShowsMarker(obs, page->Pool().Source(0), config);
                },
                10s);
            QTest::qWait(300);
        }
        return true;
    };
    std::vector<double> startMs, deepMs;
    if (!playback(kRecording + 1, &startMs) || !playback(kRecording + kDeep, &deepMs))
        return 1;
    row->setCheckState(1, Qt::Unchecked);

    std::printf("run   live     playback: start   %d s in\n", kDeep);
    for (std::size_t run = 0; run < std::size_t(kRuns); ++run)
        std::printf("%2zu   %6.0f ms  %12.0f ms %8.0f ms\n", run, liveMs[run], startMs[run], deepMs[run]);
    const double l = Median(liveMs);
    std::printf("median: live view %.0f ms\n", l);
    for (const auto& [what, series] : {std::pair{"a recording's first second", &startMs}, {"85 s into it", &deepMs}}) {
        const double r = Median(*series);
        std::printf("median: playback at %s %.0f ms; ratio %.2f (target %.1f): %s\n", what, r, r / l, kTarget,
                    r <= kTarget * l ? "met" : "NOT met");
    }
    live.Stop();
    return 0;
}
