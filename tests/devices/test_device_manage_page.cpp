// The device management tab of the real main window, signed in to the
// development peers (16 simulated cameras in the account) with simulated
// cameras' LAN sides on two veth LANs of the test's own namespace. Driven
// with the real pointer (xdotool) on the test's own display: the search, the
// ticks, add all, remove and the batch dialog; the cameras and the cloud
// show what reached them.

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"
#include "devices/batch/BatchOperation.h"
#include "devices/manage/DeviceEditChain.h"
#include "devices/lan/SenderQuota.h"
#include "devices/manage/DeviceManagePage.h"
#include "devices/tables/DeviceTables.h"
#include "mainwindow/Basic.h"
#include "support/LiveWindow.h"
#include "support/LogCapture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tests/devices/VethLan.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/LanResponder.h"
#include "tools/devpeers/SimCamera.h"
#include "tools/devpeers/SimFirmware.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/RemovalFailedPrompt.h"
#include "widgets/TxtPicBtn.h"

#include <util/config-file.h>

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimeZone>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using devpeers::LanCameraConfig;
using devpeers::LanResponder;
using testsupport::LiveWindow;
using testsupport::LogCapture;
using testsupport::VethLan;
using testsupport::WaitFor;

namespace {

constexpr int kCameras = 16;

// Starts the real pointer on a point and returns at once: a click that opens
// a modal dialog must not be waited for inside the click.
void ClickAsync(QPoint global)
{
    QProcess::startDetached("xdotool",
                            {"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

void ClickAsync(const QWidget* widget)
{
    ClickAsync(widget->mapToGlobal(widget->rect().center()));
}

// Clicks a point and waits until the click has reached the program (for
// clicks that open nothing modal).
bool Click(QPoint global)
{
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
    if (!xdotool.waitForStarted())
        return false;
    if (!WaitFor([&] { return xdotool.state() == QProcess::NotRunning; }) || xdotool.exitCode() != 0)
        return false;
    testsupport::DeliverInput();
    return true;
}

// Clicks a button, again until the button saw the click (a click that came
// while the machine was busy placing or painting a window can be lost).
bool Click(QAbstractButton* button)
{
    testsupport::Script script;
    script.ClickButton([button = QPointer<QAbstractButton>(button)] { return button.data(); },
                       button->objectName().isEmpty() ? button->text() : button->objectName());
    const bool done = WaitFor([&] { return script.Done(); });
    if (!done)
        qWarning("click not taken: %s", qPrintable(script.Pending()));
    return done;
}

// Where the tick box of a row lies on the screen.
QPoint TickOf(QTableWidget* table, int row)
{
    table->scrollToItem(table->item(row, 0));
    const QRect cell = table->visualItemRect(table->item(row, 0));
    return table->viewport()->mapToGlobal(cell.center());
}

// Runs fn once a shown top-level widget of type T named name exists; the
// poll runs inside whatever event loop is current (also a modal one).
template <class T> void WhenShown(const QString& name, std::function<void(T*)> fn)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    auto left = std::make_shared<int>(1200);  // 60 s
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, fn, left] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* t = qobject_cast<T*>(w);
            if (t && t->objectName() == name && t->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fn(t);
                return;
            }
        }
        if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(50);
}

// Presses a dialog's button (by object name) with the real pointer once shown.
void PressWhenShown(const QString& dialog, const QString& button)
{
    WhenShown<QDialog>(dialog, [button](QDialog* d) {
        if (auto* b = d->findChild<QPushButton*>(button))
            ClickAsync(b);
    });
}

// Presses OK of a form once it shows (after prepare), waits inside its modal
// loop for the result line it shows, keeps that text in *shown and closes
// it; after 30 s without a result it is closed with a screenshot and
// "(no result)".
void SubmitFormWhenShown(const QString& dialog, QString* shown, std::function<void(QDialog*)> prepare = {})
{
    WhenShown<QDialog>(dialog, [dialog, shown, prepare](QDialog* d) {
        if (prepare)
            prepare(d);
        ClickAsync(d->findChild<QPushButton*>("OK"));
        auto* poll = new QTimer(d);
        auto left = std::make_shared<int>(600);
        QObject::connect(poll, &QTimer::timeout, d, [d, dialog, shown, poll, left] {
            // A form shows its result in its result line or as a tool tip.
            auto* result = d->findChild<QLabel*>("result");
            auto* base = qobject_cast<BaseDialog*>(d);
            const QString tip = base ? base->LastFormMessage() : QString();
            const bool done = (result && result->isVisible()) || !tip.isEmpty();
            if (done || --*left <= 0) {
                poll->stop();
                if (!done)
                    testsupport::SaveArtefact(d->screen()->grabWindow(0).toImage(), dialog + "-stuck.png");
                *shown = !done ? QString("(no result)") : (result && result->isVisible()) ? result->text() : tip;
                d->done(0);
            }
        });
        poll->start(50);
    });
}

LanCameraConfig LanCamera(const QString& did, const std::string& ip, int index)
{
    LanCameraConfig c;
    c.ip = ip;
    c.mask = "255.255.255.0";
    c.gateway = ip.substr(0, ip.rfind('.')) + ".1";
    c.did = did.toStdString();
    c.name = "Lan " + std::to_string(index);
    c.httpPort = std::uint16_t(8081 + index);
    return c;
}

QString Text(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

class TestDeviceManagePage : public QObject {
    Q_OBJECT

    std::unique_ptr<VethLan> m_lans[2];
    std::vector<std::unique_ptr<LanResponder>> m_lan;
    LiveWindow m_live{kCameras};
    DeviceManagePage* m_page = nullptr;
    const QString m_newDid = "SIMLAN-000777-NEWCM";
    const QString m_otherDid = "SIMLAN-000888-OTHER";

    devpeers::SimCamera& Sim(int i) { return m_live.Peers()->Camera(i); }
    QTableWidget* Searched() const { return m_page->SearchedTable(); }
    QTableWidget* Added() const { return m_page->AddedTable(); }
    int AddedRow(const QString& did) const
    {
        int row = -1;
        return FindTableRowByText(Added(), DeviceManagePage::kADid, did, &row) ? row : -1;
    }
    QPushButton* PageButton(const char* name) const { return m_page->findChild<QPushButton*>(name); }

    void StartResponder(int lan, const LanCameraConfig& config)
    {
        m_lan.push_back(std::make_unique<LanResponder>(config));
        bool started = false;
        m_lans[lan]->RunInside([&] { started = m_lan.back()->Start(); });
        QVERIFY(started);
    }

private slots:
    void initTestCase()
    {
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QThreadPool::globalInstance()->setMaxThreadCount(96);
        // The LANs come first: the page's LAN service binds to the adapters
        // that exist when the window is made.
        m_lans[0] = std::make_unique<VethLan>(
            "vm0", "10.91.0.1/24",
            std::vector<std::string>{"10.91.0.11/24", "10.91.0.12/24", "10.91.0.13/24", "10.91.0.14/24"});
        m_lans[1] = std::make_unique<VethLan>("vm1", "10.92.0.1/24",
                                              std::vector<std::string>{"10.92.0.11/24", "10.92.0.12/24"});
        QVERIFY2(m_lans[0]->Ok() && m_lans[1]->Ok(), "veth pairs could not be made in the test's namespace");
        QVERIFY2(m_live.Start(), m_live.Why());
        for (int i = 0; i < kCameras; ++i)
            Sim(i).SetUpgrades(true);
        m_page = m_live.Window()->findChild<DeviceManagePage*>("deviceManagePage");
        QVERIFY(m_page);
        // A new camera reachable through both LANs (one device, two
        // adapters), another one, and the LAN sides of cameras 12 and 13,
        // which the account already lists.
        StartResponder(0, LanCamera(m_newDid, "10.91.0.11", 0));
        StartResponder(1, LanCamera(m_newDid, "10.92.0.11", 1));
        StartResponder(1, LanCamera(m_otherDid, "10.92.0.12", 2));
        StartResponder(0, LanCamera(m_live.Vuid(12), "10.91.0.12", 3));
        StartResponder(0, LanCamera(m_live.Vuid(13), "10.91.0.13", 4));
    }

    void cleanupTestCase()
    {
        m_lan.clear();
        m_live.Stop();
        m_lans[0].reset();
        m_lans[1].reset();
    }

    // What a simulated camera accepts as an upgrade: only a named server and
    // a "<version>.bin" file; hostile or broken answers of the firmware
    // service are refused (the batch then shows the red line).
    void upgradeTargets_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("version");
        QTest::newRow("offer") << "127.0.0.1:8080"
                               << "/firmware/files/48.53.71.103.bin"
                               << "48.53.71.103";
        QTest::newRow("no path") << "h"
                                 << "1.2.bin"
                                 << "1.2";
        QTest::newRow("no server") << ""
                                   << "/firmware/files/1.2.bin"
                                   << "";
        QTest::newRow("not a version") << "h"
                                       << "/firmware/files/latest.bin"
                                       << "";
        QTest::newRow("markup") << "h"
                                << "/f/<b>1.2</b>.bin"
                                << "";
        QTest::newRow("query smuggled") << "h"
                                        << "/f/1.2.bin&reboot=1"
                                        << "";
        QTest::newRow("climbing") << "h"
                                  << "/../../1.2.bin"
                                  << "";
        QTest::newRow("one part") << "h"
                                  << "/f/12.bin"
                                  << "";
        QTest::newRow("long") << "h"
                              << "/" + QString(300, 'a') + "/1.2.bin"
                              << "";
    }
    void upgradeTargets()
    {
        QFETCH(QString, server);
        QFETCH(QString, file);
        QFETCH(QString, version);
        QCOMPARE(devpeers::UpgradeTargetVersion(server, file).value_or(QString()), version);
    }

    // The tab shown with the page button; the added table lists the
    // account's cameras and follows their events; the search fills the top
    // table from the responders, one row per device, skipping listed ones.
    void tablesAndSearch()
    {
        auto* pageButton = m_live.Window()->findChild<TxtPicBtn*>("pageButton_1");
        QVERIFY(pageButton);
        QVERIFY(Click(pageButton->pushButton));
        QVERIFY(WaitFor([&] { return m_page->isVisible(); }));
        QCOMPARE(Added()->rowCount(), kCameras);
        QVERIFY(!PageButton("pushButton_add_dev")->isEnabled());
        QVERIFY(!PageButton("pushButton_del_dev")->isEnabled());
        QVERIFY(PageButton("pushButton_edit_lots")->isEnabled());
        // Connected, parameters and status read: black state, the camera's
        // address and firmware version.
        QVERIFY(WaitFor(
            [&] {
                for (int i = 0; i < kCameras; ++i) {
                    const int row = AddedRow(m_live.Vuid(i));
                    if (row < 0 ||
                        Text(Added(), row, DeviceManagePage::kAState) != TranslateKey("ConnectionSucceeded") ||
                        Text(Added(), row, DeviceManagePage::kAIp) != "192.168.1.88" ||
                        Text(Added(), row, DeviceManagePage::kASysVer) != devpeers::kSimSysVer)
                        return false;
                }
                return true;
            },
            60s));
        const int row3 = AddedRow(m_live.Vuid(3));
        QCOMPARE(Added()->item(row3, DeviceManagePage::kAState)->data(kColourRole).toUInt(), kConnectedColour);
        QCOMPARE(Added()->item(row3, DeviceManagePage::kAIp)->data(kColourRole).toUInt(), kIpColour);

        // A camera that goes away turns red, and black again when back.
        Sim(3).SetOnline(false);
        QVERIFY(WaitFor(
            [&] { return Text(Added(), row3, DeviceManagePage::kAState) == TranslateKey("ConnectionFailed"); }));
        QCOMPARE(Added()->item(row3, DeviceManagePage::kAState)->data(kColourRole).toUInt(), kDisconnectedColour);
        QCOMPARE(Added()->item(row3, DeviceManagePage::kAState)->data(kPayloadRole).toBool(), false);
        Sim(3).SetOnline(true);
        QVERIFY(WaitFor(
            [&] { return Text(Added(), row3, DeviceManagePage::kAState) == TranslateKey("ConnectionSucceeded"); },
            60s));

        LogCapture log;
        QVERIFY(Click(PageButton("pushButton_search")));
        QVERIFY(WaitFor([&] { return Searched()->rowCount() == 2; }));
        QVERIFY(WaitFor([&] {
            return log.Contains("DeviceManagePage sigDevInfoUpdate Did Was Added:" + m_live.Vuid(12)) &&
                   log.Contains("DeviceManagePage sigDevInfoUpdate Did Was Added:" + m_live.Vuid(13));
        }));
        QTest::qWait(300);  // later duplicates would arrive now
        QCOMPARE(Searched()->rowCount(), 2);
        QVERIFY(FindTableRowByText(Searched(), DeviceManagePage::kSDid, m_newDid));
        QVERIFY(FindTableRowByText(Searched(), DeviceManagePage::kSDid, m_otherDid));
        int row = -1;
        QVERIFY(FindTableRowByText(Searched(), DeviceManagePage::kSDid, m_otherDid, &row));
        QCOMPARE(Text(Searched(), row, DeviceManagePage::kSIp), QString("10.92.0.12"));
        QCOMPARE(Text(Searched(), row, DeviceManagePage::kSCloudId), QString("NULL"));
        QCOMPARE(Searched()->item(row, DeviceManagePage::kSDid)->data(kPayloadRole).toString(), QString("10.92.0.12"));
        QCOMPARE(Searched()->item(row, DeviceManagePage::kSType)->data(kPayloadRole).toInt(), 8600);

        // Ticks: one row enables the LAN buttons; the last one ticks the header.
        QVERIFY(Click(TickOf(Searched(), 0)));
        QVERIFY(WaitFor([&] { return Searched()->item(0, 0)->checkState() == Qt::Checked; }));
        QVERIFY(PageButton("pushButton_add_dev")->isEnabled());
        auto* header = qobject_cast<CheckableHeader*>(Searched()->horizontalHeader());
        QVERIFY(!header->checkBox->isChecked());
        QVERIFY(Click(TickOf(Searched(), 1)));
        QVERIFY(WaitFor([&] { return header->checkBox->isChecked(); }));
        // A second search empties the table and fills it again.
        QVERIFY(Click(PageButton("pushButton_search")));
        QVERIFY(WaitFor([&] { return Searched()->rowCount() == 2; }));
        QVERIFY(!PageButton("pushButton_add_dev")->isEnabled());
        QVERIFY(PageButton("pushButton_add_all")->isEnabled());
        testsupport::SaveSettledScreenshot(m_live.Window(), "device-manage-page.png", 10);
    }

    // Remove two ticked cameras: one confirmation, the cloud deletes both,
    // owned cameras are reset, both rows go. A record the account lists
    // without a camera object shows as disconnected; Add all then adds the
    // searched cameras one after another, the two removed ones come back
    // connected (their rows take the new camera objects) and the unknown
    // ones fail with a line each.
    void removeThenAddAll()
    {
        devpeers::CloudPeer& cloud = m_live.Peers().Cloud();
        cloud.ClearLog();
        for (int i : {12, 13})
            QVERIFY(Click(TickOf(Added(), AddedRow(m_live.Vuid(i)))));
        QVERIFY(PageButton("pushButton_del_dev")->isEnabled());
        // Cancel first: nothing is sent.
        // (Waited for until it has closed: a prompt slow to come on a busy
        // machine must not meet the next step's hook.)
        bool shown = false;
        QPointer<QDialog> cancelled;
        WhenShown<QDialog>("removePrompt", [&shown, &cancelled](QDialog* d) {
            shown = true;
            cancelled = d;
            if (auto* b = d->findChild<QPushButton*>("Cancel"))
                ClickAsync(b);
        });
        ClickAsync(PageButton("pushButton_del_dev"));
        QVERIFY(WaitFor([&] { return shown && (!cancelled || !cancelled->isVisible()); }));
        QCOMPARE(cloud.Count("/device/v2/delete"), 0);
        QString message;
        WhenShown<QDialog>("removePrompt", [&message](QDialog* d) {
            if (auto* text = d->findChild<QLabel*>("message"))
                message = text->text();
            if (auto* ok = d->findChild<QPushButton*>("OK"))
                ClickAsync(ok);
        });
        ClickAsync(PageButton("pushButton_del_dev"));
        QVERIFY(WaitFor([&] { return AddedRow(m_live.Vuid(12)) < 0 && AddedRow(m_live.Vuid(13)) < 0; }));
        QVERIFY2(message.contains(" 2 "), qPrintable(message));
        QCOMPARE(cloud.Count("/device/v2/delete"), 2);
        QCOMPARE(Added()->rowCount(), kCameras - 2);
        // The rows go as the reset is queued; it reaches the camera after.
        QVERIFY(WaitFor([&] {
            return Sim(12).CountRequests("restore_factory.cgi") + Sim(13).CountRequests("restore_factory.cgi") >= 1;
        }));
        // Shared cameras are not reset: their LAN add needs the default password.
        Sim(12).SetPassword("472915");
        Sim(13).SetPassword("472915");

        // The account lists camera 12 without an object for a moment.
        OBSDataAutoRelease record = obs_data_create();
        obs_data_set_string(record, "did", m_live.Vuid(12).toUtf8().constData());
        obs_data_set_string(record, "type", "camera");
        OBSDataAutoRelease info = obs_data_create();
        obs_data_set_string(info, "nickname", "listed only");
        obs_data_set_obj(record, "info", info);
        emit UserInfo::instance()->sigDevObjListUpdateV2(QPointer<PPCSDeviceObj>(), record.Get(),
                                                         UserInfo::kDevObjNone);
        const int listed = AddedRow(m_live.Vuid(12));
        QVERIFY(listed >= 0);
        QCOMPARE(Text(Added(), listed, DeviceManagePage::kAState), TranslateKey("ConnectionFailed"));
        QCOMPARE(Text(Added(), listed, DeviceManagePage::kAIp), QString("0.0.0.0"));
        QCOMPARE(Text(Added(), listed, DeviceManagePage::kASysVer), QString("0"));

        QVERIFY(Click(PageButton("pushButton_search")));
        QVERIFY(WaitFor([&] { return Searched()->rowCount() == 3; }));  // 13 comes back, 12 is listed
        cloud.ClearLog();
        // What the live page's device tree shows for 12 and 13 as soon as
        // the window has handled the first device list that brings each
        // back (under a new name); the tree's own handler runs first.
        QMap<QString, QString> treeNames;
        const QMetaObject::Connection names = connect(
            UserInfo::instance(), &UserInfo::sigDevObjListUpdateV2, this,
            [this, &treeNames](QPointer<PPCSDeviceObj> camera, obs_data_t*, int) {
                for (int i : {12, 13}) {
                    if (!camera || camera->Key() != m_live.Vuid(i) || treeNames.contains(m_live.Vuid(i)))
                        continue;
                    QTreeWidgetItem* row = m_live.Row(i);
                    treeNames.insert(m_live.Vuid(i), row ? row->text(0) : QString("(no row)"));
                }
            });
        const QString done13 = m_live.Vuid(13) + TranslateKey("AddDeviceSucced");
        const QString fail1 = m_newDid + TranslateKey("AddDeviceFaild");
        const QString fail2 = m_otherDid + TranslateKey("AddDeviceFaild");
        // The operation log runs modally: it is read and closed from inside
        // its own loop, once its three final lines are there.
        QString text;
        WhenShown<QDialog>("addProgressDialog", [&](QDialog* d) {
            auto* poll = new QTimer(d);
            auto left = std::make_shared<int>(2400);  // 120 s
            QObject::connect(poll, &QTimer::timeout, d, [&, d, poll, left] {
                auto* pane = d->findChild<QPlainTextEdit*>("log");
                const QString now = pane ? pane->toPlainText() : QString();
                auto* close = d->findChild<QPushButton*>("closeButton");
                const bool all = now.contains(done13) && now.contains(fail1) && now.contains(fail2);
                if ((all && close && close->isVisible()) || --*left <= 0) {
                    poll->stop();
                    text = now.isEmpty() ? QString("(empty)") : now;
                    if (all && close)
                        ClickAsync(close);
                    else
                        d->done(0);
                }
            });
            poll->start(50);
        });
        ClickAsync(PageButton("pushButton_add_all"));
        QVERIFY(WaitFor([&] { return !text.isEmpty(); }, 150s));
        QVERIFY2(text.contains(done13) && text.contains(fail1) && text.contains(fail2), qPrintable(text));
        const auto adds = cloud.Requests("/device/v2/add");
        QCOMPARE(adds.size(), 1);
        QCOMPARE(adds[0].JsonObject().value("nickname").toString(), QString("10.91.0.13"));
        QVERIFY(WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));

        // Camera 13 is back, online in the tree and in the table.
        QVERIFY(WaitFor(
            [&] {
                const int row = AddedRow(m_live.Vuid(13));
                return row >= 0 && m_live.Camera(13) && m_live.Camera(13)->IsConnected() && m_live.Row(13) &&
                       Text(Added(), row, DeviceManagePage::kAState) == TranslateKey("ConnectionSucceeded");
            },
            90s));
        // Camera 12 is added from the account's side: the listed row takes
        // its camera object and follows it.
        QVERIFY(m_live.Camera(12) == nullptr);
        QTimer::singleShot(0, m_page, [this] {
            OBSDataAutoRelease add = obs_data_create();
            obs_data_set_string(add, "uid", m_live.Vuid(12).toUtf8().constData());
            obs_data_set_string(add, "nickname", "twelve");
            obs_data_set_string(add, "password", "472915");
            UserInfo::AddDevAndCheckDID(
                m_page, OBSData(add.Get()), [](const QByteArray&, int, void*) { return true; }, nullptr);
        });
        QVERIFY(WaitFor(
            [&] {
                const int row = AddedRow(m_live.Vuid(12));
                return row >= 0 &&
                       Text(Added(), row, DeviceManagePage::kAState) == TranslateKey("ConnectionSucceeded") &&
                       Text(Added(), row, DeviceManagePage::kAIp) == "192.168.1.88";
            },
            90s));
        disconnect(names);
        // Both came back under their new names, in the tree at once.
        QCOMPARE(treeNames.value(m_live.Vuid(13)), QString("10.91.0.13"));
        QCOMPARE(treeNames.value(m_live.Vuid(12)), QString("twelve"));
        QCOMPARE(m_live.Row(13)->text(0), QString("10.91.0.13"));
        QCOMPARE(m_live.Row(12)->text(0), QString("twelve"));
    }

    // Address change and factory reset of a searched camera over the LAN.
    void modifyIpAndFactoryReset()
    {
        QVERIFY(Click(PageButton("pushButton_search")));
        QVERIFY(WaitFor([&] { return Searched()->rowCount() == 2; }));
        int row = -1;
        QVERIFY(FindTableRowByText(Searched(), DeviceManagePage::kSDid, m_otherDid, &row));
        QVERIFY(Click(TickOf(Searched(), row)));
        QVERIFY(WaitFor([&] { return PageButton("pushButton_mod_IP")->isEnabled(); }));
        LanResponder& other = *m_lan[2];
        QString shown;
        SubmitFormWhenShown("modifyIpDialog", &shown);
        ClickAsync(PageButton("pushButton_mod_IP"));
        QVERIFY(WaitFor([&] { return !shown.isEmpty(); }));
        QCOMPARE(other.ModifyRequests().size(), size_t(1));
        QVERIFY2(shown.contains(TranslateKey("修改成功")), qPrintable(shown));

        LogCapture log;
        QString resetShown;
        SubmitFormWhenShown("resetDialog", &resetShown);
        ClickAsync(PageButton("pushButton_reset_all_settings"));
        QVERIFY(WaitFor([&] { return !resetShown.isEmpty(); }));
        QCOMPARE(other.FactoryResets(), 1);
        QVERIFY(log.Contains("requese url:http://10.92.0.12:8083/restore_factory.cgi?loginuse=admin&loginpas=472915"));
        QVERIFY(log.Contains("restore_factory replay:"));
    }

    // The edit chain: the form starts with the camera's password; a new one
    // reaches the camera (set_users), then set_network, get_params and the
    // cloud entry with the DID, the name and the new password, so that the
    // next device list keeps the camera connected.
    void editChain()
    {
        PPCSDeviceObj* cam = m_live.Camera(0);
        QVERIFY(cam);
        const CamDevItemPC item = DeviceEditChain::ItemFromDevice(cam);
        QCOMPARE(item[CamDevItemPC::kDid], m_live.Vuid(0));
        QCOMPARE(item[CamDevItemPC::kPassword], QString("pw-0"));
        QVERIFY(!DeviceEditChain::PasswordProblem("a&b=c").isEmpty());
        QVERIFY(!DeviceEditChain::PasswordProblem("a b").isEmpty());
        QVERIFY(DeviceEditChain::PasswordProblem("New-pw9").isEmpty());

        devpeers::CloudPeer& cloud = m_live.Peers().Cloud();
        cloud.ClearLog();
        Sim(0).ClearRequests();
        const int row = AddedRow(m_live.Vuid(0));
        QVERIFY(Click(TickOf(Added(), row)));
        QVERIFY(WaitFor([&] { return PageButton("pushButton_edit")->isEnabled(); }));
        QString startPassword, shown;
        SubmitFormWhenShown("editDeviceDialog", &shown, [&startPassword](QDialog* d) {
            auto* password = d->findChild<QLineEdit*>("password");
            startPassword = password->text();
            password->setText("New-pw9");
            d->findChild<QLineEdit*>("nickname")->setText("Front door");
        });
        ClickAsync(PageButton("pushButton_edit"));
        QVERIFY(WaitFor([&] { return !shown.isEmpty(); }));
        QVERIFY2(shown != "(no result)", "the edit form showed no result");
        QCOMPARE(startPassword, QString("pw-0"));
        QCOMPARE(Sim(0).Password(), QString("New-pw9"));
        const QStringList requests = Sim(0).Requests();
        const QString users = requests.filter("set_users.cgi").value(0);
        QVERIFY2(users.contains("pwd3=New-pw9&") && users.contains("loginpas=pw-0&"), qPrintable(users));
        const QString network = requests.filter("set_network.cgi").value(0);
        QVERIFY2(network.contains("ipaddr=192.168.1.88&") && network.contains("dhcp=1&") &&
                     network.contains("port=81&"),
                 qPrintable(network));
        QVERIFY(WaitFor([&] { return cloud.Count("/device/v2/update") >= 1; }));
        const QJsonObject update = cloud.Requests("/device/v2/update").last().JsonObject();
        QCOMPARE(update.value("did").toString(), m_live.Vuid(0));
        QCOMPARE(update.value("info").toObject().value("nickname").toString(), QString("Front door"));
        QVERIFY(!update.value("info").toObject().value("security").toString().isEmpty());
        QCOMPARE(cam->GetCGICmdParams()[CGICmdParams::kPassword], QString("New-pw9"));
        // The device list read again after the update keeps the camera's
        // password, so the camera stays reachable.
        QVERIFY(WaitFor([&] { return cloud.Count("/device/v2/show") >= 1; }));
        QTest::qWait(1000);
        QVERIFY(m_live.Camera(0));
        QCOMPARE(m_live.Camera(0)->GetCGICmdParams()[CGICmdParams::kPassword], QString("New-pw9"));
        m_live.Camera(0)->Disconnect(true);
        QVERIFY(WaitFor([&] { return m_live.Camera(0) && m_live.Camera(0)->IsConnected(); }, 60s));
        QVERIFY(Click(TickOf(Added(), AddedRow(m_live.Vuid(0)))));  // untick
    }

    // The cloud answers a removal with status 500 (whatever its body says):
    // the page tells the user, with the service's reason when it gave one
    // (shown as text, not markup), and the camera stays listed, connected and
    // in the device map, with no factory reset sent to it.
    void refusedRemovalIsToldAndChangesNothing()
    {
        devpeers::CloudPeer& cloud = m_live.Peers().Cloud();
        int cam = -1;
        for (int i = 1; i < kCameras && cam < 0; ++i)
            if (i != 12 && i != 13 && m_live.Camera(i) && m_live.Camera(i)->IsConnected() &&
                m_live.Camera(i)->GetCGICmdParams().owner)
                cam = i;
        QVERIFY2(cam >= 0, "no connected camera the account owns");
        const QString did = m_live.Vuid(cam);
        const QByteArray mark = "\"device_mark\":\"" + did.toUtf8() + "\"";
        const struct {
            QByteArray body;
            QString reason;
        } refusals[] = {
            {"{" + mark + "}", QString()},
            {"{" + mark + ",\"msg\":\"<b>service\\nbusy</b>\"}", "<b>service busy</b>"},
        };
        for (const auto& refusal : refusals) {
            cloud.ClearLog();
            Sim(cam).ClearRequests();
            cloud.SetFault("/device/v2/delete", devpeers::CloudFault{.status = 500, .body = refusal.body});
            QVERIFY(Click(TickOf(Added(), AddedRow(did))));
            QVERIFY(WaitFor([&] { return PageButton("pushButton_del_dev")->isEnabled(); }));
            PressWhenShown("removePrompt", "OK");
            QString shown;
            Qt::TextFormat format = Qt::AutoText;
            QRect backdrop;  // where the backdrop lay while the prompt showed
            WhenShown<QDialog>(removalfailed::kPromptName, [&shown, &format, &backdrop](QDialog* d) {
                if (auto* text = d->findChild<QLabel*>("message")) {
                    shown = text->text();
                    format = text->textFormat();
                }
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (dynamic_cast<DarkOverlay*>(w) && w->isVisible())
                        backdrop = w->geometry();
                ClickAsync(d->findChild<QPushButton*>("OK"));
            });
            ClickAsync(PageButton("pushButton_del_dev"));
            QVERIFY(WaitFor([&] { return !shown.isEmpty(); }));
            QVERIFY(WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
            const QString expected = TranslateKey("RemoveDevFailed").arg(did) +
                                     (refusal.reason.isEmpty() ? "" : "\n" + refusal.reason);
            QCOMPARE(shown, expected);
            QCOMPARE(format, Qt::PlainText);
            // Over the page's window (the page asked, not the window): it lay
            // at the screen's corner, the size of the page.
            QCOMPARE(backdrop.topLeft(), m_page->window()->frameGeometry().topLeft());
            QCOMPARE(backdrop.width(), m_page->window()->frameGeometry().width());
            QCOMPARE(cloud.Count("/device/v2/delete"), 1);
            QVERIFY(AddedRow(did) >= 0);
            QPointer<PPCSDeviceObj> object = UserInfo::instance()->GetPPCSDeviceObj(did);
            QVERIFY(object && object->IsConnected());
            // A reset would have been queued on the command channel before
            // the prompt showed: a command sent now reaches the camera after it.
            const int asked = Sim(cam).CountRequests("get_params.cgi");
            object->SendCmd(kCmdGetParams, QString(), 0);
            QVERIFY(Sim(cam).WaitForRequest("get_params.cgi", asked + 1, testsupport::kPatience));
            QCOMPARE(Sim(cam).CountRequests("restore_factory.cgi"), 0);
            QCOMPARE(Sim(cam).FactoryResets(), 0);
            QVERIFY(Click(TickOf(Added(), AddedRow(did))));  // untick
            QVERIFY(WaitFor([&] { return !PageButton("pushButton_del_dev")->isEnabled(); }));
            // The next round's tick lands on the same spot: not a double click.
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        }
        cloud.ClearFault("/device/v2/delete");
    }

    // Hostile answers during a search, from one address: an empty, a blank
    // and IDs with control or non-ASCII bytes are dropped, each named in the
    // log escaped (a line break in an ID can't start a forged line); answers
    // repeated, and 300 distinct IDs from that one address, give one row per
    // ID and no more than the per-address bound.
    void hostileSearchAnswers()
    {
        const QString sender = "10.91.0.14";
        const QString own = "SIMLAN-000999-HOSTL";
        const std::vector<std::pair<std::string, QString>> refused = {
            {"", "empty device ID \"\""},
            {"   ", "empty device ID \"   \""},
            {"EVIL\n12:00:00.000: forged", "device ID with unprintable characters \"EVIL\\x0a12:00:00.000: forged\""},
            {"\x1b[2J\x1b[31mRED", "device ID with unprintable characters \"\\x1b[2J\\x1b[31mRED\""},
            {"TAB\tID", "device ID with unprintable characters \"TAB\tID\""},
            {"DEL\x7f", "device ID with unprintable characters \"DEL\\x7f\""},
            {"\xc3\xa9t\xc3\xa9", "device ID with unprintable characters \"\xc3\xa9t\xc3\xa9\""},
            {"\xff\xfe", "device ID with unprintable characters \"\\xff\\xfe\""},
        };
        std::vector<std::string> extra;
        for (const auto& bad : refused)
            extra.push_back(bad.first);
        extra.push_back(own.toStdString());  // again, and again below
        for (int i = 0; i < 300; ++i) {
            char did[32];
            std::snprintf(did, sizeof did, "FLOOD-%06d-ABCDE", i);
            extra.push_back(did);
            if (i % 50 == 0)
                extra.push_back(did);
        }
        StartResponder(0, LanCamera(own, sender.toStdString(), 5));
        LanResponder& hostile = *m_lan.back();
        hostile.Faults().repeat = 2;
        hostile.SetExtraDids(extra);

        LogCapture log;
        QVERIFY(Click(PageButton("pushButton_search")));
        const QString prefix = "DeviceManagePage dropped a search reply from " + sender + ":8600: ";
        const QString bound = QString("DeviceManagePage %1 devices from %2: its further answers are dropped")
                                  .arg(SenderQuota::kPerSender)
                                  .arg(sender);
        QVERIFY(WaitFor([&] {
            if (!log.Contains(bound))
                return false;
            for (const auto& bad : refused)
                if (!log.Contains(prefix + bad.second))
                    return false;
            return true;
        }));
        QTest::qWait(500);  // the rest of the flood would arrive now
        int fromSender = 0;
        QSet<QString> ids;
        for (int r = 0; r < Searched()->rowCount(); ++r) {
            const QString id = Text(Searched(), r, DeviceManagePage::kSDid);
            QVERIFY2(!ids.contains(id), qPrintable("two rows for " + id));
            ids.insert(id);
            if (Searched()->item(r, DeviceManagePage::kSDid)->data(kPayloadRole).toString() == sender) {
                ++fromSender;
                QVERIFY2(id == own || id.startsWith("FLOOD-"), qPrintable(id));
            }
        }
        QCOMPARE(fromSender, SenderQuota::kPerSender);
        QVERIFY(ids.contains(own));  // the camera's own answer came first
        QVERIFY(ids.contains(m_otherDid));
        // Nothing raw from the IDs reached the log, and the bound was told once.
        for (const QString& line : log.Lines())
            QVERIFY2(!line.contains('\n') && !line.contains(QChar(0x1b)), qPrintable(line));
        QCOMPARE(log.Lines().filter(bound).size(), 1);
        hostile.Stop();
    }

    // The batch dialog over the 16 cameras, all ticked with the header box:
    // one camera offline, one that drops in the middle. Version check, then
    // upgrade (the cameras reboot into the new version), time sync, reboot.
    void batchOverSixteen()
    {
        Sim(5).SetOnline(false);
        const int row5 = AddedRow(m_live.Vuid(5));
        QVERIFY(WaitFor(
            [&] { return Text(Added(), row5, DeviceManagePage::kAState) == TranslateKey("ConnectionFailed"); }));
        bool finished = false;
        WhenShown<BatchOperation>("BatchOperation", [this, &finished](BatchOperation* batch) {
            RunBatch(batch);
            testsupport::SaveSettledScreenshot(batch, "batch-finished.png", 10);
            finished = true;
            batch->close();
        });
        ClickAsync(PageButton("pushButton_edit_lots"));
        QVERIFY(WaitFor([&] { return finished; }, 400s));
        if (QTest::currentTestFailed())
            return;
        Sim(5).SetOnline(true);
    }

private:
    void RunBatch(BatchOperation* batch)
    {
        QTableWidget* table = batch->Table();
        QCOMPARE(table->rowCount(), kCameras);
        auto button = [batch](const char* name) { return batch->findChild<QPushButton*>(name); };
        QVERIFY(!button("pushButton_reboot")->isEnabled());
        auto* header = qobject_cast<CheckableHeader*>(table->horizontalHeader());
        QVERIFY(Click(header->checkBox));
        QVERIFY(WaitFor([&] { return button("pushButton_reboot")->isEnabled(); }));
        auto rowOf = [table](const QString& did) {
            int row = -1;
            FindTableRowByText(table, BatchOperation::kIp, did, &row, false, kPayloadRole);
            return row;
        };
        for (int r = 0; r < table->rowCount(); ++r)
            QCOMPARE(table->item(r, 0)->checkState(), Qt::Checked);

        // Version check: a line per connected camera, the new one in green.
        QVERIFY(Click(button("pushButton_checkversion")));
        QVERIFY(WaitFor([&] { return batch->Log()->toPlainText().count('\n') + 1 >= kCameras - 1; }));
        const QString lines = batch->Log()->toHtml();
        QVERIFY(!batch->Log()->toPlainText().contains(m_live.Vuid(5)));
        QVERIFY2(lines.contains("48.53.71.103"), qPrintable(lines));
        QVERIFY(!button("pushButton_autoUpgrade")->isEnabled());  // seen at the next tick click
        // Two clicks, not a double click: the second comes after the
        // double-click time.
        QVERIFY(Click(TickOf(table, 0)));
        QVERIFY(WaitFor([&] { return table->item(0, 0)->checkState() == Qt::Unchecked; }));
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QVERIFY(Click(TickOf(table, 0)));
        QVERIFY(WaitFor([&] { return table->item(0, 0)->checkState() == Qt::Checked; }));
        QVERIFY(WaitFor([&] { return button("pushButton_autoUpgrade")->isEnabled(); }));

        // Upgrade: camera 7 leaves the command unanswered (the orange line)
        // and does not carry it out; the others start, report progress and
        // reboot into the new version. (A silent camera would read the
        // command once it speaks again and reboot at some later moment,
        // maybe in the middle of the steps below.)
        Sim(7).SetUnanswered("auto_download_file.cgi", true);
        QVERIFY(Click(button("pushButton_autoUpgrade")));
        const bool started = WaitFor([&] {
            const QString text = batch->Log()->toPlainText();
            return text.count(TranslateKey("StartingUpgrade")) == kCameras - 2 &&
                   text.contains(TranslateKey("UpgradeCommandWasSendUnknown"));
        });
        if (!started) {
            for (const QString& line : batch->Log()->toPlainText().split('\n'))
                qInfo("batch log: %s", qPrintable(line));
        }
        QVERIFY2(started, "the upgrade lines did not come (the batch log is above)");
        QVERIFY(batch->Log()->toHtml().contains("#ffa500"));  // orange
        Sim(7).SetUnanswered("auto_download_file.cgi", false);
        QVERIFY(WaitFor(
            [&] {
                for (int i = 0; i < kCameras; ++i)
                    if (i != 5 && i != 7 && Sim(i).SysVer() != "48.53.71.103")
                        return false;
                return true;
            },
            60s));
        for (int i : {5, 7}) {
            QCOMPARE(Sim(i).SysVer(), QString(devpeers::kSimSysVer));
            QCOMPARE(Sim(i).UpgradesStarted(), 0);
        }
        // They come back: the rows show the new version.
        QString waiting;
        const bool back = WaitFor(
            [&] {
                waiting.clear();
                for (int i = 0; i < kCameras; ++i) {
                    if (i == 5)
                        continue;
                    const int row = rowOf(m_live.Vuid(i));
                    if (row < 0 || !table->item(row, BatchOperation::kState)->data(kPayloadRole).toBool())
                        waiting += QString(" %1 (not connected)").arg(i);
                    // Cameras 12 and 13 came back through add all and show no
                    // live view, so nothing asks their status again.
                    else if (i != 7 && i < 12 && table->item(row, BatchOperation::kSysVer)->text() != "48.53.71.103")
                        waiting +=
                            QString(" %1 (shows %2)").arg(i).arg(table->item(row, BatchOperation::kSysVer)->text());
                }
                return waiting.isEmpty();
            },
            120s);
        QVERIFY2(back, qPrintable("cameras not back:" + waiting));

        // Time sync, twice. The first run sets every connected camera's
        // time; in the second camera 9 leaves the command unanswered: its
        // row loses the first run's result as the run starts and then says
        // that it did not answer; the others hold the new time again.
        auto stateOf = [&](int i) {
            const int row = rowOf(m_live.Vuid(i));
            return row < 0 ? QString("no row") : table->item(row, BatchOperation::kState)->text();
        };
        auto syncRun = [&](int answering) {
            QVERIFY(Click(button("pushButton_SynchronousSystemTime")));
            QString states;
            const bool synced = WaitFor([&] {
                int ok = 0;
                states.clear();
                for (int i = 0; i < kCameras; ++i) {
                    ok += stateOf(i) == TranslateKey("SynchronousSystemTimeSucceed");
                    states += QString(" %1 %2 (asked %3 times)")
                                  .arg(i)
                                  .arg(stateOf(i))
                                  .arg(Sim(i).CountRequests("set_datetime.cgi"));
                }
                return ok == answering;
            });
            QVERIFY2(synced, qPrintable("rows:" + states));
        };
        syncRun(kCameras - 1);  // all but camera 5, offline
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stateOf(9), TranslateKey("SynchronousSystemTimeSucceed"));

        for (int i = 0; i < kCameras; ++i)
            Sim(i).ClearRequests();
        Sim(9).SetUnanswered("set_datetime.cgi", true);
        // What camera 9's row says from the click on, as it changes.
        QStringList shown9;
        QTableWidgetItem* state9 = table->item(rowOf(m_live.Vuid(9)), BatchOperation::kState);
        const QMetaObject::Connection watch9 = connect(
            table, &QTableWidget::itemChanged, this, [&shown9, state9](QTableWidgetItem* item) {
                if (item == state9 && (shown9.isEmpty() || shown9.last() != item->text()))
                    shown9 << item->text();
            });
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        syncRun(kCameras - 2);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(WaitFor([&] { return stateOf(9) == TranslateKey("SynchronousSystemTimeNoAnswer"); }),
                 qPrintable(stateOf(9)));
        disconnect(watch9);
        QCOMPARE(shown9.value(0), TranslateKey("ConnectionSucceeded"));
        QCOMPARE(shown9.last(), TranslateKey("SynchronousSystemTimeNoAnswer"));
        QVERIFY2(!shown9.contains(TranslateKey("SynchronousSystemTimeSucceed")), qPrintable(shown9.join(" | ")));
        QCOMPARE(Sim(9).CountRequests("set_datetime.cgi"), 1);
        QCOMPARE(stateOf(5), TranslateKey("ConnectionFailed"));
        const QString tz = Sim(0).TimeSets().value(0).tz;
        QVERIFY(!tz.isEmpty());
        for (int i = 0; i < kCameras; ++i) {
            if (i == 5 || i == 9)
                continue;
            const auto sets = Sim(i).TimeSets();
            QVERIFY2(!sets.isEmpty(), qPrintable(m_live.Vuid(i)));
            // The sending moment: after the click, before the camera had it.
            QVERIFY2(sets.last().now >= before && sets.last().now <= sets.last().receivedAt,
                     qPrintable(QString("now=%1, clicked at %2, received at %3")
                                    .arg(sets.last().now)
                                    .arg(before)
                                    .arg(sets.last().receivedAt)));
            QCOMPARE(sets.last().tz, tz);
        }
        QCOMPARE(Sim(5).TimeSets().size(), 0);
        Sim(9).SetUnanswered("set_datetime.cgi", false);
        testsupport::SaveSettledScreenshot(batch, "batch-time-sync.png", 10);

        // Reboot, after the confirmation: every connected camera gets it.
        PressWhenShown("batchConfirm", "OK");
        ClickAsync(button("pushButton_reboot"));
        QVERIFY(WaitFor([&] {
            for (int i = 0; i < kCameras; ++i)
                if (i != 5 && Sim(i).CountRequests("reboot.cgi") < 1)
                    return false;
            return true;
        }));
        QCOMPARE(Sim(5).CountRequests("reboot.cgi"), 0);
    }
};

int main(int argc, char** argv)
{
    testsupport::SignedInPeers::SetCameraEnvironment("0.2");
    qputenv("QTEST_FUNCTION_TIMEOUT", "900000");  // the batch over 16 cameras takes minutes under the sanitizers
    CoreApp app(argc, argv);
    config_set_int(app.GlobalConfig(), kDeviceSection, "AutomaticReconnectionNum", 10);
    const std::unique_ptr<OBSTranslator> translator = testsupport::StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    TestDeviceManagePage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_device_manage_page.moc"
