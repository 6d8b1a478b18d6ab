// The camera object's live view end to end: simulated cameras stream the
// moving test picture over the P2P engine, the camera object's live task hands
// the packets to camera tiles (image-source's "ppcs_source" under real libobs,
// on Xvfb) that a small tile host of this test lends it, and the rendered
// tiles are read back and compared with the pattern frame after frame. Also:
// a picture format that changes mid-stream, clicks into a tile, giving the
// tile back with its still picture, and the live countdown.
#include "app/UserInfo.h"
#include "device/live/CameraSlotHost.h"
#include "device/camera/DeviceConfig.h"
#include "app/Timing.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "platform/obs-additions/obs-additions.h"

#include "support/LogCapture.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/SoundCard.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <util/bmem.h>
#include <util/config-file.h>

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <array>
#include <memory>
#include <mutex>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::Hostile;
using devpeers::SimCamera;

namespace {

// Waits of seconds run 20 times faster: a minute of countdown is 3 s.
constexpr char kTimeScale[] = "0.05";
constexpr int kTolerance = 48;  // per channel, after 4:2:0 and lossy coding
constexpr int kW = 320, kH = 180, kFps = 15;
constexpr int kStillW = 800, kStillH = 450;

const QString kStills = QStringLiteral(STILLS_DIR);

double ScaleFactor()
{
    return QByteArray(kTimeScale).toDouble();
}

bool Near(const QColor& a, const QColor& b, int tolerance = kTolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString Describe(const QColor& c)
{
    return QString("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Empty when the image shows frame n of a sensor's pattern; else what differs.
QString Mismatch(const QImage& image, int frameIndex, int width, int height, int sensor = 0)
{
    if (image.size() != QSize(width, height))
        return QString("image is %1x%2, want %3x%4").arg(image.width()).arg(image.height()).arg(width).arg(height);
    QString errors;
    for (const auto& probe : pattern::Probes(frameIndex, width, height, sensor)) {
        const QColor got = image.pixelColor(probe.point);
        if (!Near(got, probe.color) || got.alpha() != 255)
            errors += QString("%1 at (%2,%3): got %4 want %5; ")
                          .arg(probe.what)
                          .arg(probe.point.x())
                          .arg(probe.point.y())
                          .arg(Describe(got), Describe(probe.color));
    }
    return errors;
}

// The frame of the camera's loop that the image shows, or -1. The probes of
// frame n tell it from n - 1 and n + 1 (the marker's moved part); frames far
// apart in the loop can look alike where the marker comes round again (a few
// pixels off), so the search starts at the frame last seen and runs on.
int ShownFrame(const QImage& image, int width, int height, int loopFrames, int sensor = 0, int last = -1)
{
    const int start = std::max(last, 0);
    for (int i = 0; i < loopFrames; ++i) {
        const int n = (start + i) % loopFrames;
        if (Mismatch(image, n, width, height, sensor).isEmpty())
            return n;
    }
    return -1;
}

// The window a digital zoom of `percent` leaves of a width x height picture:
// centred, its offsets and sizes even.
QRect CropWindow(int width, int height, int percent)
{
    const int cw = std::max(2, (width * (100 - percent) / 100) & ~1);
    const int ch = std::max(2, (height * (100 - percent) / 100) & ~1);
    return QRect(((width - cw) / 2) & ~1, ((height - ch) / 2) & ~1, cw, ch);
}

// The frame of the loop whose zoomed-in centre the image shows, or -1: the
// probes of the whole picture that lie in the window, moved into it. Only
// frames whose marker is in the window count (the others look alike).
int ShownZoomedFrame(const QImage& image, int width, int height, int percent, int loopFrames)
{
    const QRect window = CropWindow(width, height, percent);
    const QRect inside = window.adjusted(2, 2, -2, -2);
    if (image.size() != window.size())
        return -1;
    for (int n = 0; n < loopFrames; ++n) {
        if (!inside.contains(pattern::MarkerRect(n, width, height)))
            continue;
        int checked = 0;
        bool all = true;
        for (const auto& probe : pattern::Probes(n, width, height)) {
            if (!inside.contains(probe.point))
                continue;
            ++checked;
            all = all && Near(image.pixelColor(probe.point - window.topLeft()), probe.color);
        }
        // The marker and the four quadrants at least: a picture that is not
        // zoomed shows the border where the quadrants should be.
        if (all && checked >= 5)
            return n;
    }
    return -1;
}

QString FrameList(const QList<int>& frames)
{
    QStringList texts;
    for (int n : frames)
        texts << QString::number(n);
    return "[" + texts.join(' ') + "]";
}

// The still pictures of an idle tile and a point of each that has its own colour.
struct Still {
    const char* key;
    const char* file;
    QPoint point;
    QColor color;
};
const Still kStillPictures[] = {
    {"emptyFrame", "emptySource800x450.png", {400, 225}, QColor(110, 114, 120)},   // the plus sign
    {"disconnectFrame", "disconnectFrame.png", {300, 225}, QColor(214, 72, 64)},   // the left link
    {"timeOutFrame", "time_out.png", {400, 190}, QColor(230, 170, 40)},            // the clock's hand
    {"timeOutFrameLw", "power_saving_off.png", {400, 170}, QColor(70, 190, 110)},  // the power stroke
};
const Still& StillFor(const QString& frameKey)
{
    for (const Still& still : kStillPictures)
        if (frameKey == still.key)
            return still;
    return kStillPictures[0];  // "" is the empty tile
}

// The tiles of this test's grid: camera sources on output channels of their
// own (so that libobs's video thread renders them and takes up each new
// picture), lent to camera objects and given back as the main window's grid
// does, with a record of what the camera objects asked for. As in the grid, a
// tile is free while it has its initial name (a camera that moves onto a tile
// by a swap renames it).
class TileHost : public CameraSlotHost {
public:
    static constexpr int kTiles = 4;

    struct Taken {
        int tile;
        QString name, caption;
    };
    struct Released {
        int tile;
        QString frameKey;
        QDateTime at;  // when the tile came back
    };
    struct Placed {
        int tile;
        int width, height;  // the tile's picture size when it was placed
    };

    TileHost()
    {
        for (int n = 0; n < kTiles; ++n) {
            OBSDataAutoRelease settings = obs_data_create();
            for (const Still& still : kStillPictures)
                obs_data_set_string(settings, still.key, (kStills + "/" + still.file).toUtf8().constData());
            // What a camera object shows while its first picture is on the way.
            obs_data_set_string(settings, "loaddingFrame", (kStills + "/loaddingFrame.png").toUtf8().constData());
            obs_data_set_string(settings, "currentFrame", obs_data_get_string(settings, "emptyFrame"));
            const QByteArray name = InitName(n);
            obs_data_set_string(settings, "initName", name.constData());
            obs_data_set_int(settings, "position_id", n);
            m_tiles[size_t(n)].source = obs_source_create("ppcs_source", name.constData(), settings, nullptr);
            obs_set_output_source(uint32_t(n), m_tiles[size_t(n)].source);
        }
        Register(this);
    }
    ~TileHost() override
    {
        Unregister(this);
        for (int n = 0; n < kTiles; ++n) {
            obs_set_output_source(uint32_t(n), nullptr);
            obs_source_release(m_tiles[size_t(n)].source);
        }
    }
    TileHost(const TileHost&) = delete;
    TileHost& operator=(const TileHost&) = delete;

    static QByteArray InitName(int n) { return "tile_" + QByteArray::number(n); }
    obs_source_t* Tile(int n) const { return m_tiles[size_t(n)].source; }
    int IndexOf(obs_source_t* source) const
    {
        for (int n = 0; n < kTiles; ++n)
            if (m_tiles[size_t(n)].source == source)
                return n;
        return -1;
    }
    bool Busy(int n) const
    {
        std::lock_guard g(m_mu);
        return obs_source_get_name(m_tiles[size_t(n)].source) != InitName(n);
    }
    QList<Taken> TakenCalls() const
    {
        std::lock_guard g(m_mu);
        return m_taken;
    }
    QList<Released> ReleasedCalls() const
    {
        std::lock_guard g(m_mu);
        return m_released;
    }
    QList<Placed> PlacedCalls() const
    {
        std::lock_guard g(m_mu);
        return m_placed;
    }
    int PlacedCount(int tile) const
    {
        std::lock_guard g(m_mu);
        return int(std::count_if(m_placed.begin(), m_placed.end(), [tile](const Placed& p) { return p.tile == tile; }));
    }
    void ClearRecords()
    {
        std::lock_guard g(m_mu);
        m_taken.clear();
        m_released.clear();
        m_placed.clear();
    }

    // ---- CameraSlotHost (any thread)

    obs_source_t* takeFreeSlot(const QString& name, int* position, const QString& caption) override
    {
        std::lock_guard g(m_mu);
        auto take = [&](int n) -> obs_source_t* {
            Slot& tile = m_tiles[size_t(n)];
            if (obs_source_get_name(tile.source) != InitName(n))
                return nullptr;
            obs_source_set_name(tile.source, name.toUtf8().constData());
            *position = n;
            m_taken << Taken{n, name, caption};
            return tile.source;
        };
        const int from = *position;
        for (int n = std::max(from, 0); n < kTiles; ++n)
            if (obs_source_t* s = take(n))
                return s;
        for (int n = std::min(from, kTiles) - 1; n >= 0; --n)
            if (obs_source_t* s = take(n))
                return s;
        return nullptr;
    }

    void releaseSlot(obs_source_t* source, const QString& frameKey) override
    {
        std::lock_guard g(m_mu);
        const int n = IndexOf(source);
        if (n < 0)
            return;
        m_released << Released{n, frameKey, QDateTime::currentDateTime()};
        obs_source_set_name(source, InitName(n).constData());
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        const QByteArray key = frameKey.isEmpty() ? QByteArray("emptyFrame") : frameKey.toUtf8();
        const std::string picture = obs_data_get_string(settings, key.constData());
        obs_data_set_string(settings, "currentFrame", picture.c_str());
        // Unbound: no callback, no object; the still is shown.
        obs_source_user_func(source, nullptr, 0, nullptr, nullptr);
    }

    void placeSourceInLayouts(obs_source_t* source) override
    {
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        std::lock_guard g(m_mu);
        m_placed << Placed{IndexOf(source), int(obs_data_get_int(settings, "width")),
                           int(obs_data_get_int(settings, "height"))};
    }

    void refreshNameOverlays(obs_source_t*, bool) override {}

private:
    struct Slot {
        obs_source_t* source = nullptr;
    };
    mutable std::mutex m_mu;
    std::array<Slot, kTiles> m_tiles;
    QList<Taken> m_taken;
    QList<Released> m_released;
    QList<Placed> m_placed;
};

}  // namespace

class CameraLiveTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    // A signed-in account: after a reconnect the camera object authenticates
    // with its id and token before the view starts again.
    SignedInPeers m_peers;
    std::unique_ptr<TileHost> m_host;
    config_t* m_config = nullptr;
    QList<PPCSDeviceObj*> m_objects;

    // Cameras 0..3 of the own engine, 4..6 of the PPCS family.
    static constexpr int kPpcs = 4;
    SimCamera& Sim(int i) { return m_peers->Camera(i); }

    PPCSDeviceObj* Make(int i)
    {
        PPCSDeviceObj* camera = m_peers.MakeCameraObject(i).release();
        m_objects << camera;
        return camera;
    }

    static bool Ready(PPCSDeviceObj* camera) { return SignedInPeers::CameraObjectReady(camera); }

    // Starts the live view and waits until the camera object has taken a tile
    // for sensor 0; its index, or -1.
    int StartLiveOnATile(PPCSDeviceObj* camera)
    {
        camera->StartLive();
        if (!WaitFor([camera] { return camera->LiveSource(0) != nullptr; }))
            return -1;
        return m_host->IndexOf(camera->LiveSource(0));
    }

    // Watches a tile until it has shown `wanted` different frames of the
    // camera's loop, each one later in the loop than the one before, and
    // nothing else once the first was there. Empty when it has.
    QString WatchStream(int tile, int width, int height, int loopFrames, int wanted, QList<int>* frames = nullptr,
                        int sensor = 0, int fps = kFps)
    {
        QList<int> seen;
        QImage image;
        QElapsedTimer clock;
        clock.start();
        // A step of more than half the loop looks like a step back, unless
        // the watch was away long enough for the camera to send that many
        // frames (a busy machine can hold this thread for seconds). A picture
        // shown out of order is an older one of the last second or so; a
        // longer way back is the tile catching up with a stream it had
        // fallen behind (a loaded machine delivers a held-up burst at once).
        QElapsedTimer sinceLast;
        sinceLast.start();
        // Frame after frame: the tile is rendered far more often than the
        // camera sends, so neighbouring frames of the loop are seen in turn;
        // a loaded machine may skip some, so it watches on until it has seen
        // enough neighbours, not just enough frames.
        auto neighbours = [&seen, loopFrames] {
            int n = 0;
            for (int i = 1; i < seen.size(); ++i)
                n += (seen[i] - seen[i - 1] + loopFrames) % loopFrames == 1;
            return n;
        };
        const int wantedNeighbours = std::min(2, wanted - 1);
        while (seen.size() < wanted || neighbours() < wantedNeighbours) {
            const int last = seen.isEmpty() ? -1 : seen.last();
            if (clock.elapsed() > kPatience.count())
                return QString(
                           "frames seen (too few, or no run of neighbours): %1; the last picture against frame %2: %3")
                    .arg(FrameList(seen))
                    .arg(last + 1)
                    .arg(Mismatch(image, last + 1, width, height, sensor));
            image = m_obs.Render(m_host->Tile(tile), uint32_t(width), uint32_t(height));
            const int frame = ShownFrame(image, width, height, loopFrames, sensor, last);
            if (frame < 0 && last >= 0) {
                SaveArtefact(image, QString("camera-live-%1-unknown.png").arg(QTest::currentDataTag()));
                return QString("after frame %1 the tile showed no frame of the pattern: %2")
                    .arg(last)
                    .arg(Mismatch(image, (last + 1) % loopFrames, width, height, sensor));
            }
            if (frame >= 0 && frame != last) {
                const int step = last < 0 ? 1 : (frame - last + loopFrames) % loopFrames;
                const qint64 sent = sinceLast.elapsed() * fps / 1000 + 1;
                if (step > loopFrames / 2 && step > sent && loopFrames - step <= std::max(loopFrames / 4, fps))
                    return QString("the tile went back from frame %1 to %2 (%3 ms after it; frames seen: %4 of a "
                                   "loop of %5)")
                        .arg(last)
                        .arg(frame)
                        .arg(sinceLast.elapsed())
                        .arg(FrameList(seen))
                        .arg(loopFrames);
                seen << frame;
                sinceLast.restart();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(3);
        }
        if (frames)
            *frames = seen;
        return QString();
    }

    // Empty when the tile shows the still picture of frameKey.
    QString ShowsStill(int tile, const QString& frameKey)
    {
        const Still& still = StillFor(frameKey);
        QImage image;
        const bool shown = WaitFor([&] {
            image = m_obs.Render(m_host->Tile(tile), kStillW, kStillH);
            return Near(image.pixelColor(20, 20), QColor(32, 34, 38), 2) &&
                   Near(image.pixelColor(still.point), still.color, 3);
        });
        if (shown)
            return QString();
        return QString("tile %1 after \"%2\": background %3, at (%4,%5) %6 want %7")
            .arg(tile)
            .arg(frameKey, Describe(image.pixelColor(20, 20)))
            .arg(still.point.x())
            .arg(still.point.y())
            .arg(Describe(image.pixelColor(still.point)), Describe(still.color));
    }

    // Empty once camera `index` is connected and its view shows frames one
    // after the other on a tile; the camera and the tile in *camera and *tile.
    QString LiveOnATile(int index, PPCSDeviceObj** camera, int* tile)
    {
        *camera = Make(index);
        (*camera)->Connect(126, QString());
        if (!Ready(*camera))
            return "not connected";
        *tile = StartLiveOnATile(*camera);
        if (*tile < 0)
            return "no tile";
        return WatchStream(*tile, kW, kH, Sim(index).VideoLoopFrames(), 5);
    }

    // Empty once the tile of the camera's sensor 0 shows its frames one after
    // the other again (a damaged stretch may show other pictures first); the
    // tile in *tileOut.
    QString Recovers(PPCSDeviceObj* camera, SimCamera& sim, int* tileOut)
    {
        QElapsedTimer clock;
        clock.start();
        QString why = "never watched";
        while (clock.elapsed() < kPatience.count()) {
            if (!WaitFor([camera] { return camera->LiveSource(0) != nullptr; }))
                return "no tile bound again; " + why;
            const int tile = m_host->IndexOf(camera->LiveSource(0));
            if (tile < 0)
                return "bound to a source that is no tile";
            why = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 8);
            if (why.isEmpty()) {
                *tileOut = tile;
                return QString();
            }
        }
        return why;
    }

    void SetConfig(const char* key, long long value) { config_set_int(m_config, kDeviceSection, key, value); }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // Listening goes on only where its sound plays: a speaker of the
        // test's own.
        QString card;
        QVERIFY2(SoundCard::Install(QDir::current().absoluteFilePath("speaker.raw"), QString(), &card),
                 qPrintable(card));
        // The engine finds cameras by broadcast; here the LAN is loopback.
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = kTimeScale}), m_peers.Why());
        QVERIFY2(m_peers.SignIn(), m_peers.Why());

        QString why;
        QVERIFY2(m_obs.Start(kW, kH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_host = std::make_unique<TileHost>();
        QCOMPARE(CameraSlotHost::Current(), m_host.get());

        m_config = m_peers.OpenDeviceConfig("camera-live.ini");
        QVERIFY2(m_config, m_peers.Why());

        SignedInPeers::CameraOptions cameras{.ownEngine = kPpcs, .ppcsFamily = 3, .waitMedia = true};
        cameras.config.width = kW;
        cameras.config.height = kH;
        cameras.config.fps = kFps;
        QVERIFY2(m_peers.StartCameras(cameras), m_peers.Why());  // they accept the account
        // Every tile starts out empty.
        for (int n = 0; n < TileHost::kTiles; ++n)
            QVERIFY2(ShowsStill(n, QString()).isEmpty(), qPrintable(ShowsStill(n, QString())));
    }

    void cleanup()
    {
        for (PPCSDeviceObj* camera : m_objects)
            delete camera;
        m_objects.clear();
        // Deleting a camera object gives its tiles back.
        for (int n = 0; n < TileHost::kTiles; ++n)
            QVERIFY(!m_host->Busy(n));
        m_host->ClearRecords();
        for (int i = 0; i < m_peers->Count(); ++i) {
            Sim(i).SetVideoFormat(devpeers::kCodecH264, kW, kH, kFps);
            Sim(i).SetSensors(1);
            Sim(i).SetHostile(Hostile::None);
            for (const char* key : {"support_4g_module", "support_low_power", "dualauthentication"})
                Sim(i).SetStatusValue(key, QString());
        }
        SetConfig("RemovePlayCountdown", 0);
        SetConfig("RemovePlayCountdownLw", 0);
    }

    void cleanupTestCase()
    {
        for (PPCSDeviceObj* camera : m_objects)
            delete camera;
        m_objects.clear();
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        m_host.reset();
        QCOMPARE(CameraSlotHost::Current(), nullptr);
        m_peers.CloseDeviceConfig();
        m_obs.Stop();
        // libobs counts its allocations: the camera objects gave back every
        // settings reference they took of their tiles.
        QCOMPARE(bnum_allocs(), 0L);
    }

    // A camera streams in each codec: the camera object takes a tile, binds
    // itself to it, and the tile shows the camera's pictures one after the
    // other; a click into the tile reaches the camera object; stopping the
    // live view gives the tile back with the still picture asked for.
    void liveViewShowsTheCamerasFrames_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("stopKey");
        QTest::newRow("H.264, own engine") << 0 << devpeers::kCodecH264 << QString();
        QTest::newRow("HEVC, PPCS family") << kPpcs << devpeers::kCodecHevc << QString("disconnectFrame");
        QTest::newRow("MJPEG, own engine") << 1 << devpeers::kCodecMjpeg << QString("timeOutFrame");
    }
    void liveViewShowsTheCamerasFrames()
    {
        QFETCH(int, index);
        QFETCH(int, codec);
        QFETCH(QString, stopKey);
        SimCamera& sim = Sim(index);
        sim.SetVideoFormat(codec, kW, kH, kFps);
        PPCSDeviceObj* camera = Make(index);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        QVERIFY(!camera->HasBoundSource());

        const int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        QVERIFY(camera->LiveWanted());
        obs_source_t* source = m_host->Tile(tile);
        const QList<TileHost::Taken> taken = m_host->TakenCalls();
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken[0].name, camera->Did() + "_0");
        QCOMPARE(taken[0].caption, QString("Camera %1").arg(index));
        QCOMPARE(QString(obs_source_get_name(source)), camera->Did() + "_0");

        QList<int> frames;
        const QString stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 6, &frames);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        QVERIFY(sim.Streaming());
        QVERIFY(camera->GetSensorState(0) & kSensorFrames);
        // The tile is bound to the camera object, told the codec, and its
        // first picture (of another size than the still) was reported once.
        QCOMPARE(obs_source_get_obj(source), static_cast<void*>(camera));
        {
            OBSDataAutoRelease settings = obs_source_get_settings(source);
            QCOMPARE(obs_data_get_int(settings, "decode_id"), codec);
            QCOMPARE(obs_data_get_int(settings, "sensor_id"), 0);
            QCOMPARE(obs_data_get_int(settings, "width"), kW);
            QCOMPARE(obs_data_get_int(settings, "height"), kH);
        }
        const QList<TileHost::Placed> placed = m_host->PlacedCalls();
        QCOMPARE(placed.size(), 1);
        QCOMPARE(placed[0].tile, tile);
        QCOMPARE(placed[0].width, kW);
        QCOMPARE(placed[0].height, kH);

        // A click into the tile reaches the camera object with its coordinates.
        QList<PPCSourceFrontendMouseModifiers> clicks;
        connect(camera, &PPCSDeviceObj::sigMouseModifiers, this,
                [&clicks](PPCSourceFrontendMouseModifiers m) { clicks << m; });
        obs_mouse_event event = {};
        event.modifiers = INTERACT_CONTROL_KEY;
        event.x = 37 + index;
        event.y = 121;
        obs_source_send_mouse_click(source, &event, MOUSE_LEFT, false, 2);
        event.x = 250;
        obs_source_send_mouse_click(source, &event, MOUSE_RIGHT, true, 1);
        QVERIFY(WaitFor([&] { return clicks.size() == 2; }));
        QCOMPARE(clicks[0].x, 37 + index);
        QCOMPARE(clicks[0].y, 121);
        QCOMPARE(clicks[0].modifiers, uint32_t(INTERACT_CONTROL_KEY));
        QCOMPARE(clicks[0].type, int32_t(MOUSE_LEFT));
        QCOMPARE(clicks[0].mouse_up, false);
        QCOMPARE(clicks[0].click_count, 2u);
        QCOMPARE(clicks[0].source, source);
        QCOMPARE(clicks[1].x, 250);
        QCOMPARE(clicks[1].type, int32_t(MOUSE_RIGHT));
        QCOMPARE(clicks[1].mouse_up, true);
        QCOMPARE(clicks[1].click_count, 1u);

        // Stopping: the camera is told, the tile comes back with the still asked for.
        camera->StopLive(stopKey);
        QVERIFY(!camera->LiveWanted());
        QVERIFY(!camera->HasBoundSource());
        QCOMPARE(camera->TaskRunning() & kTaskLive, 0u);
        const QList<TileHost::Released> released = m_host->ReleasedCalls();
        QCOMPARE(released.size(), 1);
        QCOMPARE(released[0].tile, tile);
        QCOMPARE(released[0].frameKey, stopKey);
        QVERIFY(!m_host->Busy(tile));
        QCOMPARE(QString(obs_source_get_name(source)), QString(TileHost::InitName(tile)));
        const QString still = ShowsStill(tile, stopKey);
        QVERIFY2(still.isEmpty(), qPrintable(still));
        QCOMPARE(obs_source_get_obj(source), nullptr);
        QVERIFY(WaitFor([&] { return !sim.Streaming(); }));
        QVERIFY(sim.CountRequests("livestream.cgi") >= 2);
        // An unbound tile's clicks reach nobody.
        obs_source_send_mouse_click(source, &event, MOUSE_LEFT, false, 1);
        QTest::qWait(50);
        QCOMPARE(clicks.size(), 2);
        // Still connected, and nothing starts the view again by itself.
        QTest::qWait(int(3000 * ScaleFactor() * 3));
        QVERIFY(camera->IsConnected());
        QCOMPARE(m_host->TakenCalls().size(), 1);
        QVERIFY(!sim.Streaming());
    }

    // The camera switches to another picture format mid-stream (a key frame
    // with new parameter sets, frame counter 0): the size change is reported
    // once and the tile goes on at the new size.
    void formatChangeMidStreamIsShownAtTheNewSize_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("fromCodec");
        QTest::addColumn<int>("toCodec");
        QTest::newRow("H.264, larger") << 2 << devpeers::kCodecH264 << devpeers::kCodecH264;
        QTest::newRow("H.264 to HEVC, PPCS family") << kPpcs + 1 << devpeers::kCodecH264 << devpeers::kCodecHevc;
        QTest::newRow("MJPEG to H.264") << 3 << devpeers::kCodecMjpeg << devpeers::kCodecH264;
    }
    // A camera whose live view opens by itself starts it as soon as its
    // session takes commands, not at the next tick of its 3-second status
    // check: with that timer stopped right after the start, the view still
    // opens and takes a tile. The live start meets the closed authentication
    // gate and is parked; the parameters request that follows soon after
    // takes its place, and the gate opens through the status reply, or, for a
    // camera that asks for the second authentication, through the
    // authentication reply.
    void viewOpensAsSoonAsConnected_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("dualAuthentication");
        QTest::newRow("gate opened by the status") << 3 << false;
        QTest::newRow("gate opened by the authentication") << 2 << true;
        QTest::newRow("PPCS family") << kPpcs << false;
    }
    void viewOpensAsSoonAsConnected()
    {
        QFETCH(int, index);
        QFETCH(bool, dualAuthentication);
        if (dualAuthentication)
            Sim(index).SetStatusValue("dualauthentication", "1");
        PPCSDeviceObj* camera = Make(index);
        camera->SetAutoOpenLiveStream(true);
        camera->Connect(126, QString());
        QTimer* statusCheck = nullptr;
        for (QTimer* timer : camera->findChildren<QTimer*>())
            if (timer->isActive() && timer->interval() == ScaledMs(PPCSDeviceObj::kStatusPollPeriod).count())
                statusCheck = timer;
        QVERIFY(statusCheck);
        statusCheck->stop();
        QVERIFY2(WaitFor([camera] { return camera->LiveSource(0) != nullptr; }),
                 qPrintable(QString("connected %1, authenticated %2, tasks requested %3")
                                .arg(camera->IsConnected())
                                .arg(camera->IsAuthenticated())
                                .arg(camera->TaskRequest(), 0, 16)));
        QVERIFY(Sim(index).Streaming());
        QVERIFY(!statusCheck->isActive());
        QCOMPARE(camera->IsAuthenticated(), true);
    }

    void formatChangeMidStreamIsShownAtTheNewSize()
    {
        QFETCH(int, index);
        QFETCH(int, fromCodec);
        QFETCH(int, toCodec);
        constexpr int kNewW = 480, kNewH = 272;
        SimCamera& sim = Sim(index);
        sim.SetVideoFormat(fromCodec, kW, kH, kFps);
        // The new format's video is made before the view opens: its encoding
        // takes the process's time, and on a busy machine a stream that
        // stalls for seconds meanwhile shows the disconnect picture.
        QVERIFY(m_peers->WaitVideoReady(index, toCodec, kNewW, kNewH, kFps, 120s));
        PPCSDeviceObj* camera = Make(index);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        const int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        QString stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 3);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        QCOMPARE(m_host->PlacedCount(tile), 1);

        sim.SetVideoFormat(toCodec, kNewW, kNewH, kFps);
        QVERIFY(WaitFor([&] { return m_host->PlacedCount(tile) == 2; }));
        const TileHost::Placed again = m_host->PlacedCalls().last();
        QCOMPARE(again.width, kNewW);
        QCOMPARE(again.height, kNewH);
        QList<int> frames;
        stream = WatchStream(tile, kNewW, kNewH, sim.VideoLoopFrames(), 4, &frames);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        // The new stream runs from its own start on; the change was reported once.
        QVERIFY2(frames.first() < sim.VideoLoopFrames() / 2, qPrintable(QString::number(frames.first())));
        QCOMPARE(m_host->PlacedCount(tile), 2);
        QCOMPARE(obs_source_get_obj(m_host->Tile(tile)), static_cast<void*>(camera));
        QCOMPARE(m_host->TakenCalls().size(), 1);
    }

    // The camera's session is killed under a live view: the camera object
    // connects again and the view starts again on the tile that is still the
    // camera's. The new view drives that tile as the first one did: a change
    // of codec and size and a digital zoom reach it.
    void viewAfterAReconnectFollowsFormatAndZoom()
    {
        constexpr int kNewW = 480, kNewH = 272, kZoom = 50;
        SimCamera& sim = Sim(2);
        // Made before the view opens (see formatChangeMidStreamIsShownAtTheNewSize).
        QVERIFY(m_peers->WaitVideoReady(2, devpeers::kCodecHevc, kNewW, kNewH, kFps, 120s));
        PPCSDeviceObj* camera = Make(2);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        QString stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 3);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));

        LogCapture log;
        auto story = [&log] {
            return log.Lines().filter(QRegularExpression("Tsk_|reconnect|ppcs_source|\\[ffmpeg\\]")).join('\n');
        };
        // The status poll may find the session gone before the object has
        // connected again; it then ends the view and gives the tile back,
        // and the new view takes a tile afresh. What matters here is a new
        // view on the tile the old one kept: the session is killed again
        // until that happens.
        bool kept = false;
        for (int attempt = 0; attempt < 6 && !kept; ++attempt) {
            log.Clear();
            const int taken = int(m_host->TakenCalls().size());
            const int sessions = sim.SessionsAccepted();
            sim.DropSessions();
            QVERIFY2(WaitFor([&] { return sim.SessionsAccepted() > sessions && camera->IsConnected(); }),
                     qPrintable(story()));
            QVERIFY2(WaitFor([&] { return log.Contains("Tsk_Rev_VideoData_Dec was quit"); }), qPrintable(story()));
            int shownOn = -1;
            stream = Recovers(camera, sim, &shownOn);
            QVERIFY2(stream.isEmpty(), qPrintable(stream + "\n" + story()));
            kept = int(m_host->TakenCalls().size()) == taken;
            if (kept) {
                QCOMPARE(shownOn, tile);
                QCOMPARE(camera->LiveSource(0), m_host->Tile(tile));
            }
            tile = shownOn;
        }
        QVERIFY2(kept, "every reconnect ended the view before the object had connected again");

        auto lastPlaced = [this](int width, int height) {
            const QList<TileHost::Placed> placed = m_host->PlacedCalls();
            return !placed.isEmpty() && placed.last().width == width && placed.last().height == height;
        };
        sim.SetVideoFormat(devpeers::kCodecHevc, kNewW, kNewH, kFps);
        QVERIFY2(WaitFor([&] { return lastPlaced(kNewW, kNewH); }), qPrintable(story()));
        stream = WatchStream(tile, kNewW, kNewH, sim.VideoLoopFrames(), 4);
        QVERIFY2(stream.isEmpty(), qPrintable(stream + "\n" + story()));
        {
            OBSDataAutoRelease settings = obs_source_get_settings(m_host->Tile(tile));
            QCOMPARE(obs_data_get_int(settings, "decode_id"), devpeers::kCodecHevc);
        }

        // The zoom shows the centre of the picture, frame after frame.
        QCOMPARE(camera->SetCropPercent(kZoom), 0);
        const QRect window = CropWindow(kNewW, kNewH, kZoom);
        QVERIFY2(WaitFor([&] { return lastPlaced(window.width(), window.height()); }), qPrintable(story()));
        QList<int> seen;
        QImage image;
        QVERIFY2(WaitFor([&] {
                     image = m_obs.Render(m_host->Tile(tile), uint32_t(window.width()), uint32_t(window.height()));
                     const int frame = ShownZoomedFrame(image, kNewW, kNewH, kZoom, sim.VideoLoopFrames());
                     if (frame >= 0 && !seen.contains(frame))
                         seen << frame;
                     return seen.size() >= 3;
                 }),
                 qPrintable("zoomed frames seen: " + FrameList(seen)));
        QCOMPARE(obs_source_get_obj(m_host->Tile(tile)), static_cast<void*>(camera));
    }

    // A stop that comes while the live task waits for the camera's next frame
    // (a slow stream: the reads time out again and again) ends the view
    // quietly: no failed read is logged, and the tile goes from the camera's
    // picture straight to the still the stop asks for, never through the
    // disconnect picture (which a tile is re-placed for: it has another size).
    void stopWhileWaitingForAFrameIsNoFailure_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("stopKey");
        QTest::newRow("idle tile, own engine") << 1 << QString();
        QTest::newRow("time-out still, PPCS family") << kPpcs + 2 << QString("timeOutFrame");
    }
    void stopWhileWaitingForAFrameIsNoFailure()
    {
        QFETCH(int, index);
        QFETCH(QString, stopKey);
        SimCamera& sim = Sim(index);
        sim.SetVideoFormat(devpeers::kCodecH264, kW, kH, 1);
        PPCSDeviceObj* camera = Make(index);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        const int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        // The camera's picture is on the tile. (Its order at this pace is
        // not what this case is about; the other cases watch it.)
        QVERIFY(WaitFor([&] {
            const QImage image = m_obs.Render(m_host->Tile(tile), uint32_t(kW), uint32_t(kH));
            return ShownFrame(image, kW, kH, sim.VideoLoopFrames()) >= 0;
        }));
        const int placed = m_host->PlacedCount(tile);

        LogCapture log;
        camera->StopLive(stopKey);
        QVERIFY(!camera->HasBoundSource());
        // The task says so once it has ended, which may come just after the
        // stop has returned.
        QVERIFY(WaitFor([&] { return log.Contains("Tsk_Rev_VideoData_Dec was quit"); }));
        const QStringList failures = log.Lines().filter(QRegularExpression("err!|Faild|ended inside a frame"));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        QCOMPARE(m_host->PlacedCount(tile), placed);
        const QList<TileHost::Released> released = m_host->ReleasedCalls();
        QCOMPARE(released.size(), 1);
        QCOMPARE(released[0].frameKey, stopKey);
        const QString still = ShowsStill(tile, stopKey);
        QVERIFY2(still.isEmpty(), qPrintable(still));
        QVERIFY(camera->IsConnected());
    }

    // A camera with two sensors: each sensor takes a tile of its own, named
    // after the camera and the sensor, and each tile shows its sensor's
    // picture; the tiles' places are kept as the sensors' preferred places.
    void sensorsOfOneCameraShowOnTilesOfTheirOwn()
    {
        SimCamera& sim = Sim(kPpcs + 1);
        sim.SetSensors(2);
        PPCSDeviceObj* camera = Make(kPpcs + 1);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        QCOMPARE(camera->SensorCount(), 2);
        camera->StartLive();
        QVERIFY(WaitFor([camera] { return camera->LiveSource(0) && camera->LiveSource(1); }));
        const int tiles[2] = {m_host->IndexOf(camera->LiveSource(0)), m_host->IndexOf(camera->LiveSource(1))};
        QVERIFY(tiles[0] >= 0 && tiles[1] >= 0 && tiles[0] != tiles[1]);
        QCOMPARE(m_host->TakenCalls().size(), 2);
        for (int sensor = 0; sensor < 2; ++sensor) {
            obs_source_t* source = m_host->Tile(tiles[sensor]);
            QCOMPARE(QString(obs_source_get_name(source)), camera->Did() + "_" + QString::number(sensor));
            QCOMPARE(obs_source_get_obj(source), static_cast<void*>(camera));
            OBSDataAutoRelease settings = obs_source_get_settings(source);
            QCOMPARE(obs_data_get_int(settings, "sensor_id"), sensor);
            QCOMPARE(int((camera->SensorPositions() >> (8 * sensor)) & 0xFF), tiles[sensor]);
        }
        for (int sensor = 0; sensor < 2; ++sensor) {
            const QString stream = WatchStream(tiles[sensor], kW, kH, sim.VideoLoopFrames(), 4, nullptr, sensor);
            QVERIFY2(stream.isEmpty(), qPrintable(QString("sensor %1: %2").arg(sensor).arg(stream)));
            QVERIFY(camera->GetSensorState(sensor) & kSensorFrames);
        }

        // ForEachSource visits the bound tiles in sensor order until told to stop.
        QList<obs_source_t*> visited;
        auto visit = [&visited](obs_source_t* source, void* data) {
            visited << source;
            return data == nullptr;
        };
        camera->ForEachSource(visit, nullptr);
        QCOMPARE(visited, (QList<obs_source_t*>{m_host->Tile(tiles[0]), m_host->Tile(tiles[1])}));
        visited.clear();
        int stop = 0;
        camera->ForEachSource(visit, &stop);
        QCOMPARE(visited, QList<obs_source_t*>{m_host->Tile(tiles[0])});
    }

    // A tile dropped onto another during a live view: two bound tiles
    // exchange their sensors; a bound tile dropped onto an empty one, or an
    // empty one onto a bound one, moves the camera into the other tile and
    // frees the tile it was on. Names, preferred places and pictures follow.
    void swappingTilesMovesTheCameras_data()
    {
        QTest::addColumn<bool>("draggedBound");
        QTest::addColumn<bool>("targetBound");
        QTest::newRow("bound onto bound") << true << true;
        QTest::newRow("bound onto empty") << true << false;
        QTest::newRow("empty onto bound") << false << true;
    }
    void swappingTilesMovesTheCameras()
    {
        QFETCH(bool, draggedBound);
        QFETCH(bool, targetBound);
        const bool both = draggedBound && targetBound;
        SimCamera& sim = Sim(1);
        sim.SetSensors(both ? 2 : 1);
        PPCSDeviceObj* camera = Make(1);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        camera->StartLive();
        QVERIFY(WaitFor([&] { return camera->LiveSource(0) && (!both || camera->LiveSource(1)); }));
        // Sensor 0 is on tile a; tile b holds sensor 1, or nothing.
        const int a = m_host->IndexOf(camera->LiveSource(0));
        int b = both ? m_host->IndexOf(camera->LiveSource(1)) : -1;
        for (int n = 0; n < TileHost::kTiles && b < 0; ++n)
            if (n != a && !m_host->Busy(n))
                b = n;
        QVERIFY(a >= 0 && b >= 0 && a != b);
        for (int sensor = 0; sensor < (both ? 2 : 1); ++sensor) {
            const QString stream = WatchStream(sensor == 0 ? a : b, kW, kH, sim.VideoLoopFrames(), 3, nullptr, sensor);
            QVERIFY2(stream.isEmpty(), qPrintable(stream));
        }
        const int dragged = draggedBound ? a : b, target = draggedBound ? b : a;

        QVERIFY(camera->SwapSourcePosition(m_host->Tile(target), m_host->Tile(dragged)));
        QVERIFY(!camera->SwapSourcePosition(nullptr, m_host->Tile(dragged)));
        QCOMPARE(camera->LiveSource(0), m_host->Tile(b));
        QCOMPARE(QString(obs_source_get_name(m_host->Tile(b))), camera->Did() + "_0");
        QCOMPARE(int(camera->SensorPositions() & 0xFF), b);
        {
            OBSDataAutoRelease settings = obs_source_get_settings(m_host->Tile(b));
            QCOMPARE(obs_data_get_int(settings, "sensor_id"), 0);
            QCOMPARE(obs_data_get_int(settings, "position_id"), b);
            QCOMPARE(QString(obs_data_get_string(settings, "initName")), QString(TileHost::InitName(b)));
        }
        QCOMPARE(obs_source_get_obj(m_host->Tile(b)), static_cast<void*>(camera));
        if (both) {
            QCOMPARE(camera->LiveSource(1), m_host->Tile(a));
            QCOMPARE(QString(obs_source_get_name(m_host->Tile(a))), camera->Did() + "_1");
            QCOMPARE(int((camera->SensorPositions() >> 8) & 0xFF), a);
            QCOMPARE(obs_source_get_obj(m_host->Tile(a)), static_cast<void*>(camera));
            QVERIFY(m_host->ReleasedCalls().isEmpty());
        } else {
            // The tile the camera left is free and empty again.
            const QList<TileHost::Released> released = m_host->ReleasedCalls();
            QCOMPARE(released.size(), 1);
            QCOMPARE(released[0].tile, a);
            QCOMPARE(released[0].frameKey, QString());
            QVERIFY(!m_host->Busy(a));
            QCOMPARE(obs_source_get_obj(m_host->Tile(a)), nullptr);
            const QString still = ShowsStill(a, QString());
            QVERIFY2(still.isEmpty(), qPrintable(still));
        }
        QVERIFY(m_host->Busy(b));
        // The pictures follow (from the next key frame on).
        for (int sensor = 0; sensor < (both ? 2 : 1); ++sensor) {
            const QString stream = WatchStream(sensor == 0 ? b : a, kW, kH, sim.VideoLoopFrames(), 4, nullptr, sensor);
            QVERIFY2(stream.isEmpty(), qPrintable(QString("sensor %1 after the swap: %2").arg(sensor).arg(stream)));
        }
        QCOMPARE(m_host->TakenCalls().size(), both ? 2 : 1);
    }

    // The camera's audio during a live view (after the audio command, audio
    // frames come between the video frames): the video goes on frame after
    // frame on the same session, and the audio frames are read as they come
    // (the camera's link never backs up, nothing is misread as a header).
    void cameraAudioDuringTheViewIsReadInStep()
    {
        SimCamera& sim = Sim(0);
        PPCSDeviceObj* camera = Make(0);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        const int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        QString stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 3);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));

        LogCapture log;
        const int sessions = sim.SessionsAccepted();
        camera->SendCmd(kCmdAudioOn);
        QVERIFY(WaitFor([&] { return sim.AudioStreaming() && sim.AudioFramesSent() > 0; }));
        const int audioBefore = sim.AudioFramesSent(), videoBefore = sim.VideoFramesSent();
        stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 15);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        const int audio = sim.AudioFramesSent() - audioBefore, video = sim.VideoFramesSent() - videoBefore;
        // 40 ms A-law frames and 15 pictures a second, all taken by the link:
        // the camera sends both on its own clock, so against the pictures the
        // link took, it took at least half of the sound frames due meanwhile.
        QVERIFY2(audio >= 10 && video >= 10 && audio * 40 * kFps >= video * 1000 / 2,
                 qPrintable(QString("%1 audio and %2 video frames").arg(audio).arg(video)));
        QCOMPARE(sim.SessionsAccepted(), sessions);
        const QStringList trouble = log.Lines().filter(QRegularExpression("Tsk_Rev_VideoData_Dec|will reconnect"));
        QVERIFY2(trouble.isEmpty(), qPrintable(trouble.join('\n')));
        QVERIFY(camera->GetSensorState(0) & kSensorFrames);
        QCOMPARE(m_host->TakenCalls().size(), 1);
    }

    // An audio frame too large for the audio buffer is read past and logged
    // once in a live view, not once a frame; a new view logs it again.
    void oversizedAudioIsLoggedOncePerView()
    {
        const QString line = "audio frame of 1048576 bytes dropped";
        SimCamera& sim = Sim(3);
        PPCSDeviceObj* camera = Make(3);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        LogCapture log;
        for (int view = 1; view <= 2; ++view) {
            const int tile = StartLiveOnATile(camera);
            QVERIFY(tile >= 0);
            QString stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 3);
            QVERIFY2(stream.isEmpty(), qPrintable(stream));
            const int before = sim.HostileMediaSent();
            sim.SetHostile(Hostile::MediaHugeAudio, 3);
            QVERIFY(WaitFor([&] { return sim.HostileMediaSent() >= before + 3; }));
            // Read past: the pictures after them come in order on the same
            // tile. On a busy machine 3 MiB sent at once can hold the
            // transport up for longer than the stall watch waits, and the
            // disconnect picture may come in between.
            int shownOn = -1;
            stream = Recovers(camera, sim, &shownOn);
            QVERIFY2(stream.isEmpty(), qPrintable(stream));
            QCOMPARE(shownOn, tile);
            QCOMPARE(log.Lines().filter(line).size(), view);
            camera->StopLive(QString());
        }
        QCOMPARE(m_host->TakenCalls().size(), 2);
    }

    // A long frame that is skipped while it comes in slowly (a 1 MiB audio
    // frame over five seconds, longer than the stall watch's limit) holds
    // the pictures behind it, but the stream is not silent: the tile keeps
    // its last picture rather than the disconnect picture, and goes on.
    void slowlySkippedFrameIsNoStall()
    {
        SimCamera& sim = Sim(3);
        PPCSDeviceObj* camera = nullptr;
        int tile = -1;
        QString stream = LiveOnATile(3, &camera, &tile);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        LogCapture log;
        const int before = sim.HostileMediaSent();
        sim.SetHostile(Hostile::MediaTrickledAudio, 1);
        QVERIFY(WaitFor([&] { return sim.HostileMediaSent() > before; }));
        stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 4);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        QVERIFY(log.Contains("audio frame of 1048576 bytes dropped"));
        QVERIFY(!log.Contains("no live frame for"));
        camera->StopLive(QString());
    }

    // A view stopped in the middle of a frame (the camera sent half of it and
    // sends the rest later) reads the rest of that frame first, or, when the
    // rest comes later than the stop waits for it, leaves it for the next
    // read to skip: either way the next view on the same session starts at
    // a frame boundary, and the camera stays on its session.
    void viewStoppedInsideAFrameLeavesTheStreamInStep_data()
    {
        QTest::addColumn<int>("tailMs");
        QTest::newRow("the rest within the stop's wait") << 1000;
        QTest::newRow("the rest after the stop gave up") << int(2 * PPCSDeviceObj::kFinishLimit.count() + 1000);
    }
    void viewStoppedInsideAFrameLeavesTheStreamInStep()
    {
        QFETCH(int, tailMs);
        SimCamera& sim = Sim(kPpcs);
        sim.SetSlowFrameTail(std::chrono::milliseconds(tailMs));
        auto usual = qScopeGuard([&] { sim.SetSlowFrameTail(1000ms); });
        PPCSDeviceObj* camera = Make(kPpcs);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        const int accepted = sim.SessionsAccepted();
        LogCapture log;
        int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        QString stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 2);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        const int before = sim.HostileMediaSent();
        sim.SetHostile(Hostile::MediaSlowFrame, 1);
        QVERIFY(WaitFor([&] { return sim.HostileMediaSent() > before; }));
        std::this_thread::sleep_for(200ms);  // the view reads the header and the first half, and waits
        camera->StopLive(QString());

        tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        stream = WatchStream(tile, kW, kH, sim.VideoLoopFrames(), 3);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        const QStringList trouble = log.Lines().filter(QRegularExpression("invalid|reconnect|err!|Faild"));
        QVERIFY2(trouble.isEmpty(), qPrintable(trouble.join('\n')));
        QVERIFY(camera->IsConnected());
        QCOMPARE(sim.SessionsAccepted(), accepted);
    }

    // The live countdown of cameras on mobile data (RemovePlayCountdown) or on
    // battery (RemovePlayCountdownLw): a view with frames flowing is ended
    // after the configured minute, not before, with the countdown's still; a
    // keep-alive resend of the live command does not start it again. A camera
    // on battery is then disconnected as well.
    void liveCountdownEndsTheView_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("statusKey");
        QTest::addColumn<int>("countdown");    // RemovePlayCountdown, minutes
        QTest::addColumn<int>("countdownLw");  // RemovePlayCountdownLw, minutes
        QTest::addColumn<QString>("frameKey");
        QTest::newRow("mobile data") << 0 << "support_4g_module" << 1 << 0 << "timeOutFrame";
        // The mobile-data countdown is not one of a camera without the module.
        QTest::newRow("battery") << kPpcs + 2 << "support_low_power" << 1 << 1 << "timeOutFrameLw";
        QTest::newRow("battery, mobile countdown off") << 1 << "support_low_power" << 0 << 1 << "timeOutFrameLw";
    }
    void liveCountdownEndsTheView()
    {
        QFETCH(int, index);
        QFETCH(QString, statusKey);
        QFETCH(int, countdown);
        QFETCH(int, countdownLw);
        QFETCH(QString, frameKey);
        const bool battery = frameKey == "timeOutFrameLw";
        SetConfig("RemovePlayCountdown", countdown);
        SetConfig("RemovePlayCountdownLw", countdownLw);
        SimCamera& sim = Sim(index);
        sim.SetStatusValue(statusKey, "1");
        PPCSDeviceObj* camera = Make(index);
        camera->Connect(126, QString());
        QVERIFY(Ready(camera));
        QCOMPARE(camera->GetParam(statusKey, DeviceParamMaps::kStatusTable), QString("1"));

        const qint64 minute = qint64(60000 * ScaleFactor());
        const qint64 tick = qint64(5000 * ScaleFactor());
        const int tile = StartLiveOnATile(camera);
        QVERIFY(tile >= 0);
        // The countdown runs from the view's start (the live command's going
        // out), which a keep-alive resend of the live command leaves as it is.
        QVERIFY(WaitFor([&] { return camera->LiveStartTime().isValid(); }));
        const QDateTime started = camera->LiveStartTime();
        QVERIFY(WaitFor([&] { return QDateTime::currentDateTime() > started.addMSecs(20); }));
        const int starts = sim.CountRequests("livestream.cgi");
        camera->SendCmd(kCmdLiveStart);
        QVERIFY(WaitFor([&] { return sim.CountRequests("livestream.cgi") > starts; }));
        QCOMPARE(camera->LiveStartTime(), started);
        QCOMPARE(camera->LiveSource(0), m_host->Tile(tile));
        // Frames flow: the camera's first picture reached the tile (noted by
        // the host when it comes, however soon the countdown ends the view).
        QVERIFY(WaitFor([&] { return m_host->PlacedCount(tile) >= 1; }));

        // Ended by the countdown, not before the minute.
        QVERIFY(WaitFor([&] { return !m_host->ReleasedCalls().isEmpty(); }));
        const QList<TileHost::Released> released = m_host->ReleasedCalls();
        QVERIFY2(released[0].at >= started.addMSecs(minute),
                 qPrintable(QString("ended %1 ms after the start; a minute is %2 ms")
                                .arg(started.msecsTo(released[0].at))
                                .arg(minute)));
        QCOMPARE(released.size(), 1);
        QCOMPARE(released[0].tile, tile);
        QCOMPARE(released[0].frameKey, frameKey);
        const QString still = ShowsStill(tile, frameKey);
        QVERIFY2(still.isEmpty(), qPrintable(still));
        QVERIFY(!camera->LiveWanted());
        QVERIFY(!camera->HasBoundSource());
        QVERIFY(WaitFor([&] { return !sim.Streaming(); }));

        if (battery) {
            // A camera on battery is let go of entirely.
            QVERIFY(WaitFor([&] { return !camera->IsConnected() && camera->TaskRunning() == 0; }));
            QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0; }));
        } else {
            QVERIFY(camera->IsConnected());
        }
        // The view stays ended: neither the countdown nor the status poll starts it again.
        QTest::qWait(int(4 * tick));
        QCOMPARE(m_host->TakenCalls().size(), 1);
        QCOMPARE(m_host->ReleasedCalls().size(), 1);
        QVERIFY(!sim.Streaming());
        const QString stillAgain = ShowsStill(tile, frameKey);
        QVERIFY2(stillAgain.isEmpty(), qPrintable(stillAgain));
    }

    // A live view meets each kind of hostile media frame: what the camera
    // object logs names the problem, and the tile shows the camera's frames
    // in order again, on the same session after a frame it skips (or after the
    // next key frame where the picture was damaged), after a reconnect and a
    // new start of the view where the stream can no longer be followed.
    void hostileMediaLeavesTheViewRecovering_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("mode");
        // A line that contains this ("" none): where the session ends under the
        // live task, the send task's check of the session is the first to tell.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("sessionEnds");  // the session ends, the object reconnects
        QTest::newRow("oversized length") << 0 << int(Hostile::MediaOversized)
                                          << "Tsk_Rev_VideoData_Dec read data is invalid!!head.len=1048577" << true;
        QTest::newRow("wrong start code, PPCS family")
            << kPpcs << int(Hostile::MediaBadStartCode)
            << "Tsk_Rev_VideoData_Dec read data is invalid!!head.len=64 startcode:305419896" << true;
        QTest::newRow("sensor -1 and 100") << 1 << int(Hostile::MediaBadSensor) << QString() << false;
        QTest::newRow("unknown type, PPCS family")
            << kPpcs + 1 << int(Hostile::MediaUnknownType) << "Tsk_Rev_VideoData_Dec: Unkonw frame type :11" << false;
        QTest::newRow("huge audio") << 2 << int(Hostile::MediaHugeAudio) << "audio frame of 1048576 bytes dropped"
                                    << false;
        QTest::newRow("corrupt payload") << 3 << int(Hostile::MediaCorruptPayload) << QString() << false;
        QTest::newRow("truncated frame, PPCS family")
            << kPpcs + 2 << int(Hostile::MediaTruncatedFrame) << "PPCS_Check_Buffer return failed: -12" << true;
    }
    void hostileMediaLeavesTheViewRecovering()
    {
        QFETCH(int, index);
        QFETCH(int, mode);
        QFETCH(QString, logged);
        QFETCH(bool, sessionEnds);
        SimCamera& sim = Sim(index);
        PPCSDeviceObj* camera = nullptr;
        int tile = -1;
        QString stream = LiveOnATile(index, &camera, &tile);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));

        LogCapture log;
        // What the camera object did, for a failure's message.
        auto story = [&log] {
            return log.Lines()
                .filter(QRegularExpression(
                    "Tsk_|reconnect|connected|ppcs_source|\\[ffmpeg\\]|Check_Buffer|start run|stop run|RestartLive"))
                .join('\n');
        };
        const int sessions = sim.SessionsAccepted();
        const int hostileBefore = sim.HostileMediaSent();
        sim.SetHostile(Hostile(mode), 1);
        QVERIFY(WaitFor([&] { return sim.HostileMediaSent() > hostileBefore; }));
        if (!logged.isEmpty()) {
            QVERIFY2(WaitFor([&] { return log.Contains(logged); }), qPrintable(log.Lines().filter("Tsk_").join('\n')));
        }
        if (sessionEnds) {
            // The object lets the session go and connects again by itself.
            QVERIFY2(WaitFor([&] { return sim.SessionsAccepted() > sessions && camera->IsConnected(); }),
                     qPrintable(story()));
            QVERIFY2(log.Contains("will reconnect."), qPrintable(story()));
        }
        // Whatever the damaged stretch showed, it is over within a few frames.
        QTest::qWait(200);

        int shownOn = -1;
        stream = Recovers(camera, sim, &shownOn);
        QVERIFY2(stream.isEmpty(), qPrintable(stream + "\n" + story()));
        QVERIFY(camera->IsConnected());
        QCOMPARE(obs_source_get_obj(m_host->Tile(shownOn)), static_cast<void*>(camera));
        for (int n = 0; n < TileHost::kTiles; ++n)
            QCOMPARE(m_host->Busy(n), n == shownOn);
        if (!sessionEnds) {
            // Followed on the same session and tile: a frame of another
            // sensor or an unknown type took no tile of its own.
            QCOMPARE(sim.SessionsAccepted(), sessions);
            QCOMPARE(shownOn, tile);
            QCOMPARE(m_host->TakenCalls().size(), 1);
            QVERIFY(m_host->ReleasedCalls().isEmpty());
            QVERIFY(!log.Contains("will reconnect."));
        }
        QVERIFY(sim.Streaming());
    }

    // A stream that goes silent while its session stands: the tile shows the
    // disconnect picture within a few seconds instead of a frozen frame, and
    // live pictures again once frames come.
    void silentStreamShowsTheDisconnectPicture_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("own engine") << 2;
        QTest::newRow("PPCS family") << kPpcs + 2;
    }
    void silentStreamShowsTheDisconnectPicture()
    {
        QFETCH(int, index);
        SimCamera& sim = Sim(index);
        PPCSDeviceObj* camera = nullptr;
        int tile = -1;
        QString stream = LiveOnATile(index, &camera, &tile);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));

        LogCapture log;
        const int sessions = sim.SessionsAccepted();
        QElapsedTimer clock;
        clock.start();
        sim.SetSilent(true);
        auto speaks = qScopeGuard([&] { sim.SetSilent(false); });
        const QString still = ShowsStill(tile, "disconnectFrame");
        const qint64 shownAfter = clock.elapsed();
        QVERIFY2(still.isEmpty(), qPrintable(still));
        // Not before the silence limit (less one frame that was on its way),
        // and while the session still stands: the object's own watch told,
        // not the engine's giving the session up.
        QVERIFY2(shownAfter >= 3000 - 1000 / kFps - 100, QByteArray::number(shownAfter));
        QVERIFY(log.Contains("no live frame for 3000 ms"));
        QVERIFY(!log.Contains("will reconnect."));
        QVERIFY(camera->IsConnected());
        QCOMPARE(sim.SessionsAccepted(), sessions);

        sim.SetSilent(false);
        int shownOn = -1;
        stream = Recovers(camera, sim, &shownOn);
        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        QCOMPARE(shownOn, tile);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    CameraLiveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_live.moc"
