#include "tools/devpeers/CameraPeer.h"

#include "p2p/engine/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/WakeupPeer.h"

#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace devpeers {

namespace {
using namespace std::chrono_literals;

constexpr int kCameraDas = 3101;
constexpr int kPpcsDas = 3102;
constexpr char kCameraPrefix[] = "ORVC";
constexpr char kPpcsPrefix[] = "ORVP";
constexpr auto kServiceTick = 20ms;

// One engine session as the camera sees it.
class HlLink : public SimLink {
public:
    HlLink(hl::HlDevicePeer& device, int id) : m_device(device), m_id(id) {}
    int Write(int channel, const std::uint8_t* data, int size) override
    {
        return m_device.Write(m_id, channel, hl::ByteView(data, std::size_t(size)));
    }
    int Read(int channel, std::uint8_t* out, int max) override
    {
        return m_device.Read(m_id, channel, out, max, 0ms);
    }
    bool ClosedByPeer() override { return m_device.ClosedByPeer(m_id); }
    void Close() override { m_device.Close(m_id); }
    void SetSilent(bool silent) override { m_device.SetSilent(m_id, silent); }

private:
    hl::HlDevicePeer& m_device;
    const int m_id;
};

// The next version after a firmware version, for the cloud's upgrade answer.
QString NextVersion(const QString& version)
{
    QStringList parts = version.split('.');
    bool ok = false;
    const int last = parts.isEmpty() ? 0 : parts.last().toInt(&ok);
    if (!ok)
        return version + ".1";
    parts.last() = QString::number(last + 1);
    return parts.join('.');
}

} // namespace

// The cameras, shared with the wake-up service's handler (which may outlive us).
struct CameraPeers::Shared {
    std::vector<std::shared_ptr<SimCamera>> cameras;
    std::shared_ptr<SimCamera> Find(const QString& did) const
    {
        for (const auto& camera : cameras)
            if (camera->Did() == did)
                return camera;
        return nullptr;
    }
};

std::string CameraPeers::DidFor(int index)
{
    char did[32];
    std::snprintf(did, sizeof did, "%s%08dSIMUL", kCameraPrefix, index + 1);
    return did;
}

std::string CameraPeers::PpcsDidFor(int index)
{
    char did[32];
    std::snprintf(did, sizeof did, "%s-%06d-SIMUL", kPpcsPrefix, (index + 1) % 1000000);
    return did;
}

CameraPeers::CameraPeers(int count, std::uint16_t lanPort) : CameraPeers(Options{count, 0, lanPort, {}}) {}

CameraPeers::CameraPeers(Options options)
    : m_lanPort(options.lanPort), m_media(std::make_unique<MediaLibrary>()), m_shared(std::make_shared<Shared>())
{
    const int own = std::clamp(options.ownEngine, 0, kMaxCameras);
    const int ppcs = std::clamp(options.ppcsFamily, 0, kMaxCameras);
    hl::HlDevicePeer::Options device;
    device.lanPort = options.lanPort;
    for (int i = 0; i < own + ppcs; ++i) {
        const bool family = i >= own;
        const int n = family ? i - own : i;
        hl::InitStringSpec spec;
        spec.das = family ? kPpcsDas : kCameraDas;
        spec.servers = {"127.0.0.1"};
        spec.prefixes = family ? kPpcsPrefix : kCameraPrefix;
        spec.keySuffix = (family ? "ppcs" : "cam") + std::to_string(n + 1);  // a packet key of its own per camera
        SimulatedCamera camera{family ? PpcsDidFor(n) : DidFor(n), hl::GenerateInitString(spec), spec.das, family};
        device.cameras.push_back({camera.did, camera.initString});
        m_cameras.push_back(std::move(camera));
    }
    m_device = std::make_unique<hl::HlDevicePeer>(std::move(device));
    for (const SimulatedCamera& c : m_cameras) {
        auto camera = std::make_shared<SimCamera>(QString::fromStdString(c.did),
                                                  c.ppcs ? SimCamera::Family::Ppcs : SimCamera::Family::OwnEngine,
                                                  options.config, m_media.get());
        camera->SetAnsweringHook([device = m_device.get(), did = c.did](bool answering) {
            device->SetCameraAnswering(did, answering);
        });
        m_shared->cameras.push_back(std::move(camera));
    }
    if (m_device->Listening())
        m_thread = std::thread(&CameraPeers::Run, this);
}

CameraPeers::~CameraPeers()
{
    {
        std::lock_guard g(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (const auto& camera : m_shared->cameras)
        camera->Detach();
    m_shared.reset();
    m_device.reset();
}

void CameraPeers::Run()
{
    std::unique_lock lk(m_mu);
    while (!m_stop) {
        lk.unlock();
        for (int id; (id = m_device->WaitSession(0ms)) >= 0;) {
            if (auto camera = m_shared->Find(QString::fromStdString(m_device->SessionDid(id))))
                camera->Attach(std::make_unique<HlLink>(*m_device, id));
            else
                m_device->Close(id);
        }
        const auto now = std::chrono::steady_clock::now();
        auto next = now + kServiceTick;
        for (const auto& camera : m_shared->cameras)
            next = std::min(next, camera->Poll(now));
        lk.lock();
        m_cv.wait_until(lk, next, [this] { return m_stop; });
    }
}

bool CameraPeers::Listening() const
{
    return m_device->Listening();
}

int CameraPeers::Count() const
{
    return int(m_shared->cameras.size());
}

SimCamera& CameraPeers::Camera(int i)
{
    return *m_shared->cameras.at(std::size_t(i));
}

SimCamera* CameraPeers::Find(const QString& did)
{
    return m_shared->Find(did).get();
}

bool CameraPeers::WaitMediaReady(std::chrono::milliseconds timeout)
{
    std::vector<VideoLoopKey> keys;
    for (const auto& camera : m_shared->cameras) {
        const SimCameraConfig config = camera->Config();
        for (int sensor = 0; sensor < config.sensors; ++sensor) {
            VideoLoopKey key{config.codecId, config.width, config.height, config.fps,
                             config.keyInterval > 0 ? config.keyInterval : config.fps, sensor, config.texture};
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        }
    }
    return m_media->WaitReady(keys, timeout);
}

void CameraPeers::RegisterWith(CloudPeer& cloud) const
{
    QStringList versions;
    int n = 0;
    for (const auto& camera : m_shared->cameras) {
        const SimCameraConfig config = camera->Config();
        QJsonObject info{{"nickname", QStringLiteral("Simulated camera %1").arg(++n)}, {"password", config.password}};
        cloud.AddDevice(QJsonObject{{"did", camera->Did()},
                                    {"doubleCheck", QString::number(cloud.Account().userid)},
                                    {"time", "2026-01-01T00:00:00.000Z"},
                                    {"type", "camera"},
                                    {"info", info}});
        cloud.SetInitString(camera->Did(), QString::fromStdString(m_cameras[std::size_t(n - 1)].initString));
        if (!versions.contains(config.sysVer))
            versions.append(config.sysVer);
    }
    for (const QString& version : versions) {
        const QString next = NextVersion(version);
        cloud.SetFirmware(version, QJsonObject{{"name", next},
                                               {"download_file", "/firmware/files/" + next + ".bin"},
                                               {"download_server", cloud.BaseUrl().mid(7)}});
    }
}

void CameraPeers::RegisterWith(WakeupPeer& wakeup, int channel) const
{
    const auto ch = channel == 1 ? WakeupPeer::kMobile : WakeupPeer::kWifi;
    for (const auto& camera : m_shared->cameras)
        wakeup.AddDevice(camera->Did(), ch, camera->Asleep() ? "sleep" : "activation");
    wakeup.SetWakeHandler([shared = std::weak_ptr<Shared>(m_shared)](const QString& did) {
        if (auto cameras = shared.lock())
            if (auto camera = cameras->Find(did))
                camera->SetAsleep(false);
    });
}

QJsonArray CameraPeers::Describe() const
{
    QJsonArray list;
    for (std::size_t i = 0; i < m_cameras.size(); ++i) {
        const SimulatedCamera& camera = m_cameras[i];
        list.append(QJsonObject{{"did", QString::fromStdString(camera.did)},
                                {"family", camera.ppcs ? "ppcs" : "own"},
                                {"initString", QString::fromStdString(camera.initString)},
                                {"lanPort", int(m_lanPort)},
                                {"asleep", m_shared->cameras[i]->Asleep()}});
    }
    return list;
}

} // namespace devpeers
