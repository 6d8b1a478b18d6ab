// The account's cameras against the simulated cloud, look-up and wake-up
// services and simulated cameras of both families, inside the test's own
// network namespace: the device list turned into one connected camera object
// per camera with its decrypted password, refreshes, overlapping lists and
// duplicate records, broken list replies, removal with factory reset, and the
// update of a cloud entry and of a record.
#include "app/UserInfo.h"
#include "device/DeviceConfig.h"
#include "device/PPCSDeviceObj.h"
#include "device/WakeupClient.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/SimCamera.h"
#include "tools/devpeers/WakeupPeer.h"

#include <util/config-file.h>

#include <QJsonArray>
#include <QRegularExpression>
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

    devpeers::CloudPeer m_cloud;
    std::unique_ptr<devpeers::CameraPeers> m_peers;
    std::unique_ptr<devpeers::WakeupPeer> m_wakeup;
    config_t* m_config = nullptr;
    QList<Update> m_updates;
    int m_finished = 0;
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
        connect(user, &UserInfo::sigDevListResFinishedV2, this, [this](int, bool) { ++m_finished; });
        connect(user, &UserInfo::sigDevObjListRemoved, this, [this](QString did) {
            // Emitted with the map unlocked: reading it here must not block.
            QVERIFY(!UserInfo::instance()->GetPPCSDeviceObj(did));
            m_removed << did;
        });
        user->Login(m_cloud.Account().name, m_cloud.Account().password);
        if (!WaitFor([user] { return user->GetLoginState() == UserInfo::kLoggedIn; }))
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
        return WaitFor([&] { return m_finished > finishedBefore; }, 20s);
    }

    bool AllConnected(std::chrono::milliseconds timeout = 30s)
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
        QByteArray links;
        QCOMPARE(RunCommand("ip", {"-o", "link"}, &links), 0);
        if (links.count('\n') != 1)
            QSKIP("needs the test's own network namespace (run through ctest)");
        QCOMPARE(RunCommand("ip", {"route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"}), 0);
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        qputenv("ORVALIS_TIME_SCALE", "0.05");
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "400");
        qputenv("ORVALIS_WAKEUP_HOST", "127.0.0.1");
        QVERIFY(m_cloud.Start());
        const auto env = m_cloud.Environment();
        for (auto it = env.begin(); it != env.end(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());

        const QString path = TestRoot() + "/device-list.ini";
        QCOMPARE(config_open(&m_config, path.toUtf8().constData(), CONFIG_OPEN_ALWAYS), CONFIG_SUCCESS);
        SetDeviceConfigForTesting(m_config);
        config_set_int(m_config, kDeviceSection, "AutomaticReconnectionNum", 10);
    }

    void init()
    {
        devpeers::CameraPeers::Options options;
        options.ownEngine = kOwnCameras;
        options.ppcsFamily = kPpcsCameras;
        m_peers = std::make_unique<devpeers::CameraPeers>(options);
        QVERIFY(m_peers->Listening());
        for (int i = 0; i < kCameras; ++i)
            m_peers->Camera(i).SetPassword(QString("pw-%1").arg(i));
        // Each test starts from an account with exactly these cameras.
        m_cloud.ClearFaults();
        m_cloud.ClearLog();
        m_cloud.ClearDevices();
        m_peers->RegisterWith(m_cloud);
        m_wakeup = std::make_unique<devpeers::WakeupPeer>();
        QVERIFY(m_wakeup->Start(QHostAddress::LocalHost, DeviceWakeUpServer::kWifiPort,
                                DeviceWakeUpServer::kMobilePort));
        m_peers->RegisterWith(*m_wakeup);
        m_updates.clear();
        m_removed.clear();
        m_finished = 0;
        m_connectNew = true;
        QVERIFY(SignIn());
        UserInfo* user = UserInfo::instance();
        for (int i = 0; i < kCameras; ++i)
            m_peers->Camera(i).SetAuthentication(QString::number(user->GetUserAccount().userid),
                                                 user->GetUserAccount().token);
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
        m_wakeup.reset();
        m_peers.reset();
    }

    void cleanupTestCase()
    {
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        SetDeviceConfigForTesting(nullptr);
        config_close(m_config);
    }

    // One connected object per camera, with the password decrypted with the
    // owner's or the sharing user's key; a configured override wins. The
    // cameras are woken, and a refresh finds the same objects again.
    void listMakesOneConnectedObjectPerCamera()
    {
        config_set_string(m_config, "OverrideAttributes", Vuid(1).toUtf8().constData(), "override-pw");
        m_peers->Camera(1).SetPassword("override-pw");
        QVERIFY(ListAndWait(0));
        QCOMPARE(m_finished, 1);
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
            QVERIFY(WaitFor([&] { return m_wakeup->Count(devpeers::WakeupPeer::kWifi, true, "toDevice", Vuid(i)) >= 1; }));
            OBSData record = object->DeviceRecord();
            QCOMPARE(QString(obs_data_get_string(record, "did")), Vuid(i));
        }

        // A refresh: every record finds its object again.
        m_updates.clear();
        QVERIFY(ListAndWait(1));
        QCOMPARE(Count(UserInfo::kDevObjUpdated), kCameras);
        QCOMPARE(m_updates.size(), kCameras);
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
        QVERIFY(WaitFor([&] { return m_finished == 2; }, 20s));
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
        WaitFor([&] { return sessions() == QString(kCameras, '1'); }, 5s);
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
        QTest::newRow("not JSON") << QByteArray("<html>") << "Parse JSON Error(ReqDevListV2)" << -1 << 0;
        QTest::newRow("object") << QByteArray("{\"msg\":\"no\"}") << "JSON is not an array(ReqDevListV2)!" << -1 << 0;
        QTest::newRow("half") << QByteArray("[{\"did\":\"ORVV0000001SIMV\",\"info\":{") << "Parse JSON Error(ReqDevListV2)"
                              << -1 << 0;
        QTest::newRow("empty array") << QByteArray(" \n []") << QString() << 0 << 0;
        QTest::newRow("no did") << QByteArray("[{\"info\":{\"nickname\":\"x\"}},{\"did\":7,\"info\":{}}]")
                                << "Can't get 'did' from server." << 2 << 0;
        QTest::newRow("no info") << QByteArray("[{\"did\":\"ORVV0000001SIMV\"}]") << QString() << 1 << 0;
        QTest::newRow("unknown ID form") << QByteArray("[{\"did\":\"abc-1\",\"info\":{}},{\"did\":\"ORVZ9999999NOPE\",\"info\":{}}]")
                                         << QString() << 2 << 2;
        QTest::newRow("undecryptable") << QByteArray("[{\"did\":\"abc\",\"doubleCheck\":\"7\",\"info\":{\"security\":\"00112233445566778899aabbccddeeff\"}}]")
                                       << "decrypt failed,ret=" << 1 << 1;
        QTest::newRow("not hexadecimal") << QByteArray("[{\"did\":\"abc\",\"info\":{\"security\":\"zz\"}}]")
                                         << "decrypt failed,ret=-1" << 1 << 1;
        QTest::newRow("oversized cipher")
            << (QByteArray("[{\"did\":\"abc\",\"doubleCheck\":\"55\",\"info\":{\"security\":\"") + QByteArray(512, 'a') +
                "\"}}]")
            << "decrypt failed 2,ret=-1" << 1 << 1;
        QTest::newRow("wrong types") << QByteArray("[{\"did\":[1],\"doubleCheck\":{},\"info\":{\"security\":5,\"name\":[]}},7,\"x\"]")
                                     << "Can't get 'did' from server." << -2 << 0;
    }
    void brokenRepliesAndRecords()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, logLine);
        QFETCH(int, records);
        QFETCH(int, none);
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
        UserInfo::instance()->ReqDevListV2();
        QVERIFY(WaitFor([&] { return m_cloud.Count("/device/v2/show") > requests; }));
        if (!logLine.isEmpty())
            QVERIFY2(WaitFor([&] { return log.Contains(logLine); }), qPrintable(log.Lines().join('\n')));
        QVERIFY(WaitFor([&] { return Count(UserInfo::kDevObjNone) >= none; }));
        QTest::qWait(300);
        QCOMPARE(Count(UserInfo::kDevObjNone), none);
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

    // Removing an owned camera resets it to its factory settings, then stops
    // its object; a shared one is stopped at once. Both leave the map, the
    // account and the next list.
    void removalResetsOwnedCamerasAndStopsThem()
    {
        QVERIFY(ListAndWait(0));
        QVERIFY(AllConnected());
        auto objects = MapObjects();
        QCOMPARE(UserInfo::RemoveDevByDID(nullptr, nullptr, nullptr, nullptr), -1);

        for (int i : {kOwnCameras, 3}) {  // an owned PPCS-family camera, a shared own-engine one
            SimCamera& sim = m_peers->Camera(i);
            QPointer<PPCSDeviceObj> object = objects.value(Vuid(i));
            QVERIFY(object && object->IsConnected());
            QCOMPARE(object->GetCGICmdParams().owner, !Shared(i));
            const int lists = m_cloud.Count("/device/v2/show");
            CamDev device;
            device[CamDev::kDid] = Vuid(i);
            device[CamDev::kDefaultPassword] = "472915";
            device[CamDev::kState] = "0";
            QList<int> results;
            QCOMPARE(UserInfo::RemoveDevByDID(nullptr, &device,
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
            QVERIFY(WaitFor([&] { return sim.OpenSessions() == 0 && !object->IsConnected(); }, 10s));
            QCOMPARE(sim.FactoryResets(), Shared(i) ? 0 : 1);
            QVERIFY(object);  // stopped, not deleted
        }
        QVERIFY(WaitFor([&] { return m_finished >= 3; }, 20s));
        QCOMPARE(UserInfo::instance()->DevRecordCount(), kCameras - 2);
        QCOMPARE(MapObjects().size(), kCameras - 2);

        // The cloud refuses a removal: nothing is stopped or removed.
        m_cloud.SetFault("/device/v2/delete", devpeers::CloudFault{.body = QByteArray("{\"msg\":\"no\"}")});
        QList<std::tuple<int, bool, QString>> deleteResults;
        connect(UserInfo::instance(), &UserInfo::sigDelCamRes, this,
                [&](int code, bool ok, QString text) { deleteResults << std::make_tuple(code, ok, text); });
        CamDev device;
        device[CamDev::kDid] = Vuid(0);
        int status = -1;
        UserInfo::RemoveDevByDID(nullptr, &device,
                                 [&status](const QByteArray&, int s, void*) {
                                     status = s;
                                     return true;
                                 },
                                 nullptr);
        QVERIFY(WaitFor([&] { return status >= 0; }));
        QCOMPARE(status, UserInfo::kCloudRefused);
        QCOMPARE(deleteResults.size(), 1);
        QCOMPARE(std::get<1>(deleteResults[0]), false);
        QCOMPARE(std::get<2>(deleteResults[0]), QString("no"));
        QVERIFY(UserInfo::instance()->GetPPCSDeviceObj(Vuid(0)));
        QVERIFY(UserInfo::instance()->GetPPCSDeviceObj(Vuid(0))->IsConnected());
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
            QCOMPARE(UserInfo::UpdateCamDevItemPC(nullptr, &item,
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
        UserInfo::UpdateCamDevItemPC(nullptr, &item,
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
        UserInfo::instance()->ReqUpdateDeviceV2(record,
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
