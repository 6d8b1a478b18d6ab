// The camera settings dialog in the real main window under the test's own
// Xvfb, signed in to the simulated cloud with five simulated cameras of
// different kinds, all in the test's own network namespace:
//   0  on mains, Wi-Fi, plain infrared night vision
//   1  on a battery (charging), full-colour night vision
//   2  on a cable, white-light night vision
//   3  on 4G, black-light night vision
//   4  on mains, Wi-Fi, infrared with the smart UV-colour mode
// The cameras' command logs and stored values and the cloud's request log
// are the oracle. What is checked: opening the dialog from the device tree
// and browsing its pages sends only queries; each control of the General
// page sends its exact request, the camera keeps the value and the control
// shows it on reopening; the night-vision list of each kind; the restart's
// question; values out of range; the rename through the cloud (hostile
// names, a refusal, an offline camera); the Device-information page per
// kind; the firmware upgrade to its end, refused, unanswered and never
// finishing; what closing sends and when; the page area following the
// connection. Screenshots of
// the pages land in ORVALIS_ARTEFACT_DIR.
#include "settings/device/SingleDeviceSettings.h"
#include "settings/device/form/SingleDeviceSettingsForm.h"
#include "settings/device/general/GeneralPage.h"
#include "settings/device/info/FirmwareUpgrade.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/CameraRequest.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "mainwindow/Basic.h"
#include "mainwindow/menus/DeviceTreeMenu.h"
#include "support/LiveWindow.h"
#include "support/OpenListRows.h"
#include "support/PlayScript.h"
#include "support/ShownTips.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/SimCamera.h"
#include "views/CustomTooltip.h"
#include "views/SourceListWidget.h"

#include <obs.hpp>

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <memory>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kCameras = 5;
constexpr char kDialog[] = "SingleDeviceSettings";

// The request text a camera gets for a command: its fixed part, then the
// credentials (and the client mark where the command carries one, as "N":
// see Marked).
QString Request(int camera, const QString& head, bool mark = false)
{
    return head + QStringLiteral("loginuse=admin&loginpas=pw-%1&user=admin&pwd=472915&").arg(camera) +
           (mark ? "client_mark=N&" : "");
}

// Requests with their client marks as "N": which mark a request got is the
// camera object's business.
QStringList Marked(QStringList requests)
{
    static const QRegularExpression mark("client_mark=\\d+&");
    for (QString& r : requests)
        r.replace(mark, "client_mark=N&");
    return requests;
}

// The requests of a log that change something on the camera: everything
// but the queries, the authentication and the window's own live view.
QStringList Changes(const QStringList& requests)
{
    QStringList changes;
    for (const QString& r : requests) {
        const QString name = devpeers::CgiName(r).toLower();
        const bool query = name.startsWith("get_") || name == "vaxo_authentication.cgi" || name == "livestream.cgi" ||
                           name == "audiostream.cgi" ||
                           (name == "trans_cmd_string.cgi" && r.contains("cmd=2138&command=0&"));
        if (!query)
            changes << r;
    }
    return changes;
}

SingleDeviceSettings* ShownDialog()
{
    return qobject_cast<SingleDeviceSettings*>(Shown(kDialog));
}

}  // namespace

class DeviceSettingsTest : public QObject {
    Q_OBJECT
    LiveWindow m_live{kCameras};
    Basic* m_window = nullptr;

    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    devpeers::SimCamera& Sim(int i) { return m_live.Peers()->Camera(i); }
    devpeers::CloudPeer& Cloud() { return m_live.Peers().Cloud(); }
    SourceListWidget* Tree() const { return m_window->deviceTree(); }
    QMenu* TreeMenu() const { return m_window->deviceTreeMenu()->OpenMenu(); }

    QPoint RowOnScreen(QTreeWidgetItem* row) const
    {
        Tree()->scrollToItem(row);
        const QRect r = Tree()->visualItemRect(row);
        return Tree()->viewport()->mapToGlobal(QPoint(r.left() + 40, r.center().y()));
    }

    bool Play(Script& script) { return PlayScript(script); }

    // Asks camera i for its status and waits for the answer: whatever was
    // sent to the camera before has reached it by then, and whatever it
    // answered before has been dealt with (one command channel, in order).
    bool Settled(int i)
    {
        bool done = false;
        QObject receiver;
        AskCamera(
            Camera(i), kCmdGetStatus, &receiver, 3000, [&done](int) { done = true; }, QString());
        return WaitFor([&] { return done; });
    }

    // A dialog bound to camera i, shown (not modal: the test goes on beside
    // it); its General page's two answers shown.
    std::unique_ptr<SingleDeviceSettings> Open(int i)
    {
        auto dialog = std::make_unique<SingleDeviceSettings>(10, 10, nullptr);
        dialog->SetPPCSObj(Camera(i));
        // Shown again when no exposure came: on the test's bare X server a
        // window mapped right after another went away now and then stays
        // unexposed.
        bool exposed = false;
        for (int attempt = 0; attempt < 3 && !exposed; ++attempt) {
            if (attempt > 0) {
                qWarning("the dialog of camera %d is shown again", i);
                dialog->hide();
            }
            dialog->show();
            dialog->raise();
            exposed = QTest::qWaitForWindowExposed(dialog.get(), int(kPatience.count()));
        }
        if (!exposed) {
            qWarning("the dialog of camera %d was not shown", i);
            return nullptr;
        }
        if (!WaitFor([&] { return dialog->General()->AnswersShown() >= 2; })) {
            qWarning("the dialog of camera %d showed %d answers", i, dialog->General()->AnswersShown());
            return nullptr;
        }
        return dialog;
    }

    // The Device-information page through its button, with the real mouse;
    // true once the firmware check has answered.
    bool ShowInfoPage(SingleDeviceSettings* dialog)
    {
        Ui::SingleDeviceSettings& ui = dialog->Form();
        ui.label_22_NewVersion->setText("--");
        return ClickSeen(ui.pushButton_2Healthy) &&
               WaitFor([&] { return ui.tabWidget->currentIndex() == 1 && ui.label_22_NewVersion->text() != "--"; });
    }

    // The status and parameters as the camera reports them now, into the
    // camera object's tables.
    bool Reread(int i, const QString& statusKey, const QString& value)
    {
        Camera(i)->SendCmd(kCmdGetStatus, QString(), 0);
        Camera(i)->SendCmd(kCmdGetParams, QString(), 0);
        return WaitFor([&] { return Camera(i)->GetParam(statusKey, 0) == value; });
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        Sim(0).SetKind(devpeers::SimCameraKind::Mains);
        Sim(0).SetKind(devpeers::SimCameraKind::Wifi);
        Sim(1).SetKind(devpeers::SimCameraKind::LowPower);
        Sim(1).SetKind(devpeers::SimCameraKind::FullColour);
        Sim(2).SetKind(devpeers::SimCameraKind::Wired);
        Sim(2).SetKind(devpeers::SimCameraKind::WhiteLight);
        Sim(3).SetKind(devpeers::SimCameraKind::Mobile4g);
        Sim(3).SetKind(devpeers::SimCameraKind::BlackLight);
        Sim(4).SetKind(devpeers::SimCameraKind::UvColour);
        QVERIFY(Reread(1, "support_full_color_night_vision_mode", "1"));
        QVERIFY(Reread(2, "support_whiteled_ctrl", "1"));
        QVERIFY(Reread(3, "support_black_light_mode", "1"));
        QVERIFY(Reread(4, "support_smart_uvcolor", "1"));
        QVERIFY(WaitFor([&] { return Camera(2)->GetParam("wifi_ssid", 1).isEmpty(); }));
    }

    void cleanupTestCase()
    {
        if (m_window)
            m_live.Stop();
    }

    // The form as built, before the dialog's own steps: page 6 current,
    // the combos' items, the placeholders; a text key the tables lack is
    // shown as it stands, blanks included.
    void formAsBuilt()
    {
        QDialog bare;
        Ui::SingleDeviceSettings form;
        form.setupUi(&bare);
        QCOMPARE(bare.objectName(), QString(kDialog));
        QCOMPARE(bare.size(), QSize(952, 506));
        QCOMPARE(form.tabWidget->count(), 8);
        QCOMPARE(form.tabWidget->currentIndex(), 6);
        QCOMPARE(form.tabWidget->tabText(0), QString("Tab 1"));
        QCOMPARE(form.tabWidget->indexOf(form.tab_5), 6);
        QCOMPARE(form.tabWidget->indexOf(form.tab_8), 7);
        QCOMPARE(form.comboBox->count(), 2);
        QCOMPARE(form.comboBox_2->count(), 2);
        QCOMPARE(form.comboBox_3->count(), 4);
        QVERIFY(!form.comboBox_3->itemData(0).isValid());
        QCOMPARE(form.comboBox_3->itemText(3), TranslateKey("StarlightNightVision"));
        QCOMPARE(form.label_12SerialNumber->text(), QString("--"));
        QCOMPARE(form.label_22_NewVersion->text(), QString("--"));
        QCOMPARE(form.progressBar->value(), 24);
        // Indented under its heading, in the interface's language.
        QCOMPARE(form.label_76->text(), "      " + TranslateKey("可在侦测区域涂改"));
        QVERIFY(!form.label_76->text().contains(QString::fromUtf8("可在")));
        QVERIFY(!form.pushButtonGeneralSettings->isChecked());
        for (QPushButton* b :
             {form.pushButtonGeneralSettings, form.pushButton_2Healthy, form.pushButton_3MonitoringFunction,
              form.pushButton_6PowerConsumptionMode, form.pushButton_4TFCardRecording})
            QVERIFY(b->isCheckable() && b->isEnabled());
        QCOMPARE(bare.windowTitle(), TranslateKey("prew.DeviceSettings"));

        // A dialog that has a name keeps it.
        QDialog named;
        named.setObjectName("named");
        Ui::SingleDeviceSettings again;
        again.setupUi(&named);
        QCOMPARE(named.objectName(), QString("named"));

        // The dialog's own steps: page 0, the tab bar hidden, General checked.
        SingleDeviceSettings dialog(10, 10, nullptr);
        QCOMPARE(dialog.Form().tabWidget->currentIndex(), 0);
        QVERIFY(dialog.Form().tabWidget->tabBar()->isHidden());
        QVERIFY(dialog.Form().pushButtonGeneralSettings->isChecked());
        QCOMPARE(dialog.Form().lineEdit->toolTip(), TranslateKey("PressEnterSave"));
        QCOMPARE(dialog.minimumSize(), QSize(952, 506));
        QCOMPARE(dialog.maximumSize(), QSize(952, 506));
    }

    // Opened from the device tree with the real mouse and browsed page by
    // page, the dialog only asks: the camera's settings stay as they were,
    // although they differ from what the controls show before loading
    // (flip 1 is shown as "upside down", mains 60 Hz, time display on).
    void openingAndBrowsingSendsOnlyQueries()
    {
        Sim(0).SetCameraParamValue("flip", "1");
        Sim(0).SetCameraParamValue("mode", "1");
        Sim(0).SetCameraParamValue("osdenable", "1");
        const QMap<QString, QString> before = Sim(0).CameraParams();
        Sim(0).ClearRequests();

        const QPoint row = RowOnScreen(m_live.Row(0));
        int generalShown = 0;
        QString flipShown, mainsShown, timeShown, infoPage, idShown;
        Script script;
        script.XdoUntil(
            [row] {
                return MoveTo(row) + QStringList{"click", "3"};
            },
            [this] { return TreeMenu(); }, "right click");
        script.ClickEntry([this] { return TreeMenu(); }, "prew.DeviceSettings");
        script.WhenSettled([] { return Shown(kDialog); }, "settings dialog");
        script.When([] { return ShownDialog()->General()->AnswersShown() >= 2; }, [] {}, "General page filled");
        script.Do(
            [&] {
                Ui::SingleDeviceSettings& ui = ShownDialog()->Form();
                flipShown = ui.comboBox->currentText();
                mainsShown = ui.comboBox_2->currentText();
                timeShown = ui.pushButton_7->isChecked() ? "on" : "off";
                idShown = ui.lineEdit_2->text();
                SaveSettledScreenshot(ShownDialog(), "device_settings_general.png", 0);
            },
            "read the General page");
        script.ClickButton([] { return ShownDialog()->Form().pushButton_2Healthy; }, "Device information");
        script.When(
            [] {
                Ui::SingleDeviceSettings& ui = ShownDialog()->Form();
                return ui.tabWidget->currentIndex() == 1 && ui.label_22_NewVersion->text() != "--" &&
                       ui.label_35WiFiSignalStrength_2->text().endsWith('%');
            },
            [&] {
                infoPage = ShownDialog()->Form().label_35WiFiSignalStrength->text();
                SaveSettledScreenshot(ShownDialog(), "device_settings_info.png", 0);
            },
            "Device information filled");
        script.ClickButton([] { return ShownDialog()->Form().pushButtonGeneralSettings; }, "General again");
        script.When([] { return ShownDialog()->General()->AnswersShown() >= 4; },
                    [&] { generalShown = ShownDialog()->Form().tabWidget->currentIndex() == 0 ? 1 : 0; },
                    "General page filled again");
        script.Do([] { ShownDialog()->reject(); }, "close");
        QVERIFY(Play(script));
        QVERIFY(WaitFor([] { return !Shown(kDialog); }));

        QCOMPARE(flipShown, TranslateKey("FlipUpAndDown"));
        QCOMPARE(mainsShown, TranslateKey("60Hz"));
        QCOMPARE(timeShown, QString("on"));
        QCOMPARE(idShown, Camera(0)->GetCGICmdParams()[CGICmdParams::kDid]);
        QCOMPARE(infoPage, TranslateKey("WiFiNetwork"));
        QCOMPARE(generalShown, 1);
        // Closing sends its burst; everything is a query.
        QVERIFY(WaitFor([&] { return Sim(0).CountRequests("get_wifi_scan_result.cgi") >= 2; }));
        const QStringList requests = Sim(0).Requests();
        QVERIFY2(Changes(requests).isEmpty(), qPrintable(Changes(requests).join('\n')));
        QCOMPARE(Sim(0).CameraParams(), before);
        // Two loads of the General page and the close each asked for the camera parameters.
        QVERIFY(Sim(0).CountRequests("get_camera_params.cgi") >= 3);
        QVERIFY(Sim(0).CountRequests("get_tip_sound_conf.cgi") >= 3);
    }

    // Each control of the General page: the change, the exact request at
    // the camera, the value the camera keeps, and the control on reopening.
    void generalPageControls_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");  // a combo's index, a switch's state (0/1)
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("key");  // in the camera parameters; empty: the power-on sound
        QTest::addColumn<QString>("stored");

        const auto cc = [](int camera, int param, const char* value) {
            return Request(camera, QStringLiteral("camera_control.cgi?param=%1&value=%2&").arg(param).arg(value), true);
        };
        QTest::newRow("flip off") << 0 << "comboBox" << 0 << QStringList{cc(0, 5, "0")} << "flip"
                                  << "0";
        QTest::newRow("flip on") << 0 << "comboBox" << 1 << QStringList{cc(0, 5, "3")} << "flip"
                                 << "3";
        QTest::newRow("50 Hz") << 0 << "comboBox_2" << 0 << QStringList{cc(0, 3, "0")} << "mode"
                               << "0";
        QTest::newRow("60 Hz") << 0 << "comboBox_2" << 1 << QStringList{cc(0, 3, "1")} << "mode"
                               << "1";
        QTest::newRow("time display off")
            << 0 << "pushButton_7" << 0 << QStringList{Request(0, "set_misc.cgi?osdenable=0&", true)} << "osdenable"
            << "0";
        QTest::newRow("time display on") << 0 << "pushButton_7" << 1
                                         << QStringList{Request(0, "set_misc.cgi?osdenable=1&", true)} << "osdenable"
                                         << "1";
        QTest::newRow("start-up sound off")
            << 0 << "pushButton_15" << 0 << QStringList{Request(0, "set_tip_sound_conf.cgi?tipSoundEnable=0&", true)}
            << ""
            << "0";
        QTest::newRow("infrared: off") << 0 << "comboBox_3" << 1 << QStringList{cc(0, 14, "0")} << "ircut"
                                       << "0";
        QTest::newRow("infrared: automatic") << 0 << "comboBox_3" << 0 << QStringList{cc(0, 14, "1")} << "ircut"
                                             << "1";
        QTest::newRow("UV colour: white light") << 4 << "comboBox_3" << 1 << QStringList{cc(4, 14, "3")} << "ircut"
                                                << "3";
        QTest::newRow("full colour: intelligent")
            << 1 << "comboBox_3" << 2 << QStringList{cc(1, 33, "2"), cc(1, 14, "1")} << "night_vision_mode"
            << "2";
        QTest::newRow("full colour: starlight")
            << 1 << "comboBox_3" << 3 << QStringList{cc(1, 33, "0"), cc(1, 14, "0")} << "ircut"
            << "0";
        QTest::newRow("full colour: black and white")
            << 1 << "comboBox_3" << 0 << QStringList{cc(1, 33, "0"), cc(1, 14, "1")} << "ircut"
            << "1";
        QTest::newRow("white light: intelligent")
            << 2 << "comboBox_3" << 1 << QStringList{cc(2, 33, "2"), cc(2, 14, "1")} << "night_vision_mode"
            << "2";
        QTest::newRow("white light: black and white")
            << 2 << "comboBox_3" << 0 << QStringList{cc(2, 33, "0"), cc(2, 14, "1")} << "night_vision_mode"
            << "0";
    }
    void generalPageControls()
    {
        QFETCH(int, camera);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QStringList, requests);
        QFETCH(QString, key);
        QFETCH(QString, stored);

        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        QWidget* widget = dialog->findChild<QWidget*>(control);
        QVERIFY(widget);
        Sim(camera).ClearRequests();
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            QVERIFY(value < combo->count());
            if (combo->currentIndex() == value) {
                // From another item, so that the wanted one is a change.
                combo->setCurrentIndex(value == 0 ? 1 : 0);
                QVERIFY(WaitFor([&] { return !Changes(Sim(camera).Requests()).isEmpty(); }));
                Sim(camera).ClearRequests();
            }
            if (control == "comboBox_2") {
                // A user's pick with the real mouse.
                Script script;
                script.XdoUntil([combo] { return ClickArgs(combo); }, [combo] { return combo->view()->isVisible(); },
                                "open the list");
                script.XdoUntil(
                    [combo, value] {
                        QAbstractItemView* view = combo->view();
                        return MoveTo(view->viewport()->mapToGlobal(
                                   view->visualRect(view->model()->index(value, 0)).center())) +
                               QStringList{"click", "1"};
                    },
                    [combo, value] { return combo->currentIndex() == value && !combo->view()->isVisible(); }, "pick");
                QVERIFY(Play(script));
            } else {
                combo->setCurrentIndex(value);
            }
        } else {
            auto* button = qobject_cast<QPushButton*>(widget);
            QVERIFY(button);
            if (button->isChecked() == (value != 0)) {
                button->setChecked(value == 0);
                QVERIFY(WaitFor([&] { return !Changes(Sim(camera).Requests()).isEmpty(); }));
                Sim(camera).ClearRequests();
            }
            QVERIFY(ClickSeen(button));
            QCOMPARE(button->isChecked(), value != 0);
        }
        QVERIFY(WaitFor([&] { return Changes(Sim(camera).Requests()).size() >= requests.size(); }));
        QCOMPARE(Marked(Changes(Sim(camera).Requests())), requests);
        if (!key.isEmpty())
            QCOMPARE(Sim(camera).CameraParams().value(key), stored);
        dialog.reset();

        // Reopened: the control shows what the camera keeps.
        dialog = Open(camera);
        QVERIFY(dialog);
        widget = dialog->findChild<QWidget*>(control);
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            QCOMPARE(combo->currentIndex(), value);
        else
            QCOMPARE(qobject_cast<QPushButton*>(widget)->isChecked(), value != 0);
    }

    // The lists of night vision as each kind of camera offers them.
    void nightVisionLists()
    {
        const QStringList infrared{TranslateKey("AutoNightVision"), TranslateKey("Off")};
        const QStringList uv{TranslateKey("AutoNightVision"), TranslateKey("IntelligentWhiteLightMode"),
                             TranslateKey("Off")};
        const QStringList fullColour{TranslateKey("BlackAndWhiteNightVision"), TranslateKey("FullColorNightVision"),
                                     TranslateKey("IntelligentNightVision"), TranslateKey("StarlightNightVision")};
        const QStringList whiteLight{TranslateKey("BlackAndWhiteNightVision"), TranslateKey("IntelligentNightVision")};
        const QStringList blackLight{TranslateKey("BlackLightMode")};
        const QList<QStringList> expected{infrared, fullColour, whiteLight, blackLight, uv};
        for (int i = 0; i < kCameras; ++i) {
            std::unique_ptr<SingleDeviceSettings> dialog = Open(i);
            QVERIFY(dialog);
            QComboBox* combo = dialog->Form().comboBox_3;
            QStringList items;
            for (int k = 0; k < combo->count(); ++k)
                items << combo->itemText(k);
            QCOMPARE(items, expected[i]);
            // The power page is for battery cameras only.
            QCOMPARE(dialog->Form().pushButton_6PowerConsumptionMode->isEnabled(), i == 1);
        }
    }

    // Each drop-down list of the General page, opened with the mouse, shows
    // every entry readably as the screen has it: text on white, the current
    // entry's on the selection colour. (Its text is drawn as a menu item's,
    // in the entries' dark colour.)
    void openListsShowEveryEntry()
    {
        std::unique_ptr<SingleDeviceSettings> dialog = Open(0);
        QVERIFY(dialog);
        int opened = 0;
        for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
            if (!combo->isVisible() || !combo->isEnabled() || combo->count() == 0)
                continue;
            ++opened;
            Script open;
            open.XdoUntil([combo] { return ClickArgs(combo); }, [combo] { return combo->view()->isVisible(); },
                          "open " + combo->objectName());
            QVERIFY(Play(open));
            QString fault;
            QImage shot;
            const bool readable = WaitFor([&] {
                fault = OpenListFault(combo, Qt::white, QColor(0x3D, 0xB3, 0xCC), QColor(), &shot);
                return fault.isEmpty();
            });
            if (!readable)
                SaveArtefact(shot, "device_settings_open_list_" + combo->objectName() + ".png");
            Script close;
            close.XdoUntil(
                [] {
                    return QStringList{"key", "Escape"};
                },
                [combo] { return !combo->view()->isVisible(); }, "close " + combo->objectName());
            QVERIFY(Play(close));
            QVERIFY2(readable, qPrintable(fault));
        }
        QVERIFY(opened >= 2);
    }

    // Without a camera the dialog is inert: pages do not load, nothing is
    // sent, not even when it closes.
    void withoutCameraNothingIsSent()
    {
        // The earlier dialogs' close bursts are over: their timers are due
        // (the qWait turns the event loop meanwhile), and what they sent
        // has reached the cameras.
        QTest::qWait(2500);
        for (int i = 0; i < kCameras; ++i)
            QVERIFY2(!Camera(i)->IsConnected() || Settled(i), qPrintable(QString("camera %1").arg(i)));
        for (int i = 0; i < kCameras; ++i)
            Sim(i).ClearRequests();
        {
            SingleDeviceSettings dialog(10, 10, nullptr);
            dialog.SetPPCSObj(nullptr);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(kPatience.count())));
            QVERIFY(ClickSeen(dialog.Form().pushButton_2Healthy));
            QVERIFY(dialog.Form().pushButton_2Healthy->isChecked());
            QCOMPARE(dialog.Form().tabWidget->currentIndex(), 0);
            QCOMPARE(dialog.Form().label_12SerialNumber->text(), QString("--"));
        }
        QTest::qWait(2500);  // past the last of the close burst's timers
        for (int i = 0; i < kCameras; ++i) {
            const QStringList requests = Sim(i).Requests();
            for (const char* cgi : {"get_camera_params.cgi", "get_tip_sound_conf.cgi", "get_params.cgi"})
                QVERIFY2(!std::any_of(requests.begin(), requests.end(),
                                      [cgi](const QString& r) { return devpeers::CgiName(r) == cgi; }),
                         cgi);
        }
    }

    // The restart asks first: Cancel sends nothing, OK restarts the camera,
    // which the camera object then connects to again.
    void restartAsksFirst()
    {
        const int camera = 4;
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        QPushButton* restart = dialog->Form().pushButton;
        Sim(camera).ClearRequests();
        const int sessions = Sim(camera).SessionsAccepted();
        for (const char* answer : {"Cancel", "OK"}) {
            QString question;
            Script script;
            script.XdoUntil([restart] { return ClickArgs(restart); }, [] { return Shown("rebootPrompt") != nullptr; },
                            "Restart");
            script.WhenSettled([] { return Shown("rebootPrompt"); }, "the question");
            script.Do([&] { question = Shown("rebootPrompt")->findChild<QLabel*>("message")->text(); }, "read");
            script.ClickButton([answer] { return Shown("rebootPrompt")->findChild<QPushButton*>(answer); }, answer);
            QVERIFY(Play(script));
            QCOMPARE(question, TranslateKey("ConfirmRestartSetQuestion"));
            // OK: the restart's request comes; Cancel: nothing came before
            // an answer to a query sent after the prompt had closed.
            if (QByteArray(answer) == "OK")
                QVERIFY(WaitFor([&] { return !Changes(Sim(camera).Requests()).isEmpty(); }));
            else
                QVERIFY(Settled(camera));
            QCOMPARE(Changes(Sim(camera).Requests()),
                     QByteArray(answer) == "OK" ? QStringList{Request(camera, "reboot.cgi?&")} : QStringList{});
        }
        QVERIFY(WaitFor([&] { return Camera(camera)->IsConnected() && Sim(camera).SessionsAccepted() > sessions; }));
    }

    // Values out of range or missing: the dialog shows what it can and
    // sends nothing back.
    void oddValuesShowWhatTheyCan()
    {
        Sim(3).SetTransCmdValue(2138, "operator", "9");
        Sim(3).SetTransCmdValue(2138, "signal", "5");
        Sim(4).SetParamValue("wifi_ssid", "Elsewhere");
        Sim(4).SetCameraParamValue("mode", "7");
        auto restore = qScopeGuard([&] {
            Sim(3).SetTransCmdValue(2138, "operator", "2");
            Sim(3).SetTransCmdValue(2138, "signal", "3");
            Sim(4).SetParamValue("wifi_ssid", "SimNet");
            Sim(4).SetCameraParamValue("mode", "0");
            Camera(4)->SendCmd(kCmdGetParams, QString(), 0);
        });
        Camera(4)->SendCmd(kCmdGetParams, QString(), 0);
        QVERIFY(WaitFor([&] { return Camera(4)->GetParam("wifi_ssid", 1) == "Elsewhere"; }));

        Sim(4).ClearRequests();
        std::unique_ptr<SingleDeviceSettings> dialog = Open(4);
        QVERIFY(dialog);
        QCOMPARE(dialog->Form().comboBox_2->currentIndex(), 0);
        QVERIFY(ShowInfoPage(dialog.get()));
        // The network is not in the scan: no signal, once the scan's answer
        // has been dealt with.
        QVERIFY(WaitFor([&] { return Sim(4).CountRequests("get_wifi_scan_result.cgi") >= 1; }));
        QVERIFY(Settled(4));
        QCOMPARE(dialog->Form().label_35WiFiSignalStrength_2->text(), QString("--"));
        QCOMPARE(dialog->Form().label_36WiFiName->text(), QString("Elsewhere"));
        QVERIFY(Changes(Sim(4).Requests()).isEmpty());
        dialog.reset();

        dialog = Open(3);
        QVERIFY(dialog);
        QVERIFY(ShowInfoPage(dialog.get()));
        QVERIFY(WaitFor([&] { return dialog->Form().label_35WiFiSignalStrength_2->text() == "100%"; }));
        QCOMPARE(dialog->Form().label_36WiFiName->text(), QString("--"));
    }

    // The rename goes to the cloud as JSON, the name intact; the account's
    // list shows it afterwards.
    void renameCarriesAnyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("typed");
        QTest::newRow("quotes, ampersand, equals") << QString("Porch \"east\" & gate=1") << true;
        QTest::newRow("non-ASCII") << QString::fromUtf8("门口摄像机 Ünïcødé 🎥") << false;
        QTest::newRow("1000 characters") << QString(1000, QChar('x')).replace(500, 3, "&=\"") << false;
    }
    void renameCarriesAnyName()
    {
        QFETCH(QString, name);
        QFETCH(bool, typed);
        std::unique_ptr<SingleDeviceSettings> dialog = Open(0);
        QVERIFY(dialog);
        QLineEdit* edit = dialog->Form().lineEdit;
        const int updates = Cloud().Count("/device/v2/update");
        ShownTips tips;
        Script script;
        if (typed) {
            script.TypeInto([edit] { return edit; }, name, "type the name");
        } else {
            script.ClickOn([edit] { return edit; }, "into the name");
            script.Do([edit, name] { edit->setText(name); }, "the name");
        }
        // Pressed again while the key did not reach the field (on a busy
        // machine the field may take the focus after the key came).
        QSignalSpy entered(edit, &QLineEdit::returnPressed);
        const auto enter = [] { return QStringList{"key", "Return"}; };
        script.XdoUntil(
            enter, [] { return true; }, "Enter", [&] { return !entered.isEmpty(); });
        QVERIFY(Play(script));
        QVERIFY(WaitFor([&] { return dialog->Nickname() == name; }));
        QCOMPARE(entered.size(), 1);
        QCOMPARE(Cloud().Count("/device/v2/update"), updates + 1);
        const QJsonObject sent = Cloud().Requests("/device/v2/update").last().JsonObject();
        QCOMPARE(sent.value("info").toObject().value("nickname").toString(), name);
        QCOMPARE(sent.value("did").toString(), Camera(0)->GetCGICmdParams()[CGICmdParams::kKey]);
        QVERIFY2(WaitFor([&] { return tips.Seen(TranslateKey("SaveSuccessed")); }),
                 qPrintable(tips.Texts().join(" | ")));
        // The list asked for again shows the name on the camera.
        QVERIFY(WaitFor([&] { return Camera(0)->GetCGICmdParams()[CGICmdParams::kName] == name; }));
        bool listed = false;
        for (const QJsonValue& record : Cloud().Devices())
            listed |= record.toObject().value("info").toObject().value("nickname").toString() == name;
        QVERIFY(listed);
    }

    // A refusal: the message, the old name back in the edit and in the
    // account's copy. A camera that is not connected: nothing goes out.
    void renameRefusedOrOffline()
    {
        std::unique_ptr<SingleDeviceSettings> dialog = Open(0);
        QVERIFY(dialog);
        const QString old = dialog->Nickname();
        QLineEdit* edit = dialog->Form().lineEdit;
        devpeers::CloudFault refuse;
        refuse.body = QByteArray(R"({"msg":"name taken","code":1009})");
        refuse.count = 1;
        Cloud().SetFault("/device/v2/update", refuse);
        auto clear = qScopeGuard([&] { Cloud().ClearFault("/device/v2/update"); });
        const int updates = Cloud().Count("/device/v2/update");
        ShownTips tips;
        Script script;
        script.TypeInto([edit] { return edit; }, "Refused name", "type the name");
        script.Xdo([] { return QStringList{"key", "Return"}; }, "Enter");
        QVERIFY(Play(script));
        QVERIFY(WaitFor([&] { return Cloud().Count("/device/v2/update") == updates + 1 && edit->text() == old; }));
        QVERIFY2(WaitFor([&] { return tips.Seen(TranslateKey("RenameFail") + ",name taken"); }),
                 qPrintable(tips.Texts().join(" | ")));
        QString cached;
        UserInfo::instance()->ForEachDevRecord(
            [&](OBSData record, QVariant) {
                if (QString::fromUtf8(obs_data_get_string(record, "did")) !=
                    Camera(0)->GetCGICmdParams()[CGICmdParams::kKey])
                    return true;
                OBSDataAutoRelease info = obs_data_get_obj(record, "info");
                cached = QString::fromUtf8(obs_data_get_string(info, "nickname"));
                return false;
            },
            QVariant());
        QCOMPARE(cached, old);
        dialog.reset();

        // Offline: the edit stays usable in a dialog opened before the
        // camera's state was heard of; Enter sends nothing and says why.
        Sim(4).SetOnline(false);
        auto online = qScopeGuard([&] {
            Sim(4).SetOnline(true);
            Camera(4)->ConnectNow();
            WaitFor([&] { return Camera(4)->IsConnected(); });
        });
        QVERIFY(WaitFor([&] { return !Camera(4)->IsConnected(); }));
        auto offline = std::make_unique<SingleDeviceSettings>(10, 10, nullptr);
        offline->SetPPCSObj(Camera(4));
        offline->Form().lineEdit->setText("Never sent");
        ShownTips offlineTips;
        offline->RenameDevice();
        QVERIFY2(WaitFor([&] { return offlineTips.Seen(TranslateKey("DeviceOfflineSingleSetTips")); }),
                 qPrintable(offlineTips.Texts().join(" | ")));
        QCOMPARE(Cloud().Count("/device/v2/update"), updates + 1);
    }

    // The Device-information page per kind of camera.
    void deviceInformation_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("supply");
        QTest::addColumn<QString>("battery");  // empty: the row hidden
        QTest::addColumn<QString>("mcu");      // empty: the row hidden
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("signal");  // empty: the row hidden
        QTest::addColumn<QString>("networkName");
        QTest::newRow("mains, Wi-Fi") << 0 << "ChangdianPowerSupply"
                                      << ""
                                      << ""
                                      << "WiFiNetwork"
                                      << "80%"
                                      << "SimNet";
        QTest::newRow("battery, charging")
            << 1 << "Battery" << QString("76% <font color=\"green\">%1</font>").arg(TranslateKey("Charging"))
            << "MCU-2.1.7"
            << "WiFiNetwork"
            << "80%"
            << "SimNet";
        QTest::newRow("wired") << 2 << "ChangdianPowerSupply"
                               << ""
                               << ""
                               << "WiredNetwork"
                               << ""
                               << "";
        QTest::newRow("4G") << 3 << "ChangdianPowerSupply"
                            << ""
                            << ""
                            << "FourGNetwork"
                            << "60%" << QString::fromUtf8("中国联通");
    }
    void deviceInformation()
    {
        QFETCH(int, camera);
        QFETCH(QString, supply);
        QFETCH(QString, battery);
        QFETCH(QString, mcu);
        QFETCH(QString, network);
        QFETCH(QString, signal);
        QFETCH(QString, networkName);
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        Ui::SingleDeviceSettings& ui = dialog->Form();
        QVERIFY(ShowInfoPage(dialog.get()));
        if (!signal.isEmpty())
            QVERIFY(WaitFor([&] { return ui.label_35WiFiSignalStrength_2->text() == signal; }));
        QCOMPARE(ui.label_35WiFiSignalStrength->text(), TranslateKey(network.toUtf8().constData()));
        QCOMPARE(ui.label_12SerialNumber->text(), "SN-" + Sim(camera).Did());
        QCOMPARE(ui.label_13MACAddr->text(), QString("02:00:00:00:00:01"));
        QCOMPARE(ui.label_27PowerSupplyMethod->text(), TranslateKey(supply.toUtf8().constData()));
        QCOMPARE(ui.label_28->isVisible(), !battery.isEmpty());
        if (!battery.isEmpty())
            QCOMPARE(ui.label_28->text(), battery);
        QCOMPARE(ui.label_14MCU->isVisible(), !mcu.isEmpty());
        if (!mcu.isEmpty())
            QCOMPARE(ui.label_14MCU->text(), mcu);
        QCOMPARE(ui.label_35WiFiSignalStrength_2->isVisible(), !signal.isEmpty());
        if (!networkName.isEmpty())
            QCOMPARE(ui.label_36WiFiName->text(), networkName);
        QCOMPARE(ui.label_21_CurrentVersion->text(), Sim(camera).SysVer());
        // The cloud offers the next version: shown in blue, the upgrade on.
        QVERIFY(ui.label_22_NewVersion->text().startsWith("<font color=\"blue\">"));
        QVERIFY(ui.pushButton_8_upgrade->isEnabled());
        QCOMPARE(ui.label_18_hupgradeTips->text(), TranslateKey("UpgradeTips"));
        if (camera == 1)
            SaveSettledScreenshot(dialog.get(), "device_settings_info_battery.png", 0);
    }

    // The upgrade to its end: the camera downloads, reboots into the new
    // version, and the page shows it.
    void firmwareUpgradeEndToEnd()
    {
        const int camera = 1;
        Sim(camera).SetUpgrades(true);
        auto off = qScopeGuard([&] { Sim(camera).SetUpgrades(false); });
        const QString before = Sim(camera).SysVer();
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        Ui::SingleDeviceSettings& ui = dialog->Form();
        QVERIFY(ShowInfoPage(dialog.get()));
        QVERIFY(ui.pushButton_8_upgrade->isEnabled());
        const QString offered = ui.label_22_NewVersion->text().remove(QRegularExpression("<[^>]*>"));

        QString question, result;
        bool progressShown = false;
        Script script;
        script.XdoUntil([&ui] { return ClickArgs(ui.pushButton_8_upgrade); },
                        [] { return Shown("upgradeQuestion") != nullptr; }, "upgrade");
        script.WhenSettled([] { return Shown("upgradeQuestion"); }, "the question");
        script.Do([&] { question = Shown("upgradeQuestion")->findChild<QLabel*>("message")->text(); }, "read");
        script.ClickButton([] { return Shown("upgradeQuestion")->findChild<QPushButton*>("OK"); }, "OK");
        script.When([&ui] { return ui.tabWidget->currentIndex() == 6; },
                    [&] {
                        progressShown = !ui.widget->isEnabled();
                        // Taken as it is: waiting here for the page to settle
                        // runs the events, and the upgrade's end may open its
                        // modal prompt inside this step, where the script
                        // cannot answer it.
                        SaveArtefact(ScreenshotOf(dialog.get()), "device_settings_upgrade.png");
                    },
                    "the progress page");
        script.WhenSettled([] { return Shown("upgradePrompt"); }, "the result");
        script.Do([&] { result = Shown("upgradePrompt")->findChild<QLabel*>("message")->text(); }, "read");
        script.ClickButton([] { return Shown("upgradePrompt")->findChild<QPushButton*>("OK"); }, "OK");
        QVERIFY(Play(script));
        QCOMPARE(question, TranslateKey("ConfirmUpgradeQuestion"));
        QVERIFY(progressShown);
        QCOMPARE(result, TranslateKey("DeviceUpgradeOK"));
        QCOMPARE(Sim(camera).UpgradesFinished(), 1);
        QCOMPARE(Sim(camera).SysVer(), offered);
        QVERIFY(Sim(camera).SysVer() != before);
        // The page loads again with the camera's status after the reboot:
        // the new version, which the cloud calls the newest.
        QVERIFY(ui.widget->isEnabled());
        QVERIFY(WaitFor([&] {
            return ui.label_21_CurrentVersion->text() == offered &&
                   ui.label_22_NewVersion->text().startsWith("<font color=\"green\">");
        }));
        QCOMPARE(ui.tabWidget->currentIndex(), 1);
        QVERIFY(!ui.pushButton_8_upgrade->isEnabled());
    }

    // An upgrade command the camera refuses, or never answers.
    void upgradeCommandRefusedOrUnanswered_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("enabledAfter");
        QTest::newRow("refused") << true << TranslateKey("UpgradeCommandWasSendErr") << true;
        QTest::newRow("unanswered") << false << TranslateKey("UpgradeCommandWasSendUnknown") << false;
    }
    void upgradeCommandRefusedOrUnanswered()
    {
        QFETCH(bool, answered);
        QFETCH(QString, message);
        QFETCH(bool, enabledAfter);
        const int camera = 2;
        if (answered)
            Sim(camera).SetFailingText("auto_download_file.cgi", -1);
        else
            Sim(camera).SetUnanswered("auto_download_file.cgi", true);
        auto clear = qScopeGuard([&] {
            Sim(camera).SetFailingText(QString(), 0);
            Sim(camera).SetUnanswered("auto_download_file.cgi", false);
        });
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        Ui::SingleDeviceSettings& ui = dialog->Form();
        QVERIFY(ShowInfoPage(dialog.get()));
        QVERIFY(ui.pushButton_8_upgrade->isEnabled());
        QString shown;
        Script script;
        script.XdoUntil([&ui] { return ClickArgs(ui.pushButton_8_upgrade); },
                        [] { return Shown("upgradeQuestion") != nullptr; }, "upgrade");
        script.ClickButton([] { return Shown("upgradeQuestion")->findChild<QPushButton*>("OK"); }, "OK");
        script.WhenSettled([] { return Shown("upgradePrompt"); }, "the result");
        script.Do([&] { shown = Shown("upgradePrompt")->findChild<QLabel*>("message")->text(); }, "read");
        script.ClickButton([] { return Shown("upgradePrompt")->findChild<QPushButton*>("OK"); }, "OK");
        QVERIFY(Play(script));
        QCOMPARE(shown, message);
        QCOMPARE(ui.pushButton_8_upgrade->isEnabled(), enabledAfter);
        QCOMPARE(ui.tabWidget->currentIndex(), 1);
        QVERIFY(ui.widget->isEnabled());
    }

    // An upgrade that never finishes (the camera takes the command and does
    // nothing) ends with the exception after the last tick.
    void upgradeThatNeverFinishes()
    {
        const int camera = 0;
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        Ui::SingleDeviceSettings& ui = dialog->Form();
        QVERIFY(ShowInfoPage(dialog.get()));
        QVERIFY(ui.pushButton_8_upgrade->isEnabled());
        QString result;
        int ticks = 0;
        Script script;
        script.XdoUntil([&ui] { return ClickArgs(ui.pushButton_8_upgrade); },
                        [] { return Shown("upgradeQuestion") != nullptr; }, "upgrade");
        script.ClickButton([] { return Shown("upgradeQuestion")->findChild<QPushButton*>("OK"); }, "OK");
        script.When([&ui] { return ui.tabWidget->currentIndex() == 6; }, [] {}, "the progress page");
        // Steps of a hundred ticks each, so that no one step waits long.
        for (int tick = 100; tick < devicesettings::FirmwareUpgrade::kTicks; tick += 100)
            script.When([&ui, tick] { return ui.progressBar->value() >= tick || Shown("upgradePrompt"); }, [] {},
                        QString("tick %1").arg(tick));
        script.WhenSettled([] { return Shown("upgradePrompt"); }, "the result");
        script.Do(
            [&] {
                result = Shown("upgradePrompt")->findChild<QLabel*>("message")->text();
                ticks = ui.progressBar->value();
            },
            "read");
        script.ClickButton([] { return Shown("upgradePrompt")->findChild<QPushButton*>("OK"); }, "OK");
        // Ticks are 50 ms at the test's time scale: 600 of them take half a minute.
        QVERIFY(Play(script));
        QCOMPARE(result, TranslateKey("UpgradeException"));
        QCOMPARE(ticks, devicesettings::FirmwareUpgrade::kTicks - 1);
        QCOMPARE(ui.tabWidget->currentIndex(), 1);
        QVERIFY(ui.widget->isEnabled());
        QVERIFY(dialog->Upgrade()->Timer() && !dialog->Upgrade()->Timer()->isActive());
    }

    // Closing asks for get_status at once and the rest of the camera's
    // values on timers that outlive the dialog.
    void closingRereadsTheCamera()
    {
        const int camera = 2;
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        QVERIFY(Settled(camera));  // what opening asked for has come
        Sim(camera).ClearRequests();
        QElapsedTimer since;
        since.start();
        dialog.reset();
        struct Seen {
            QString cgi;
            qint64 earliest;
            qint64 at = -1;
        };
        QList<Seen> expected{{"get_status.cgi", 0},           {"get_params.cgi", 500},
                             {"get_camera_params.cgi", 1000}, {"get_tip_sound_conf.cgi", 1500},
                             {"trans_cmd_string.cgi", 1700},  {"get_wifi_scan_result.cgi", 1900}};
        QVERIFY(WaitFor([&] {
            const QStringList requests = Sim(camera).Requests();
            bool all = true;
            for (Seen& s : expected) {
                if (s.at < 0 && std::any_of(requests.begin(), requests.end(), [&](const QString& r) {
                        return devpeers::CgiName(r) == s.cgi &&
                               (s.cgi != "trans_cmd_string.cgi" || r.contains("cmd=2138&command=0&"));
                    }))
                    s.at = since.elapsed();
                all &= s.at >= 0;
            }
            return all;
        }));
        for (const Seen& s : expected)
            QVERIFY2(s.at >= s.earliest, qPrintable(QString("%1 at %2 ms").arg(s.cgi).arg(s.at)));
        // get_status at once: before the first of the timed queries.
        const QStringList requests = Sim(camera).Requests();
        const auto firstOf = [&](const QString& cgi) {
            for (int k = 0; k < requests.size(); ++k)
                if (devpeers::CgiName(requests[k]) == cgi)
                    return k;
            return int(requests.size());
        };
        QVERIFY2(firstOf("get_status.cgi") < firstOf("get_params.cgi"), qPrintable(requests.join('\n')));
        QVERIFY(Changes(requests).isEmpty());
    }

    // A camera that drops while the dialog is open: the notice and a
    // disabled page area; back online, the area is usable again.
    void followsTheConnection()
    {
        const int camera = 3;
        std::unique_ptr<SingleDeviceSettings> dialog = Open(camera);
        QVERIFY(dialog);
        Ui::SingleDeviceSettings& ui = dialog->Form();
        auto* notice = dialog->findChild<CustomTooltip*>();
        QVERIFY(notice);
        QVERIFY(ui.tabWidget->isEnabled());
        ShownTips tips;
        Sim(camera).SetOnline(false);
        auto online = qScopeGuard([&] { Sim(camera).SetOnline(true); });
        QVERIFY(WaitFor([&] { return !ui.tabWidget->isEnabled(); }));
        QVERIFY2(WaitFor([&] { return tips.Seen(TranslateKey("DeviceOfflineSingleSetTips")); }),
                 qPrintable(tips.Texts().join(" | ")));
        QVERIFY(ui.widget->isEnabled());
        Sim(camera).SetOnline(true);
        Camera(camera)->ConnectNow();
        QVERIFY(WaitFor([&] { return ui.tabWidget->isEnabled(); }));
    }
};

int main(int argc, char** argv)
{
    // Waits of seconds (the upgrade's ticks among them) at a twentieth.
    SignedInPeers::SetCameraEnvironment("0.05");
    CoreApp app(argc, argv);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "en-US");
    if (!translator)
        return 1;
    DeviceSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_device_settings.moc"
