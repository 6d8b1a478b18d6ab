// devpeers: runs the development peers on loopback, prints one JSON line with
// their endpoints, the demo account and the ORVALIS_* variables that point the
// program at them, and runs until SIGTERM or SIGINT.
//
//   devpeers [--cameras N] [--ppcs-cameras M] [--codec h264|hevc|mjpeg]
//            [--size WxH] [--fps F] [--asleep K] [--wake-delay-ms D] [--low-power L]
//            [--upgrades] [--cloud-port P]
//
// Run it inside a private network namespace like everything else here.
#include "device/protocol/WakeFrame.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/LanResponder.h"
#include "tools/devpeers/P2PServerPeer.h"
#include "tools/devpeers/WakeupPeer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Where the engine's servers and relays listen, each on its own loopback
// address; the cameras' init strings name the server.
constexpr char kP2PServerIp[] = "127.0.0.2";
constexpr char kRelayIp[] = "127.0.0.10";
constexpr char kPairRelayIp[] = "127.0.0.20";
}  // namespace

int main(int argc, char** argv)
{
    // Block the stop signals before any thread starts, then read them from a descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int cameras = 0, ppcsCameras = 0, asleep = 0, wakeDelayMs = 500, lowPower = 0;
    bool upgrades = false;
    quint16 cloudPort = 0;
    devpeers::SimCameraConfig config;
    for (int i = 1; i < args.size(); ++i) {
        bool ok = false;
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == "--cameras" && i + 1 < args.size()) {
            cameras = args[++i].toInt(&ok);
        } else if (args[i] == "--ppcs-cameras" && i + 1 < args.size()) {
            ppcsCameras = args[++i].toInt(&ok);
        } else if (args[i] == "--asleep" && i + 1 < args.size()) {
            asleep = args[++i].toInt(&ok);
            ok = ok && asleep >= 0;
        } else if (args[i] == "--low-power" && i + 1 < args.size()) {
            lowPower = args[++i].toInt(&ok);
            ok = ok && lowPower >= 0;
        } else if (args[i] == "--upgrades") {
            upgrades = true;
            ok = true;
        } else if (args[i] == "--wake-delay-ms" && i + 1 < args.size()) {
            wakeDelayMs = args[++i].toInt(&ok);
            ok = ok && wakeDelayMs >= 0;
        } else if (args[i] == "--codec" && i + 1 < args.size()) {
            ++i;
            ok = true;
            if (value == "h264")
                config.codecId = devpeers::kCodecH264;
            else if (value == "hevc")
                config.codecId = devpeers::kCodecHevc;
            else if (value == "mjpeg")
                config.codecId = devpeers::kCodecMjpeg;
            else
                ok = false;
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            ++i;
            const QStringList wh = value.split('x');
            bool okW = false, okH = false;
            if (wh.size() == 2) {
                config.width = wh[0].toInt(&okW);
                config.height = wh[1].toInt(&okH);
            }
            ok = okW && okH && config.width >= 64 && config.height >= 64 && config.width <= 4096 &&
                 config.height <= 4096;
        } else if (args[i] == "--fps" && i + 1 < args.size()) {
            config.fps = args[++i].toInt(&ok);
            ok = ok && config.fps >= 1 && config.fps <= 60;
        } else if (args[i] == "--cloud-port" && i + 1 < args.size()) {
            cloudPort = static_cast<quint16>(args[++i].toUShort(&ok));
        }
        if (!ok) {
            std::fprintf(stderr, "usage: devpeers [--cameras N] [--ppcs-cameras M] [--codec h264|hevc|mjpeg] "
                                 "[--size WxH] [--fps F] [--asleep K] [--wake-delay-ms D] [--low-power L] "
                                 "[--upgrades] [--cloud-port P]\n");
            return 2;
        }
    }
    if (cameras < 0 || cameras > devpeers::CameraPeers::kMaxCameras || ppcsCameras < 0 ||
        ppcsCameras > devpeers::CameraPeers::kMaxCameras) {
        std::fprintf(stderr, "devpeers: --cameras and --ppcs-cameras take 0..%d\n", devpeers::CameraPeers::kMaxCameras);
        return 2;
    }

    devpeers::CloudPeer cloud;
    cloud.EnableControl(true);
    if (!cloud.Start(cloudPort)) {
        std::fprintf(stderr, "devpeers: the cloud service can't listen\n");
        return 1;
    }

    // The cameras answer the engine's LAN connect on the device LAN port and
    // log in to the engine's server, which (with its relays) is the other way
    // to them; the first K sleep until the wake-up service wakes them.
    std::unique_ptr<devpeers::CameraPeers> cameraPeers;
    std::unique_ptr<devpeers::P2PServerPeer> p2pServers;
    if (cameras + ppcsCameras > 0) {
        cameraPeers = std::make_unique<devpeers::CameraPeers>(devpeers::CameraPeers::Options{
            cameras, ppcsCameras, devpeers::CameraPeers::kDefaultLanPort, config, {kP2PServerIp}});
        if (!cameraPeers->Listening()) {
            std::fprintf(stderr, "devpeers: the simulated cameras can't listen on UDP port %d\n",
                         int(devpeers::CameraPeers::kDefaultLanPort));
            return 1;
        }
        devpeers::P2PServerPeer::Options p2p;
        p2p.servers = {{kP2PServerIp}};
        p2p.relays = {{kRelayIp}};
        p2p.pairRelayIp = kPairRelayIp;
        for (const auto& camera : cameraPeers->Cameras())
            p2p.initStrings.push_back(camera.initString);
        p2pServers = std::make_unique<devpeers::P2PServerPeer>(p2p);
        if (!p2pServers->Ok()) {
            std::fprintf(stderr, "devpeers: the P2P server can't listen on %s (UDP %d, TCP %d) or the relay on %s\n",
                         kP2PServerIp, int(devpeers::P2PServerPeer::kServerUdpPort),
                         int(devpeers::P2PServerPeer::kServerTcpPort), kRelayIp);
            return 1;
        }
        for (int i = 0; i < std::min(asleep, cameraPeers->Count()); ++i)
            cameraPeers->Camera(i).SetAsleep(true);
        // The first L run on a battery (with --asleep K as well, the first
        // min(K, L) are battery cameras asleep, as such cameras mostly are).
        for (int i = 0; i < std::min(lowPower, cameraPeers->Count()); ++i)
            cameraPeers->Camera(i).SetKind(devpeers::SimCameraKind::LowPower);
        // An upgrade the program asks for runs to its end: the download, the
        // reboot and the camera back with the new version.
        for (int i = 0; i < cameraPeers->Count(); ++i)
            cameraPeers->Camera(i).SetUpgrades(upgrades);
        cameraPeers->RegisterWith(cloud);
        cameraPeers->ServeControlOn(cloud);
        // Encode the pictures now, so that the first live view starts at once.
        if (!cameraPeers->WaitMediaReady(std::chrono::minutes(2)))
            std::fprintf(stderr, "devpeers: the cameras' video is not ready yet\n");
        // The awake cameras have logged in to the server (once a second).
        const auto loginDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int i = std::min(asleep, cameraPeers->Count()); i < cameraPeers->Count(); ++i)
            while (!p2pServers->DeviceOnline(cameraPeers->Cameras()[std::size_t(i)].did) &&
                   std::chrono::steady_clock::now() < loginDeadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Each camera answers the LAN search too (UDP 8600, from 127.0.0.11 on),
    // so that the device management page and the manual-add dialog find
    // them; where port 8600 is taken the peers run without.
    std::vector<std::unique_ptr<devpeers::LanResponder>> lanResponders;
    if (cameraPeers) {
        for (int i = 0; i < cameraPeers->Count() && i < 244; ++i) {  // up to 127.0.0.254
            devpeers::LanCameraConfig lan;
            lan.ip = "127.0.0." + std::to_string(11 + i);
            lan.did = cameraPeers->Cameras()[std::size_t(i)].vuid;  // the ID it is listed under
            lan.name = "Simulated camera " + std::to_string(i + 1);
            auto responder = std::make_unique<devpeers::LanResponder>(lan);
            if (!responder->Start()) {
                std::fprintf(stderr, "devpeers: camera %d does not answer the LAN search (%s:8600 taken)\n", i,
                             lan.ip.c_str());
                continue;
            }
            lanResponders.push_back(std::move(responder));
        }
    }

    // The wake-up service at the client's fixed ports; it knows every camera
    // on the Wi-Fi channel.
    devpeers::WakeupPeer wakeup;
    if (!wakeup.Start(QHostAddress::LocalHost, kWakeWifiPort, kWakeMobilePort)) {
        std::fprintf(stderr, "devpeers: the wake-up service can't listen on TCP ports %d and %d\n", kWakeWifiPort,
                     kWakeMobilePort);
        return 1;
    }
    wakeup.SetWakeDelay(std::chrono::milliseconds(wakeDelayMs));
    if (cameraPeers)
        cameraPeers->RegisterWith(wakeup, devpeers::WakeupPeer::kWifi);

    const devpeers::DemoAccount account = cloud.Account();
    QJsonObject env;
    const auto variables = cloud.Environment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert("ORVALIS_WAKEUP_HOST", wakeup.Address());
    const QJsonObject line{{"cloud", cloud.BaseUrl()},
                           {"lookup", cloud.BaseUrl()},
                           {"wakeup", wakeup.Address()},
                           {"auth", cloud.BaseUrl()},
                           {"control", cloud.BaseUrl() + devpeers::kControlPrefix},
                           {"user", account.name},
                           {"password", account.password},
                           {"cameras", cameraPeers ? cameraPeers->Describe() : QJsonArray()},
                           {"env", env}};
    QJsonObject startLine = line;
    if (p2pServers)
        startLine.insert("p2p",
                         QJsonDocument::fromJson(QByteArray::fromStdString(p2pServers->DescribeJson())).object());
    std::printf("%s\n", QJsonDocument(startLine).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);

    int fd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (fd < 0)
        return 1;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [fd] {
        signalfd_siginfo info;
        if (read(fd, &info, sizeof info) > 0)
            QCoreApplication::quit();
    });
    int result = app.exec();
    close(fd);
    return result;
}
