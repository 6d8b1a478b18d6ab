// The camera settings dialog's monitoring, power and TF-card pages against
// the development peers: real camera objects connected over the own P2P
// engine on loopback to simulated cameras, real windows under the test's own
// Xvfb, the program's English texts. The cameras' command logs and stored
// values are the oracle. OpenPages opens the settings dialog on a camera; its
// page buttons load the pages, and every control is found by its object name.
#include "settings/device/DeviceSettingsContext.h"
#include "settings/device/SingleDeviceSettings.h"
#include "settings/device/apply/SettingApply.h"
#include "settings/device/form/ClickableGroupBox.h"
#include "settings/device/form/DeviceSettingsPagesForm.h"
#include "settings/device/monitoring/MonitoringPage.h"
#include "settings/device/power/PowerPage.h"
#include "settings/device/tfcard/TFCardPage.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/recordsettings/RecordSettings.h"
#include "p2p/P2PIface.h"
#include "support/PlayScript.h"
#include "support/PointerWatch.h"
#include "support/ShownPrompts.h"
#include "support/ShownTips.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"
#include "views/CircularProgressBar.h"
#include "views/CustomTooltip.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;

namespace {

// Waits of seconds (the format's reload, the status poll) run 20 times faster.
constexpr char kTimeScale[] = "0.05";

// The simulated cameras and what each one stands for.
constexpr int kMains = 0;       // humanoid frame and tracking
constexpr int kBattery = 1;     // low power
constexpr int kBareMains = 2;   // no humanoid frame, tracking flag 2
constexpr int kPowerModes = 3;  // low power, for the power mode tables
constexpr int kCard = 4;        // mains, for the TF card
constexpr int kCameras = 5;

constexpr char kMonitoringButton[] = "pushButton_3MonitoringFunction";
constexpr char kPowerButton[] = "pushButton_6PowerConsumptionMode";
constexpr char kCardButton[] = "pushButton_4TFCardRecording";
constexpr char kGeneralButton[] = "pushButtonGeneralSettings";

// The camera queries of the pages, as request texts begin.
const QString kPlanType3 = "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=3&";
const QString kPlanType1 = "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=1&";
const QString kPushPlan = "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=2&";
const QString kPowerPlan = "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=14&";
const QString kStatus = "get_status.cgi?";
const QString kPir = "trans_cmd_string.cgi?cmd=2106&command=3&mark=12345678&";
const QString kPirPush = "trans_cmd_string.cgi?cmd=2106&command=8&";
const QString kLightSiren = "trans_cmd_string.cgi?cmd=2109&command=2&";
const QString kHumanoid = "trans_cmd_string.cgi?cmd=2126&command=1&";
const QString kTracking = "trans_cmd_string.cgi?cmd=2127&command=1&";
const QString kPowerLoad = "trans_cmd_string.cgi?cmd=2106&command=17&";
const QString kPowerSettings = "trans_cmd_string.cgi?cmd=2106&command=1&";
const QString kRecord = "get_record.cgi?";
const QString kResolution = "trans_cmd_string.cgi?cmd=2204&command=1&";
const QString kFormat = "set_formatsd.cgi?";
const QString kSentinel = "get_tip_sound_conf.cgi?";

// A request text without the "GET /" a channel may put before it.
QString Body(QString text)
{
    if (text.startsWith("GET "))
        text = text.mid(4).trimmed();
    if (text.startsWith('/'))
        text = text.mid(1);
    return text;
}

// The set_recordsch argument: the timer, the 24-hour flag, no schedule, the sound.
QString Schedule(int timer, int allDay, int audio)
{
    QString days;
    for (const char* d : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
        for (int i = 0; i < 3; ++i)
            days += QString("schedule_%1_%2=0&").arg(d).arg(i);
    return QString("set_recordsch.cgi?record_cover=1&record_timer=%1&time_schedule_enable=%2&%3record_audio=%4&")
        .arg(timer)
        .arg(allDay)
        .arg(days)
        .arg(audio);
}

// The host of the pages: the dialog's left column (the page buttons), its
// page stack with the four pages at 2 to 5, the notice label and the shared
// context, and the three page objects, wired as the settings dialog wires
// them. Everything is found by object name from here on.
std::unique_ptr<QDialog> OpenPages(PPCSDeviceObj* camera)
{
    auto dialog = std::make_unique<SingleDeviceSettings>(10, 10, nullptr);
    dialog->SetPPCSObj(camera);
    dialog->move(60, 40);
    dialog->show();
    return dialog;
}

}  // namespace

class DeviceSettingsPagesTest : public QObject {
    Q_OBJECT

    SignedInPeers m_peers;
    QList<PPCSDeviceObj*> m_objects;
    std::unique_ptr<QDialog> m_pages;
    int m_pagesOf = -1;

    SimCamera& Sim(int i) { return m_peers->Camera(i); }
    PPCSDeviceObj* Camera(int i) { return m_objects[i]; }

    PPCSDeviceObj* Make(int i) { return m_peers.MakeCameraObject(i).release(); }

    template <class T> T* Find(const char* name) const
    {
        T* found = m_pages ? m_pages->findChild<T*>(name) : nullptr;
        if (!found)
            qWarning("no %s in the pages", name);
        return found;
    }

    // The dialog bound to camera i (opened anew when asked or for another
    // camera). What a dialog asks for as it opens and closes is in the
    // camera's log before a case begins.
    void Open(int i, bool fresh = false)
    {
        if (m_pagesOf == i && !fresh && m_pages)
            return;
        if (m_pages) {
            // Closing asks the camera for its values afresh, the Wi-Fi scan last.
            const int closed = m_pagesOf;
            const int scans = Count(closed, "get_wifi_scan_result.cgi");
            m_pages.reset();
            if (Camera(closed)->IsConnected())
                WaitFor([&] { return Count(closed, "get_wifi_scan_result.cgi") > scans; });
        }
        m_pages = OpenPages(Camera(i));
        m_pagesOf = i;
        QVERIFY(QTest::qWaitForWindowExposed(m_pages.get(), int(testsupport::kPatience.count())));
        if (Camera(i)->IsConnected())
            RequestsSettled(i);
    }

    // Asks the camera and waits until the step ran; false when it did not within the wait.
    bool AskAndWait(int i, int command, const QString& argument = QString())
    {
        bool done = false;
        QObject receiver;
        AskCamera(
            Camera(i), command, &receiver, 3000, [&done](int) { done = true; }, argument);
        return WaitFor([&] { return done; });
    }

    QStringList Requests(int i) const
    {
        QStringList bodies;
        for (const QString& r : const_cast<DeviceSettingsPagesTest*>(this)->Sim(i).Requests())
            bodies << Body(r);
        return bodies;
    }

    int Count(int i, const QString& prefix) const
    {
        int n = 0;
        for (const QString& r : Requests(i))
            n += r.startsWith(prefix);
        return n;
    }

    // Everything camera i received up to a query of the test's own: what the
    // pages sent before it has arrived by then (one command channel, in order).
    QStringList RequestsSettled(int i)
    {
        if (!AskAndWait(i, kCmdGetTipSound))
            return {"(no answer to the sentinel)"};
        QStringList bodies = Requests(i);
        while (!bodies.isEmpty() && !bodies.last().startsWith(kSentinel))
            bodies.removeLast();
        // The test's own sentinels are no part of what the pages sent.
        bodies.removeIf([](const QString& r) { return r.startsWith(kSentinel); });
        return bodies;
    }

    // The page's last load request, by its button.
    static QString LastLoadRequest(const QString& button)
    {
        if (button == kMonitoringButton)
            return kPlanType1;
        if (button == kPowerButton)
            return kPowerPlan;
        return kResolution;
    }

    // Opens the page by its button (the mouse when asked) and waits until
    // its loading has ended and every answer has been shown.
    bool Load(int i, const char* button, bool mouse = false)
    {
        auto* general = Find<QPushButton>(kGeneralButton);
        auto* page = Find<QPushButton>(button);
        if (!general || !page)
            return false;
        {
            // Off the page without loading another: the General page's load
            // would ask the camera too.
            const QSignalBlocker quiet(general);
            general->setChecked(true);
        }
        const int before = Count(i, LastLoadRequest(button));
        if (mouse) {
            if (!ClickSeen(page))
                return false;
        } else {
            page->click();
        }
        if (!page->isChecked())
            return false;
        if (!WaitFor([&] { return Count(i, LastLoadRequest(button)) > before; }))
            return false;
        return AskAndWait(i, kCmdGetTipSound);
    }

    // "table:key=value" items: 2017 and other numbers are trans-command
    // maps, else status, record or params.
    static std::tuple<QString, QString, QString> Item(const QString& item)
    {
        const qsizetype colon = item.indexOf(':'), eq = item.indexOf('=');
        return {item.left(colon), item.mid(colon + 1, eq - colon - 1), item.mid(eq + 1)};
    }
    void Preset(int i, const QStringList& items)
    {
        for (const QString& item : items) {
            const auto [table, key, value] = Item(item);
            if (table == "status")
                Sim(i).SetStatusValue(key, value);
            else if (table == "camera")
                Sim(i).SetCameraParamValue(key, value);
            else if (table == "record")
                Sim(i).SetRecordValue(key, value);
            else
                Sim(i).SetTransCmdValue(table.toInt(), key, value);
        }
    }
    QString Stored(int i, const QString& item)
    {
        const auto [table, key, value] = Item(item);
        if (table == "status")
            return Sim(i).StatusValues().value(key);
        if (table == "record")
            return Sim(i).RecordSettings().value(key);
        if (table == "params")
            return Sim(i).Params().value(key);
        if (table == "camera")
            return Sim(i).CameraParams().value(key);
        return Sim(i).TransCmdValues(table.toInt()).value(key);
    }

    int Shown(const QString& control)
    {
        if (auto* combo = m_pages->findChild<QComboBox*>(control))
            return combo->currentIndex();
        auto* button = m_pages->findChild<QAbstractButton*>(control);
        return button && button->isChecked() ? 1 : 0;
    }
    // Every record settings change of camera i has ended (the camera's
    // values were read back).
    bool Settled(int i)
    {
        auto* store = recordsettings::RecordSettings::Of(Camera(i));
        return WaitFor([store] { return !store->Busy(); });
    }

    // The camera's recording mode and record settings as it stores them.
    QStringList RecordState(int i)
    {
        QStringList state;
        for (const char* item : {"record:record_timer", "record:record_time_enable", "record:record_audio",
                                 "2017:record_plan_enable", "2017:motion_record_enable"})
            state << QString(item) + "=" + Stored(i, QString(item) + "=");
        return state;
    }

    // Shows a value other than `not` without running the control's handler.
    void Unset(const QString& control, int value)
    {
        if (auto* combo = m_pages->findChild<QComboBox*>(control)) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(-1);
        } else if (auto* button = m_pages->findChild<QAbstractButton*>(control)) {
            const QSignalBlocker quiet(button);
            button->setChecked(value == 0);
        }
    }

    // Picks an item of a combo with the mouse: opens its list, clicks the
    // item, again until chosen() (by default: the combo shows the item);
    // then() adds the steps that follow in the same script (a prompt the
    // choice brings up is modal: it is answered from within the script).
    bool ChooseWithMouse(QComboBox* combo, int index, std::function<bool()> chosen = {},
                         std::function<void(Script&)> then = {})
    {
        if (!chosen)
            chosen = [combo, index] { return combo->currentIndex() == index; };
        Script script;
        script.XdoUntil([combo] { return ClickArgs(combo); }, [combo] { return combo->view()->isVisible(); },
                        "open the list");
        script.XdoUntil(
            [combo, index] {
                QAbstractItemView* view = combo->view();
                const QRect item = view->visualRect(combo->model()->index(index, 0));
                return MoveTo(view->viewport()->mapToGlobal(item.center())) + QStringList{"click", "1"};
            },
            [combo, chosen] { return chosen() && !combo->view()->isVisible(); }, "the item");
        if (then)
            then(script);
        return PlayScript(script, "choosing");
    }

    // Clicks the format button and answers its prompt.
    bool AnswerFormatPrompt(const char* press)
    {
        auto* button = Find<QPushButton>("pushButton_5");
        Script script;
        script.XdoUntil([button] { return ClickArgs(button); }, [] { return testsupport::Shown("formatPrompt"); },
                        "the format button");
        script.WhenSettled([] { return testsupport::Shown("formatPrompt"); }, "formatPrompt");
        script.ClickButton([press] { return testsupport::Shown("formatPrompt")->findChild<QPushButton*>(press); },
                           press);
        return PlayScript(script, "format prompt") && WaitFor([] { return !testsupport::Shown("formatPrompt"); });
    }

    void Shot(const QString& name)
    {
        auto* tip = m_pages->findChild<CustomTooltip*>();
        WaitFor([&] { return !tip || !tip->isVisible(); });
        SaveSettledScreenshot(m_pages.get(), name, 0);
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = kTimeScale}), m_peers.Why());
        QVERIFY2(m_peers.SignIn(), m_peers.Why());
        QVERIFY2(m_peers.OpenDeviceConfig("device-settings.ini"), m_peers.Why());
        QVERIFY2(m_peers.StartCameras({.ownEngine = kCameras}), m_peers.Why());

        Sim(kMains).SetStatusValue("support_humanoidframe", "1");
        Sim(kMains).SetStatusValue("support_humandetect", "1");
        Sim(kBareMains).SetStatusValue("support_humanoidframe", "0");
        Sim(kBareMains).SetStatusValue("support_humandetect", "2");
        for (int i : {kBattery, kPowerModes}) {
            Sim(i).SetStatusValue("support_low_power", "1");
            Sim(i).SetStatusValue("battery_level", "87");
        }
        for (int i = 0; i < kCameras; ++i) {
            m_objects << Make(i);
            Camera(i)->Connect(126, QString());
        }
        for (int i = 0; i < kCameras; ++i) {
            PPCSDeviceObj* camera = Camera(i);
            QVERIFY2(WaitFor([camera] {
                         return camera->IsConnected() && (camera->TaskRunning() & kTaskSend) &&
                                (camera->GetReceivedFlags() & kReceivedStatus) &&
                                (camera->GetReceivedFlags() & kReceivedParams);
                     }),
                     qPrintable(QString("camera %1 not ready").arg(i)));
        }
    }

    void cleanupTestCase()
    {
        m_pages.reset();
        for (PPCSDeviceObj* camera : m_objects)
            delete camera;
        m_objects.clear();
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        m_peers.CloseDeviceConfig();
    }

    // Opening each page sends only its queries, in order, and leaves the
    // camera's settings as they were, although every value it reports
    // differs from what the controls showed before.
    void loadingSendsOnlyQueries_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("queries");
        QTest::addColumn<QStringList>("preset");
        QTest::addColumn<QStringList>("filled");  // control=index after loading

        QTest::newRow("mains monitoring")
            << kMains << kMonitoringButton
            << QStringList{kPlanType3, kPir, kPushPlan, kHumanoid, kTracking, kLightSiren, kHumanoid, kPlanType1}
            << QStringList{"2017:motion_push_enable=6", "2126:bhumanoidframe=1", "2127:enable=1"}
            << QStringList{"comboBox_7=1", "comboBox_4=1", "comboBox_5=1"};
        QTest::newRow("mains monitoring without frame and tracking")
            << kBareMains << kMonitoringButton
            << QStringList{kPlanType3, kPir, kPushPlan, kLightSiren, kHumanoid, kPlanType1}
            << QStringList{"2017:motion_push_enable=5"} << QStringList{"comboBox_7=2"};
        QTest::newRow("battery monitoring")
            << kBattery << kMonitoringButton
            << QStringList{kPlanType3, kStatus, kPir, kPirPush, kLightSiren, kPlanType1}
            << QStringList{"status:support_pir_level=2", "2106:humandetection=1", "2106:pirpushswitch=1",
                           "2106:pirpushswitchvideo=1",  "2106:autorecordmode=0", "2106:cloudvideoduration=15",
                           "2109:sirenstatus=1"}
            << QStringList{"comboBox_17=2", "pushButton_10=1", "comboBox_19=1", "comboBox_20=3", "comboBox_21=1"};
        QTest::newRow("power") << kBattery << kPowerButton << QStringList{kPir, kPowerLoad, kPowerSettings, kPowerPlan}
                               << QStringList{"2106:humandetection=1", "2106:cloudvideoduration=30"}
                               << QStringList{"comboBox_8=1"};
        QTest::newRow("TF card") << kCard << kCardButton << QStringList{kRecord, kResolution}
                                 << QStringList{"record:record_audio=1", "record:record_time_enable=1",
                                                "2204:record_resolution=2"}
                                 << QStringList{"comboBox_14=1", "comboBox_15=1", "comboBox_16=2"};
    }
    void loadingSendsOnlyQueries()
    {
        QFETCH(int, camera);
        QFETCH(QString, button);
        QFETCH(QStringList, queries);
        QFETCH(QStringList, preset);
        QFETCH(QStringList, filled);
        Preset(camera, preset);
        Open(camera, true);
        // The duration combo of the power page is filled from what the camera
        // object holds already.
        if (button == kPowerButton)
            QVERIFY(AskAndWait(camera, kCmdGetPirPush));
        const auto before = std::make_tuple(Sim(camera).Params(), Sim(camera).RecordSettings(),
                                            Sim(camera).TransCmdValues(2017), Sim(camera).TransCmdValues(2106),
                                            Sim(camera).TransCmdValues(2109), Sim(camera).TransCmdValues(2126),
                                            Sim(camera).TransCmdValues(2127), Sim(camera).TransCmdValues(2204));
        Sim(camera).ClearRequests();
        // The user's way there: the page button under the real mouse.
        QVERIFY(Load(camera, button.toUtf8().constData(), true));
        for (const QString& f : filled) {
            const QString control = f.section('=', 0, 0);
            const int index = f.section('=', 1).toInt();
            QVERIFY2(WaitFor([&] { return Shown(control) == index; }),
                     qPrintable(QString("%1 shows %2").arg(control).arg(Shown(control))));
        }
        if (button == kPowerButton)
            QCOMPARE(Find<QComboBox>("comboBox_12")->currentIndex(), 4);

        const QStringList sent = RequestsSettled(camera);
        QVERIFY2(sent.size() == queries.size(), qPrintable(sent.join('\n')));
        for (int k = 0; k < queries.size(); ++k)
            QVERIFY2(sent[k].startsWith(queries[k]), qPrintable(QString("%1: %2").arg(k).arg(sent[k])));
        const auto after = std::make_tuple(Sim(camera).Params(), Sim(camera).RecordSettings(),
                                           Sim(camera).TransCmdValues(2017), Sim(camera).TransCmdValues(2106),
                                           Sim(camera).TransCmdValues(2109), Sim(camera).TransCmdValues(2126),
                                           Sim(camera).TransCmdValues(2127), Sim(camera).TransCmdValues(2204));
        QVERIFY(before == after);
    }

    // For each control: the change, the exact requests at the camera, the
    // value the camera keeps, and the control after the page is read again.
    void controlsChangeTheCamera_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("preset");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("stored");

        const QString m = kMonitoringButton, p = kPowerButton, c = kCardButton;
        QTest::newRow("motion detection: humanoid")
            << kMains << m << "comboBox_7" << 2 << QStringList{"2017:motion_push_enable=1"}
            << QStringList{"trans_cmd_string.cgi?cmd=2017&motion_push_plan_enable=5&command=2&mark=212&"}
            << QStringList{"2017:motion_push_enable=5"};
        QTest::newRow("motion detection: off")
            << kMains << m << "comboBox_7" << 0 << QStringList{"2017:motion_push_enable=1"}
            << QStringList{"trans_cmd_string.cgi?cmd=2017&motion_push_plan_enable=0&command=2&mark=212&",
                           "set_alarm.cgi?enable_alarm_audio=0&motion_armed=0&"}
            << QStringList{"2017:motion_push_enable=0", "params:motion_armed=0"};
        QTest::newRow("motion detection: moving")
            << kMains << m << "comboBox_7" << 1 << QStringList{"2017:motion_push_enable=0"}
            << QStringList{"set_alarm.cgi?enable_alarm_audio=0&motion_armed=1&",
                           "trans_cmd_string.cgi?cmd=2017&motion_push_plan_enable=1&command=2&mark=212&"}
            << QStringList{"2017:motion_push_enable=1", "params:motion_armed=1"};
        QTest::newRow("humanoid frame") << kMains << m << "comboBox_4" << 0 << QStringList{"2126:bhumanoidframe=1"}
                                        << QStringList{"trans_cmd_string.cgi?cmd=2126&command=0&bHumanoidFrame=0&"}
                                        << QStringList{"2126:bhumanoidframe=0"};
        QTest::newRow("humanoid tracking")
            << kMains << m << "comboBox_5" << 1 << QStringList{"2127:enable=0"}
            << QStringList{"trans_cmd_string.cgi?cmd=2127&command=0&enable=1&"} << QStringList{"2127:enable=1"};
        QTest::newRow("PIR switch") << kBattery << m << "pushButton_10" << 0 << QStringList{"2106:humandetection=1"}
                                    << QStringList{"trans_cmd_string.cgi?cmd=2106&command=4&humanDetection=0&"}
                                    << QStringList{"2106:humandetection=0"};
        QTest::newRow("detection distance")
            << kBattery << m << "comboBox_17" << 2 << QStringList{"2106:humandetection=1", "status:support_pir_level=0"}
            << QStringList{"trans_cmd_string.cgi?cmd=2106&command=4&humanDetection=1&DistanceAdjust=3&"}
            << QStringList{"2106:distanceadjust=3", "status:support_pir_level=2"};
        QTest::newRow("cloud video off") << kBattery << m << "comboBox_19" << 0
                                         << QStringList{"2106:pirpushswitchvideo=1"}
                                         << QStringList{"trans_cmd_string.cgi?cmd=2106&command=9&pirPushSwitchVideo=0&"}
                                         << QStringList{"2106:pirpushswitchvideo=0"};
        QTest::newRow("duration 30 s")
            << kBattery << m << "comboBox_20" << 4
            << QStringList{"2106:pirpushswitchvideo=1", "2106:autorecordmode=0", "2106:cloudvideoduration=15"}
            << QStringList{"trans_cmd_string.cgi?cmd=2106&command=9&pirPushSwitchVideo=1&CloudVideoDuration=30&"
                           "autoRecordMode=0&"}
            << QStringList{"2106:cloudvideoduration=30", "2106:autorecordmode=0"};
        QTest::newRow("duration auto")
            << kBattery << m << "comboBox_20" << 0
            << QStringList{"2106:pirpushswitchvideo=1", "2106:autorecordmode=0", "2106:cloudvideoduration=15"}
            << QStringList{"trans_cmd_string.cgi?cmd=2106&command=9&pirPushSwitchVideo=1&CloudVideoDuration=10&"
                           "autoRecordMode=1&"}
            << QStringList{"2106:cloudvideoduration=10", "2106:autorecordmode=1"};
        QTest::newRow("siren") << kBattery << m << "comboBox_21" << 1 << QStringList{"2109:sirenstatus=0"}
                               << QStringList{"trans_cmd_string.cgi?cmd=2109&command=0&siren=1&"}
                               << QStringList{"2109:sirenstatus=1"};
        QTest::newRow("power page PIR") << kBattery << p << "comboBox_8" << 0 << QStringList{"2106:humandetection=1"}
                                        << QStringList{"trans_cmd_string.cgi?cmd=2106&command=4&humanDetection=0&"}
                                        << QStringList{"2106:humandetection=0"};
        QTest::newRow("power page duration")
            << kBattery << p << "comboBox_12" << 2 << QStringList{"2106:autorecordmode=1"}
            << QStringList{"trans_cmd_string.cgi?cmd=2106&command=9&pirPushSwitchVideo=1&CloudVideoDuration=10&"
                           "autoRecordMode=0&"}
            << QStringList{"2106:cloudvideoduration=10", "2106:autorecordmode=0"};
        QTest::newRow("recording resolution")
            << kCard << c << "comboBox_16" << 2 << QStringList{"2204:record_resolution=0"}
            << QStringList{"trans_cmd_string.cgi?cmd=2204&command=2&record_resolution=2&"}
            << QStringList{"2204:record_resolution=2"};
        const QStringList allDay = {"record:record_time_enable=1", "record:record_audio=1", "record:record_timer=10"};
        QTest::newRow("recording mode: schedule")
            << kCard << c << "comboBox_15" << 3 << allDay
            << QStringList{"trans_cmd_string.cgi?cmd=2017&motion_record_plan_enable=0&command=1&mark=212&",
                           "trans_cmd_string.cgi?cmd=2017&record_plan_enable=1&command=3&mark=212&", Schedule(10, 0, 1),
                           kRecord, kResolution}
            << QStringList{"2017:record_plan_enable=1", "2017:motion_record_enable=0", "record:record_time_enable=0"};
        QTest::newRow("recording mode: motion")
            << kCard << c << "comboBox_15" << 2 << allDay
            << QStringList{"trans_cmd_string.cgi?cmd=2017&command=3&record_plan_enable=0&mark=212&",
                           "trans_cmd_string.cgi?cmd=2017&motion_record_plan_enable=1&command=1&mark=212&",
                           Schedule(10, 0, 1), kRecord, kResolution}
            << QStringList{"2017:record_plan_enable=0", "2017:motion_record_enable=1", "record:record_time_enable=0"};
        QTest::newRow("recording mode: none")
            << kCard << c << "comboBox_15" << 0 << allDay
            << QStringList{"trans_cmd_string.cgi?cmd=2017&command=3&record_plan_enable=0&mark=212&",
                           "trans_cmd_string.cgi?cmd=2017&command=1&motion_record_plan_enable=0&mark=212&",
                           Schedule(10, 0, 1), kRecord, kResolution}
            << QStringList{"2017:record_plan_enable=0", "2017:motion_record_enable=0", "record:record_time_enable=0"};
        QTest::newRow("recording mode: 24 hours")
            << kCard << c << "comboBox_15" << 1
            << QStringList{"record:record_time_enable=0", "2017:record_plan_enable=0", "2017:motion_record_enable=0",
                           "record:record_audio=1"}
            << QStringList{"trans_cmd_string.cgi?cmd=2017&motion_record_plan_enable=0&command=1&mark=212&",
                           "trans_cmd_string.cgi?cmd=2017&record_plan_enable=0&command=3&mark=212&", Schedule(10, 1, 1),
                           kRecord, kResolution}
            << QStringList{"2017:record_plan_enable=0", "2017:motion_record_enable=0", "record:record_time_enable=1"};
        // The timer and the 24-hour flag go back as the camera keeps them;
        // the settings are read back after each change.
        QTest::newRow("sound recording") << kCard << c << "comboBox_14" << 0
                                         << QStringList{"record:record_audio=1", "record:record_time_enable=0",
                                                        "record:record_timer=7"}
                                         << QStringList{Schedule(7, 0, 0), kRecord, kResolution}
                                         << QStringList{"record:record_audio=0", "record:record_time_enable=0"};
    }
    void controlsChangeTheCamera()
    {
        QFETCH(int, camera);
        QFETCH(QString, button);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QStringList, preset);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, stored);
        Preset(camera, preset);
        // The camera object learns the 2017 flags only from 2017 answers.
        QVERIFY(AskAndWait(camera, kCmdGetMotionPushPlan));
        QVERIFY(AskAndWait(camera, kCmdGetPirPush));
        Open(camera);
        const QByteArray b = button.toUtf8();
        QVERIFY(Load(camera, b.constData()));
        QVERIFY2(Shown(control) != value, "the page already shows the value");

        Sim(camera).ClearRequests();
        if (QTest::currentDataTag() == QByteArray("motion detection: humanoid")) {
            QVERIFY(ChooseWithMouse(Find<QComboBox>("comboBox_7"), value));
        } else if (auto* combo = m_pages->findChild<QComboBox*>(control)) {
            combo->setCurrentIndex(value);
        } else {
            m_pages->findChild<QAbstractButton*>(control)->setChecked(value != 0);
        }
        const QStringList sent = RequestsSettled(camera);
        QVERIFY2(sent.size() == requests.size(), qPrintable(sent.join('\n')));
        for (int k = 0; k < requests.size(); ++k)
            QVERIFY2(sent[k].startsWith(requests[k]), qPrintable(QString("%1: %2").arg(k).arg(sent[k])));
        for (const QString& item : stored)
            QCOMPARE(Stored(camera, item), std::get<2>(Item(item)));

        // Read again from the camera.
        Unset(control, value);
        QVERIFY(Load(camera, b.constData()));
        QVERIFY2(WaitFor([&] { return Shown(control) == value; }),
                 qPrintable(QString("%1 shows %2").arg(control).arg(Shown(control))));
    }

    // A change the camera refuses or never answers, on each page: the
    // failure prompt says so, the control shows the camera's value again and
    // the camera keeps it. One change per page is made with the real mouse;
    // every prompt is answered with it.
    void refusedOrUnanswered_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("refused");  // else unanswered
        QTest::addColumn<QString>("part");  // of the request text that fails
        QTest::addColumn<QString>("kept");  // preset, and what the camera keeps
        QTest::addColumn<bool>("mouse");

        const QString g = kGeneralButton, m = kMonitoringButton, p = kPowerButton, c = kCardButton;
        QTest::newRow("general: mains frequency refused")
            << kCard << g << "comboBox_2" << 1 << true << "camera_control.cgi?param=3&"
            << "camera:mode=0" << true;
        QTest::newRow("general: time display unanswered")
            << kCard << g << "pushButton_7" << 0 << false << "set_misc.cgi?osdenable=0&"
            << "camera:osdenable=1" << false;
        QTest::newRow("general: flip unanswered")
            << kCard << g << "comboBox" << 1 << false << "camera_control.cgi?param=5&"
            << "camera:flip=0" << false;
        QTest::newRow("mains monitoring: motion detection refused")
            << kMains << m << "comboBox_7" << 2 << true << "motion_push_plan_enable=5&"
            << "2017:motion_push_enable=1" << true;
        QTest::newRow("mains monitoring: humanoid frame unanswered")
            << kMains << m << "comboBox_4" << 0 << false << "bHumanoidFrame=0&"
            << "2126:bhumanoidframe=1" << false;
        QTest::newRow("battery monitoring: PIR switch refused")
            << kBattery << m << "pushButton_10" << 0 << true << "cmd=2106&command=4&"
            << "2106:humandetection=1" << true;
        QTest::newRow("battery monitoring: siren unanswered")
            << kBattery << m << "comboBox_21" << 1 << false << "siren=1&"
            << "2109:sirenstatus=0" << false;
        QTest::newRow("power: PIR refused") << kBattery << p << "comboBox_8" << 0 << true << "cmd=2106&command=4&"
                                            << "2106:humandetection=1" << true;
        QTest::newRow("power: duration unanswered")
            << kBattery << p << "comboBox_12" << 2 << false << "cmd=2106&command=9&"
            << "2106:autorecordmode=1" << false;
        QTest::newRow("TF card: resolution refused")
            << kCard << c << "comboBox_16" << 2 << true << "cmd=2204&command=2&"
            << "2204:record_resolution=0" << true;
        QTest::newRow("TF card: sound unanswered") << kCard << c << "comboBox_14" << 0 << false << "set_recordsch.cgi"
                                                   << "record:record_audio=1" << false;
    }
    void refusedOrUnanswered()
    {
        QFETCH(int, camera);
        QFETCH(QString, button);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(bool, refused);
        QFETCH(QString, part);
        QFETCH(QString, kept);
        QFETCH(bool, mouse);
        Preset(camera, {kept});
        QVERIFY(AskAndWait(camera, kCmdGetPirPush));
        const QByteArray b = button.toUtf8();
        if (button == kGeneralButton) {
            // Binding the camera loads the General page.
            Open(camera, true);
        } else {
            Open(camera);
            QVERIFY(Load(camera, b.constData()));
        }
        QWidget* widget = m_pages->findChild<QWidget*>(control);
        QVERIFY(widget);
        const int before = Shown(control);
        QVERIFY2(before != value, "the page already shows the value");

        if (refused)
            Sim(camera).SetFailingText(part, 1);
        else
            Sim(camera).SetUnansweredText(part, true);
        const auto carrying = [this, camera, part] { return int(Requests(camera).filter(part).size()); };
        const int asked = carrying();
        testsupport::ShownPrompts prompts;
        devicesettings::SettingApply* apply = static_cast<SingleDeviceSettings*>(m_pages.get())->Context().apply;
        const QString prompt = devicesettings::SettingApply::kPromptName;
        const auto prompted = [&prompts, prompt] { return prompts.Count(prompt) > 0; };
        const auto sent = [apply, prompted] { return apply->Pending() > 0 || prompted(); };
        Script script;
        auto* combo = qobject_cast<QComboBox*>(widget);
        if (mouse && combo) {
            script.XdoUntil([combo] { return ClickArgs(combo); }, [combo] { return combo->view()->isVisible(); },
                            "open the list");
            script.XdoUntil(
                [combo, value] {
                    QAbstractItemView* view = combo->view();
                    const QRect item = view->visualRect(combo->model()->index(value, 0));
                    return MoveTo(view->viewport()->mapToGlobal(item.center())) + QStringList{"click", "1"};
                },
                prompted, "the item", sent);
        } else if (mouse) {
            script.XdoUntil([widget] { return ClickArgs(widget); }, prompted, "the switch", sent);
        } else if (combo) {
            script.Do([combo, value] { combo->setCurrentIndex(value); }, "the change");
        } else {
            script.Do([widget, value] { qobject_cast<QAbstractButton*>(widget)->setChecked(value != 0); },
                      "the change");
        }
        script.WhenSettled([prompt] { return testsupport::Shown(prompt); }, "the failure prompt");
        script.ClickButton([prompt] { return testsupport::Shown(prompt)->findChild<QPushButton*>("OK"); }, "OK");
        const bool played = PlayScript(script, "failing change");
        Sim(camera).SetFailingText(QString(), 0);
        Sim(camera).SetUnansweredText(part, false);
        QVERIFY(played);
        QVERIFY(WaitFor([prompt] { return !testsupport::Shown(prompt); }));

        QCOMPARE(prompts.Count(prompt), 1);
        QCOMPARE(prompts.Last(prompt).message, TranslateKey(refused ? "UpdateDeviceArgsFaild" : "SettingNotAnswered"));
        QCOMPARE(prompts.Last(prompt).icon, QString(":/imgs/err.png"));
        QCOMPARE(Shown(control), before);
        // The change went out once and the camera still has its value.
        QCOMPARE(carrying() - asked, 1);
        QCOMPARE(Stored(camera, kept), std::get<2>(Item(kept)));
    }

    // A change refused for its password is sent once more, on the default
    // password the camera connection falls back to: a camera that takes it
    // keeps the change, one that refuses it again has it reported.
    void passwordRefusalTriedAgain()
    {
        const QString part = "cmd=2204&command=2&";
        const QString prompt = devicesettings::SettingApply::kPromptName;
        const auto last = [this, part] {
            const QStringList sent = Requests(kCard).filter(part);
            return sent.isEmpty() ? QString() : sent.last();
        };
        Preset(kCard, {"2204:record_resolution=0"});
        Open(kCard);
        QVERIFY(Load(kCard, kCardButton));
        auto* combo = Find<QComboBox>("comboBox_16");
        QVERIFY(combo);
        QCOMPARE(combo->currentIndex(), 0);
        testsupport::ShownPrompts prompts;

        // The camera now has the default password.
        Sim(kCard).SetPassword(devpeers::kFactoryPassword);
        QVERIFY(ChooseWithMouse(combo, 2));
        QVERIFY(WaitFor([this] { return Stored(kCard, "2204:record_resolution=2") == "2"; }));
        QVERIFY(last().contains(QStringLiteral("loginpas=%1&").arg(devpeers::kFactoryPassword)));
        QVERIFY(AskAndWait(kCard, kCmdGetTipSound));
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(prompts.Count(prompt), 0);

        // Refused on the default password and again on the camera's own.
        Sim(kCard).SetFailingText(part, -1);
        const int asked = int(Requests(kCard).filter(part).size());
        Script script;
        script.Do([combo] { combo->setCurrentIndex(1); }, "the change");
        script.WhenSettled([prompt] { return testsupport::Shown(prompt); }, "the failure prompt");
        script.ClickButton([prompt] { return testsupport::Shown(prompt)->findChild<QPushButton*>("OK"); }, "OK");
        const bool played = PlayScript(script, "refused twice");
        Sim(kCard).SetFailingText(QString(), 0);
        QVERIFY(played);
        QCOMPARE(prompts.Count(prompt), 1);
        QCOMPARE(prompts.Last(prompt).message, TranslateKey("UpdateDeviceArgsFaild"));
        QCOMPARE(int(Requests(kCard).filter(part).size()) - asked, 2);
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(Stored(kCard, "2204:record_resolution=2"), QString("2"));
    }

    // The motion push value as the mains page shows it; a negative one asks
    // for the PIR settings and shows humanoid detection only when the camera
    // reports it.
    void motionPushValues_data()
    {
        QTest::addColumn<QString>("push");
        QTest::addColumn<QString>("humanoid");
        QTest::addColumn<int>("shown");
        QTest::newRow("6") << "6"
                           << "0" << 1;
        QTest::newRow("5") << "5"
                           << "0" << 2;
        QTest::newRow("3") << "3"
                           << "0" << -1;
        QTest::newRow("-1, humanoid on") << "-1"
                                         << "1" << 2;
        QTest::newRow("-1, humanoid off") << "-1"
                                          << "0" << -1;
    }
    void motionPushValues()
    {
        QFETCH(QString, push);
        QFETCH(QString, humanoid);
        QFETCH(int, shown);
        Sim(kMains).SetTransCmdValue(2017, "motion_push_enable", push);
        Sim(kMains).SetTransCmdValue(2106, "humanoiddetection", humanoid);
        Open(kMains);
        auto* combo = Find<QComboBox>("comboBox_7");
        {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(shown == -1 ? 0 : -1);
        }
        Sim(kMains).ClearRequests();
        QVERIFY(Load(kMains, kMonitoringButton));
        const bool negative = push.toInt() < 0;
        if (negative)
            QVERIFY(WaitFor([&] { return Count(kMains, kPir) == 2; }));
        QVERIFY2(WaitFor([&] { return combo->currentIndex() == shown; }),
                 qPrintable(QString::number(combo->currentIndex())));
        const QStringList sent = RequestsSettled(kMains);
        QCOMPARE(sent.filter(QRegularExpression("^" + QRegularExpression::escape(kHumanoid))).size(), 2);
        QCOMPARE(Count(kMains, kPir), negative ? 2 : 1);
        for (const QString& r : sent)
            QVERIFY2(!r.contains("motion_push_plan_enable") && !r.startsWith("set_"), qPrintable(r));
    }

    // The duration read-back on both pages; the cloud-video block follows
    // the push switch and the duration row the cloud video choice.
    void durationReadBack_data()
    {
        QTest::addColumn<QString>("automatic");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<int>("shown");
        QTest::newRow("15 s") << "0"
                              << "15" << 3;
        QTest::newRow("20 s is none of the items") << "0"
                                                   << "20" << 0;
        QTest::newRow("5 s") << "0"
                             << "5" << 1;
        QTest::newRow("automatic") << "1"
                                   << "30" << 0;
    }
    void durationReadBack()
    {
        QFETCH(QString, automatic);
        QFETCH(QString, seconds);
        QFETCH(int, shown);
        const bool on = seconds != "5";
        Preset(kBattery, {"2106:autorecordmode=" + automatic, "2106:cloudvideoduration=" + seconds,
                          QString("2106:pirpushswitch=%1").arg(on ? 1 : 0),
                          QString("2106:pirpushswitchvideo=%1").arg(on ? 1 : 0)});
        Open(kBattery);
        auto* monitoring = Find<QComboBox>("comboBox_20");
        auto* power = Find<QComboBox>("comboBox_12");
        for (QComboBox* combo : {monitoring, power}) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(-1);
        }
        Sim(kBattery).ClearRequests();
        QVERIFY(Load(kBattery, kMonitoringButton));
        QVERIFY(WaitFor([&] { return monitoring->currentIndex() == shown; }));
        QCOMPARE(Find<QWidget>("widget_45")->isEnabled(), on);
        QCOMPARE(Find<QWidget>("widget_48")->isVisibleTo(Find<QWidget>("tab_7")), on);
        // The power page fills its combo from what the camera object holds.
        QVERIFY(Load(kBattery, kPowerButton));
        QCOMPARE(power->currentIndex(), shown);
        for (const QString& r : RequestsSettled(kBattery))
            QVERIFY2(!r.contains("&command=9&") && !r.contains("&command=4&"), qPrintable(r));
    }

    // The power mode boxes, their texts and the mode checked, by what the
    // camera reports; every mode button is disabled after the answer.
    void powerModes_data()
    {
        QTest::addColumn<QStringList>("preset");
        QTest::addColumn<QString>("visible");  // boxes shown, in strip order 6 7 11 8 10
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QStringList>("texts");  // radioButton, label_47, radioButton_2, label_48; empty: not checked

        const QStringList lp30 = {"2106:lowpower=30", "2106:aov_mode_enable=0"};
        QTest::newRow("bits 9") << lp30 + QStringList{"status:support_new_low_power=9"} << "6 7 10"
                                << "radioButton"
                                << QStringList{"PowerMode0", "PowerMode0Tips", "PowerMode4", "PowerMode4Tips"};
        QTest::newRow("bits 9, no AOV reported")
            << QStringList{"2106:lowpower=30", "2106:aov_mode_enable=", "status:support_new_low_power=9"} << "6 7"
            << "radioButton" << QStringList();
        QTest::newRow("bits 6") << lp30 + QStringList{"status:support_new_low_power=6"} << "11 8 10"
                                << "radioButton" << QStringList();
        QTest::newRow("low power 3") << lp30 + QStringList{"status:support_low_power=3"} << "6 11 8 10"
                                     << "radioButton" << QStringList();
        QTest::newRow("low power 7") << lp30 + QStringList{"status:support_low_power=7"} << "6 8 10"
                                     << "radioButton" << QStringList();
        QTest::newRow("low power 2") << lp30 + QStringList{"status:support_low_power=2"} << "6 11 10"
                                     << "radioButton" << QStringList();
        QTest::newRow("low power 9") << lp30 + QStringList{"status:support_low_power=9"} << "6 11 10"
                                     << "radioButton" << QStringList();
        QTest::newRow("smart sleep, recording status")
            << lp30 + QStringList{"status:support_smart_electricity_sleep=1", "status:start_or_stop_record_status=0"}
            << "6 7 11 10"
            << "radioButton" << QStringList{"PowerMode5", "PowerMode5Tips", "PowerMode1", "PowerMode1Tips_0"};
        QTest::newRow("asleep: level 0") << QStringList{"2106:lowpower=0", "2106:aov_mode_enable=0",
                                                        "status:smart_electricity_sleep_switch=0",
                                                        "status:mode_switch_plan_enable=0"}
                                         << "6 11 10"
                                         << "radioButton_2" << QStringList();
        QTest::newRow("always on: level 10000")
            << QStringList{"2106:lowpower=10000", "2106:aov_mode_enable=0", "status:mode_switch_plan_enable=0"}
            << "6 11 10"
            << "radioButton_3" << QStringList();
        QTest::newRow("AOV") << QStringList{"2106:lowpower=0", "2106:aov_mode_enable=1"} << "6 11 10"
                             << "radioButton_6" << QStringList();
    }
    void powerModes()
    {
        QFETCH(QStringList, preset);
        QFETCH(QString, visible);
        QFETCH(QString, checked);
        QFETCH(QStringList, texts);
        SimCamera& sim = Sim(kPowerModes);
        for (const char* key :
             {"support_new_low_power", "support_smart_electricity_sleep", "start_or_stop_record_status",
              "smart_electricity_sleep_switch", "mode_switch_plan_enable"})
            sim.SetStatusValue(key, QString());
        sim.SetStatusValue("support_low_power", "1");
        QStringList items;
        for (QString item : preset) {
            if (item.endsWith('='))
                sim.SetTransCmdValue(2106, std::get<1>(Item(item)), QString());
            else
                items << item;
        }
        Preset(kPowerModes, items);
        // A fresh status and parameter table: earlier answers' fields are gone.
        QVERIFY(AskAndWait(kPowerModes, kCmdGetStatus));
        QVERIFY(AskAndWait(kPowerModes, kCmdGetParams));
        Open(kPowerModes, true);
        QVERIFY(Load(kPowerModes, kPowerButton));
        auto* last = Find<QRadioButton>("radioButton_7");
        QVERIFY(WaitFor([&] { return !last->isEnabled(); }));

        const std::pair<const char*, const char*> boxes[] = {{"groupBox_6", "6"},
                                                             {"groupBox_7", "7"},
                                                             {"groupBox_11", "11"},
                                                             {"groupBox_8", "8"},
                                                             {"groupBox_10", "10"}};
        const QStringList shownBoxes = visible.split(' ');
        auto* page = Find<QWidget>("tab_4");
        for (const auto& [name, number] : boxes)
            QVERIFY2(Find<QWidget>(name)->isVisibleTo(page) == shownBoxes.contains(number), name);
        int checkedCount = 0;
        for (const char* name : {"radioButton", "radioButton_2", "radioButton_3", "radioButton_6", "radioButton_7"}) {
            auto* radio = Find<QRadioButton>(name);
            QVERIFY2(!radio->isEnabled(), name);
            checkedCount += radio->isChecked();
        }
        QCOMPARE(checkedCount, 1);
        QVERIFY(Find<QRadioButton>(checked.toUtf8().constData())->isChecked());
        if (!texts.isEmpty()) {
            QCOMPARE(Find<QRadioButton>("radioButton")->text(), TranslateKey(texts[0].toUtf8().constData()));
            QCOMPARE(Find<QRadioButton>("radioButton")->property("PowerModeVal").toString(), texts[0]);
            QCOMPARE(Find<QLabel>("label_47")->text(), TranslateKey(texts[1].toUtf8().constData()));
            QCOMPARE(Find<QRadioButton>("radioButton_2")->text(), TranslateKey(texts[2].toUtf8().constData()));
            QCOMPARE(Find<QLabel>("label_48")->text(), TranslateKey(texts[3].toUtf8().constData()));
        }
        if (QTest::currentDataTag() == QByteArray("smart sleep, recording status"))
            Shot("device_settings_page4_power.png");
    }

    // Before the camera's power answer the modes can be chosen: the first
    // one switches the plan, the level and (where the camera sleeps
    // smartly) the smart sleep off; the last one sends nothing.
    void choosingPowerMode()
    {
        SimCamera& sim = Sim(kPowerModes);
        sim.SetStatusValue("support_smart_electricity_sleep", "1");
        sim.SetStatusValue("smart_electricity_sleep_switch", "1");
        sim.SetStatusValue("mode_switch_plan_enable", "1");
        sim.SetTransCmdValue(2106, "lowpower", "0");
        QVERIFY(AskAndWait(kPowerModes, kCmdGetStatus));
        sim.SetUnansweredText("cmd=2106&command=1&", true);
        Open(kPowerModes, true);
        sim.ClearRequests();
        auto* power = Find<QPushButton>(kPowerButton);
        power->click();
        QVERIFY(WaitFor([&] { return Count(kPowerModes, kPowerPlan) > 0; }));
        sim.ClearRequests();
        auto* first = Find<QRadioButton>("radioButton");
        QVERIFY(first->isEnabled());
        // The answer's wait is short: the click comes at once (the mouse
        // could be too slow on a busy machine).
        first->click();
        QVERIFY(first->isChecked());
        auto* last = Find<QRadioButton>("radioButton_7");
        last->click();
        QVERIFY(last->isChecked());
        const QStringList sent = RequestsSettled(kPowerModes);
        sim.SetUnansweredText("cmd=2106&command=1&", false);
        const QStringList expected = {
            "trans_cmd_string.cgi?cmd=2106&command=23&out_plan_mode=1&",
            "trans_cmd_string.cgi?cmd=2017&command=14&mark=212&mode_switch_plan_enable=0&",
            "trans_cmd_string.cgi?cmd=2106&command=2&lowPower=30&AOV_mode_enable=0&",
            "trans_cmd_string.cgi?cmd=2106&command=18&Smart_Electricity_Sleep_Switch=0&Smart_Electricity_Threshold=50&"};
        QVERIFY2(sent.size() == expected.size(), qPrintable(sent.join('\n')));
        for (int k = 0; k < expected.size(); ++k)
            QVERIFY2(sent[k].startsWith(expected[k]), qPrintable(sent[k]));
        QCOMPARE(sim.TransCmdValues(2106).value("lowpower"), QString("30"));
        QCOMPARE(sim.TransCmdValues(2106).value("aov_mode_enable"), QString("0"));
        QCOMPARE(sim.StatusValues().value("mode_switch_plan_enable"), QString("0"));
        QCOMPARE(sim.StatusValues().value("smart_electricity_sleep_switch"), QString("0"));
    }

    // The recording mode shown for the camera's three flags; combinations
    // without a mode of their own leave the combo as it was.
    // Sound and recording mode changed one after the other, either way
    // round, with the mouse: each change alters only what the user changed
    // (the camera's timer of 10, its sound and its 24-hour switch stay as
    // the camera keeps them). State: timer, 24 hours, sound, schedule plan,
    // motion plan.
    void changesKeepTheRest_data()
    {
        QTest::addColumn<QStringList>("preset");
        QTest::addColumn<QString>("first");  // control=index
        QTest::addColumn<QStringList>("afterFirst");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("afterSecond");
        QTest::addColumn<QString>("fault");  // of the first change: "", "refused" or "unanswered"
        auto state = [](int timer, int allDay, int audio, int plan, int motion) {
            return QStringList{
                QString("record:record_timer=%1").arg(timer), QString("record:record_time_enable=%1").arg(allDay),
                QString("record:record_audio=%1").arg(audio), QString("2017:record_plan_enable=%1").arg(plan),
                QString("2017:motion_record_enable=%1").arg(motion)};
        };
        QTest::newRow("24 hours, then sound off") << state(10, 0, 1, 1, 0) << "comboBox_15=1" << state(10, 1, 1, 0, 0)
                                                  << "comboBox_14=0" << state(10, 1, 0, 0, 0) << "";
        QTest::newRow("sound off, then schedule") << state(10, 1, 1, 0, 0) << "comboBox_14=0" << state(10, 1, 0, 0, 0)
                                                  << "comboBox_15=3" << state(10, 0, 0, 1, 0) << "";
        QTest::newRow("motion, then sound on") << state(10, 0, 0, 0, 0) << "comboBox_15=2" << state(10, 0, 0, 0, 1)
                                               << "comboBox_14=1" << state(10, 0, 1, 0, 1) << "";
        QTest::newRow("sound on, then 24 hours") << state(10, 0, 0, 1, 0) << "comboBox_14=1" << state(10, 0, 1, 1, 0)
                                                 << "comboBox_15=1" << state(10, 1, 1, 0, 0) << "";
        // The failure prompt says so, the combo shows the camera's sound
        // again, and the next change keeps it.
        QTest::newRow("sound off refused, then schedule")
            << state(10, 1, 1, 0, 0) << "comboBox_14=0" << state(10, 1, 1, 0, 0) << "comboBox_15=3"
            << state(10, 0, 1, 1, 0) << "refused";
        QTest::newRow("sound on unanswered, then motion")
            << state(10, 0, 0, 1, 0) << "comboBox_14=1" << state(10, 0, 0, 1, 0) << "comboBox_15=2"
            << state(10, 0, 0, 0, 1) << "unanswered";
    }
    void changesKeepTheRest()
    {
        QFETCH(QStringList, preset);
        QFETCH(QString, first);
        QFETCH(QStringList, afterFirst);
        QFETCH(QString, second);
        QFETCH(QStringList, afterSecond);
        QFETCH(QString, fault);
        Preset(kCard, preset);
        // The camera object learns the plan switches from a 2017 answer.
        QVERIFY(AskAndWait(kCard, kCmdGetMotionPushPlan));
        Open(kCard);
        QVERIFY(Load(kCard, kCardButton));
        QCOMPARE(RecordState(kCard), preset);
        const QString schedule = "set_recordsch.cgi", prompt = "settingFailedPrompt";
        for (const auto& [step, want] : {std::pair{first, afterFirst}, std::pair{second, afterSecond}}) {
            auto* combo = Find<QComboBox>(step.section('=', 0, 0).toUtf8().constData());
            const int index = step.section('=', 1).toInt();
            const QString failing = step == first ? fault : QString();
            QVERIFY(combo && combo->currentIndex() != index);
            const int before = combo->currentIndex();
            Sim(kCard).SetFailingText(schedule, failing == "refused" ? 1 : 0);
            Sim(kCard).SetUnansweredText(schedule, failing == "unanswered");
            // Chosen once the list handed the item to the page: a failed
            // change puts the combo back at once (its prompt may still be
            // on its way), and the prompt is answered.
            bool picked = false;
            const QMetaObject::Connection count = connect(combo, &QComboBox::activated, this,
                                                          [&picked, index](int item) { picked |= item == index; });
            testsupport::ShownPrompts prompts;
            const bool chose = ChooseWithMouse(
                combo, index, [&picked] { return picked; },
                [&failing, prompt](Script& script) {
                    if (failing.isEmpty())
                        return;
                    script.WhenSettled([prompt] { return testsupport::Shown(prompt); }, "the failure prompt");
                    script.ClickButton([prompt] { return testsupport::Shown(prompt)->findChild<QPushButton*>("OK"); },
                                       "OK");
                });
            disconnect(count);
            Sim(kCard).SetFailingText(schedule, 0);
            Sim(kCard).SetUnansweredText(schedule, false);
            QVERIFY(chose);
            QVERIFY(Settled(kCard));
            QCOMPARE(RecordState(kCard), want);
            QCOMPARE(combo->currentIndex(), failing.isEmpty() ? index : before);
            if (failing.isEmpty()) {
                QCOMPARE(prompts.Count(prompt), 0);
            } else {
                // The prompt of every setting the camera did not take.
                QCOMPARE(prompts.Count(prompt), 1);
                const testsupport::ShownPrompt shown = prompts.Last(prompt);
                QCOMPARE(shown.message,
                         TranslateKey(failing == "refused" ? "UpdateDeviceArgsFaild" : "SettingNotAnswered"));
                QCOMPARE(shown.icon, QString(":/imgs/err.png"));
            }
        }
    }

    void recordingModeShown_data()
    {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("allDay");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << "0"
                              << "0"
                              << "0" << 2 << 0;
        QTest::newRow("24 hours over the plans") << "1"
                                                 << "1"
                                                 << "1" << 0 << 1;
        QTest::newRow("motion") << "1"
                                << "0"
                                << "0" << 0 << 2;
        QTest::newRow("schedule") << "0"
                                  << "1"
                                  << "0" << 0 << 3;
        QTest::newRow("both plans: unchanged") << "1"
                                               << "1"
                                               << "0" << 2 << 2;
        QTest::newRow("motion 2: unchanged") << "2"
                                             << "0"
                                             << "0" << 3 << 3;
    }
    void recordingModeShown()
    {
        QFETCH(QString, motion);
        QFETCH(QString, plan);
        QFETCH(QString, allDay);
        QFETCH(int, before);
        QFETCH(int, shown);
        Preset(kCard, {"2017:motion_record_enable=" + motion, "2017:record_plan_enable=" + plan,
                       "record:record_time_enable=" + allDay});
        QVERIFY(AskAndWait(kCard, kCmdGetMotionPushPlan));
        Open(kCard);
        auto* combo = Find<QComboBox>("comboBox_15");
        {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(before);
        }
        Sim(kCard).ClearRequests();
        QVERIFY(Load(kCard, kCardButton));
        QCOMPARE(combo->currentIndex(), shown);
        for (const QString& r : RequestsSettled(kCard))
            QVERIFY2(r.startsWith(kRecord) || r.startsWith(kResolution), qPrintable(r));
    }

    // Formatting: a usable card is formatted after the prompt, the ring
    // empties and the page is read again after the (scaled) minute; a card
    // in another state is not; an error answer changes nothing.
    void formatting()
    {
        SimCamera& sim = Sim(kCard);
        sim.SetRecordValue("sdtotal", "30000");
        sim.SetRecordValue("sdfree", "12000");
        sim.SetStatusValue("record_sd_status", "1");
        QVERIFY(AskAndWait(kCard, kCmdGetStatus));
        Open(kCard, true);
        QVERIFY(Load(kCard, kCardButton));
        auto* ring = Find<CircularProgressBar>("usageRing");
        auto* state = Find<QLabel>("label_63");
        QCOMPARE(ring->Maximum(), 30000);
        QCOMPARE(ring->Value(), 18000);
        QCOMPARE(state->text(), TranslateKey("Normal"));
        QVERIFY(Find<QWidget>("widget_28")->isEnabled());
        QCOMPARE(ring->geometry(), QRect(70, 30, 120, 120));

        // Cancel sends nothing. (The question warns: formatting erases the card.)
        sim.ClearRequests();
        testsupport::ShownPrompts prompts;
        QVERIFY(AnswerFormatPrompt("Cancel"));
        QCOMPARE(prompts.Last("formatPrompt").icon, QString(":/imgs/warning.png"));
        QVERIFY(RequestsSettled(kCard).isEmpty());

        // Accepted on a usable card: the status, then the format; the page
        // shows the formatting (for the scaled minute only: recorded as it
        // shows) and is read again once, after the scaled minute.
        sim.ClearRequests();
        TextsShown states(state);
        QElapsedTimer sinceOk;
        sinceOk.start();
        QVERIFY(AnswerFormatPrompt("OK"));
        QVERIFY(WaitFor([&] { return states.Seen(TranslateKey("TFCardFormatting")); }));
        QCOMPARE(ring->Value(), 0);
        QVERIFY(sim.Records().isEmpty());
        QCOMPARE(sim.RecordSettings().value("sdfree"), QString("30000"));
        QVERIFY(WaitFor([&] { return Count(kCard, kRecord) == 1 && state->text() == TranslateKey("Normal"); },
                        ScaledMs(60s) + kPatience));
        QVERIFY2(sinceOk.elapsed() >= ScaledMs(60s).count(), qPrintable(QString::number(sinceOk.elapsed())));
        QVERIFY(WaitFor([&] { return Count(kCard, kResolution) == 1; }));
        QStringList sent = RequestsSettled(kCard);
        QVERIFY2(sent.size() == 4, qPrintable(sent.join('\n')));
        QVERIFY(sent[0].startsWith(kStatus));
        QVERIFY(sent[1].startsWith(kFormat));
        QVERIFY(sent[2].startsWith(kRecord));
        QVERIFY(sent[3].startsWith(kResolution));
        Shot("device_settings_page5_formatted.png");

        // An error answer changes nothing and schedules no reading. (Not
        // -1 to -3: those say the password was refused, and the session
        // would go on with the default password.)
        sim.SetRecordValue("sdfree", "12000");
        QVERIFY(Load(kCard, kCardButton));
        QCOMPARE(ring->Value(), 18000);
        sim.SetFailingText("set_formatsd.cgi", -4);
        sim.ClearRequests();
        QVERIFY(AnswerFormatPrompt("OK"));
        QVERIFY(WaitFor([&] { return Count(kCard, kFormat) == 1; }));
        QVERIFY(AskAndWait(kCard, kCmdGetTipSound));
        QCOMPARE(state->text(), TranslateKey("Normal"));
        QCOMPARE(ring->Value(), 18000);
        // Nothing to wait for but the time a reading would come after.
        QVERIFY(!WaitFor([&] { return Count(kCard, kRecord) > 0; }, ScaledMs(60s) + 2s));
        sim.SetFailingText("set_formatsd.cgi", 0);

        // A card that cannot be formatted: a notice (shown for a moment:
        // recorded as it shows), nothing sent.
        sim.SetStatusValue("record_sd_status", "3");
        sim.ClearRequests();
        ShownTips tips;
        QVERIFY(AnswerFormatPrompt("OK"));
        QVERIFY2(WaitFor([&] { return tips.Seen(TranslateKey("UnableFormatTFCard")); }),
                 qPrintable(tips.Texts().join(" | ")));
        sent = RequestsSettled(kCard);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent[0].startsWith(kStatus));
        sim.SetStatusValue("record_sd_status", "1");
        QVERIFY(AskAndWait(kCard, kCmdGetStatus));
    }

    // Camera values that are no numbers never reach a request as they
    // stand: a value read as a number that is none gives way to the
    // default; a card state outside the known ones shows no text.
    void hostileValuesStayOutOfRequests()
    {
        Preset(kBattery, {"2106:humandetection=1&DistanceAdjust=9", "status:support_pir_level=0"});
        Open(kBattery, true);
        QVERIFY(Load(kBattery, kMonitoringButton));
        QVERIFY(!Find<QPushButton>("pushButton_10")->isChecked());
        Sim(kBattery).ClearRequests();
        Find<QComboBox>("comboBox_17")->setCurrentIndex(1);
        QStringList sent = RequestsSettled(kBattery);
        QCOMPARE(sent.size(), 1);
        QVERIFY2(
            sent[0].startsWith("trans_cmd_string.cgi?cmd=2106&command=4&humanDetection=0&DistanceAdjust=2&loginuse="),
            qPrintable(sent[0]));
        Preset(kBattery, {"2106:humandetection=1"});

        SimCamera& sim = Sim(kCard);
        const QMap<QString, QString> kept = sim.RecordSettings();
        Preset(kCard, {"record:record_timer=7&record_cover=0", "record:record_time_enable=1&x=2",
                       "record:record_audio=\"0\"&schedule_sun_0=1", "status:record_sd_status=9"});
        QVERIFY(AskAndWait(kCard, kCmdGetStatus));
        Open(kCard, true);
        QVERIFY(Load(kCard, kCardButton));
        QCOMPARE(Find<QLabel>("label_63")->text(), QString());
        QVERIFY(!Find<QWidget>("widget_28")->isEnabled());
        sim.ClearRequests();
        Find<QComboBox>("comboBox_14")->setCurrentIndex(1);
        Find<QComboBox>("comboBox_15")->setCurrentIndex(3);
        // Values that are no numbers are read again before the first change
        // and go out as the defaults; the second change is built on what the
        // camera kept of the first.
        QVERIFY(Settled(kCard));
        sent = RequestsSettled(kCard);
        QVERIFY2(sent.size() >= 2 && sent[0].startsWith(kRecord) && sent[1].startsWith(kResolution),
                 qPrintable(sent.join('\n')));
        const QStringList schedules = sent.filter(QRegularExpression("^set_recordsch"));
        QCOMPARE(schedules.size(), 2);
        QVERIFY2(schedules[0].startsWith(Schedule(5, 1, 1)), qPrintable(schedules[0]));
        QVERIFY2(schedules[1].startsWith(Schedule(5, 0, 1)), qPrintable(schedules[1]));

        for (auto it = kept.begin(); it != kept.end(); ++it)
            sim.SetRecordValue(it.key(), it.value());
        sim.SetStatusValue("record_sd_status", "1");
        QVERIFY(AskAndWait(kCard, kCmdGetStatus));
    }

    // The group box reports a left click that ends inside it, once.
    void clickableGroupBox()
    {
        QWidget window;
        window.setObjectName("boxWindow");
        window.resize(320, 200);
        auto* box = new ClickableGroupBox(&window);
        box->setObjectName("box");
        box->setGeometry(20, 20, 180, 120);
        window.move(700, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        QSignalSpy clicked(box, &ClickableGroupBox::groupBoxClicked);

        QVERIFY(ClickSeen(box));
        QCOMPARE(clicked.size(), 1);
        QVERIFY(!box->Pressed());

        QVERIFY(ClickSeen(box, "3"));
        QCOMPARE(clicked.size(), 1);

        // Pressed inside, released outside (the box keeps the mouse meanwhile).
        int releases = 0;
        const EventHook watch(box, QEvent::MouseButtonRelease, [&releases] { ++releases; });
        const QPoint outside = window.mapToGlobal(QPoint(260, 170));
        // Pressed again when the press did not reach the box (judged once the
        // input has reached the window).
        for (int attempt = 0; attempt < 3 && releases == 0; ++attempt) {
            QVERIFY(Xdotool(MoveTo(Centre(box)) + QStringList{"mousedown", "1"}));
            DeliverInput();
            if (!box->Pressed())
                qInfo("the press did not reach the box; pressing again");
            QVERIFY(Xdotool(MoveTo(outside) + QStringList{"mouseup", "1"}));
            DeliverInput();
        }
        QVERIFY(releases > 0);
        QCOMPARE(clicked.size(), 1);
        QVERIFY(!box->Pressed());

        // A release without its press on the box: nothing.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), box->mapToGlobal(QPointF(10, 10)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &release);
        QCOMPARE(clicked.size(), 1);
        // The edge counts as inside.
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(0, 0));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(box->width() - 1, box->height() - 1));
        QCOMPARE(clicked.size(), 2);
    }

    // Pictures of the four pages for a person to look at.
    void screenshots()
    {
        Preset(kMains, {"2017:motion_push_enable=1", "2126:bhumanoidframe=1", "2127:enable=0"});
        Open(kMains, true);
        QVERIFY(Load(kMains, kMonitoringButton));
        Shot("device_settings_page2_mains.png");
        Preset(kBattery, {"2106:pirpushswitch=1", "2106:pirpushswitchvideo=1", "2106:cloudvideoduration=15",
                          "2106:autorecordmode=0", "2106:humandetection=1"});
        Open(kBattery, true);
        QVERIFY(Load(kBattery, kMonitoringButton));
        Shot("device_settings_page3_battery.png");
        Open(kCard, true);
        QVERIFY(Load(kCard, kCardButton));
        Shot("device_settings_page5_tfcard.png");
    }
};

int main(int argc, char** argv)
{
    CoreApp app(argc, argv);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    DeviceSettingsPagesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_device_settings_pages.moc"
