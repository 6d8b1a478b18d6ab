// The account's cameras against the simulated cloud, look-up and wake-up
// services and simulated cameras of both families, inside the test's own
// network namespace: the device list turned into one connected camera object
// per camera with its decrypted password, refreshes, overlapping lists and
// duplicate records, broken list replies, removal with factory reset, and the
// update of a cloud entry and of a record.
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/account/CameraDirectory.h"
#include "device/camera/DeviceConfig.h"
#include "device/camera/PPCSDeviceObj.h"

#include "support/LogCapture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <util/config-file.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <memory>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;

namespace {

constexpr int kOwnCameras = 6;
constexpr int kPpcsCameras = 2;
constexpr int kCameras = kOwnCameras + kPpcsCameras;

struct Update {
    QPointer<PPCSDeviceObj> object;
    QString did;  // the record's "did"
    int type = 0;
};

}  // namespace

class DeviceListTest : public QObject {
    Q_OBJECT

    SignedInPeers m_peers;
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();
    config_t* m_config = nullptr;
    QList<Update> m_updates;
    int m_finished = 0;
    QList<int> m_finishedCounts;  // the count of every sigDevListResFinishedV2 (-1 when it said failure)
    QStringList m_removed;
    bool m_connectNew = true;  // stands in for the main window, which connects new objects

    QString Vuid(int i) const { return QString::fromStdString(m_peers->Cameras()[size_t(i)].vuid); }
    QString Did(int i) const { return QString::fromStdString(m_peers->Cameras()[size_t(i)].did); }
    static bool Shared(int i) { return i % 4 == 3; }

    UserInfo* SignIn()
    {
        UserInfo* user = UserInfo::instance();
        connect(user, &UserInfo::sigDevObjListUpdateV2, this,
                [this](QPointer<PPCSDeviceObj> object, obs_data_t* record, int type) {
                    m_updates << Update{object, QString::fromUtf8(obs_data_get_string(record, "did")), type};
                    if (type == UserInfo::kDevObjCreated && object && m_connectNew)
                        object->Connect(126, QString());
                });
        connect(user, &UserInfo::sigDevListResFinishedV2, this, [this](int count, bool success) {
            ++m_finished;
            m_finishedCounts << (success ? count : -1);
        });
        connect(user, &UserInfo::sigDevObjListRemoved, this, [this](QString did) {
            // Emitted with the map unlocked: reading it here must not block.
            QVERIFY(!UserInfo::instance()->GetPPCSDeviceObj(did));
            m_removed << did;
        });
        if (!m_peers.SignIn())
            return nullptr;
        return user;
    }

    int Count(int type) const
    {
        int n = 0;
        for (const Update& u : m_updates)
            n += u.type == type;
        return n;
    }

    // Objects of the map, by key.
    static QMap<QString, PPCSDeviceObj*> MapObjects()
    {
        QMap<QString, PPCSDeviceObj*> objects;
        UserInfo::instance()->ForEachPPCSDeviceObj(
            [&objects](PPCSDeviceObj* object, void*) {
                if (object)
                    objects.insert(object->GetCGICmdParams()[CGICmdParams::kKey], object);
                return true;
            },
            nullptr);
        return objects;
    }

    bool ListAndWait(int finishedBefore)
    {
        UserInfo::instance()->ReqDevListV2();
        return WaitFor([&] { return m_finished > finishedBefore; });
    }

    bool AllConnected(std::chrono::milliseconds timeout = kPatience)
    {
        return WaitFor(
            [] {
                const auto objects = MapObjects();
                for (PPCSDeviceObj* object : objects)
                    if (!object->IsConnected())
                        return false;
                return objects.size() == kCameras;
            },
            timeout);
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = "0.05"}), m_peers.Why());
        m_config = m_peers.OpenDeviceConfig("device-list.ini");
        QVERIFY2(m_config, m_peers.Why());
    }

    void init()
    {
        // Each test starts from an account with exactly these cameras.
        m_cloud.ClearFaults();
        m_cloud.ClearLog();
        m_cloud.ClearDevices();
        QVERIFY2(m_peers.StartCameras({.ownEngine = kOwnCameras,
                                       .ppcsFamily = kPpcsCameras,
                                       .password = "pw-%1",
                                       .registerWithCloud = true,
                                       .wakeup = true}),
                 m_peers.Why());
        m_updates.clear();
        m_removed.clear();
        m_finished = 0;
        m_finishedCounts.clear();
        m_connectNew = true;
        QVERIFY(SignIn());  // the cameras accept the account
    }

    void cleanup()
    {
        // The account object stops and frees its cameras.
        delete UserInfo::instanceIfAny();
        QVERIFY(WaitFor([this] {
            for (int i = 0; i < kCameras; ++i)
                if (m_peers->Camera(i).OpenSessions() != 0)
                    return false;
            return true;
        }));
        config_remove_value(m_config, "OverrideAttributes", Vuid(1).toUtf8().constData());
        m_peers.StopCameras();
    }

    void cleanupTestCase()
    {
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        m_peers.CloseDeviceConfig();
    }

    // One connected object per camera, with the password decrypted with the
    // owner's or the sharing user's key; a configured override wins. The
    // cameras are woken, and a refresh finds the same objects again.
    void listMakesOneConnectedObjectPerCamera()
    {
        config_set_string(m_config, "OverrideAttributes", Vuid(1).toUtf8().constData(), "override-pw");
        m_peers->Camera(1).SetPassword("override-pw");
        QVERIFY(ListAndWait(0));
        QCOMPARE(m_finishedCounts, QList<int>{kCameras});
        QCOMPARE(Count(UserInfo::kDevObjCreated), kCameras);
        QCOMPARE(m_updates.size(), kCameras);
        QCOMPARE(UserInfo::instance()->DevRecordCount(), kCameras);
        QVERIFY(AllConnected());

        const auto objects = MapObjects();
        for (int i = 0; i < kCameras; ++i) {
            PPCSDeviceObj* object = objects.value(Vuid(i));
            QVERIFY2(object, qPrintable(Vuid(i)));
            QCOMPARE(UserInfo::instance()->GetPPCSDeviceObj(Vuid(i)).data(), object);
            const CGICmdParams params = object->GetCGICmdParams();
            QCOMPARE(params[CGICmdParams::kDid], Did(i));
            QCOMPARE(params[CGICmdParams::kPassword], m_peers->Camera(i).Password());
            QCOMPARE(params.owner, !Shared(i));
            QCOMPARE(params[CGICmdParams::kName], QString("Simulated camera %1").arg(i + 1));
            QCOMPARE(params[CGICmdParams::kAccountName], m_cloud.Account().name);
            QCOMPARE(params[CGICmdParams::kAccountPassword], m_cloud.Account().password);
            QVERIFY(object->IsAuthenticated() || WaitFor([object] { return object->IsAuthenticated(); }));
            QVERIFY(WaitFor(
                [&] { return m_peers.Wakeup()->Count(devpeers::WakeupPeer::kWifi, true, "toDevice", Vuid(i)) >= 1; }));
            OBSData record = object->DeviceRecord();
            QCOMPARE(QString(obs_data_get_string(record, "did")), Vuid(i));
        }

        // A refresh: every record finds its object again.
        m_updates.clear();
        QVERIFY(ListAndWait(1));
        QCOMPARE(Count(UserInfo::kDevObjUpdated), kCameras);
        QCOMPARE(m_updates.size(), kCameras);
        QCOMPARE(m_finishedCounts, (QList<int>{kCameras, kCameras}));
        QCOMPARE(MapObjects(), objects);
    }

    // Two lists in flight at once, each naming one camera twice: still one
    // object per camera, announced as new once.
    void overlappingListsAndDuplicatesMakeOneObjectEach()
    {
        QJsonArray devices = m_cloud.Devices();
        m_cloud.AddDevice(devices.at(2).toObject());
        m_cloud.AddDevice(devices.at(kOwnCameras).toObject());
        UserInfo::instance()->ReqDevListV2();
        UserInfo::instance()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return m_finished == 2; }));
        // Each list finishes on its own count: every record it held.
        QCOMPARE(m_finishedCounts, (QList<int>{kCameras + 2, kCameras + 2}));
        QCOMPARE(m_updates.size(), 2 * (kCameras + 2));
        QCOMPARE(Count(UserInfo::kDevObjCreated), kCameras);
        QSet<QString> created;
        for (const Update& u : m_updates)
            if (u.type == UserInfo::kDevObjCreated)
                created.insert(u.did);
        QCOMPARE(created.size(), kCameras);
        QVERIFY(AllConnected());
        const auto objects = MapObjects();
        QCOMPARE(objects.size(), kCameras);
        // Every announcement carried the object the map keeps.
        for (const Update& u : m_updates)
            QCOMPARE(u.object.data(), objects.value(u.did));
        // One session per camera (a camera counts a session once it hears from it).
        auto sessions = [this] {
            QString text;
            for (int i = 0; i < kCameras; ++i)
                text += QString::number(m_peers->Camera(i).OpenSessions());
            return text;
        };
        WaitFor([&] { return sessions() == QString(kCameras, '1'); });
        QCOMPARE(sessions(), QString(kCameras, '1'));
    }

    // Replies that are not a usable list, and records that can't become a
    // camera: log lines, type 3 where a camera can't be made, never a crash.
    void brokenRepliesAndRecords_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("records");  // records kept afterwards (-1: the previous ones)
        QTest::addColumn<int>("none");     // updates of type 3
        // The count of the one sigDevListResFinishedV2 the reply gives (0: none; -1: not looked at).
        QTest::addColumn<int>("finishedCount");
        QTest::newRow("not JSON") << QByteArray("<html>") << "Parse JSON Error(ReqDevListV2)" << -1 << 0 << 0;
        QTest::newRow("object") << QByteArray("{\"msg\":\"no\"}") << "JSON is not an array(ReqDevListV2)!" << -1 << 0
                                << 0;
        QTest::newRow("half") << QByteArray("[{\"did\":\"ORVV0000001SIMV\",\"info\":{")
                              << "Parse JSON Error(ReqDevListV2)" << -1 << 0 << 0;
        QTest::newRow("empty array") << QByteArray(" \n []") << QString() << 0 << 0 << -1;
        QTest::newRow("no did") << QByteArray("[{\"info\":{\"nickname\":\"x\"}},{\"did\":7,\"info\":{}}]")
                                << "Can't get 'did' from server." << 2 << 0 << 2;
        QTest::newRow("no info") << QByteArray("[{\"did\":\"ORVV0000001SIMV\"}]") << QString() << 1 << 0 << 1;
        QTest::newRow("unknown ID form")
            << QByteArray("[{\"did\":\"abc-1\",\"info\":{}},{\"did\":\"ORVZ9999999NOPE\",\"info\":{}}]") << QString()
            << 2 << 2 << 2;
        QTest::newRow("undecryptable")
            << QByteArray(
                   "[{\"did\":\"abc\",\"doubleCheck\":\"7\",\"info\":{\"security\":\"00112233445566778899aabbccddeeff\"}}]")
            << "decrypt failed,ret=" << 1 << 1 << 1;
        QTest::newRow("not hexadecimal") << QByteArray("[{\"did\":\"abc\",\"info\":{\"security\":\"zz\"}}]")
                                         << "decrypt failed,ret=-1" << 1 << 1 << 1;
        QTest::newRow("oversized cipher")
            << (QByteArray("[{\"did\":\"abc\",\"doubleCheck\":\"55\",\"info\":{\"security\":\"") +
                QByteArray(512, 'a') + "\"}}]")
            << "decrypt failed 2,ret=-1" << 1 << 1 << 1;
        QTest::newRow("wrong types")
            << QByteArray("[{\"did\":[1],\"doubleCheck\":{},\"info\":{\"security\":5,\"name\":[]}},7,\"x\"]")
            << "Can't get 'did' from server." << -2 << 0 << 1;
    }
    void brokenRepliesAndRecords()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, logLine);
        QFETCH(int, records);
        QFETCH(int, none);
        QFETCH(int, finishedCount);
        m_connectNew = false;
        QVERIFY(ListAndWait(0));  // the real list first
        const int before = UserInfo::instance()->DevRecordCount();
        QCOMPARE(before, kCameras);
        m_updates.clear();

        LogCapture log;
        devpeers::CloudFault fault;
        fault.body = body;
        m_cloud.SetFault("/device/v2/show", fault);
        const int requests = m_cloud.Count("/device/v2/show");
        const int finishedBefore = m_finishedCounts.size();
        UserInfo::instance()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") > requests; }));
        if (!logLine.isEmpty())
            QVERIFY2(WaitFor([&] { return log.Contains(logLine); }), qPrintable(log.Lines().join('\n')));
        QVERIFY(WaitFor([&] { return Count(UserInfo::kDevObjNone) >= none; }));
        if (finishedCount > 0)
            QVERIFY(WaitFor([&] { return m_finishedCounts.size() > finishedBefore; }));
        QTest::qWait(300);
        QCOMPARE(Count(UserInfo::kDevObjNone), none);
        if (finishedCount >= 0)
            QCOMPARE(m_finishedCounts.mid(finishedBefore), finishedCount ? QList<int>{finishedCount} : QList<int>{});
        QCOMPARE(Count(UserInfo::kDevObjCreated), 0);
        if (records == -1)
            QCOMPARE(UserInfo::instance()->DevRecordCount(), before);
        else if (records >= 0)
            QCOMPARE(UserInfo::instance()->DevRecordCount(), records);
        // The cameras made before are untouched, and a later list works.
        QCOMPARE(MapObjects().size(), kCameras);
        m_cloud.ClearFaults();
        m_updates.clear();
        const int finished = m_finished;
        QVERIFY(ListAndWait(finished));
        QCOMPARE(Count(UserInfo::kDevObjUpdated), kCameras);
    }

    // How a record gives its camera object a password and the owner flag: the
    // check text's key first, then the account's; "securityPwd" only when
    // "security" is there but empty; the plain "password" when nothing
    // decrypts. Camera 0's record is rewritten for each row; a camera whose
    // password came through then accepts it.
    void recordPasswordAndOwnership_data()
    {
        QTest::addColumn<QString>("doubleCheck");  // "-": no "doubleCheck"
        QTest::addColumn<QString>("security");     // key text of "info"."security" ("": empty text, "-": absent)
        QTest::addColumn<QString>("securityPwd");  // key text of "info"."securityPwd" ("-": absent)
        QTest::addColumn<bool>("plain");           // "info"."password" is the camera's password (else "")
        QTest::addColumn<bool>("passwordKnown");   // the object gets the camera's password (else "")
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("logLine");
        const QString account = QString::number(m_cloud.Account().userid);
        const QString sharer = QString::number(devpeers::kSharingUserId);
        QTest::newRow("shared, under the account's key: second try")
            << sharer << account << "-" << false << true << false << QString();
        QTest::newRow("no doubleCheck, with security: owned")
            << "-" << account << "-" << false << true << true << QString();
        QTest::newRow("plain password as given") << account << "-"
                                                 << "-" << true << true << true << QString();
        QTest::newRow("plain password, no doubleCheck: not owned") << "-"
                                                                   << "-"
                                                                   << "-" << true << true << false << QString();
        QTest::newRow("empty security: securityPwd read")
            << account << "" << account << false << true << true << QString();
        QTest::newRow("securityPwd without security: not read")
            << account << "-" << account << false << false << true << QString();
        QTest::newRow("no key fits: the plain password stays")
            << sharer << "12345"
            << "-" << true << true << false << "decrypt failed 2,ret=";
    }
    void recordPasswordAndOwnership()
    {
        QFETCH(QString, doubleCheck);
        QFETCH(QString, security);
        QFETCH(QString, securityPwd);
        QFETCH(bool, plain);
        QFETCH(bool, passwordKnown);
        QFETCH(bool, owner);
        QFETCH(QString, logLine);
        m_connectNew = false;
        const QString password = m_peers->Camera(0).Password();
        QJsonArray devices = m_cloud.Devices();
        QJsonObject record = devices.at(0).toObject();
        QCOMPARE(record.value("did").toString(), Vuid(0));
        QJsonObject info = record.value("info").toObject();
        info.remove("security");
        info["password"] = plain ? password : QString();
        if (security != "-")
            info["security"] = security.isEmpty() ? QString() : devpeers::CameraPeers::SecurityFor(password, security);
        if (securityPwd != "-")
            info["securityPwd"] = devpeers::CameraPeers::SecurityFor(password, securityPwd);
        if (doubleCheck == "-")
            record.remove("doubleCheck");
        else
            record["doubleCheck"] = doubleCheck;
        record["info"] = info;
        devices[0] = record;
        m_cloud.ClearDevices();
        for (const QJsonValue& device : devices)
            m_cloud.AddDevice(device.toObject());

        LogCapture log;
        QVERIFY(ListAndWait(0));
        QCOMPARE(m_finishedCounts, QList<int>{kCameras});
        // A lookup that timed out (the test's shortened time-outs on a busy
        // machine) is counted and tried again: the camera comes with the retry.
        QPointer<PPCSDeviceObj> object;
        QVERIFY(WaitFor([&] { return (object = UserInfo::instance()->GetPPCSDeviceObj(Vuid(0))) != nullptr; }));
        const CGICmdParams params = object->GetCGICmdParams();
        QCOMPARE(params[CGICmdParams::kPassword], passwordKnown ? password : QString());
        QCOMPARE(params.owner, owner);
        if (!logLine.isEmpty())
            QVERIFY2(log.Contains(logLine), qPrintable(log.Lines().join('\n')));
        if (passwordKnown) {
            object->Connect(126, QString());
            QVERIFY(WaitFor([&] { return object && object->IsAuthenticated(); }));
        }
    }

    // Removing an owned camera resets it to its factory settings, then stops
    // its object; a shared one is stopped at once. Both leave the map, the
    // account and the next list.
    void removalResetsOwnedCamerasAndStopsThem()
    {
        // Stopped on the answer: the reset's scaled time-out (200 ms) is
        // shorter than the camera's answer may take on a busy machine, where
        // the camera still answers the commands of its connect before it
        // (muteCameraIsStoppedAtTheResetTimeOut is the time-out's own case).
        CameraDirectory::SetFactoryResetTimeout(kPatience);
        const auto scaledAgain = qScopeGuard([] { CameraDirectory::SetFactoryResetTimeout({}); });
        QVERIFY(ListAndWait(0));
        QVERIFY(AllConnected());
        auto objects = MapObjects();
        QCOMPARE(UserInfo::RemoveDevByDID(nullptr, nullptr, nullptr, nullptr), -1);

        for (int i : {kOwnCameras, 3}) {  // an owned PPCS-family camera, a shared own-engine one
            SimCamera& sim = m_peers->Camera(i);
            QPointer<PPCSDeviceObj> object = objects.value(Vuid(i));
            QVERIFY(object && object->IsConnected());
            QCOMPARE(object->GetCGICmdParams().owner, !Shared(i));
            // Signed in to the camera: the reset goes out at once instead of
            // waiting behind the sign-in for longer than its (scaled) time-out.
            QVERIFY(WaitFor([&] { return object->IsAuthenticated(); }));
            const int lists = m_cloud.Count("/device/v2/show");
            const QString password = sim.Password();
            CamDev device;
            device[CamDev::kDid] = Vuid(i);
            device[CamDev::kDefaultPassword] = "472915";
            device[CamDev::kState] = "0";
            QList<int> results;
            QCOMPARE(UserInfo::RemoveDevByDID(
                         nullptr, &device,
                         [&results](const QByteArray& data, int status, void*) {
                             results << (data.isEmpty() ? status : -100);
                             return true;
                         },
                         nullptr),
                     0);
            QVERIFY(WaitFor([&] { return !results.isEmpty(); }));
            QCOMPARE(results, QList<int>{UserInfo::kCloudOk});
            QCOMPARE(m_removed.last(), Vuid(i));
            QVERIFY(!UserInfo::instance()->GetPPCSDeviceObj(Vuid(i)));
            QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") > lists; }));
            QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0 && !object->IsConnected(); }));
            QCOMPARE(sim.FactoryResets(), Shared(i) ? 0 : 1);
            // The reset as the camera received it: its password and a client mark.
            const QStringList resets = sim.Requests().filter("restore_factory.cgi");
            QCOMPARE(resets.size(), Shared(i) ? 0 : 1);
            if (!Shared(i)) {
                const QRegularExpressionMatch match =
                    QRegularExpression(
                        R"(^restore_factory\.cgi\?loginuse=admin&loginpas=([^&]*)&user=admin&pwd=472915&client_mark=(\d+)&$)")
                        .match(resets.first());
                QVERIFY2(match.hasMatch(), qPrintable(resets.first()));
                QCOMPARE(match.captured(1), password);
                QVERIFY(match.captured(2).toInt() >= 1);
            }
            QVERIFY(object);  // stopped, not deleted
        }
        QVERIFY(WaitFor([&] { return m_finished >= 3; }));
        QCOMPARE(UserInfo::instance()->DevRecordCount(), kCameras - 2);
        QCOMPARE(MapObjects().size(), kCameras - 2);

        // The cloud refuses a removal, or answers it with an error status
        // (whatever its body says): nothing is stopped or removed, and the
        // owned camera gets no factory reset.
        QList<std::tuple<int, bool, QString>> deleteResults;
        connect(UserInfo::instance(), &UserInfo::sigDelCamRes, this,
                [&](int code, bool ok, QString text) { deleteResults << std::make_tuple(code, ok, text); });
        QVERIFY(!Shared(0));
        SimCamera& owned = m_peers->Camera(0);
        const struct {
            int httpStatus;
            QByteArray body;
            QString text;
        } refusals[] = {
            {0, "{\"msg\":\"no\"}", "no"},
            {500, "{\"device_mark\":\"" + Vuid(0).toUtf8() + "\"}", QString()},
            {403, "{\"device_mark\":\"x\",\"msg\":\"denied\"}", "denied"},
        };
        for (const auto& refusal : refusals) {
            m_cloud.SetFault("/device/v2/delete",
                             devpeers::CloudFault{.status = refusal.httpStatus, .body = refusal.body});
            deleteResults.clear();
            const int removedBefore = m_removed.size();
            CamDev device;
            device[CamDev::kDid] = Vuid(0);
            int status = -1;
            UserInfo::RemoveDevByDID(
                nullptr, &device,
                [&status](const QByteArray&, int s, void*) {
                    status = s;
                    return true;
                },
                nullptr);
            QVERIFY(WaitFor([&] { return status >= 0; }));
            QCOMPARE(status, UserInfo::kCloudRefused);
            QCOMPARE(deleteResults.size(), 1);
            QCOMPARE(std::get<1>(deleteResults[0]), false);
            QCOMPARE(std::get<2>(deleteResults[0]), refusal.text);
            QCOMPARE(m_removed.size(), removedBefore);
            QVERIFY(UserInfo::instance()->GetPPCSDeviceObj(Vuid(0)));
            QVERIFY(UserInfo::instance()->GetPPCSDeviceObj(Vuid(0))->IsConnected());
            QCOMPARE(owned.FactoryResets(), 0);
            QVERIFY(owned.Requests().filter("restore_factory.cgi").isEmpty());
        }
    }

    // An owned camera that never answers its factory reset: the object is not
    // stopped at once, and is stopped at the reset's time-out (scaled here).
    void muteCameraIsStoppedAtTheResetTimeOut()
    {
        QVERIFY(ListAndWait(0));
        QVERIFY(AllConnected());
        const int i = 2;
        SimCamera& sim = m_peers->Camera(i);
        sim.SetUnanswered("restore_factory.cgi", true);
        QPointer<PPCSDeviceObj> object = UserInfo::instance()->GetPPCSDeviceObj(Vuid(i));
        QVERIFY(object && object->IsConnected());
        QVERIFY(object->GetCGICmdParams().owner);
        QVERIFY(WaitFor([&] { return object->IsAuthenticated(); }));  // the reset is not held back

        CamDev device;
        device[CamDev::kDid] = Vuid(i);
        QList<int> results;
        bool connectedAtAnswer = false;
        QElapsedTimer clock;
        clock.start();
        UserInfo::RemoveDevByDID(
            nullptr, &device,
            [&](const QByteArray&, int status, void*) {
                results << status;
                connectedAtAnswer = object && object->IsConnected();
                return true;
            },
            nullptr);
        QVERIFY(WaitFor([&] { return !results.isEmpty(); }));
        QCOMPARE(results, QList<int>{UserInfo::kCloudOk});
        QVERIFY(connectedAtAnswer);  // the reset was sent; the object still runs
        QVERIFY(sim.WaitForRequest("restore_factory.cgi", 1, kPatience));
        QVERIFY(WaitFor([&] { return !object->IsConnected(); }));
        const qint64 stoppedAt = clock.elapsed();
        // The deadline is set after the clock started, so the stop can't come
        // before it.
        const qint64 timeout = ScaledMs(4000ms).count();
        QVERIFY2(stoppedAt >= timeout,
                 qPrintable(QString("stopped after %1 ms, time-out %2 ms").arg(stoppedAt).arg(timeout)));
        QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0; }));
        QCOMPARE(sim.FactoryResets(), 0);
        QVERIFY(object);  // stopped, not deleted
        QVERIFY(!UserInfo::instance()->GetPPCSDeviceObj(Vuid(i)));
    }

    // An entry update stores the new password encrypted under the owner's
    // key, then reloads the list; a record write-back carries the account's
    // key, its id and the time.
    void updatesReachTheCloud()
    {
        QVERIFY(ListAndWait(0));
        const int userid = UserInfo::instance()->GetUserAccount().userid;
        for (const QString& password : {QString("new-pass-9"), QString()}) {
            const int lists = m_cloud.Count("/device/v2/show");
            CamDevItemPC item;
            item[CamDevItemPC::kDid] = Vuid(2);
            item[CamDevItemPC::kNickname] = "Porch";
            item[CamDevItemPC::kPassword] = password;
            item[CamDevItemPC::kDevType] = "camera";
            int status = -1;
            QCOMPARE(UserInfo::UpdateCamDevItemPC(
                         nullptr, &item,
                         [&status](const QByteArray& data, int s, void*) {
                             status = data.isEmpty() ? s : -100;
                             return true;
                         },
                         nullptr),
                     0);
            QVERIFY(WaitFor([&] { return status >= 0; }));
            QCOMPARE(status, UserInfo::kCloudOk);
            QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") > lists; }));
            const QJsonObject info = m_cloud.Devices().at(2).toObject().value("info").toObject();
            const QString security = info.value("security").toString();
            QCOMPARE(security, devpeers::CameraPeers::SecurityFor(password, QString::number(userid)));
            QVERIFY(QRegularExpression("^[0-9a-f]+$").match(security).hasMatch());
            if (password.isEmpty())
                QCOMPARE(security.size(), 32);
            QCOMPARE(info.value("password").toString(), QString());
            QCOMPARE(info.value("nickname").toString(), QString("Porch"));
        }

        // A refused update: the cloud's message, and no reload.
        m_cloud.SetFault("/device/v2/update", devpeers::CloudFault{.body = QByteArray("{\"msg\":\"busy\"}")});
        CamDevItemPC item;
        item[CamDevItemPC::kDid] = Vuid(2);
        QByteArray text;
        int status = -1;
        const int lists = m_cloud.Count("/device/v2/show");
        UserInfo::UpdateCamDevItemPC(
            nullptr, &item,
            [&](const QByteArray& data, int s, void*) {
                text = data;
                status = s;
                return true;
            },
            nullptr);
        QVERIFY(WaitFor([&] { return status >= 0; }));
        QCOMPARE(status, UserInfo::kCloudRefused);
        QCOMPARE(text, QByteArray("busy"));
        QTest::qWait(200);
        QCOMPARE(m_cloud.Count("/device/v2/show"), lists);
        m_cloud.ClearFaults();

        // The write-back of a whole record.
        QPointer<PPCSDeviceObj> object = UserInfo::instance()->GetPPCSDeviceObj(Vuid(4));
        QVERIFY(object);
        OBSData record = object->DeviceRecord();
        UserInfo::GetPcClientConfig(record, [](OBSData config, bool created) {
            QVERIFY(!config || !created);
            if (config)
                obs_data_set_int(config, "live_preview_position", 5);
        });
        int code = -1;
        UserInfo::instance()->ReqUpdateDeviceV2(
            record,
            [&code](const QByteArray&, int c, void*) {
                code = c;
                return true;
            },
            nullptr);
        QVERIFY(WaitFor([&] { return code >= 0; }));
        QCOMPARE(code, 0);
        const QJsonObject sent = m_cloud.Requests("/device/v2/update").last().JsonObject();
        QCOMPARE(sent.value("authkey").toString(), UserInfo::instance()->GetUserAccount().token);
        QCOMPARE(sent.value("userid").toInt(), userid);
        QVERIFY(sent.value("userid").isDouble());
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(sent.value("time").toString())
                    .hasMatch());
        QCOMPARE(sent.value("did").toString(), Vuid(4));
    }
};

QTEST_GUILESS_MAIN(DeviceListTest)
#include "test_device_list.moc"
