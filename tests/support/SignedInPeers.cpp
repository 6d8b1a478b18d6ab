#include "support/SignedInPeers.h"

#include "app/UserInfo.h"
#include "device/camera/DeviceConfig.h"
#include "device/protocol/WakeFrame.h"
#include "support/TestSupport.h"
#include "device/account/CameraDirectory.h"
#include "device/camera/PPCSDeviceObj.h"

namespace testsupport {

SignedInPeers::SignedInPeers() = default;

SignedInPeers::~SignedInPeers()
{
    StopCameras();
    CloseDeviceConfig();
}

void SignedInPeers::SetCameraEnvironment(const char* timeScale)
{
    qputenv("ORVALIS_HL_NO_SETTLE", "1");
    qputenv("ORVALIS_TIME_SCALE", timeScale);
    qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "400");
    qputenv("ORVALIS_WAKEUP_HOST", "127.0.0.1");
}

bool SignedInPeers::Start(const Options& options)
{
    // The account keeps its cameras in the camera library's directory, as in the program.
    InstallCameraDirectory();
    if (options.loopbackLan && !RouteBroadcastToLoopback())
        return Fail("no broadcast route on loopback");
    if (options.timeScale)
        SetCameraEnvironment(options.timeScale);
    if (!m_cloud.Start())
        return Fail("the simulated cloud did not start");
    if (options.exportEnvironment)
        ExportEnvironment(m_cloud.Environment());
    return true;
}

std::unique_ptr<PPCSDeviceObj> SignedInPeers::MakeCameraObject(int i, const QString& name,
                                                               const QString& password) const
{
    const auto& info = m_cameras->Cameras()[size_t(i)];
    const QString did = QString::fromStdString(info.did);
    auto camera = std::make_unique<PPCSDeviceObj>(nullptr, did,
                                                  password.isNull() ? m_cameras->Camera(i).Password() : password);
    CGICmdParams params = camera->GetCGICmdParams();
    params[CGICmdParams::kKey] = did;
    params[CGICmdParams::kDid] = did;
    params[CGICmdParams::kName] = name.isNull() ? QString("Camera %1").arg(i) : name;
    params[CGICmdParams::kAddress] = QString::fromStdString(info.initString);
    camera->SetCGICmdParams(params);
    camera->InitP2P();
    return camera;
}

bool SignedInPeers::CameraObjectReady(PPCSDeviceObj* camera, std::chrono::milliseconds within)
{
    return WaitFor(
        [camera] {
            return camera->IsConnected() && (camera->TaskRunning() & kTaskSend) && camera->IsAuthenticated() &&
                   (camera->GetReceivedFlags() & kReceivedStatus);
        },
        within);
}

bool SignedInPeers::SignIn()
{
    UserInfo* user = UserInfo::instance();
    user->Login(m_cloud.Account().name, m_cloud.Account().password);
    if (!WaitFor(
            [user] { return user->GetLoginState() == UserInfo::kLoggedIn && !user->GetUserAccount().token.isEmpty(); }))
        return Fail("the demo account did not sign in");
    Authenticate();
    return true;
}

config_t* SignedInPeers::OpenDeviceConfig(const QString& name)
{
    CloseDeviceConfig();
    const QString path = TestRoot() + "/" + name;
    if (config_open(&m_config, path.toUtf8().constData(), CONFIG_OPEN_ALWAYS) != CONFIG_SUCCESS) {
        m_config = nullptr;
        Fail("the configuration " + path + " did not open");
        return nullptr;
    }
    SetDeviceConfigForTesting(m_config);
    config_set_int(m_config, kDeviceSection, "AutomaticReconnectionNum", 10);
    return m_config;
}

void SignedInPeers::CloseDeviceConfig()
{
    if (!m_config)
        return;
    SetDeviceConfigForTesting(nullptr);
    config_close(m_config);
    m_config = nullptr;
}

bool SignedInPeers::StartCameras(const CameraOptions& options)
{
    StopCameras();
    devpeers::CameraPeers::Options peers;
    peers.ownEngine = options.ownEngine;
    peers.ppcsFamily = options.ppcsFamily;
    peers.config = options.config;
    m_cameras = std::make_unique<devpeers::CameraPeers>(peers);
    if (!m_cameras->Listening())
        return Fail("the cameras' LAN port is taken");
    if (options.waitMedia && !m_cameras->WaitMediaReady(std::chrono::seconds(60)))
        return Fail("the cameras' video loops were not ready in time");
    if (!options.password.isEmpty())
        for (int i = 0; i < m_cameras->Count(); ++i)
            m_cameras->Camera(i).SetPassword(options.password.arg(i));
    if (options.registerWithCloud)
        m_cameras->RegisterWith(m_cloud);
    if (options.wakeup && !StartWakeup())
        return false;
    Authenticate();
    return true;
}

bool SignedInPeers::StartWakeup()
{
    if (!m_cameras)
        return Fail("a wake-up service without cameras");
    m_wakeup = std::make_unique<devpeers::WakeupPeer>();
    if (!m_wakeup->Start(QHostAddress::LocalHost, kWakeWifiPort, kWakeMobilePort))
        return Fail("the wake-up service did not start");
    m_cameras->RegisterWith(*m_wakeup);
    return true;
}

void SignedInPeers::StopCameras()
{
    m_wakeup.reset();
    m_cameras.reset();
}

QProcessEnvironment SignedInPeers::ProgramEnvironment() const
{
    QProcessEnvironment env;
    for (auto [key, value] : m_cloud.Environment().asKeyValueRange())
        env.insert(key, value);
    if (m_wakeup)
        env.insert("ORVALIS_WAKEUP_HOST", m_wakeup->Address());
    return env;
}

bool SignedInPeers::Fail(const QString& why)
{
    m_why = why.toUtf8();
    return false;
}

void SignedInPeers::Authenticate()
{
    UserInfo* user = UserInfo::instanceIfAny();
    if (!m_cameras || !user || user->GetLoginState() != UserInfo::kLoggedIn)
        return;
    const UserAccount account = user->GetUserAccount();
    for (int i = 0; i < m_cameras->Count(); ++i)
        m_cameras->Camera(i).SetAuthentication(QString::number(account.userid), account.token);
}

}  // namespace testsupport
