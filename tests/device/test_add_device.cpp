// Adding a camera to the account end to end: the simulated cloud, the demo
// account signed in, simulated cameras over the own engine on loopback. The
// chain's reports in order, the camera's new ownership number and the cloud's
// encrypted copy of it, the new device in the list with a connected camera
// object; every failure step ends with its one final code and leaves nothing
// half-added.
#include "app/UserInfo.h"
#include "app/account/AccountDevices.h"
#include "device/camera/PPCSDeviceObj.h"

#include "devices/lan/FindDeviceList.h"
#include "support/LogCapture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "tools/devpeers/LanResponder.h"
#include "tools/devpeers/SimCamera.h"
#include "widgets/BaseDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct Report {
    QByteArray body;
    int code = 0;
};

}  // namespace

class AddDeviceTest : public QObject {
    Q_OBJECT

    SignedInPeers m_peers;
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    config_t* m_config = nullptr;

    QString Vuid(int i) const { return QString::fromStdString(m_peers->Cameras()[size_t(i)].vuid); }

    // Starts a chain and collects its reports until a final code (or 30 s).
    struct Run {
        int returned = 0;
        QList<Report> reports;
        bool syncFinal = false;  // the final code came before the return
    };
    Run Add(QObject* receiver, const QString& uid, const QString& password, const QString& nickname = "Porch")
    {
        auto run = std::make_shared<Run>();
        OBSDataAutoRelease record = obs_data_create();
        obs_data_set_string(record, "nickname", nickname.toUtf8());
        obs_data_set_string(record, "uid", uid.toUtf8());
        obs_data_set_string(record, "password", password.toUtf8());
        bool returned = false;
        run->returned = UserInfo::AddDevAndCheckDID(
            receiver, OBSData(record.Get()),
            [run, &returned](const QByteArray& body, int code, void*) {
                run->reports.append({body, code});
                if (code != 8 && !returned)
                    run->syncFinal = true;
                return true;
            },
            this);
        returned = true;
        WaitFor([&] { return !run->reports.isEmpty() && run->reports.last().code != 8; });
        // Anything after the final code would break the one-final-code rule.
        QTest::qWait(300);
        return *run;
    }

    bool InCloud(const QString& uid) const
    {
        for (const QJsonValue& device : m_cloud.Devices())
            if (device.toObject().value("did").toString() == uid)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // Reply time-outs of a fifth (5 s -> 1 s): a camera left mute is given
        // up on soon, and a busy machine still answers in time.
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = "0.2"}), m_peers.Why());
        m_config = m_peers.OpenDeviceConfig("add-device.ini");
        QVERIFY2(m_config, m_peers.Why());
    }

    void init()
    {
        m_cloud.ClearFaults();
        m_cloud.ClearLog();
        m_cloud.ClearDevices();
        QVERIFY2(m_peers.StartCameras({.ownEngine = 3, .password = "pw-%1", .registerWithCloud = true}), m_peers.Why());
        // The cameras are known to the look-up and init-string services, not
        // yet in the account.
        m_cloud.ClearDevices();
        QVERIFY2(m_peers.SignIn(), m_peers.Why());
        connect(UserInfo::instance(), &UserInfo::sigDevObjListUpdateV2, this,
                [](QPointer<PPCSDeviceObj> object, obs_data_t*, int type) {
                    if (type == UserInfo::kDevObjCreated && object)
                        object->Connect(126, QString());  // as the device tree does
                });
    }

    void cleanup()
    {
        delete UserInfo::instanceIfAny();
        m_peers.StopCameras();
    }

    void cleanupTestCase()
    {
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        m_peers.CloseDeviceConfig();
    }

    // The whole chain: six progress reports in order, then success; the
    // camera's new password is the number whose encrypted form the cloud
    // keeps; the list brings the device in with a connected camera object;
    // the temporary session ends.
    void addsCameraToAccount()
    {
        QObject receiver;
        devpeers::SimCamera& camera = m_peers->Camera(1);
        const Run run = Add(&receiver, Vuid(1), "pw-1");
        QCOMPARE(run.returned, 8);
        QStringList codes;
        for (const Report& r : run.reports)
            codes << QString("%1:%2").arg(r.code).arg(QString::fromUtf8(r.body));
        QCOMPARE(codes, QStringList({"8:AddDevInfo_0...", "8:AddDevInfo_5...", "8:AddDevInfo_3! \nAddDevInfo_4...",
                                     "8:AddDevInfo_1. \nAddDevInfo_2..", "8:AddDevInfo_6..\nAddDevInfo_7...",
                                     "8:AddDevInfo_8.\nAddDevInfo_9..", "0:"}));

        // The camera: get_params, then set_users with pwd3 = N, loginpas = the entered password.
        const QStringList requests = camera.Requests();
        const int params = int(requests.indexOf(QRegularExpression("^get_params\\.cgi\\?.*")));
        const int users = int(requests.indexOf(QRegularExpression("^set_users\\.cgi\\?.*")));
        QVERIFY2(params >= 0 && users > params, qPrintable(requests.join('\n')));
        const QRegularExpressionMatch pwd3 = QRegularExpression("pwd3=(\\d{6})&").match(requests[users]);
        QVERIFY(pwd3.hasMatch());
        QVERIFY(requests[users].contains("loginpas=pw-1&"));
        const int number = pwd3.captured(1).toInt();
        QVERIFY(number >= 100000 && number <= 999998);
        QCOMPARE(camera.Password(), pwd3.captured(1));

        // The cloud: the add, then the update with the encrypted number.
        const auto adds = m_cloud.Requests("/device/v2/add");
        QCOMPARE(adds.size(), 1);
        const QJsonObject add = QJsonDocument::fromJson(adds[0].body).object();
        QCOMPARE(add.value("did").toString(), Vuid(1));
        QCOMPARE(add.value("type").toString(), QString("0"));
        QVERIFY(add.value("doubleCheck").isDouble());
        QCOMPARE(add.value("password").toString(), QString("pw-1"));
        const auto updates = m_cloud.Requests("/device/v2/update");
        QCOMPARE(updates.size(), 1);
        const QJsonObject info = QJsonDocument::fromJson(updates[0].body).object().value("info").toObject();
        const QString userId = QString::number(m_cloud.Account().userid);
        QCOMPARE(info.value("security").toString(), devpeers::CameraPeers::SecurityFor(pwd3.captured(1), userId));
        QCOMPARE(info.value("nickname").toString(), QString("Porch"));

        // The list is asked once more, and the device comes in online.
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") >= 1; }));
        QVERIFY(WaitFor([&] {
            QPointer<PPCSDeviceObj> object = UserInfo::instance()->GetPPCSDeviceObj(Vuid(1));
            return object && object->IsConnected();
        }));
        QCOMPARE(UserInfo::instance()->GetPPCSDeviceObj(Vuid(1))->GetCGICmdParams()[CGICmdParams::kPassword],
                 pwd3.captured(1));
        QTest::qWait(300);
        QCOMPARE(m_cloud.Count("/device/v2/show"), 1);
        // Only the list's own session stays open.
        QVERIFY(WaitFor([&] { return camera.OpenSessions() == 1; }));

        // Adding it again: refused at once, before the call returns.
        const Run again = Add(&receiver, Vuid(1), "pw-1");
        QCOMPARE(again.returned, 8);
        QVERIFY(again.syncFinal);
        QCOMPARE(again.reports.size(), 1);
        QCOMPARE(again.reports[0].code, 9);
        QCOMPARE(again.reports[0].body, QByteArray("PromptRepeatAddingDeviceErr"));
    }

    // Every failure step: its final code, no cloud entry, the camera's
    // password as it was (restored when the cloud refused).
    void failuresLeaveNothingHalfAdded()
    {
        QObject receiver;
        {
            const Run run = Add(&receiver, "abc", "pw-0");
            QCOMPARE(run.reports.last().code, 6);
            QCOMPARE(run.reports.last().body, QByteArray("UID Format Error"));
        }
        {
            // A wrong password.
            const Run run = Add(&receiver, Vuid(0), "wrong");
            QCOMPARE(run.reports.last().code, 1);
            QVERIFY(!InCloud(Vuid(0)));
            QCOMPARE(m_peers->Camera(0).Password(), QString("pw-0"));
        }
        {
            // The camera never answers get_params: the time-out's code.
            m_peers->Camera(0).SetUnanswered("get_params.cgi", true);
            const Run run = Add(&receiver, Vuid(0), "pw-0");
            QCOMPARE(run.reports.last().code, 7);
            m_peers->Camera(0).SetUnanswered("get_params.cgi", false);
            QVERIFY(!InCloud(Vuid(0)));
            QCOMPARE(m_peers->Camera(0).Password(), QString("pw-0"));
        }
        {
            // The cloud refuses: already in another account.
            m_cloud.SetFault("/device/v2/add", {.body = QByteArray(R"({"msg":"device exists","code":1006})")});
            QSignalSpy added(UserInfo::instance(), &UserInfo::sigAddCamRes);
            const Run run = Add(&receiver, Vuid(0), "pw-0");
            m_cloud.ClearFaults();
            QCOMPARE(run.reports.last().code, 4);
            QCOMPARE(added.size(), 1);
            QCOMPARE(added[0][1].toBool(), false);
            m_cloud.ClearDevices();  // the fault only changed the answer
            QVERIFY(WaitFor([&] { return m_peers->Camera(0).Password() == "pw-0"; }));
        }
        {
            // The camera is offline.
            m_peers->Camera(2).SetOnline(false);
            const Run run = Add(&receiver, Vuid(2), "pw-2");
            QCOMPARE(run.reports.last().code, 2);
            QVERIFY(!InCloud(Vuid(2)));
        }
        {
            // The cloud's update is refused: the server's text, code 10.
            m_cloud.SetFault("/device/v2/update", {.body = QByteArray(R"({"msg":"m"})")});
            const Run run = Add(&receiver, Vuid(0), "pw-0");
            m_cloud.ClearFaults();
            QCOMPARE(run.reports.last().code, 10);
            QCOMPARE(run.reports.last().body, QByteArray("m"));
        }
        {
            // Nobody listening: the chain still runs to its end and logs it.
            LogCapture log;
            OBSDataAutoRelease record = obs_data_create();
            obs_data_set_string(record, "uid", "abc");
            UserInfo::AddDevAndCheckDID(&receiver, OBSData(record.Get()), {}, nullptr);
            QVERIFY(WaitFor([&] { return log.Contains("device added without a listener: code 6"); }));
        }
    }

    // The user adds a camera the LAN search found, through the manual-add
    // dialog with the real pointer and keyboard: the chain runs against the
    // simulated cloud and camera and the dialog ends green.
    void manualAddDialogEndToEnd()
    {
        devpeers::LanCameraConfig lan;
        lan.ip = "127.0.0.41";
        lan.did = Vuid(2).toStdString();  // the camera announces the ID it is listed under
        lan.httpPort = 8141;
        devpeers::LanResponder responder(lan);
        QVERIFY(responder.Start());

        BaseDialog dialog(10, 10);
        dialog.SetBusyGuardMs(int(2 * kPatience.count()));  // the chain, not the guard, gives the buttons back
        QComboBox* ids = nullptr;
        OBSDataAutoRelease record = obs_data_create();
        // What the dialog shows after each report of the chain: each report
        // is posted to the GUI thread, and a look posted right after it sees
        // its line before the next one replaces it.
        struct Shown {
            QString text;
            bool okEnabled;
        };
        QList<Shown> lines;
        QPushButton* ok = nullptr;
        QLabel* result = nullptr;
        dialog.DesignedDialogManualAddDevUI(
            &ids, &dialog, [&](void*, const QList<QString>& values, CloudReplyCallback reply, void* user) {
                CloudReplyCallback watched = [&, reply](const QByteArray& body, int code, void* u) {
                    const bool handled = reply(body, code, u);
                    QMetaObject::invokeMethod(
                        qApp,
                        [&] {
                            lines << Shown{result->text(), ok->isEnabled()};
                        },
                        Qt::QueuedConnection);
                    return handled;
                };
                return AddManualDevice(OBSData(record.Get()), &dialog, values, watched, user);
            });
        FindDeviceList finder;
        connect(&finder, &FindDeviceList::sigInfoUpdate, ids,
                [ids](FINDCAM_DEV_ALLINFO info) { ids->addItem(QString::fromLatin1(info.params.did)); });
        finder.StartSearch();
        dialog.move(200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return ids->count() == 1; }));
        QCOMPARE(ids->currentText(), Vuid(2));

        auto* nickname = dialog.findChild<QLineEdit*>("nickname");
        auto* password = dialog.findChild<QLineEdit*>("password");
        result = dialog.findChild<QLabel*>("result");
        ok = dialog.findChild<QPushButton*>("OK");
        // The dialog's own handler of the click comes first: after it, the
        // buttons wait for the chain.
        bool busyAfterTheClick = false;
        connect(ok, &QPushButton::clicked, this, [&] { busyAfterTheClick = !ok->isEnabled(); });
        Script script;
        script.TypeInto([nickname] { return nickname; }, "Garden", "the nickname");
        script.TypeInto([password] { return password; }, "pw-2", "the password");
        script.ClickButton([ok] { return ok; }, "OK");
        QVERIFY2(WaitFor([&] { return script.Done(); }), qPrintable(script.Pending()));
        QVERIFY(busyAfterTheClick);
        QVERIFY2(WaitFor([&] { return result->text() == "AddDeviceSucced"; }), qPrintable(result->text()));
        QVERIFY(WaitFor([&] { return !lines.isEmpty() && lines.last().text == "AddDeviceSucced"; }));
        QStringList story;
        for (const Shown& line : lines)
            story << QString("%1 (OK %2)").arg(line.text, line.okEnabled ? "enabled" : "disabled");
        QVERIFY2(std::any_of(lines.begin(), lines.end() - 1,
                             [](const Shown& line) { return line.text.startsWith("Progressing:") && !line.okEnabled; }),
                 qPrintable(story.join('\n')));
        QVERIFY(ok->isEnabled() && dialog.IsClosable());
        QVERIFY(InCloud(Vuid(2)));
        QVERIFY(WaitFor([&] {
            QPointer<PPCSDeviceObj> object = UserInfo::instance()->GetPPCSDeviceObj(Vuid(2));
            return object && object->IsConnected();
        }));
        SaveSettledScreenshot(&dialog, "manual-add-end-to-end.png", 20);
    }

    // Client marks: numbers in range, 32 lower-case hex digits that decrypt
    // (here: re-encrypt independently) to their number.
    void clientMarks()
    {
        const QString userId = QString::number(m_cloud.Account().userid);
        for (int i = 0; i < 2000; ++i) {
            int number = 0;
            const QString mark = UserInfo::MakeClientMark(&number);
            QVERIFY(number >= 100000 && number <= 999998);
            QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(mark).hasMatch());
            if (i % 100 == 0)
                QCOMPARE(mark, devpeers::CameraPeers::SecurityFor(QString::number(number), userId));
        }
    }
};

QTEST_MAIN(AddDeviceTest)
#include "test_add_device.moc"
