// devpeers: runs the development peers on loopback, prints one JSON line with
// their endpoints, the demo account and the ORVALIS_* variables that point the
// program at them, and runs until SIGTERM or SIGINT.
//
//   devpeers [--cameras N] [--cloud-port P]
//
// Run it inside a private network namespace like everything else here.
#include "device/WakeupClient.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/WakeupPeer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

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
    int cameras = 0;
    quint16 cloudPort = 0;
    for (int i = 1; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == "--cameras" && i + 1 < args.size()) {
            cameras = args[++i].toInt(&ok);
        }
        else if (args[i] == "--cloud-port" && i + 1 < args.size()) {
            cloudPort = static_cast<quint16>(args[++i].toUShort(&ok));
        }
        if (!ok) {
            std::fprintf(stderr, "usage: devpeers [--cameras N] [--cloud-port P]\n");
            return 2;
        }
    }
    if (cameras < 0 || cameras > devpeers::CameraPeers::kMaxCameras) {
        std::fprintf(stderr, "devpeers: --cameras takes 0..%d\n", devpeers::CameraPeers::kMaxCameras);
        return 2;
    }

    devpeers::CloudPeer cloud;
    cloud.EnableControl(true);
    if (!cloud.Start(cloudPort)) {
        std::fprintf(stderr, "devpeers: the cloud service can't listen\n");
        return 1;
    }

    // The cameras answer the engine's LAN connect on the device LAN port.
    std::unique_ptr<devpeers::CameraPeers> cameraPeers;
    if (cameras > 0) {
        cameraPeers = std::make_unique<devpeers::CameraPeers>(cameras);
        if (!cameraPeers->Listening()) {
            std::fprintf(stderr, "devpeers: the simulated cameras can't listen on UDP port %d\n",
                         int(devpeers::CameraPeers::kDefaultLanPort));
            return 1;
        }
        cameraPeers->RegisterWith(cloud);
    }

    // The wake-up service at the client's fixed ports; it knows every camera
    // on the Wi-Fi channel.
    devpeers::WakeupPeer wakeup;
    if (!wakeup.Start(QHostAddress::LocalHost, DeviceWakeUpServer::kWifiPort, DeviceWakeUpServer::kMobilePort)) {
        std::fprintf(stderr, "devpeers: the wake-up service can't listen on TCP ports %d and %d\n",
                     DeviceWakeUpServer::kWifiPort, DeviceWakeUpServer::kMobilePort);
        return 1;
    }
    if (cameraPeers) {
        for (const QJsonValue& camera : cameraPeers->Describe())
            wakeup.AddDevice(camera.toObject().value("did").toString(), devpeers::WakeupPeer::kWifi);
    }

    const devpeers::DemoAccount account = cloud.Account();
    QJsonObject env;
    const auto variables = cloud.Environment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert("ORVALIS_WAKEUP_HOST", wakeup.Address());
    const QJsonObject line{{"cloud", cloud.BaseUrl()}, {"lookup", cloud.BaseUrl()}, {"wakeup", wakeup.Address()},
                           {"auth", cloud.BaseUrl()},  {"control", cloud.BaseUrl() + devpeers::kControlPrefix},
                           {"user", account.name},     {"password", account.password},
                           {"cameras", cameraPeers ? cameraPeers->Describe() : QJsonArray()},  {"env", env}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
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
