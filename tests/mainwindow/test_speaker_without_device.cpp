// Listening on a machine without any sound device, the way a user does it:
// the real mouse (xdotool) on the speaker button of the bar over a live
// camera's tile in the real main window. The click asks the camera for its
// sound; nothing can play it, so the camera is told to stop again, the
// button stays off and the tile's tool tip says that no sound device was
// found. A second click asks again (it does not send "off" a second time),
// and is told the same.
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "device/camera/CameraTypes.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/grid/CameraGrid.h"
#include "support/LiveWindow.h"
#include "support/LogCapture.h"
#include "support/PointerWatch.h"
#include "support/ShownToolTips.h"
#include "support/SignedInPeers.h"
#include "support/SoundCard.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"
#include "views/controlbar/ViewContrlBar.h"

#include <QPushButton>
#include <QTest>

using namespace testsupport;

namespace {

constexpr int kFourCells = 2;  // the layout with four cells per page

}  // namespace

class SpeakerWithoutDeviceTest : public QObject {
    Q_OBJECT

    LiveWindow m_live{1};
    Basic* m_window = nullptr;

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        SoundCard::Remove();  // no sound device at all
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
    }

    void listeningTellsThatNoSoundDeviceWasFound()
    {
        PPCSDeviceObj* device = m_live.Camera(0);
        QVERIFY(device);
        device->SetSensorPositions(0x03020100);
        device->StartLive();
        QVERIFY(WaitFor([&] { return device->LiveSource(0) == m_window->Grid()->Slot(0); }));
        QVERIFY(m_live.ShowPage(kFourCells, 0));
        QVERIFY(WaitFor([&] { return obs_source_get_obj(m_window->Grid()->Slot(0)) == device; }));
        devpeers::SimCamera& camera = m_live.Peers()->Camera(0);
        camera.ClearRequests();

        auto* bar = m_window->findChild<ViewContrlBar*>();
        QVERIFY(bar);
        QVERIFY(XdotoolDelivered(MoveTo(m_live.CellOnScreen(kFourCells, 0).center())));
        QVERIFY(WaitFor([&] { return bar->isVisible(); }));
        auto* voice = bar->findChild<QPushButton*>("pushButton_voice");
        QVERIFY(voice);
        const QString told = TranslateKey("NoSoundDevice");
        QVERIFY(!told.isEmpty() && told != "NoSoundDevice");

        for (int click = 1; click <= 2; ++click) {
            ShownToolTips tips;
            LogCapture log;
            QVERIFY2(m_live.ClickBarButton(voice), m_live.Why());
            // Asked for (streamid=7), found nothing to play on, and stopped (streamid=16).
            QVERIFY2(WaitFor([&] { return camera.Requests().filter("audiostream.cgi?streamid=7").size() == click; }),
                     qPrintable(camera.Requests().join(", ")));
            if (click == 1)  // (logged once in a while, not at every attempt)
                QVERIFY(WaitFor([&] { return log.Contains("Pa_GetDefaultOutputDevice was error"); }));
            QVERIFY2(WaitFor([&] { return camera.Requests().filter("audiostream.cgi?streamid=16").size() == click; }),
                     qPrintable(camera.Requests().join(", ")));
            QVERIFY2(WaitFor([&] { return tips.Showed(told); }), qPrintable(tips.Texts().join(", ")));
            // The button shows what plays: nothing.
            QVERIFY(WaitFor([&] { return !voice->isChecked(); }));
            QCOMPARE(device->GetSensorState(-1) & kSensorAudio, 0);
            QCOMPARE(voice->toolTip(), told);
        }
        // The live view went on all along.
        const int frames = camera.VideoFramesSent();
        QVERIFY(WaitFor([&] { return camera.VideoFramesSent() > frames + 5; }));
        QVERIFY(device->LiveSource(0) != nullptr);
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    SpeakerWithoutDeviceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_speaker_without_device.moc"
