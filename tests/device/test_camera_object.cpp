// The camera object against simulated cameras of both families over the P2P
// engine, inside the test's own network namespace: connecting, commands and
// their replies, the authentication gate, the password fall-back, pending
// replies that time out, losing and regaining the session, stopping, the
// status poll, waking a sleeping camera, hostile cameras and 64 cameras at once.
#include "device/command/CgiReply.h"
#include "device/protocol/CgiCommands.h"
#include "device/protocol/CommandIds.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"

#include "app/Timing.h"
#include "support/LogCapture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "app/UserInfo.h"
#include "platform/TimeServer.h"
#include "tools/devpeers/SimCamera.h"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Before its first use in a test table (a declaration after it is refused in
// optimised builds).
Q_DECLARE_METATYPE(devpeers::Hostile)

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;

namespace {

// Waits of seconds (retry pauses, the status poll, countdowns) run 20 times faster.
constexpr char kTimeScale[] = "0.05";

struct Events {
    QList<SigPPCSCallInfo> all;
    int Count(int kind, int result = INT_MIN) const
    {
        int n = 0;
        for (const SigPPCSCallInfo& e : all)
            n += e.kind == kind && (result == INT_MIN || e.result == result);
        return n;
    }
};

}  // namespace

class CameraObjectTest : public QObject {
    Q_OBJECT

    SignedInPeers m_peers;
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    UserAccount m_account;  // the signed-in account whose id and token authenticate
    config_t* m_config = nullptr;
    QList<PPCSDeviceObj*> m_objects;
    std::vector<std::unique_ptr<Events>> m_events;  // outlive their cameras

    // Camera i of the peers: 0..35 of the own engine, 36..71 of the PPCS family.
    static constexpr int kPpcs = 36;
    SimCamera& Sim(int i) { return m_peers->Camera(i); }

    PPCSDeviceObj* Make(int i, const QString& password = QString())
    {
        PPCSDeviceObj* camera = m_peers.MakeCameraObject(i, QString(), password).release();
        m_objects << camera;
        return camera;
    }

    Events* Watch(PPCSDeviceObj* camera)
    {
        Events* events = m_events.emplace_back(std::make_unique<Events>()).get();
        QObject::connect(camera, &PPCSDeviceObj::sigPPCS_Call, camera,
                         [events](SigPPCSCallInfo info, PPCSDeviceObj*) { events->all << info; });
        return events;
    }

    // The status poll runs on this thread: waits keep the event loop going.
    static bool Requested(const SimCamera& sim, const QString& cgi, int count)
    {
        return WaitFor([&] { return sim.CountRequests(cgi) >= count; });
    }

    static bool Connected(PPCSDeviceObj* camera)
    {
        return WaitFor([camera] { return camera->IsConnected() && (camera->TaskRunning() & kTaskSend); });
    }

    // A deadline for replies that must come: far longer than any wait of a
    // loaded machine, so that only a reply ends them.
    static constexpr std::int64_t kReplyPatience = 2 * kPatience.count();

    // Connects with the gate off (and so no status poll), asks for the status
    // and the parameters and waits for both; a camera whose status asks for
    // authentication is then connected and not authenticated.
    static bool ConnectUngatedWithStatusAndParams(PPCSDeviceObj* camera)
    {
        camera->SetAuthGate(false);
        camera->Connect(126, QString());
        if (!Connected(camera))
            return false;
        camera->SendCmd(kCmdGetStatus);
        camera->SendCmd(kCmdGetParams);
        return WaitFor([&] { return (camera->GetReceivedFlags() & 0x50) == 0x50; }) && !camera->IsAuthenticated();
    }

    void SetConfig(const char* key, long long value) { config_set_int(m_config, kDeviceSection, key, value); }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The engine finds cameras by broadcast; here the LAN is loopback.
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = kTimeScale}), m_peers.Why());

        // A signed-in account: the authentication command carries its id and token.
        QVERIFY2(m_peers.SignIn(), m_peers.Why());
        m_account = UserInfo::instance()->GetUserAccount();

        m_config = m_peers.OpenDeviceConfig("camera-test.ini");
        QVERIFY2(m_config, m_peers.Why());

        // The own engine's table starts the engine, which the PPCS function
        // set then shares (so that ending the latter leaves the engine running).
        QCOMPARE(hlIfaceVtable.Initialize(), 0);

        // The cameras accept the signed-in account.
        QVERIFY2(m_peers.StartCameras({.ownEngine = 36, .ppcsFamily = 36}), m_peers.Why());
        QCOMPARE(m_peers->Count(), 72);
    }

    void cleanup()
    {
        for (PPCSDeviceObj* camera : m_objects)
            delete camera;
        m_objects.clear();
        m_events.clear();
        for (int i = 0; i < m_peers->Count(); ++i) {
            SimCamera& sim = Sim(i);
            sim.SetHostile(devpeers::Hostile::None);
            sim.SetAsleep(false);
            sim.SetOnline(true);
            sim.SetSilent(false);
            sim.SetCommandReading(true);
            sim.SetPassword("admin");
            for (const char* cgi :
                 {"get_status.cgi", "get_camera_params.cgi", "get_params.cgi", "Vaxo_authentication.cgi"})
                sim.SetUnanswered(cgi, false);
            for (const char* key : {"dualauthentication", "support_mutil_sensor_stream", "sys_ver"})
                sim.SetStatusValue(key, QString());
            sim.ClearRequests();
        }
        SetConfig("AutomaticReconnectionNum", 10);
    }

    void cleanupTestCase()
    {
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        m_peers.CloseDeviceConfig();
    }

    // A camera of each family connects, is asked for its status by the poll,
    // answers commands sent by index into the parameter maps, and completes
    // registered replies on the receiver's thread; an unanswered one times out.
    void connectsAndFilesReplies_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("own engine") << 0;
        QTest::newRow("PPCS family") << kPpcs;
    }
    void connectsAndFilesReplies()
    {
        QFETCH(int, index);
        SimCamera& sim = Sim(index);
        sim.SetStatusValue("support_mutil_sensor_stream", "3");
        PPCSDeviceObj* camera = Make(index);
        QCOMPARE(camera->P2PTable()->ifaceKind, index < kPpcs ? kIfaceKindHl : kIfaceKindPpcs);
        Events* events = Watch(camera);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return events->Count(kEventConnection) > 0; }));

        // The poll asks for status, then parameters; both land in the maps.
        QVERIFY(Requested(sim, "get_status.cgi", 1));
        QVERIFY(WaitFor([&] { return (camera->GetReceivedFlags() & 0x50) == 0x50; }));
        QCOMPARE(camera->GetParam("sys_ver", 0), sim.StatusValues().value("sys_ver"));
        QCOMPARE(camera->SensorCount(), 3);
        QVERIFY(WaitFor([&] { return events->Count(kEventStatus, 0) >= 1 && events->Count(kEventParams, 0) >= 1; }));
        QVERIFY(camera->IsAuthenticated());  // no "dualauthentication": the status opened the gate

        // A command by index with a pending reply: its callback runs on the
        // receiver's (GUI) thread with the reply's result.
        QList<int> results;
        QThread* callbackThread = nullptr;
        QObject receiver;
        const int mark = camera->RegisterReply(UsrFuncArg(
            [&](obs_data_t*, int result) {
                results << result;
                callbackThread = QThread::currentThread();
                return true;
            },
            nullptr, &receiver, kReplyPatience));
        QVERIFY(mark >= 1);
        camera->SendCmd(kCmdGetPowerSettings, QString(), mark);  // trans_cmd_string 2106 command 1
        QVERIFY(WaitFor([&] { return !results.isEmpty(); }));
        QCOMPARE(results, QList<int>{0});
        QCOMPARE(callbackThread, QThread::currentThread());
        QVERIFY(!camera->GetParam("pir_cloudvideoduration", 1).isEmpty());
        QVERIFY(sim.Requests().last().contains(QString("client_mark=%1&").arg(mark)));

        // A request the camera never answers: called back once with -9 after its deadline.
        sim.SetUnanswered("get_camera_params.cgi", true);
        QElapsedTimer clock;
        clock.start();
        QList<int> late;
        qint64 lateAt = 0;
        const int mark2 = camera->RegisterReply(UsrFuncArg(
            [&](obs_data_t*, int result) {
                late << result;
                lateAt = clock.elapsed();
                return true;
            },
            nullptr, &receiver, 400));
        camera->SendCmd(kCmdGetCameraParams, QString(), mark2);
        QVERIFY(Requested(sim, "get_camera_params.cgi", 1));
        QVERIFY(WaitFor([&] { return !late.isEmpty(); }));
        QTest::qWait(300);
        QCOMPARE(late, QList<int>{kReplyTimedOut});
        QVERIFY2(lateAt >= 400, QByteArray::number(lateAt));
        sim.SetUnanswered("get_camera_params.cgi", false);
    }

    // Commands sent before the send task runs never reach the camera: their
    // pending replies end with -9; a text too long for a command frame is refused.
    void commandsBeforeConnectingAndOversizedTextsAreDropped()
    {
        SimCamera& sim = Sim(2);
        PPCSDeviceObj* camera = Make(2);
        QObject receiver;
        QList<int> results;
        const int mark = camera->RegisterReply(
            UsrFuncArg([&](obs_data_t*, int r) { return results << r, true; }, nullptr, &receiver, 300));
        camera->SendCmd(kCmdGetParams, QString(), mark);  // not started: dropped
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return results == QList<int>{kReplyTimedOut}; }));
        QVERIFY(WaitFor([&] { return camera->GetReceivedFlags() & 0x10; }));

        LogCapture log;
        camera->SendCmd(kCmdSetUsers, QString(2000, QChar('x')));  // set_users with a 2000-character argument
        camera->SendCmd(kCmdReboot);                               // reboot.cgi right after it still goes out
        QVERIFY(Requested(sim, "reboot.cgi", 1));
        QCOMPARE(sim.CountRequests("set_users.cgi"), 0);
        QVERIFY(log.Contains("does not fit a command frame"));
    }

    // A camera that asks for authentication: commands wait behind the
    // authentication command (which carries the account's id and token), and
    // only the last one waiting is sent once the camera accepted it.
    void authenticationGateReplaysTheLastParkedCommand()
    {
        SimCamera& sim = Sim(4);
        sim.SetStatusValue("dualauthentication", "1");
        PPCSDeviceObj* camera = Make(4);
        QVERIFY(ConnectUngatedWithStatusAndParams(camera));
        camera->SetAuthGate(true);
        sim.ClearRequests();

        camera->SendCmd(kCmdGetCameraParams);  // parked, then replaced by the next one
        camera->SendCmd(kCmdGetRecord);
        QVERIFY(Requested(sim, "get_record.cgi", 1));
        QVERIFY(camera->IsAuthenticated());
        const QStringList requests = sim.Requests();
        QCOMPARE(requests.count(), 3);
        QVERIFY(requests[0].startsWith(QString("Vaxo_authentication.cgi?loginAccount=%1&loginToken=%2&")
                                           .arg(m_account.userid)
                                           .arg(m_account.token)));
        QVERIFY(requests[1].startsWith("Vaxo_authentication.cgi?"));
        QVERIFY(requests[2].startsWith("get_record.cgi?"));
        QTest::qWait(200);
        QCOMPARE(sim.CountRequests("get_camera_params.cgi"), 0);
        // Status requests pass the gate at any time.
        QVERIFY(camera->IsAuthenticated());
    }

    // A camera that does not ask for authentication opens the gate with its
    // status reply: a command parked while that reply was still to come goes
    // out then, although no authentication was ever accepted.
    void statusReplyOpeningTheGateSendsTheParkedCommand()
    {
        SimCamera& sim = Sim(18);
        sim.SetStatusValue("dualauthentication", "1");
        sim.SetUnanswered("Vaxo_authentication.cgi", true);
        PPCSDeviceObj* camera = Make(18);
        QVERIFY(ConnectUngatedWithStatusAndParams(camera));
        camera->SetAuthGate(true);
        sim.SetStatusValue("dualauthentication", QString());  // from now on the status opens the gate
        sim.ClearRequests();

        camera->SendCmd(kCmdGetRecord);  // parked; the authentication, never answered, goes in its place
        QVERIFY(Requested(sim, "Vaxo_authentication.cgi", 1));
        QVERIFY(!camera->IsAuthenticated());
        camera->SendCmd(kCmdGetStatus);
        QVERIFY2(Requested(sim, "get_record.cgi", 1), qPrintable(sim.Requests().join('\n')));
        QVERIFY(camera->IsAuthenticated());
        QCOMPARE(sim.CountRequests("Vaxo_authentication.cgi"), 1);
    }

    // A command given as the new session is handed over (connected, its
    // send task not started yet, as when a user clicks right after the
    // connect) goes out once the task runs.
    void commandGivenAsTheSessionIsHandedOverIsSent()
    {
        SimCamera& sim = Sim(17);
        PPCSDeviceObj* camera = Make(17);
        camera->SetAuthGate(false);
        using Stage = CameraSession::ConnectStage;
        auto sent = std::make_shared<std::atomic<bool>>(false);
        CameraSession::SetConnectHookForTesting([sent, camera, key = camera->Key()](const QString& k, Stage stage) {
            if (k != key || stage != Stage::HandingOver || sent->exchange(true))
                return;
            camera->SendCmd(kCmdGetRecord);
        });
        auto unhook = qScopeGuard([] { CameraSession::SetConnectHookForTesting({}); });
        sim.ClearRequests();
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(*sent);
        QVERIFY2(Requested(sim, "get_record.cgi", 1), qPrintable(sim.Requests().join('\n')));
    }

    // A rejected password: the default password is tried once, then the
    // object reports both rejected and takes its own password back.
    void rejectedPasswordFallsBackOnceToTheDefault()
    {
        SimCamera& sim = Sim(6);
        sim.SetPassword("camera-secret");
        PPCSDeviceObj* camera = Make(6, "wrong-password");
        Events* events = Watch(camera);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        // The status poll's request is refused: the object switches to the default.
        QVERIFY(WaitFor([&] { return camera->GetCGICmdParams()[CGICmdParams::kPassword] == "472915"; }));
        QCOMPARE(camera->GetCGICmdParams()[CGICmdParams::kSavedPassword], QString("wrong-password"));
        QVERIFY(camera->PasswordAccepted());  // the default is still being tried
        QObject receiver;
        QList<int> results;
        const int mark = camera->RegisterReply(
            UsrFuncArg([&](obs_data_t*, int r) { return results << r, true; }, nullptr, &receiver, kReplyPatience));
        camera->SendCmd(kCmdGetStatus, QString(), mark);
        QVERIFY(WaitFor([&] { return results == QList<int>{-1}; }));
        QVERIFY(WaitFor([&] { return events->Count(kEventConnection, 1) == 1; }));
        QCOMPARE(camera->GetCGICmdParams()[CGICmdParams::kPassword], QString("wrong-password"));
        QVERIFY(!camera->PasswordAccepted());
        const QStringList requests = sim.Requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(),
                            [](const QString& r) { return r.contains("loginpas=472915&"); }));
        // No further switch in this run of the receive task.
        QTest::qWait(300);
        QCOMPARE(events->Count(kEventConnection, 1), 1);
        QCOMPARE(camera->GetCGICmdParams()[CGICmdParams::kPassword], QString("wrong-password"));
    }

    // Losing the session: the object reports it and reconnects once the
    // camera is back; without a reconnect budget it stays down.
    void lostSessionReconnects_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("own engine") << 8;
        QTest::newRow("PPCS family") << kPpcs + 8;
    }
    void lostSessionReconnects()
    {
        QFETCH(int, index);
        SimCamera& sim = Sim(index);
        PPCSDeviceObj* camera = Make(index);
        Events* events = Watch(camera);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return camera->GetReceivedFlags() & 0x10; }));
        const int accepted = sim.SessionsAccepted();
        events->all.clear();
        bool sawDown = false;
        QObject::connect(camera, &PPCSDeviceObj::sigPPCS_Call, camera, [&](SigPPCSCallInfo info, PPCSDeviceObj* p) {
            if (info.kind == kEventConnection && !p->IsConnected())
                sawDown = true;
        });
        LogCapture log;
        // The sessions end and connects fail: they time out (PPCS family), or
        // the own engine reports the camera offline, which a reconnect retries.
        sim.SetOnline(false);
        QVERIFY(WaitFor([&] { return sawDown; }));
        QVERIFY(WaitFor([&] { return log.Contains(sim.Did() + " ReConnectCount: 1"); }));
        // The first failed try may end with another code (the servers may not
        // know yet that the camera left); a later one reports it offline.
        if (index < kPpcs)
            QVERIFY(WaitFor([&] { return log.Contains(sim.Did() + " P2P_DEVICE_NOT_ONLINE"); }));
        sim.SetOnline(true);
        QVERIFY(WaitFor([&] { return sim.SessionsAccepted() > accepted && camera->IsConnected(); }));
        QVERIFY(Connected(camera));

        // No budget: a lost session stays lost.
        SetConfig("AutomaticReconnectionNum", 0);
        const int again = sim.SessionsAccepted();
        sim.DropSessions();
        QVERIFY(WaitFor([&] { return !camera->IsConnected(); }));
        QTest::qWait(500);
        QCOMPARE(sim.SessionsAccepted(), again);
        QVERIFY(!camera->IsConnected());
    }

    // The camera ends a session while many commands are still queued for
    // it. The send task that finds it failed ends it once and leaves: the
    // reconnect is announced once, and no second end of the failed session
    // breaks the reconnect's connect (a break is process-wide).
    void sessionEndingWithCommandsQueuedReconnectsOnce_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("own engine") << 28;
        QTest::newRow("PPCS family") << kPpcs + 28;
    }
    void sessionEndingWithCommandsQueuedReconnectsOnce()
    {
        QFETCH(int, index);
        SimCamera& sim = Sim(index);
        PPCSDeviceObj* camera = Make(index);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return camera->IsAuthenticated(); }));
        const int accepted = sim.SessionsAccepted();
        const int before = sim.CountRequests("get_status.cgi");
        LogCapture log;
        constexpr int kQueued = 400;
        for (int i = 0; i < kQueued; ++i)
            camera->SendCmd(kCmdGetStatus);
        sim.DropSessions();
        QVERIFY(WaitFor([&] { return sim.SessionsAccepted() > accepted; }));
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return camera->IsAuthenticated(); }));
        qInfo("the camera received %d status requests meanwhile (%d were queued as its session ended)",
              sim.CountRequests("get_status.cgi") - before, kQueued);
        QCOMPARE(log.Lines().filter(QString("'%1' will reconnect.").arg(sim.Did())).size(), 1);
        QVERIFY(!log.Contains("P2P_USER_CONNECT_BREAK"));
    }

    // Stop ends every task and leaves no session open, without waiting for
    // what the camera still owes: a reply pending for a request the camera
    // leaves unanswered (its deadline far beyond any wait here) is dropped
    // with the stop, never called back; one made after the stop times out.
    // Connect revives the same object; repeated starts open one session only.
    void stopAndRevive()
    {
        SimCamera& sim = Sim(10);
        sim.SetUnanswered("get_camera_params.cgi", true);
        PPCSDeviceObj* camera = Make(10);
        camera->Connect(126, QString());
        camera->Connect(126, QString());  // a second start while connecting
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return camera->TaskRunning() & kTaskReceive; }));
        QCOMPARE(sim.OpenSessions(), 1);
        QVERIFY(WaitFor([&] { return camera->IsAuthenticated(); }));  // the gate lets the request through
        QObject receiver;
        QList<int> results;
        const int mark = camera->RegisterReply(
            UsrFuncArg([&](obs_data_t*, int r) { return results << r, true; }, nullptr, &receiver, kReplyPatience));
        camera->SendCmd(kCmdGetCameraParams, QString(), mark);
        QVERIFY(Requested(sim, "get_camera_params.cgi", 1));

        camera->Stop(false);
        // Had the stop waited for the reply's deadline, the reply would have
        // been called back with the time-out before the table was dropped.
        QVERIFY(!WaitFor([&] { return !results.isEmpty(); }, 300ms));
        // A request made to the stopped camera ends in its time-out.
        QList<int> later;
        camera->SendCmd(kCmdGetCameraParams, QString(),
                        camera->RegisterReply(
                            UsrFuncArg([&](obs_data_t*, int r) { return later << r, true; }, nullptr, &receiver, 100)));
        QVERIFY(WaitFor([&] { return !later.isEmpty(); }));
        QCOMPARE(later, QList<int>{kReplyTimedOut});
        QVERIFY(results.isEmpty());
        QCOMPARE(camera->TaskRunning(), 0u);
        QVERIFY(!camera->IsConnected());
        QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0; }));
        QTest::qWait(300);
        QCOMPARE(sim.OpenSessions(), 0);  // a stopped object stays stopped

        const int accepted = sim.SessionsAccepted();
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QCOMPARE(sim.SessionsAccepted(), accepted + 1);
        QCOMPARE(sim.OpenSessions(), 1);
    }

    // Disconnected and stopped while its connect job is still handing the
    // new session over, the camera is connected again at once. Held at two
    // points: the hand-over (the disconnect, the stop and the new start come
    // then) and its connect loop's end (the job it started for the session's
    // send task finds the session closed). Every other job of the camera
    // ends while the old job is still in its connect loop. Once that job
    // ends, the camera connects on a session of its own and carries
    // commands. Left stopped instead, it stays stopped: no new session, no
    // connect under way, no task asked for.
    void connectWhileTheLastConnectHandsOver_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("connectAgain");
        QTest::newRow("own engine, connected again") << 3 << true;
        QTest::newRow("PPCS family, connected again") << kPpcs + 3 << true;
        QTest::newRow("own engine, left stopped") << 3 << false;
        QTest::newRow("PPCS family, left stopped") << kPpcs + 3 << false;
    }
    void connectWhileTheLastConnectHandsOver()
    {
        QFETCH(int, index);
        QFETCH(bool, connectAgain);
        SimCamera& sim = Sim(index);
        PPCSDeviceObj* camera = Make(index);
        using Stage = CameraSession::ConnectStage;

        // The camera's first hand-over and first loop end each wait until
        // the test lets them go. The state is shared with the hook, which
        // may still be returning when this function has.
        struct Hold {
            std::mutex lock;
            std::condition_variable cv;
            QList<Stage> seen;      // the stages met, in order
            QList<Stage> released;  // the stages let go
        };
        auto hold = std::make_shared<Hold>();
        CameraSession::SetConnectHookForTesting([hold, key = camera->Key()](const QString& k, Stage stage) {
            if (k != key)
                return;
            std::unique_lock l(hold->lock);
            if (hold->seen.contains(stage))
                return;
            hold->seen << stage;
            hold->cv.notify_all();
            hold->cv.wait(l, [&] { return hold->released.contains(stage); });
        });
        auto letGo = [hold](Stage stage) {
            {
                std::lock_guard l(hold->lock);
                hold->released << stage;
            }
            hold->cv.notify_all();
        };
        auto held = [hold](Stage stage) {
            return WaitFor([&] {
                std::lock_guard l(hold->lock);
                return hold->seen.contains(stage);
            });
        };
        auto unhook = qScopeGuard([letGo] {
            CameraSession::SetConnectHookForTesting({});
            letGo(Stage::HandingOver);
            letGo(Stage::Leaving);
        });

        const int accepted = sim.SessionsAccepted();
        camera->Connect(126, QString());
        QVERIFY(held(Stage::HandingOver));
        // The session counts as connected while it is being handed over.
        QVERIFY(camera->IsConnected());
        QVERIFY(WaitFor([&] { return sim.OpenSessions() == 1; }));

        // The device tree's "disconnect", then at once "connect".
        camera->Disconnect(false);
        camera->Stop(false);
        QVERIFY(!camera->IsConnected());
        QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0; }));
        if (connectAgain) {
            camera->Connect(126, QString());
            // The new start's job met the held one in its connect loop and ended.
            QVERIFY(WaitFor([&] { return camera->PoolJobs() == 1; }));
            QVERIFY(!camera->IsConnected());
        }
        letGo(Stage::HandingOver);
        QVERIFY(held(Stage::Leaving));
        // Whatever else the old job started has ended, in its connect loop's time.
        QVERIFY(WaitFor([&] { return camera->PoolJobs() == 1; }));
        QVERIFY(!camera->IsConnected());
        letGo(Stage::Leaving);

        if (!connectAgain) {
            QVERIFY(WaitFor([&] { return camera->PoolJobs() == 0; }));
            QVERIFY(!camera->IsConnecting());
            QVERIFY(!camera->IsConnected());
            QVERIFY(!camera->RetryPending());
            QCOMPARE(camera->TaskRequest(), 0u);  // the closed session went to no task
            QCOMPARE(sim.SessionsAccepted(), accepted + 1);
            QCOMPARE(sim.OpenSessions(), 0);
            return;
        }
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return camera->GetReceivedFlags() & kReceivedStatus; }));
        QCOMPARE(sim.SessionsAccepted(), accepted + 2);
        QCOMPARE(sim.OpenSessions(), 1);
    }

    // Quick disconnect, stop and connect cycles, each while the connect
    // before is still handing its session over: the camera comes back every time.
    void quickDisconnectConnectCycles()
    {
        SimCamera& sim = Sim(kPpcs + 2);
        PPCSDeviceObj* camera = Make(kPpcs + 2);
        for (int cycle = 0; cycle < 20; ++cycle) {
            camera->Connect(126, QString());
            // Connected: the new session is being handed over.
            QVERIFY(WaitFor([&] { return camera->IsConnected(); }));
            camera->Disconnect(false);
            camera->Stop(false);
            camera->Connect(126, QString());
            QVERIFY2(Connected(camera), qPrintable(QString("cycle %1").arg(cycle)));
            camera->Disconnect(false);
            camera->Stop(false);
        }
        QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0; }));
    }

    // The status poll asks every 3 s (scaled) while the camera has not
    // answered, and stops once it has.
    void statusPollRunsEveryThreeSecondsUntilAnswered()
    {
        SimCamera& sim = Sim(12);
        sim.SetUnanswered("get_status.cgi", true);
        PPCSDeviceObj* camera = Make(12);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(Requested(sim, "get_status.cgi", 1));
        QElapsedTimer clock;
        clock.start();
        const int first = sim.CountRequests("get_status.cgi");
        QVERIFY(Requested(sim, "get_status.cgi", first + 6));
        // Never faster than the period (a busy machine makes it slower).
        const double period = double(clock.elapsed()) / 6;
        const double expected = 3000 * QByteArray(kTimeScale).toDouble();
        QVERIFY2(period > expected * 0.6, QByteArray::number(period));

        sim.SetUnanswered("get_status.cgi", false);
        QVERIFY(WaitFor([&] { return camera->GetReceivedFlags() & 0x10; }));
        // A status request of a tick before the answer may still be on its
        // way: a command sent now reaches the camera after it.
        QObject receiver;
        QList<int> results;
        camera->SendCmd(kCmdGetPowerSettings, QString(),
                        camera->RegisterReply(UsrFuncArg([&](obs_data_t*, int r) { return results << r, true; },
                                                         nullptr, &receiver, kReplyPatience)));
        QVERIFY(WaitFor([&] { return !results.isEmpty(); }));
        const int answered = sim.CountRequests("get_status.cgi");
        QTest::qWait(int(expected * 4));
        QCOMPARE(sim.CountRequests("get_status.cgi"), answered);
        sim.SetUnanswered("get_status.cgi", false);
    }

    // A lasting local failure (here the P2P back end is not initialised, -1):
    // every reconnect counts against the budget and waits the retry pause, so
    // the object neither spins nor floods the log; once the budget is used
    // up it tries again after pauses that grow from 5 s (scaled, shortened by
    // at most a quarter).
    void lastingLocalFailureUsesTheBudget()
    {
        SetConfig("AutomaticReconnectionNum", 3);
        SimCamera& sim = Sim(kPpcs + 20);
        PPCSDeviceObj* camera = Make(kPpcs + 20);
        QCOMPARE(ppcsIfaceVtable.DeInitialize(), 0);
        auto restore = qScopeGuard([] { ppcsIfaceVtable.Initialize(); });
        LogCapture log;
        const QString failed = sim.Did() + " P2P_UDP_PORT_BIND_FAILED ret:-1";
        auto failures = [&] {
            const QStringList lines = log.Lines();
            return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(failed); }));
        };
        QElapsedTimer clock;
        clock.start();
        camera->Connect(126, QString());
        QVERIFY(WaitFor([&] { return failures() >= 3; }));
        const qint64 pause = ScaledMs(PPCSDeviceObj::kConnectRetryPause).count();
        QVERIFY2(clock.elapsed() >= 2 * pause, QByteArray::number(clock.elapsed()));
        QCOMPARE(camera->ReconnectCount(), 3);

        // The further tries: 5 s, then 10 s (scaled) apart, less a quarter at most.
        const qint64 first = ScaledMs(std::chrono::milliseconds(5000)).count();
        QElapsedTimer gap;
        gap.start();
        QVERIFY(WaitFor([&] { return failures() >= 4; }));
        const qint64 firstGap = gap.restart();
        QVERIFY(WaitFor([&] { return failures() >= 5; }));
        const qint64 secondGap = gap.elapsed();
        QVERIFY2(firstGap >= first * 3 / 4, QByteArray::number(firstGap));
        QVERIFY2(secondGap >= 2 * first * 3 / 4, QByteArray::number(secondGap));
        QVERIFY(log.Contains(sim.Did() + "' will try again in"));
        QVERIFY(!camera->IsConnected());
        QCOMPARE(sim.SessionsAccepted(), 0);

        // The back end back: the next try connects.
        ppcsIfaceVtable.Initialize();
        QVERIFY(Connected(camera));
    }

    // The parameters are asked for a (scaled) half second after the status,
    // once per tick while they have not come, and never again once they have:
    // a late request would replace the map and drop values filed since.
    void paramsRequestFollowsTheStatusRequest()
    {
        SimCamera& sim = Sim(14);
        sim.SetUnanswered("get_status.cgi", true);
        sim.SetUnanswered("get_params.cgi", true);
        PPCSDeviceObj* camera = Make(14);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        // The first tick's parameter request comes before the next tick (it
        // may wait for the authentication the closed gate sends in its place).
        QVERIFY(Requested(sim, "get_params.cgi", 1));
        const QStringList requests = sim.Requests();
        const auto firstParams = std::find_if(requests.begin(), requests.end(),
                                              [](const QString& r) { return r.startsWith("get_params.cgi"); });
        // The gate holds it back until the camera accepts the account, and
        // sends the authentication in its place at each tick until then (a
        // round trip that may take longer than a tick under load): counted
        // from the authentication that let it through, it comes with the
        // status of the same tick or the next.
        auto isStatus = [](const QString& r) { return r.startsWith("GET /get_status.cgi"); };
        auto from = requests.begin();
        for (auto it = requests.begin(); it != firstParams; ++it)
            if (it->contains("_authentication.cgi"))
                from = it;
        QVERIFY2(std::count_if(requests.begin(), firstParams, isStatus) >= 1, qPrintable(requests.join('\n')));
        QVERIFY2(std::count_if(from, firstParams, isStatus) <= 1, qPrintable(requests.join('\n')));
        const qint64 tick = ScaledMs(PPCSDeviceObj::kStatusPollPeriod).count();
        // One request a tick while unanswered, counted against the status
        // requests (one a tick as well): over eight ticks, eight, give or
        // take the one of each kind that may be on its way at either end.
        QVERIFY(Requested(sim, "get_params.cgi", 4));
        const int asked = sim.CountRequests("get_params.cgi");
        const int statusAsked = sim.CountRequests("get_status.cgi");
        QVERIFY(Requested(sim, "get_status.cgi", statusAsked + 8));
        const int more = sim.CountRequests("get_params.cgi") - asked;
        const int ticks = sim.CountRequests("get_status.cgi") - statusAsked;
        QVERIFY2(more >= ticks - 2 && more <= ticks + 2, qPrintable(QString("%1 in %2 ticks").arg(more).arg(ticks)));

        sim.SetUnanswered("get_status.cgi", false);
        sim.SetUnanswered("get_params.cgi", false);
        QVERIFY(WaitFor([&] { return (camera->GetReceivedFlags() & 0x50) == 0x50; }));
        // What the camera files after the parameters stays.
        camera->SendCmd(kCmdGetPowerSettings);
        QVERIFY(WaitFor([&] { return !camera->GetParam("pir_cloudvideoduration", 1).isEmpty(); }));
        const int answered = sim.CountRequests("get_params.cgi");
        QTest::qWait(int(tick * 4));
        QCOMPARE(sim.CountRequests("get_params.cgi"), answered);
        QVERIFY(!camera->GetParam("pir_cloudvideoduration", 1).isEmpty());
    }

    // A camera that never answers a connect: the mode byte falls back from
    // 126 to 95, the loop tries eleven times and then leaves the object to
    // wait for its next try, never "connected" on a failure code.
    void unreachableCameraGivesUpIdle()
    {
        SimCamera& sim = Sim(kPpcs + 13);
        sim.SetOnline(false);
        PPCSDeviceObj* camera = Make(kPpcs + 13);
        Events* events = Watch(camera);
        LogCapture log;
        camera->Connect(126, QString());
        QVERIFY(WaitFor([&] { return log.Contains("gives up connecting after 11 tries"); }));
        QCOMPARE(camera->ConnectModeByte(), PPCSDeviceObj::kModeAfterTimeout);
        QVERIFY(log.Contains("ConnectByServer timeout m_bEnableLanSearch:126 => 95"));
        QVERIFY(WaitFor([&] { return events->Count(kEventConnection) > 0; }));
        QVERIFY(WaitFor([&] { return log.Contains(sim.Did() + "' will try again in"); }));
        QTest::qWait(300);
        QVERIFY(!camera->IsConnected());
        QCOMPARE(camera->TaskRunning(), 0u);
        QCOMPARE(sim.SessionsAccepted(), 0);
    }

    // A camera away for longer than the quick tries (offline at the first
    // connect, or gone from a running session) is tried again after growing
    // pauses and comes back when it does.
    void cameraAwayLongerComesBack_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("wasConnected");
        QTest::newRow("own engine, offline from the start") << 22 << false;
        QTest::newRow("PPCS family, offline from the start") << kPpcs + 22 << false;
        QTest::newRow("own engine, gone from its session") << 23 << true;
        QTest::newRow("PPCS family, gone from its session") << kPpcs + 23 << true;
    }
    void cameraAwayLongerComesBack()
    {
        QFETCH(int, index);
        QFETCH(bool, wasConnected);
        SimCamera& sim = Sim(index);
        PPCSDeviceObj* camera = Make(index);
        LogCapture log;
        if (wasConnected) {
            camera->Connect(126, QString());
            QVERIFY(Connected(camera));
        }
        sim.SetOnline(false);
        if (!wasConnected)
            camera->Connect(126, QString());
        // Past the quick tries: the object waits for its next try.
        QVERIFY(WaitFor([&] { return log.Contains(sim.Did() + "' will try again in"); }));
        QVERIFY(WaitFor([&] { return log.Contains(sim.Did() + "' tries to connect again."); }));
        QVERIFY(!camera->IsConnected());
        const int accepted = sim.SessionsAccepted();
        sim.SetOnline(true);
        QVERIFY(WaitFor([&] { return camera->IsConnected() && sim.SessionsAccepted() > accepted; }));
        QVERIFY(Connected(camera));
    }

    // A camera given up (removed from the account: the object is stopped)
    // stops trying, also when a try was waiting for its pause.
    void stoppedCameraStopsTrying()
    {
        SimCamera& sim = Sim(kPpcs + 24);
        sim.SetOnline(false);
        PPCSDeviceObj* camera = Make(kPpcs + 24);
        LogCapture log;
        camera->Connect(126, QString());
        QVERIFY(WaitFor([&] { return camera->RetryPending(); }));
        camera->Stop(true);
        QVERIFY(!camera->RetryPending());
        const QString tries = sim.Did() + "' tries to connect again.";
        const int before = int(log.Lines().filter(tries).size());
        // Longer than the next two pauses (5 and 10 s, scaled).
        QTest::qWait(int(ScaledMs(std::chrono::milliseconds(20000)).count()));
        QCOMPARE(int(log.Lines().filter(tries).size()), before);
        QVERIFY(!camera->IsConnecting());
        sim.SetOnline(true);
        QTest::qWait(int(ScaledMs(std::chrono::milliseconds(20000)).count()));
        QCOMPARE(sim.SessionsAccepted(), 0);
    }

    // A connect break (process-wide) that another camera sent ends this
    // camera's pending connect too, but costs it no try.
    void foreignConnectBreakCostsNoTry()
    {
        // PPCS-family connects that wait long for cameras that are away: the
        // break comes well before they would time out, also on a slow machine.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "20000");
        auto shortTimeOut = qScopeGuard([] { qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "400"); });
        SimCamera& away = Sim(kPpcs + 25);
        SimCamera& other = Sim(kPpcs + 26);
        away.SetOnline(false);
        other.SetOnline(false);
        PPCSDeviceObj* camera = Make(kPpcs + 25);
        PPCSDeviceObj* stopped = Make(kPpcs + 26);
        LogCapture log;
        camera->Connect(126, QString());
        stopped->Connect(126, QString());
        // Both connects wait in the engine (it says so once it has taken one up).
        auto waitsInTheEngine = [&log](const SimCamera& sim) {
            const QStringList lines = log.Lines();
            return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return line.contains(QString("[P2PApi: '%1']").arg(sim.Did())) && line.contains(" connect dev\"");
            });
        };
        QVERIFY(WaitFor([&] { return waitsInTheEngine(away) && waitsInTheEngine(other); }));
        stopped->Stop(false);  // its connect break ends the other camera's connect too
        QVERIFY(WaitFor([&] { return log.Contains(away.Did() + " P2P_USER_CONNECT_BREAK"); }));
        QVERIFY(WaitFor([&] { return log.Contains(away.Did() + " ReConnectCount: 0"); }));
        QVERIFY(!log.Contains(away.Did() + " ReConnectCount: 1"));
        QCOMPARE(camera->ReconnectCount(), 0);
        away.SetOnline(true);
        QVERIFY(Connected(camera));
        QCOMPARE(other.SessionsAccepted(), 0);
    }

    // A sleeping camera is woken through the wake-up service before the
    // connect; the connect loop gets through once it is awake.
    void sleepingCameraIsWokenBeforeTheConnect_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("own engine") << 15;
        QTest::newRow("PPCS family") << kPpcs + 15;
    }
    void sleepingCameraIsWokenBeforeTheConnect()
    {
        QFETCH(int, index);
        // One service for the rows: the client keeps its connections to it.
        if (!m_peers.Wakeup())
            QVERIFY2(m_peers.StartWakeup(), m_peers.Why());
        devpeers::WakeupPeer& wakeup = *m_peers.Wakeup();
        SimCamera& sim = Sim(index);
        sim.SetAsleep(true);
        PPCSDeviceObj* camera = Make(index);
        camera->Connect(126, QString());
        QVERIFY(WaitFor([&] { return wakeup.Count(devpeers::WakeupPeer::kWifi, true, "toDevice", sim.Did()) == 1; }));
        QVERIFY(Connected(camera));
        QVERIFY(!sim.Asleep());
        QCOMPARE(wakeup.BadSignatures(), 0);
    }

    // Hostile replies to a text command (get_params), the binary record index
    // and the binary snapshot: the object logs what it got, reconnects where
    // the stream is out of step, and keeps working; nothing crashes or reads
    // past a buffer.
    void hostileRepliesAreSurvived_data()
    {
        QTest::addColumn<devpeers::Hostile>("mode");
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("reconnects");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("snapshotSize");  // of the snapshot signal; -1 none, 0 any
        using devpeers::Hostile;
        const QString params = "head.cmd:24578,";  // 0x6002
        // The zero filler of an oversized index holds no entry; the junk head
        // byte is skipped and the cut last entry ends the garbage one.
        const QString index = "RecordTimeLine count:3";
        const QString cutIndex = "RecordTimeLine count:2";
        const QString lost = "will reconnect.";
        const QString badStart = "rev cmd head failed,will reconnect. start_code:2826";
        QTest::newRow("oversized params") << Hostile::OversizedReply << int(kCmdGetParams) << false << params << -1;
        QTest::newRow("oversized index") << Hostile::OversizedReply << int(kCmdGetRecordIndex) << false << index << -1;
        QTest::newRow("oversized snapshot")
            << Hostile::OversizedReply << int(kCmdSnapshot) << false << QString() << 0xFFFF;
        QTest::newRow("truncated params") << Hostile::TruncatedReply << int(kCmdGetParams) << true << lost << -1;
        QTest::newRow("truncated index") << Hostile::TruncatedReply << int(kCmdGetRecordIndex) << true << lost << -1;
        QTest::newRow("truncated snapshot") << Hostile::TruncatedReply << int(kCmdSnapshot) << true << lost << -1;
        QTest::newRow("garbage params") << Hostile::GarbageReply << int(kCmdGetParams) << false << params << -1;
        QTest::newRow("garbage index") << Hostile::GarbageReply << int(kCmdGetRecordIndex) << false << cutIndex << -1;
        QTest::newRow("garbage snapshot") << Hostile::GarbageReply << int(kCmdSnapshot) << false << QString() << 0;
        QTest::newRow("bad start code params") << Hostile::BadStartCode << int(kCmdGetParams) << true << badStart << -1;
        QTest::newRow("bad start code index")
            << Hostile::BadStartCode << int(kCmdGetRecordIndex) << true << badStart << -1;
        QTest::newRow("bad start code snapshot")
            << Hostile::BadStartCode << int(kCmdSnapshot) << true << badStart << -1;
    }
    void hostileRepliesAreSurvived()
    {
        QFETCH(devpeers::Hostile, mode);
        QFETCH(int, command);
        QFETCH(bool, reconnects);
        QFETCH(QString, logged);
        QFETCH(int, snapshotSize);
        SimCamera& sim = Sim(16);
        const QDateTime day(QDate(2025, 1, 10), QTime(0, 0), Qt::UTC);
        sim.SetRecords({{day.addSecs(8 * 3600), 60, 0, 1000},
                        {day.addSecs(9 * 3600), 60, 1, 2000},
                        {day.addSecs(86400 - 30), 60, 0, 4000}});
        const QString argument = command == kCmdGetRecordIndex ? QStringLiteral("20250110") : QString();
        PPCSDeviceObj* camera = Make(16);
        QList<int> snapshots;
        QObject::connect(camera, &PPCSDeviceObj::sigSnapshot, camera,
                         [&](QByteArray jpeg) { snapshots << int(jpeg.size()); });
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return (camera->GetReceivedFlags() & 0x50) == 0x50; }));
        // The camera's good answer first, to compare with. A picture or a time
        // line has no result line, and that is no SIM card error.
        LogCapture goodLog;
        const QString cgi = command == kCmdGetParams        ? "get_params.cgi"
                            : command == kCmdGetRecordIndex ? "get_record_idx.cgi"
                                                            : "snapshot.cgi";
        if (command == kCmdGetParams) {
            // The reply to the connect's own request has the same text, and
            // the receive task logs a text once in ten seconds: its mark
            // shows that this one was handled.
            QObject receiver;
            QList<int> results;
            const int mark = camera->RegisterReply(
                UsrFuncArg([&](obs_data_t*, int r) { return results << r, true; }, nullptr, &receiver, kReplyPatience));
            camera->SendCmd(command, argument, mark);
            QVERIFY(WaitFor([&] { return !results.isEmpty(); }));
            QCOMPARE(results.first(), 0);
        } else {
            camera->SendCmd(command, argument);
        }
        QVERIFY(Requested(sim, cgi, 1));
        if (command == kCmdGetRecordIndex)
            QVERIFY(WaitFor([&] { return camera->RecordTimeLine().size() == 3; }));
        if (command == kCmdSnapshot)
            QVERIFY(WaitFor([&] { return snapshots.size() == 1; }));
        const int goodSnapshot = snapshots.value(0, -1);
        snapshots.clear();
        const int replyCode = command == kCmdGetParams        ? kReplyParams
                              : command == kCmdGetRecordIndex ? kReplyRecordIndex
                                                              : kReplySnapshot;
        if (command != kCmdGetParams)
            QVERIFY(WaitFor([&] { return goodLog.Contains(QString("head.cmd:%1,").arg(replyCode)); }));
        QVERIFY2(!goodLog.Contains("SIM card is Invalid"), qPrintable(goodLog.Lines().join('\n').left(4000)));

        const int accepted = sim.SessionsAccepted();
        LogCapture log;
        sim.SetHostile(mode, 1);
        camera->SendCmd(command, argument);
        QVERIFY(Requested(sim, cgi, 2));
        if (reconnects) {
            QVERIFY(WaitFor([&] { return sim.SessionsAccepted() > accepted; }));
        }
        if (!logged.isEmpty())
            QVERIFY2(WaitFor([&] { return log.Contains(logged); }), qPrintable(log.Lines().join('\n').left(4000)));
        if (snapshotSize >= 0) {
            QVERIFY(WaitFor([&] { return !snapshots.isEmpty(); }));
            if (snapshotSize > 0)
                QCOMPARE(snapshots.first(), snapshotSize);
            else
                QVERIFY(snapshots.first() != goodSnapshot);
        }
        if (reconnects) {
            // Nothing of the spoilt reply was filed: no picture, the earlier time line kept.
            QVERIFY(snapshots.isEmpty());
            if (command == kCmdGetRecordIndex)
                QCOMPARE(camera->RecordTimeLine().size(), 3);
        } else if (command == kCmdGetRecordIndex) {
            QCOMPARE(QString("RecordTimeLine count:%1").arg(camera->RecordTimeLine().size()), logged);
        }
        if (!reconnects)
            QCOMPARE(sim.SessionsAccepted(), accepted);

        // Afterwards the camera answers normally again.
        QObject receiver;
        QList<int> results;
        QVERIFY(Connected(camera));
        bool answered = false;
        for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
            results.clear();
            const int mark = camera->RegisterReply(
                UsrFuncArg([&](obs_data_t*, int r) { return results << r, true; }, nullptr, &receiver, kReplyPatience));
            camera->SendCmd(kCmdGetParams, QString(), mark);
            QVERIFY(WaitFor([&] { return !results.isEmpty(); }));
            answered = results.contains(0);
        }
        QVERIFY(answered);
        if (command == kCmdGetRecordIndex) {
            camera->SendCmd(command, argument);
            QVERIFY(WaitFor([&] { return camera->RecordTimeLine().size() == 3; }));
        }
        sim.SetRecords({});
    }

    // The firmware query end to end: the camera's version from its status,
    // the simulated cloud's firmware service, the answer in the map and in
    // the upgrade command the camera then receives; failures give code 1.
    void firmwareQuery_data()
    {
        QTest::addColumn<QString>("sysVer");
        QTest::addColumn<bool>("statusFirst");  // the object has the status before the query
        QTest::addColumn<QString>("fault");     // "", "junk", "stall"
        QTest::addColumn<int>("code");
        QTest::newRow("known version") << QString(devpeers::kSimSysVer) << true << QString() << 0;
        QTest::newRow("status asked first") << QString(devpeers::kSimSysVer) << false << QString() << 0;
        QTest::newRow("unknown version") << QString("48.0.0.1") << true << QString() << 1;
        QTest::newRow("not JSON") << QString(devpeers::kSimSysVer) << true << QString("junk") << 1;
        QTest::newRow("no answer") << QString(devpeers::kSimSysVer) << true << QString("stall") << 1;
    }
    void firmwareQuery()
    {
        QFETCH(QString, sysVer);
        QFETCH(bool, statusFirst);
        QFETCH(QString, fault);
        QFETCH(int, code);
        const QString path = QString("/firmware/%1/cn").arg(devpeers::kSimSysVer);
        m_cloud.SetFirmware(devpeers::kSimSysVer, QJsonObject{{"name", "V48.53.71.200"},
                                                              {"download_file", "fw/48.53.71.200.bin"},
                                                              {"download_server", "198.51.100.7:8080"}});
        m_cloud.ClearLog();
        devpeers::CloudFault f;
        if (fault == "junk")
            f.body = QByteArray("<html>502 Bad Gateway</html>");
        f.stall = fault == "stall";
        if (!fault.isEmpty())
            m_cloud.SetFault(path, f);
        auto clearFault = qScopeGuard([&] { m_cloud.ClearFault(path); });

        SimCamera& sim = Sim(kPpcs + 23);
        sim.SetStatusValue("sys_ver", sysVer);
        PPCSDeviceObj* camera = Make(kPpcs + 23);
        camera->SetAuthGate(statusFirst);  // without the gate there is no status poll
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        if (statusFirst)
            QVERIFY(WaitFor([&] { return camera->GetReceivedFlags() & 0x10; }));
        else
            QCOMPARE(sim.CountRequests("get_status.cgi"), 0);

        QList<int> codes;
        QMap<QString, QString> info;
        QThread* thread = nullptr;
        void* argument = nullptr;
        QCOMPARE(camera->CheckFirmwareUpgrade(
                     [&](QMap<QString, QString> map, int result, void* arg) {
                         argument = arg;
                         codes << result;
                         info = map;
                         thread = QThread::currentThread();
                         return true;
                     },
                     this),
                 0);
        QVERIFY(WaitFor([&] { return !codes.isEmpty(); }));
        QTest::qWait(100);
        QCOMPARE(codes, QList<int>{code});
        QCOMPARE(thread, QThread::currentThread());
        QCOMPARE(argument, static_cast<void*>(this));
        QCOMPARE(m_cloud.Count(QString("/firmware/%1/cn").arg(sysVer)), 1);
        const devpeers::CloudRequest request = m_cloud.Requests(QString("/firmware/%1/cn").arg(sysVer)).value(0);
        QCOMPARE(request.Header("User-Agent"), QByteArray("10.0.1"));
        if (!statusFirst)
            QCOMPARE(sim.CountRequests("get_status.cgi"), 1);
        if (code != 0) {
            QVERIFY(info.isEmpty());
            return;
        }
        QCOMPARE(info.value("name"), QString("V48.53.71.200"));
        QCOMPARE(info.value("download_server"), QString("198.51.100.7:8080"));
        QCOMPARE(camera->GetUpgradeInfo("download_file"), QString("fw/48.53.71.200.bin"));
        // The upgrade command carries the answer.
        camera->SendCmd(kCmdFirmwareUpgrade);
        QVERIFY(Requested(sim, "auto_download_file.cgi", 1));
        const QStringList upgrades = sim.Requests().filter(QRegularExpression("^auto_download_file\\.cgi"));
        QCOMPARE(upgrades.size(), 1);
        QVERIFY2(upgrades[0].startsWith("auto_download_file.cgi?server=198.51.100.7:8080&file=fw/48.53.71.200.bin&"
                                        "loginuse=admin&"),
                 qPrintable(upgrades[0]));
    }

    // Every command of the table by index, through the queue, the frame and
    // the session: the camera receives exactly the table's text with the
    // object's values (the password unescaped, "&" and "=" included; marks;
    // the account; the substream; sensor numbers), every one carrying the
    // fixed credentials; the two empty commands are bare 8-byte frames.
    void everyCommandReachesTheCamera()
    {
        // The camera reads the password up to the "&" the text carries unescaped.
        const QString password = "se&cr=et";
        SimCamera& sim = Sim(24);
        sim.SetPassword("se");
        PPCSDeviceObj* camera = Make(24, password);
        camera->Connect(126, QString());
        QVERIFY(Connected(camera));
        QVERIFY(WaitFor([&] { return (camera->GetReceivedFlags() & 0x50) == 0x50 && camera->IsAuthenticated(); }));
        sim.ClearRequests();
        // The camera takes no command until every one is queued. Some of
        // them change its password (set_users, the factory reset), so it
        // refuses what follows them, and a head command may be refused too.
        // A refusal makes the object try the default password: read while
        // the queue still filled, it would change what later commands carry.
        sim.SetCommandReading(false);

        // A reboot would end the session: it is the one command left out. The
        // factory reset goes last.
        QList<int> order;
        for (int index = 0; index < kCgiCommandCount; ++index)
            if (index != kCmdReboot && index != kCmdFactoryReset)
                order << index;
        order << kCmdFactoryReset;
        auto argumentFor = [](int index) {
            switch (index) {
            case kCmdLiveStart:        // the live start's argument would become the substream
            case kCmdFirmwareUpgrade:  // and the upgrade's the upgrade text
                return QString();
            case kCmdSetStreamQuality: return QString("4");  // the substream it sets stays the same
            default: return QString("a%1").arg(index);
            }
        };
        QStringList expected;
        QList<int> sent;  // the index of each expected text
        qint64 before = 0;
        for (int index : order) {
            CgiFillValues values;
            values.password = password;
            values.clientMark = 500 + index;
            values.argument = argumentFor(index);
            values.userId = QString::number(m_account.userid);
            values.token = m_account.token;
            values.currentSensor = camera->CurrentSensor();
            if (index == kCmdSetDateTime) {
                const QDateTime now = QDateTime::currentDateTime();
                values.timeZoneSeconds = CgiTimeZoneSeconds(QTimeZone::systemTimeZone(), now);
                values.timeServer = CgiTimeServerName(platform::SystemTimeServer());
                before = now.toSecsSinceEpoch();
            }
            expected << BuildCgiText(index, values).value();
            sent << index;
            camera->SendCmd(index, values.argument, values.clientMark);
            const int stop = index == kCmdLiveStart ? kCmdLiveStop : kCmdAudioOff;
            if (index == kCmdLiveStart || index == kCmdAudioOn)
                camera->SendCmd(stop);  // the stream ends at once
            if (index == kCmdLiveStart || index == kCmdAudioOn) {
                expected << BuildCgiText(stop, CgiFillValues{password, 0, {}, "4"}).value();
                sent << stop;
            }
        }
        sim.SetCommandReading(true);
        QVERIFY(WaitFor([&] { return sim.Requests().size() >= expected.size(); }));
        const qint64 after = QDateTime::currentDateTime().toSecsSinceEpoch();
        QTest::qWait(200);
        QStringList got = sim.Requests();
        // Status and parameter requests of the poll may come between.
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [&](const QString& r) {
                                     return (r.startsWith("GET /get_status.cgi") && r.contains("client_mark=0&")) ||
                                            (r.startsWith("get_params.cgi") && r.contains("client_mark=0&"));
                                 }),
                  got.end());
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got.count(QString()), 2);
        for (int i = 0; i < got.size(); ++i) {
            QString want = expected[i];
            if (want.startsWith("set_datetime.cgi")) {
                // "now" is the sending moment: between the command's queueing
                // and the camera's reading it.
                const QRegularExpressionMatch m = QRegularExpression("now=(\\d+)&").match(got[i]);
                QVERIFY(m.hasMatch());
                const qint64 now = m.captured(1).toLongLong();
                QVERIFY2(now >= before && now <= after,
                         qPrintable(QString("%1 in [%2, %3]").arg(now).arg(before).arg(after)));
                want.replace(QRegularExpression("now=\\d+&"), QString("now=%1&").arg(now));
            }
            QCOMPARE(got[i], want);
            if (want.isEmpty())
                continue;  // 62 and 63
            // The fixed credentials, and the device password (index 1 is a
            // fixed text with the default one).
            QVERIFY2(got[i].contains("loginuse=admin&") && got[i].contains("user=admin&pwd=472915&"),
                     qPrintable(got[i]));
            if (sent[i] != kCmdAuthenticationTest)
                QVERIFY2(got[i].contains("loginpas=" + password + "&"), qPrintable(got[i]));
        }
    }

    // 64 camera objects of both families on 64 simulated cameras at once,
    // polled for a (scaled) minute: every one connects and stays connected.
    void sixtyFourCamerasStayConnected()
    {
        // The engine makes one connect at a time: 64 at once need the PPCS
        // family's own time-out (no connect of that family runs now), longer
        // than the queue takes on a slow machine. (A connect that timed out
        // just as its camera accepted it would leave that camera a silent
        // extra session.)
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(2 * kPatience.count())));
        auto shortTimeOut = qScopeGuard([] { qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "400"); });
        // Cameras 4..35 of the own engine and 4..35 of the PPCS family.
        QList<int> indices;
        for (int i = 4; i < 36; ++i)
            indices << i << kPpcs + i;
        QList<PPCSDeviceObj*> cameras;
        for (int i : indices)
            cameras << Make(i);
        for (PPCSDeviceObj* camera : cameras)
            camera->Connect(126, QString());
        for (PPCSDeviceObj* camera : cameras)
            QVERIFY2(Connected(camera), camera->Did().toUtf8());
        // Each camera's status answer, the 64 of them queued one behind the
        // other on a machine that may be running far more than its cores.
        QVERIFY(WaitFor(
            [&] {
                return std::all_of(cameras.begin(), cameras.end(),
                                   [](auto* c) { return c->GetReceivedFlags() & 0x10; });
            },
            3 * kPatience));
        // A minute of polling, scaled; the cameras' parameters come in meanwhile.
        QElapsedTimer minute;
        minute.start();
        const qint64 scaledMinute = qint64(60000 * QByteArray(kTimeScale).toDouble());
        while (minute.elapsed() < scaledMinute) {
            QTest::qWait(100);
            for (PPCSDeviceObj* camera : cameras)
                QVERIFY2(camera->IsConnected(), camera->Did().toUtf8());
        }
        for (int i : indices)
            QCOMPARE(Sim(i).OpenSessions(), 1);
        QSet<QPair<quint64, int>> sessions;
        for (PPCSDeviceObj* camera : cameras)
            sessions.insert({camera->P2PTable()->ifaceKind, camera->Session()});
        QCOMPARE(sessions.size(), 64);
    }

    // The connect break is process-wide: a camera that disconnects while its
    // own connect is under way breaks every other pending connect. Twenty
    // cameras connecting meanwhile retry and all get through. (Last: a
    // connect broken just as a simulated camera accepted it may leave that
    // camera a silent extra session, which the 64-camera count would see.)
    void breakWhileOthersConnect()
    {
        SimCamera& flapping = Sim(kPpcs + 21);
        flapping.SetOnline(false);
        const int flappingSessions = flapping.SessionsAccepted();
        PPCSDeviceObj* breaker = Make(kPpcs + 21);
        breaker->Connect(126, QString());
        LogCapture log;
        QList<PPCSDeviceObj*> cameras;
        for (int i = 22; i < 32; ++i)
            cameras << Make(i) << Make(kPpcs + i);
        for (PPCSDeviceObj* camera : cameras)
            camera->Connect(126, QString());
        // While they connect, the other camera drops its attempt again and again.
        int breaks = 0;
        QElapsedTimer clock;
        clock.start();
        while (breaks < 5 && clock.elapsed() < 10000) {
            QTest::qWait(60);
            if (std::all_of(cameras.begin(), cameras.end(), [](auto* c) { return c->IsConnected(); }))
                break;
            breaker->Disconnect(false);
            ++breaks;
        }
        QVERIFY(breaks > 0);
        for (PPCSDeviceObj* camera : cameras)
            QVERIFY2(Connected(camera), camera->Did().toUtf8());
        QVERIFY(log.Contains("P2P_USER_CONNECT_BREAK"));
        // Each one's session carries commands. (A connect broken or timed out
        // just as the camera accepted it may leave the simulated camera a
        // silent extra session: its device side never drops one.)
        // Each camera's status answer, the 64 of them queued one behind the
        // other on a machine that may be running far more than its cores.
        QVERIFY(WaitFor(
            [&] {
                return std::all_of(cameras.begin(), cameras.end(),
                                   [](auto* c) { return c->GetReceivedFlags() & 0x10; });
            },
            3 * kPatience));
        for (PPCSDeviceObj* camera : cameras)
            QVERIFY2(camera->IsConnected(), camera->Did().toUtf8());
        QCOMPARE(flapping.SessionsAccepted(), flappingSessions);
    }
};

QTEST_GUILESS_MAIN(CameraObjectTest)
#include "test_camera_object.moc"
