// The PTZ pad and the preset list against simulated cameras: real camera
// objects connected over the P2P engine on loopback, the widgets shown on the
// test's Xvfb display and used with the real mouse (xdotool). The simulated
// camera's pan/tilt head, its presets and its command log are the oracle; the
// digital zoom is read back from the camera tile rendered by libobs.
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "views/presets/PresetViewList.h"
#include "views/ptz/CircularWidget.h"
#include "views/ptz/PtzControl.h"

#include "support/LogCapture.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/SpareTiles.h"
#include "support/ShownToolTips.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"

#include <util/bmem.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTest>

#include <cmath>
#include <numbers>
#include <memory>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;

namespace {

constexpr char kTimeScale[] = "0.05";
constexpr int kW = 320, kH = 180;
constexpr int kTolerance = 48;  // per channel, after 4:2:0 and lossy coding
// Cameras: 0 and 1 have a head, 2 has none, 3 never answers get_status.
constexpr int kPtz = 0, kOtherPtz = 1, kNoMotor = 2, kMute = 3, kCameras = 4;

// Runs xdotool with the arguments and waits until it has finished, keeping
// the event loop going (the widgets see the events meanwhile).
bool Xdo(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start("xdotool", args);
    if (!xdotool.waitForStarted())
        return false;
    if (!WaitFor([&] { return xdotool.state() == QProcess::NotRunning; }))
        return false;
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Waits, with the event loop going, until the camera has received `count`
// requests of the command.
bool Arrived(const SimCamera& sim, const QString& cgiName, int count)
{
    return WaitFor([&] { return sim.CountRequests(cgiName) >= count; });
}

// Notes the presses and releases of one button that reach a widget (or one
// inside it).
class ButtonWatch : public QObject {
public:
    ButtonWatch(QWidget* target, Qt::MouseButton button) : m_target(target), m_button(button)
    {
        qApp->installEventFilter(this);
    }
    ~ButtonWatch() override { qApp->removeEventFilter(this); }
    int Presses() const { return m_presses; }
    int Releases() const { return m_releases; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
             type == QEvent::MouseButtonRelease) &&
            watched->isWidgetType() && m_target && static_cast<QMouseEvent*>(event)->button() == m_button) {
            auto* widget = static_cast<QWidget*>(watched);
            // A press a child ignores goes on to its parents: counted once.
            const auto time = static_cast<QMouseEvent*>(event)->timestamp();
            if ((widget == m_target || m_target->isAncestorOf(widget)) && time != m_last[type]) {
                m_last[type] = time;
                ++(type == QEvent::MouseButtonRelease ? m_releases : m_presses);
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_target;
    const Qt::MouseButton m_button;
    QMap<int, quint64> m_last;
    int m_presses = 0;
    int m_releases = 0;
};

// Makes input with xdotool at a point of a widget (moved there first),
// again while the widget did not get it once it had been delivered (input
// can go astray on a busy machine; what reached the widget is never made
// twice). `seen` tells whether it got there from the watch.
bool InputAt(QWidget* target, QPoint global, const QStringList& what, Qt::MouseButton button,
             const std::function<bool(const ButtonWatch&)>& seen)
{
    ButtonWatch watch(target, button);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!Xdo(MoveTo(global) + what))
            return false;
        DeliverInput();
        if (seen(watch))
            return true;
        qInfo("%s at %d,%d did not reach %s; made again", qPrintable(what.join(' ')), global.x(), global.y(),
              qPrintable(target->objectName()));
        // A button held down somewhere else is let go first.
        if (what.first() == "mousedown" && !Xdo({"mouseup", what.value(1)}))
            return false;
    }
    return false;
}

// A click at a point of a widget (for the right button, its press is
// enough).
bool ClickAt(QWidget* target, QPoint global, const char* button = "1")
{
    const bool right = QByteArray(button) == "3";
    return InputAt(target, global, {"click", button}, right ? Qt::RightButton : Qt::LeftButton,
                   [right](const ButtonWatch& w) { return w.Presses() > 0 && (right || w.Releases() > 0); });
}

// The decoder_control command numbers in the camera's log, in order.
QList<int> DecoderCommands(const SimCamera& sim)
{
    static const QRegularExpression command("^decoder_control\\.cgi\\?command=(\\d+)&");
    QList<int> out;
    for (const QString& request : sim.Requests()) {
        const auto m = command.match(request);
        if (m.hasMatch())
            out << m.captured(1).toInt();
    }
    return out;
}

QString Text(const QList<int>& list)
{
    QStringList parts;
    for (int n : list)
        parts << QString::number(n);
    return "[" + parts.join(' ') + "]";
}

// The point of a sector (or the inner circle, 8) on the wheel, in the wheel's coordinates.
QPoint SectorPoint(const CircularWidget* wheel, int element)
{
    const QPoint centre(wheel->width() / 2, wheel->height() / 2);
    if (element == CircularWidget::kInnerCircle)
        return centre;
    const double middle = (wheel->InnerRadius() + wheel->OuterRadius()) / 2.0;
    const double a = element * 45.0 * std::numbers::pi / 180.0;
    return centre + QPoint(int(std::lround(std::cos(a) * middle)), -int(std::lround(std::sin(a) * middle)));
}

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= kTolerance && std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

// The window a digital zoom of `percent` leaves of a width x height picture:
// centred, its offsets and sizes even.
QRect CropWindow(int width, int height, int percent)
{
    const int cw = std::max(2, (width * (100 - percent) / 100) & ~1);
    const int ch = std::max(2, (height * (100 - percent) / 100) & ~1);
    return QRect(((width - cw) / 2) & ~1, ((height - ch) / 2) & ~1, cw, ch);
}

// True when the image shows the centre window of some frame of the loop:
// every probe of the whole picture inside the window, moved into it, has
// its colour (the marker and the four quadrants at least).
bool ShowsZoomedFrame(const QImage& image, int percent, int loopFrames)
{
    const QRect window = CropWindow(kW, kH, percent);
    const QRect inside = window.adjusted(2, 2, -2, -2);
    if (image.size() != window.size())
        return false;
    for (int n = 0; n < loopFrames; ++n) {
        if (!inside.contains(pattern::MarkerRect(n, kW, kH)))
            continue;
        int checked = 0;
        bool all = true;
        for (const auto& probe : pattern::Probes(n, kW, kH)) {
            if (!inside.contains(probe.point))
                continue;
            ++checked;
            all = all && Near(image.pixelColor(probe.point - window.topLeft()), probe.color);
        }
        if (all && checked >= 5)
            return true;
    }
    return false;
}

bool ShowsWholeFrame(const QImage& image, int loopFrames)
{
    if (image.size() != QSize(kW, kH))
        return false;
    for (int n = 0; n < loopFrames; ++n) {
        bool all = true;
        for (const auto& probe : pattern::Probes(n, kW, kH))
            all = all && Near(image.pixelColor(probe.point), probe.color);
        if (all)
            return true;
    }
    return false;
}

}  // namespace

class PtzPanelTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    SignedInPeers m_peers;
    std::unique_ptr<SpareTiles> m_tiles;
    QList<PPCSDeviceObj*> m_objects;
    std::unique_ptr<PtzControl> m_pad;
    std::unique_ptr<PresetViewList> m_list;

    SimCamera& Sim(int i) { return m_peers->Camera(i); }
    PPCSDeviceObj* Camera(int i) { return m_objects[i]; }
    QString Did(int i) { return Camera(i)->GetCGICmdParams()[CGICmdParams::kDid]; }

    PPCSDeviceObj* Make(int i) { return m_peers.MakeCameraObject(i).release(); }

    // The head stands still at the position given (within a hundredth of a degree).
    bool HeadAt(int i, devpeers::PtzPosition at)
    {
        return WaitFor([&] {
            const auto p = Sim(i).HeadPosition();
            return !Sim(i).HeadMoving() && std::abs(p.pan - at.pan) < 0.01 && std::abs(p.tilt - at.tilt) < 0.01;
        });
    }

    // Turns the head of camera i right (or left) through the camera object
    // until it has gone at least `degrees`, then stops it; where it stopped.
    devpeers::PtzPosition Turn(int i, bool right, double degrees)
    {
        const double from = Sim(i).HeadPosition().pan;
        Camera(i)->SendCmd(right ? kCmdPtzRight : kCmdPtzLeft, QString(), 0);
        WaitFor([&] { return std::abs(Sim(i).HeadPosition().pan - from) >= degrees; });
        const int stops = Sim(i).CountRequests("decoder_control.cgi");
        Camera(i)->SendCmd(kCmdPtzStop, QString(), 0);
        Arrived(Sim(i), "decoder_control.cgi", stops + 1);
        return Sim(i).HeadPosition();
    }

    // Binds the list and waits for its report.
    int Bind(PPCSDeviceObj* camera)
    {
        int done = -1;
        m_list->SetCurrentPObj(camera, [&done](int code) { done = code; });
        WaitFor([&] { return done >= 0; });
        return done;
    }

    // The global position of a point inside row `row` of the list (dy below the item's top).
    QPoint InSlot(int row, int dy)
    {
        const QRect item = m_list->visualRect(m_list->Model()->index(row, 0));
        return m_list->viewport()->mapToGlobal(QPoint(item.center().x(), item.top() + dy));
    }

    // Stores the preset of row r of camera i through the camera object and
    // waits until the camera object's status shows it.
    bool StoreThroughCamera(int i, int row)
    {
        const int bit = 1 << (15 - row);
        Camera(i)->SendCmd(kCmdDecoderControl, QString::number(30 + 2 * row), 0);
        if (!WaitFor([&] { return Sim(i).PresetMask() & bit; }))
            return false;
        const int asked = Sim(i).CountRequests("get_status.cgi");
        Camera(i)->SendCmd(kCmdGetStatus, QString(), 0);
        return Arrived(Sim(i), "get_status.cgi", asked + 1) &&
               WaitFor([&] { return Camera(i)->GetParam("preset_value", 0).toInt() & bit; });
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = kTimeScale}), m_peers.Why());
        QVERIFY2(m_peers.SignIn(), m_peers.Why());
        UserInfo::instance()->SetUserCacheDir(TestRoot() + "/userCache/demo");

        QString why;
        QVERIFY2(m_obs.Start(kW, kH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_tiles = std::make_unique<SpareTiles>(true);
        QVERIFY2(m_peers.OpenDeviceConfig("ptz.ini"), m_peers.Why());

        SignedInPeers::CameraOptions cameras{.ownEngine = kCameras, .waitMedia = true};
        cameras.config.width = kW;
        cameras.config.height = kH;
        QVERIFY2(m_peers.StartCameras(cameras), m_peers.Why());
        devpeers::PtzHeadConfig noMotor;
        noMotor.motor = false;
        Sim(kNoMotor).SetPtzHead(noMotor);
        Sim(kMute).SetUnanswered("get_status.cgi", true);

        for (int i = 0; i < kCameras; ++i) {
            m_objects << Make(i);
            Camera(i)->Connect(126, QString());
        }
        for (int i = 0; i < kCameras; ++i) {
            PPCSDeviceObj* camera = Camera(i);
            const bool status = i != kMute;
            QVERIFY2(WaitFor([camera, status] {
                         return camera->IsConnected() && (camera->TaskRunning() & kTaskSend) &&
                                (!status || (camera->GetReceivedFlags() & kReceivedStatus));
                     }),
                     qPrintable(QString("camera %1 not ready").arg(i)));
        }
        QVERIFY(!(Camera(kMute)->GetReceivedFlags() & kReceivedStatus));

        m_pad = std::make_unique<PtzControl>();
        m_pad->move(40, 40);
        m_pad->show();
        m_list = std::make_unique<PresetViewList>();
        m_list->move(340, 40);
        m_list->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pad.get(), int(testsupport::kPatience.count())));
        QVERIFY(QTest::qWaitForWindowExposed(m_list.get(), int(testsupport::kPatience.count())));
        QVERIFY(QDir(TestRoot() + "/userCache/demo/PresetViewImgs").exists());
    }

    void cleanupTestCase()
    {
        m_pad.reset();
        m_list.reset();
        for (PPCSDeviceObj* camera : m_objects)
            delete camera;
        m_objects.clear();
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        m_tiles.reset();
        m_peers.CloseDeviceConfig();
        m_obs.Stop();
    }

    // The wheel's hit test at its minimum size (181 x 181: R = 89, r = 29,
    // centre (90, 90)).
    void hitTest_data()
    {
        QTest::addColumn<QPoint>("offset");  // from the centre, screen y down
        QTest::addColumn<int>("element");
        QTest::newRow("centre") << QPoint(0, 0) << 8;
        QTest::newRow("inside the inner circle") << QPoint(28, 0) << 8;
        QTest::newRow("on the inner rim (dist == r)") << QPoint(29, 0) << -1;
        QTest::newRow("on the inner rim, up") << QPoint(0, -29) << -1;
        QTest::newRow("just outside the rim") << QPoint(30, 0) << 0;
        QTest::newRow("on the outer circle (dist == R), right") << QPoint(89, 0) << 0;
        QTest::newRow("on the outer circle, up") << QPoint(0, -89) << 2;
        QTest::newRow("on the outer circle, left") << QPoint(-89, 0) << 4;
        QTest::newRow("on the outer circle, down") << QPoint(0, 89) << 6;
        QTest::newRow("beyond R") << QPoint(90, 0) << -1;
        QTest::newRow("far outside") << QPoint(200, 200) << -1;
        // 22.5 degrees is the border of sectors 0 and 1; 337.5 of 7 and 0.
        QTest::newRow("22.6 degrees") << QPoint(60, -25) << 1;
        QTest::newRow("21.8 degrees") << QPoint(60, -24) << 0;
        QTest::newRow("338.2 degrees") << QPoint(60, 24) << 0;
        QTest::newRow("337.4 degrees") << QPoint(60, 25) << 7;
        QTest::newRow("45 degrees") << QPoint(40, -40) << 1;
        QTest::newRow("135 degrees") << QPoint(-40, -40) << 3;
        QTest::newRow("225 degrees") << QPoint(-40, 40) << 5;
        QTest::newRow("315 degrees") << QPoint(40, 40) << 7;
    }
    void hitTest()
    {
        QFETCH(QPoint, offset);
        QFETCH(int, element);
        CircularWidget wheel;
        wheel.resize(181, 181);
        wheel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wheel, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return wheel.HitTest(QPoint(90, 90)) == 8; }));  // painted: centre known
        QCOMPARE(wheel.OuterRadius(), 89);
        QCOMPARE(wheel.InnerRadius(), 29);
        QCOMPARE(wheel.HitTest(QPoint(90, 90) + offset), element);
    }

    // A non-square wheel uses the smaller side and stays centred.
    void nonSquareWheel()
    {
        CircularWidget wheel;
        wheel.resize(300, 200);
        wheel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wheel, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return wheel.HitTest(QPoint(150, 100)) == 8; }));
        QCOMPARE(wheel.OuterRadius(), 99);
        QCOMPARE(wheel.HitTest(QPoint(150 + 99, 100)), 0);
        QCOMPARE(wheel.HitTest(QPoint(150 + 100, 100)), -1);
        QCOMPARE(wheel.HitTest(QPoint(150, 100 - 99)), 2);
    }

    // Holding "right" with the real mouse moves the head until the release,
    // which sends stop; the head then stands where it was.
    void holdingADirectionMovesTheHead()
    {
        m_pad->SetCurrentPObj(Camera(kPtz));
        Sim(kPtz).ClearRequests();
        const devpeers::PtzPosition start = Sim(kPtz).HeadPosition();
        CircularWidget* wheel = m_pad->Wheel();
        const QPoint right = wheel->mapToGlobal(SectorPoint(wheel, 0));
        QVERIFY(InputAt(wheel, right, {"mousedown", "1"}, Qt::LeftButton,
                        [](const ButtonWatch& w) { return w.Presses() > 0; }));
        QVERIFY(wheel->IsPressed());
        // It moves while the button is held, and keeps moving.
        QVERIFY(WaitFor([&] { return Sim(kPtz).HeadPosition().pan > start.pan + 4; }));
        QVERIFY(Sim(kPtz).HeadMoving());
        QCOMPARE(DecoderCommands(Sim(kPtz)), QList<int>{6});
        QVERIFY(Xdo({"mouseup", "1"}));
        QVERIFY(Arrived(Sim(kPtz), "decoder_control.cgi", 2));
        QCOMPARE(DecoderCommands(Sim(kPtz)), (QList<int>{6, 1}));
        QVERIFY(!Sim(kPtz).HeadMoving());
        const devpeers::PtzPosition stopped = Sim(kPtz).HeadPosition();
        QVERIFY(stopped.pan > start.pan + 4);
        QCOMPARE(stopped.tilt, start.tilt);
        QVERIFY(!wheel->IsPressed());
        SaveSettledScreenshot(m_pad.get(), "ptz-pad-after-hold.png", 4);
    }

    // Each sector clicked with the real mouse: its move command, then stop.
    void eachSectorSendsItsCommand_data()
    {
        QTest::addColumn<int>("sector");
        QTest::addColumn<int>("command");
        const int commands[] = {6, 91, 0, 90, 4, 92, 2, 93};
        const char* names[] = {"right", "up-right", "up", "up-left", "left", "down-left", "down", "down-right"};
        for (int k = 0; k < 8; ++k)
            QTest::newRow(names[k]) << k << commands[k];
    }
    void eachSectorSendsItsCommand()
    {
        QFETCH(int, sector);
        QFETCH(int, command);
        m_pad->SetCurrentPObj(Camera(kPtz));
        Sim(kPtz).ClearRequests();
        CircularWidget* wheel = m_pad->Wheel();
        QVERIFY(ClickAt(wheel, wheel->mapToGlobal(SectorPoint(wheel, sector))));
        QVERIFY(Arrived(Sim(kPtz), "decoder_control.cgi", 2));
        QCOMPARE(DecoderCommands(Sim(kPtz)), (QList<int>{command, 1}));
        QCOMPARE(wheel->ElementIndex(), sector);
    }

    // The inner circle sends the centre command and its release nothing; a
    // wheel with no camera bound sends nothing and the zoom stays.
    void centreAndUnboundPad()
    {
        CircularWidget* wheel = m_pad->Wheel();
        const QPoint centre = wheel->mapToGlobal(SectorPoint(wheel, CircularWidget::kInnerCircle));
        const QPoint right = wheel->mapToGlobal(SectorPoint(wheel, 0));
        auto* plus = m_pad->findChild<QPushButton*>("pushButton_15");
        QVERIFY(plus);

        // Each click has reached its widget before the next step (the
        // binding, above all).
        m_pad->SetCurrentPObj(nullptr);
        Sim(kPtz).ClearRequests();
        const int zoom = m_pad->ZoomLevel();
        QVERIFY(ClickAt(wheel, right));
        QVERIFY(ClickAt(wheel, centre));
        QVERIFY(ClickSeen(plus));

        m_pad->SetCurrentPObj(Camera(kPtz));
        QVERIFY(ClickAt(wheel, centre));
        // A move and its stop after it: whatever the centre's release sent
        // would stand between them.
        QVERIFY(ClickAt(wheel, right));
        QVERIFY(Arrived(Sim(kPtz), "decoder_control.cgi", 3));
        QCOMPARE(DecoderCommands(Sim(kPtz)), (QList<int>{25, 6, 1}));
        // The unbound clicks came before these: "+" changed nothing either.
        QCOMPARE(m_pad->ZoomLevel(), zoom);
        // The centre command carries no client mark.
        const QStringList log = Sim(kPtz).Requests();
        QVERIFY(!log.first().contains("client_mark"));
        QVERIFY(HeadAt(kPtz, Sim(kPtz).HeadPosition()));
    }

    // "+" twice on a streaming camera: its tile shows the centre 90 % of
    // the picture; reset shows the whole picture again. The level belongs
    // to the panel and runs 0, 5, ..., 95, 99.
    void zoomCropsTheLivePicture()
    {
        PPCSDeviceObj* camera = Camera(kPtz);
        m_pad->SetCurrentPObj(camera);
        camera->StartLive();
        QVERIFY(WaitFor([camera] { return camera->LiveSource(0) != nullptr; }));
        obs_source_t* tile = camera->LiveSource(0);
        const int loop = Sim(kPtz).VideoLoopFrames();
        QVERIFY(WaitFor([&] { return ShowsWholeFrame(m_obs.Render(tile, kW, kH), loop); }));

        auto* plus = m_pad->findChild<QPushButton*>("pushButton_15");
        auto* minus = m_pad->findChild<QPushButton*>("pushButton_14");
        auto* reset = m_pad->findChild<QPushButton*>("pushButton_reset_fouc_2");
        QVERIFY(plus && minus && reset);
        QVERIFY(ClickSeen(plus));
        QVERIFY(ClickSeen(plus));
        QVERIFY(WaitFor([&] { return m_pad->ZoomLevel() == 10; }));
        const QRect window = CropWindow(kW, kH, 10);
        QVERIFY(WaitFor([&] { return int(obs_source_get_width(tile)) == window.width(); }));
        QCOMPARE(int(obs_source_get_height(tile)), window.height());
        QImage zoomed;
        QVERIFY2(WaitFor([&] {
                     zoomed = m_obs.Render(tile, uint32_t(window.width()), uint32_t(window.height()));
                     return ShowsZoomedFrame(zoomed, 10, loop);
                 }),
                 "the tile does not show the centre of the picture");
        SaveArtefact(zoomed, "ptz-zoom-10.png");

        QVERIFY(ClickSeen(reset));
        QVERIFY(WaitFor([&] { return m_pad->ZoomLevel() == 0; }));
        QVERIFY(WaitFor([&] { return int(obs_source_get_width(tile)) == kW; }));
        QVERIFY(WaitFor([&] { return ShowsWholeFrame(m_obs.Render(tile, kW, kH), loop); }));

        // The level's steps, with the mouse on "+" and "-".
        for (int i = 0; i < 19; ++i)
            QVERIFY(ClickSeen(plus));
        QVERIFY2(WaitFor([&] { return m_pad->ZoomLevel() == 95; }), qPrintable(QString::number(m_pad->ZoomLevel())));
        QVERIFY(ClickSeen(plus));
        QVERIFY(WaitFor([&] { return m_pad->ZoomLevel() == 99; }));
        QVERIFY(ClickSeen(minus));
        QVERIFY(WaitFor([&] { return m_pad->ZoomLevel() == 94; }));
        // It carries over to another camera: "+" stores 99 there.
        m_pad->SetCurrentPObj(Camera(kOtherPtz));
        QVERIFY(ClickSeen(plus));
        QVERIFY(WaitFor([&] { return m_pad->ZoomLevel() == 99; }));
        QVERIFY(ClickSeen(reset));
        QVERIFY(WaitFor([&] { return m_pad->ZoomLevel() == 0; }));
        m_pad->SetCurrentPObj(camera);
        camera->SetCropPercent(0);  // the first camera's picture whole again for the cases after this one
        camera->StopLive(QString());
        QVERIFY(!camera->HasBoundSource());
    }

    // Store at one position, move away, go to the preset with a left click:
    // the head returns there. The slot shows the camera's picture (kept as
    // PNG), and deleting it with the strip asks, clears the camera's bit and
    // leaves the file.
    void storeCallAndDeleteAPreset()
    {
        QCOMPARE(Bind(Camera(kPtz)), 1);
        QCOMPARE(m_list->Model()->rowCount(), 16);
        const QString did = Did(kPtz);
        const QString file = m_list->PicturePath(did, 3);
        QFile::remove(file);
        const QImage add = m_list->Model()->item(3)->icon().pixmap(93, 93).toImage();

        const devpeers::PtzPosition stored = Turn(kPtz, true, 10);
        Sim(kPtz).ClearRequests();
        QVERIFY(ClickAt(m_list->viewport(), InSlot(3, 40)));
        QVERIFY(WaitFor([&] { return QFile::exists(file); }));
        QCOMPARE(DecoderCommands(Sim(kPtz)), QList<int>{36});
        QVERIFY(Sim(kPtz).CountRequests("snapshot.cgi") == 1);
        QVERIFY(Sim(kPtz).PresetMask() & (1 << 12));
        QVERIFY(Sim(kPtz).Preset(3).has_value());
        QCOMPARE(Sim(kPtz).Preset(3)->pan, stored.pan);
        QVERIFY(m_list->Model()->item(3)->data(Qt::UserRole).toBool());
        QCOMPARE(QImage(file).size(), QSize(kW, kH));
        QVERIFY(m_list->Model()->item(3)->icon().pixmap(93, 93).toImage() != add);
        // The status after the store shows bit 12.
        QVERIFY(WaitFor([&] { return Camera(kPtz)->GetParam("preset_value", 0).toInt() & (1 << 12); }));

        const devpeers::PtzPosition away = Turn(kPtz, false, 25);
        QVERIFY(away.pan < stored.pan - 20);
        QVERIFY(ClickAt(m_list->viewport(), InSlot(3, 40)));
        QVERIFY(HeadAt(kPtz, stored));
        QVERIFY(DecoderCommands(Sim(kPtz)).contains(37));

        // Hover shows the strip; a press in it asks, OK deletes.
        const int before = Sim(kPtz).CountRequests("decoder_control.cgi");
        QVERIFY(Xdo(MoveTo(InSlot(3, 84))));
        QVERIFY(Xdo(MoveTo(InSlot(3, 86))));
        DeliverInput();
        SaveSettledScreenshot(m_list.get(), "preset-list-hover.png", 4);
        // The question runs its own event loop: what the user does in it is
        // a script, played from a timer inside that loop.
        auto question = []() -> QDialog* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                    if (dialog->findChild<QPushButton*>("OK"))
                        return dialog;  // not its backdrop
            return nullptr;
        };
        Script script;
        script.XdoUntil(
            [&] {
                return MoveTo(InSlot(3, 86)) + QStringList{"click", "1"};
            },
            [&] { return question() != nullptr; }, "press in the delete strip");
        script.WhenSettled(question, "the question");
        script.Do([&] { SaveArtefact(ScreenshotOf(question(), 4), "preset-delete-question.png"); }, "screenshot");
        script.ClickButton(
            [&]() -> QAbstractButton* {
                QDialog* dialog = question();
                return dialog ? dialog->findChild<QPushButton*>("OK") : nullptr;
            },
            "OK");
        QVERIFY2(WaitFor([&] { return script.Done(); }), qPrintable(script.Pending()));
        QVERIFY(Arrived(Sim(kPtz), "decoder_control.cgi", before + 1));
        QCOMPARE(DecoderCommands(Sim(kPtz)).last(), 65);
        QVERIFY(WaitFor([&] { return !m_list->Model()->item(3)->data(Qt::UserRole).toBool(); }));
        QVERIFY(!(Sim(kPtz).PresetMask() & (1 << 12)));
        QVERIFY(WaitFor([&] { return !(Camera(kPtz)->GetParam("preset_value", 0).toInt() & (1 << 12)); }));
        QVERIFY(QFile::exists(file));
    }

    // A status of 0x8001: slots 0 and 15 set, the others free; a stored
    // picture that is no image shows the placeholder, with a log line.
    void presetMaskAndABrokenPicture()
    {
        QVERIFY(StoreThroughCamera(kOtherPtz, 0));
        QVERIFY(StoreThroughCamera(kOtherPtz, 15));
        QCOMPARE(Camera(kOtherPtz)->GetParam("preset_value", 0).toInt(), 0x8001);
        const QString did = Did(kOtherPtz);
        {
            QFile broken(m_list->PicturePath(did, 0));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("not a picture at all");
        }
        QFile::remove(m_list->PicturePath(did, 15));
        LogCapture log;
        QCOMPARE(Bind(Camera(kOtherPtz)), 1);
        QCOMPARE(m_list->Model()->rowCount(), 16);
        for (int r = 0; r < 16; ++r)
            QCOMPARE(m_list->Model()->item(r)->data(Qt::UserRole).toBool(), r == 0 || r == 15);
        QVERIFY(log.Contains("is no PNG picture"));
        // Both set slots show the same placeholder (one broken, one missing).
        QCOMPARE(m_list->Model()->item(0)->icon().pixmap(93, 93).toImage(),
                 m_list->Model()->item(15)->icon().pixmap(93, 93).toImage());
        SaveSettledScreenshot(m_list.get(), "preset-list-0x8001.png", 4);
    }

    // The reports of a binding: no camera 0, a camera without motor 2, a
    // camera that never answers the status 0 (after the time-out); a
    // disconnected camera gives an empty list.
    void bindingReports()
    {
        QCOMPARE(Bind(nullptr), 0);
        QCOMPARE(m_list->Model()->rowCount(), 0);
        QCOMPARE(Bind(Camera(kNoMotor)), 2);
        QCOMPARE(m_list->Model()->rowCount(), 0);
        QCOMPARE(Bind(Camera(kMute)), 0);
        QCOMPARE(m_list->Model()->rowCount(), 0);
        // A camera without a motor refuses PTZ commands.
        Sim(kNoMotor).ClearRequests();
        Camera(kNoMotor)->SendCmd(kCmdPtzRight, QString(), 0);
        QVERIFY(Arrived(Sim(kNoMotor), "decoder_control.cgi", 1));
        QCOMPARE(Sim(kNoMotor).HeadPosition().pan, 0.0);
    }

    // A status answer for an earlier binding is ignored: the list shows the
    // camera bound last.
    void lateStatusAnswerIsIgnored()
    {
        LogCapture log;
        int muteDone = -1;
        m_list->SetCurrentPObj(Camera(kMute), [&muteDone](int code) { muteDone = code; });
        QCOMPARE(Bind(Camera(kPtz)), 1);
        QVERIFY(WaitFor([&] { return log.Contains("for an earlier camera is ignored"); }));
        QCOMPARE(muteDone, -1);
        QCOMPARE(m_list->Model()->rowCount(), 16);
        QCOMPARE(m_list->CurrentPObj(), Camera(kPtz));
    }

    // A store whose picture arrives after the user chose another camera:
    // the picture is dropped, nothing is saved under either camera's ID.
    void latePictureIsDropped()
    {
        QCOMPARE(Bind(Camera(kPtz)), 1);
        const QString file0 = m_list->PicturePath(Did(kPtz), 5);
        const QString file1 = m_list->PicturePath(Did(kOtherPtz), 5);
        QFile::remove(file0);
        QFile::remove(file1);
        Sim(kPtz).SetUnanswered("snapshot.cgi", true);
        const int snapshots = Sim(kPtz).CountRequests("snapshot.cgi");
        QVERIFY(ClickAt(m_list->viewport(), InSlot(5, 40)));
        QVERIFY2(Arrived(Sim(kPtz), "snapshot.cgi", snapshots + 1),
                 qPrintable(Text(DecoderCommands(Sim(kPtz))) + (m_list->StorePending() ? " pending" : "")));
        QCOMPARE(Bind(Camera(kOtherPtz)), 1);
        LogCapture log;
        Sim(kPtz).SetUnanswered("snapshot.cgi", false);
        Camera(kPtz)->SendCmd(kCmdSnapshot, "0", 0);  // the camera's picture comes now
        QVERIFY(WaitFor([&] { return log.Contains("arrived after another camera was chosen"); }));
        QVERIFY(!QFile::exists(file0));
        QVERIFY(!QFile::exists(file1));
        QVERIFY(!m_list->Model()->item(5)->data(Qt::UserRole).toBool());
        Camera(kPtz)->SendCmd(kCmdDecoderControl, "67", 0);  // preset 5 deleted again
    }

    // A snapshot that does not decode shows the placeholder and is logged.
    void brokenSnapshotShowsThePlaceholder()
    {
        QCOMPARE(Bind(Camera(kOtherPtz)), 1);
        LogCapture log;
        const QModelIndex index = m_list->Model()->index(0, 0);
        const QString file = m_list->PicturePath(Did(kOtherPtz), 0);
        const QByteArray before = ReadFile(file);
        m_list->UpdateIcon(QByteArray("\xff\xd8 not really a JPEG"), index);
        QVERIFY(log.Contains("Failed to load the image from the provided data."));
        QCOMPARE(ReadFile(file), before);
        QCOMPARE(m_list->Model()->item(0)->icon().pixmap(93, 93).toImage(),
                 QIcon(QPixmap(":/imgs/develop.png")).pixmap(93, 93).toImage());
    }

    // A right click on a set slot takes a new picture (kept as the slot's
    // PNG) and moves nothing; a second store while one waits for its answer
    // only shows the waiting tip.
    void refreshAndAWaitingStore()
    {
        QCOMPARE(Bind(Camera(kOtherPtz)), 1);
        QVERIFY(m_list->Model()->item(0)->data(Qt::UserRole).toBool());
        const QString file = m_list->PicturePath(Did(kOtherPtz), 0);
        QVERIFY(QImage(file).isNull());  // the broken file of presetMaskAndABrokenPicture
        Sim(kOtherPtz).ClearRequests();
        QVERIFY(ClickAt(m_list->viewport(), InSlot(0, 40), "3"));
        QVERIFY(Arrived(Sim(kOtherPtz), "snapshot.cgi", 1));
        QVERIFY(WaitFor([&] { return QImage(file).size() == QSize(kW, kH); }));
        QVERIFY(DecoderCommands(Sim(kOtherPtz)).isEmpty());

        Sim(kOtherPtz).SetUnanswered("decoder_control.cgi", true);
        QVERIFY(ClickAt(m_list->viewport(), InSlot(1, 40)));
        QVERIFY(Arrived(Sim(kOtherPtz), "decoder_control.cgi", 1));
        QVERIFY(m_list->StorePending());
        // The tip shows for a while: caught as it shows.
        const ShownToolTips tips;
        QVERIFY(ClickAt(m_list->viewport(), InSlot(2, 40)));
        QVERIFY2(WaitFor([&] { return tips.Texts().contains(TranslateKey("listview.waitResult")); }),
                 qPrintable(tips.Texts().join(" | ")));
        QCOMPARE(DecoderCommands(Sim(kOtherPtz)), QList<int>{32});
        Sim(kOtherPtz).SetUnanswered("decoder_control.cgi", false);
        QCOMPARE(Sim(kOtherPtz).PresetMask(), std::uint16_t(0x8001));  // the unanswered store did nothing
        // A new binding drops the waiting store.
        QCOMPARE(Bind(Camera(kOtherPtz)), 1);
        QVERIFY(!m_list->StorePending());
    }
};

QTEST_MAIN(PtzPanelTest)
#include "test_ptz_panel.moc"
