#include "tools/devpeers/CameraPeer.h"

#include "p2p/engine/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "tools/devpeers/CloudPeer.h"

#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace devpeers {

namespace {
constexpr int kCameraDas = 3101;
constexpr char kCameraPrefix[] = "ORVC";
} // namespace

std::string CameraPeers::DidFor(int index)
{
    char did[32];
    std::snprintf(did, sizeof did, "%s%08dSIMUL", kCameraPrefix, index + 1);
    return did;
}

CameraPeers::CameraPeers(int count, std::uint16_t lanPort) : m_lanPort(lanPort)
{
    count = std::clamp(count, 0, kMaxCameras);
    hl::HlDevicePeer::Options options;
    options.lanPort = lanPort;
    for (int i = 0; i < count; ++i) {
        hl::InitStringSpec spec;
        spec.das = kCameraDas;
        spec.servers = {"127.0.0.1"};
        spec.prefixes = kCameraPrefix;
        spec.keySuffix = "cam" + std::to_string(i + 1); // a packet key of its own per camera
        SimulatedCamera camera{DidFor(i), hl::GenerateInitString(spec), kCameraDas};
        options.cameras.push_back({camera.did, camera.initString});
        m_cameras.push_back(std::move(camera));
    }
    m_device = std::make_unique<hl::HlDevicePeer>(std::move(options));
}

CameraPeers::~CameraPeers() = default;

bool CameraPeers::Listening() const
{
    return m_device->Listening();
}

void CameraPeers::RegisterWith(CloudPeer& cloud) const
{
    int n = 0;
    for (const SimulatedCamera& camera : m_cameras) {
        const QString did = QString::fromStdString(camera.did);
        QJsonObject info{{"nickname", QStringLiteral("Simulated camera %1").arg(++n)}, {"password", "admin"}};
        cloud.AddDevice(QJsonObject{{"did", did},
                                    {"doubleCheck", QString::number(cloud.Account().userid)},
                                    {"time", "2026-01-01T00:00:00.000Z"},
                                    {"type", "camera"},
                                    {"info", info}});
        cloud.SetInitString(did, QString::fromStdString(camera.initString));
    }
}

QJsonArray CameraPeers::Describe() const
{
    QJsonArray list;
    for (const SimulatedCamera& camera : m_cameras)
        list.append(QJsonObject{{"did", QString::fromStdString(camera.did)},
                                {"initString", QString::fromStdString(camera.initString)},
                                {"lanPort", int(m_lanPort)}});
    return list;
}

} // namespace devpeers
