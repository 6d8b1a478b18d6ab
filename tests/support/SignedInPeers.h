// The development peers a test of the camera side starts before its first
// case, in one place: the simulated cloud (its addresses in this process's
// environment), the demo account signed in to it, the simulated cameras of
// both families with a wake-up service that knows them, and a device
// configuration file of the test's own. Each step is a call of its own, so
// that a test keeps the order it needs between them and its own steps.
//
//   SignedInPeers m_peers;
//   devpeers::CloudPeer& m_cloud = m_peers.Cloud();
//   ...
//   if (!OnlyLoopback())
//       QSKIP("...");
//   QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = "0.05"}), m_peers.Why());
//   QVERIFY2(m_peers.SignIn(), m_peers.Why());
//   QVERIFY2(m_peers.StartCameras({.ownEngine = 4, .ppcsFamily = 3}), m_peers.Why());
//   m_peers->Camera(0) ...   // the cameras
#pragma once

#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/WakeupPeer.h"

#include <util/config-file.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <memory>

class PPCSDeviceObj;

namespace testsupport {

class SignedInPeers {
public:
    SignedInPeers();
    // Stops the wake-up service and the cameras, and gives the device
    // configuration back (the cloud stops last).
    ~SignedInPeers();
    SignedInPeers(const SignedInPeers&) = delete;
    SignedInPeers& operator=(const SignedInPeers&) = delete;

    // The variables the camera side's tests run with: no settle pause in the
    // engine, a PPCS connect attempt of 400 ms, the wake-up service on
    // 127.0.0.1, and waits of seconds scaled by timeScale. For a main() that
    // sets them before anything reads them; Start sets them with timeScale.
    static void SetCameraEnvironment(const char* timeScale);

    struct Options {
        // Routes broadcasts out on loopback, where the engine's LAN search
        // finds the simulated cameras. Only inside the test's own network
        // namespace: a test skips before Start when OnlyLoopback() is false.
        bool loopbackLan = false;
        // Not null: SetCameraEnvironment(timeScale) before the cloud starts.
        const char* timeScale = nullptr;
        // Puts the cloud's addresses (ORVALIS_CLOUD_URL...) into this process's environment.
        bool exportEnvironment = true;
    };
    // The LAN and the environment as asked, then the simulated cloud.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }

    // Signs the cloud's demo account in (UserInfo::instance()) and waits
    // until it holds its token. The cameras accept the account from then on.
    bool SignIn();

    // Opens (or makes) the configuration file `name` in the test folder and
    // makes it the device configuration, with the reconnect count the tests
    // run with (AutomaticReconnectionNum 10). Null when it did not open.
    config_t* OpenDeviceConfig(const QString& name);
    // The device configuration back to the program's, the file closed.
    void CloseDeviceConfig();

    struct CameraOptions {
        int ownEngine = 0;                 // cameras of the own engine (indices 0..ownEngine-1)
        int ppcsFamily = 0;                // cameras of the PPCS family (the indices after them)
        devpeers::SimCameraConfig config;  // what each camera streams and answers
        // Waits until the cameras' video loops are encoded.
        bool waitMedia = false;
        // Not empty: camera i's password is this text with %1 replaced by i.
        QString password;
        // The cameras in the account's device list, their init strings and
        // firmware answers in the cloud.
        bool registerWithCloud = false;
        // A wake-up service on 127.0.0.1 that knows the cameras (see StartWakeup).
        bool wakeup = false;
    };
    // Starts the cameras (and what the options ask for around them). When
    // the account is signed in, each camera accepts its id and token.
    bool StartCameras(const CameraOptions& options);
    // A wake-up service on 127.0.0.1 (the Wi-Fi and mobile ports) that knows
    // the running cameras on the Wi-Fi channel.
    bool StartWakeup();
    // Stops the wake-up service, then the cameras.
    void StopCameras();

    // An object for running camera i as the account makes one: keyed by
    // its ID, named (by default "Camera i"), with its init string and
    // password (by default the camera's); its P2P set up, not connected.
    std::unique_ptr<PPCSDeviceObj> MakeCameraObject(int i, const QString& name = QString(),
                                                    const QString& password = QString()) const;
    // Connected with its command task running, authenticated, and its
    // status in (which opens the command gate).
    static bool CameraObjectReady(PPCSDeviceObj* camera, std::chrono::milliseconds within = std::chrono::seconds(20));

    devpeers::CloudPeer& Cloud() { return m_cloud; }
    // The running cameras (null before StartCameras and after StopCameras).
    devpeers::CameraPeers* operator->() const { return m_cameras.get(); }
    devpeers::WakeupPeer* Wakeup() const { return m_wakeup.get(); }

    // What a program started from the test needs to reach the peers: the
    // cloud's addresses and, when it runs, the wake-up service's.
    QProcessEnvironment ProgramEnvironment() const;

    // Why the last step failed.
    const char* Why() const { return m_why.constData(); }

private:
    bool Fail(const QString& why);
    // Each running camera accepts the signed-in account, if there is one.
    void Authenticate();

    devpeers::CloudPeer m_cloud;
    std::unique_ptr<devpeers::CameraPeers> m_cameras;
    std::unique_ptr<devpeers::WakeupPeer> m_wakeup;
    config_t* m_config = nullptr;
    QByteArray m_why;
};

}  // namespace testsupport
