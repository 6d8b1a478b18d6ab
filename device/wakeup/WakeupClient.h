// The wake-up service client. Battery cameras sleep and can't be reached over
// P2P until a node server of the cloud wake-up service passes them a wake-up
// command; the master server says which node holds a device. Two channels
// (Wi-Fi and mobile) run the same logic against the master's two ports.
// Every request is a JSON object signed with an HMAC and sent in a frame of a
// 4-byte big-endian length and the body. Everything runs on the GUI thread.
#pragma once

#include "device/protocol/WakeFrame.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTcpSocket;
class QTimer;

// One TCP connection that opens on demand and carries frames.
class SocketServer : public QObject {
    Q_OBJECT
public:
    // Bodies that wait for the connection at most; past it the oldest is dropped.
    static constexpr int kMaxPendingBodies = 256;

    // A connection not made within timeoutSec (scaled) is given up.
    SocketServer(const QString& host, int port, int timeoutSec, QObject* parent = nullptr);

    // Writes the frame now when connected; otherwise queues it and connects.
    // Every body queued while the connection is being made is sent once it
    // is up, in order (a burst of requests at sign-in reaches the service
    // whole). What waits for a connection that fails or times out is dropped.
    void sendData(const QByteArray& body);
    void connectToServer(const QByteArray& body);

    QString Host() const { return m_host; }
    int Port() const { return m_port; }
    int PendingBodies() const { return int(m_pending.size()); }

signals:
    void dataReceived(QString json);
    void connectSucced();

private slots:
    void onDataReceived();
    void onSocketError();
    void onDisconnected();

private:
    void FlushPending();
    void DropPending(const char* why);
    void OnConnectTimeout();

    QString m_host;
    int m_port = 0;
    int m_timeoutSec = 5;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_connectTimer = nullptr;
    QDateTime m_lastReception;
    WakeFrameReader m_reader;
    QList<QByteArray> m_pending;  // bodies waiting for the connection
};

using NodeStateCallback = std::function<void(const QString& deviceId, DeviceWakeupState state)>;

class NodeClient : public QObject {
    Q_OBJECT
public:
    NodeClient(const QString& address, int port, NodeStateCallback callback, QObject* parent = nullptr);

    void wakeUp(const QString& deviceId);
    void getStatus(const QString& deviceId);
    QString Address() const { return m_address; }
    int Port() const { return m_port; }

public slots:
    void registerClient();
    void onDataReceived(const QString& json);

private:
    void Send(const QJsonObject& request);

    QString m_address;
    int m_port = 0;
    SocketServer* m_connection = nullptr;
    NodeStateCallback m_callback;
};

using ChannelStateCallback =
    std::function<void(const QString& deviceId, const QString& channelKey, DeviceWakeupState state)>;

// One channel (Wi-Fi or mobile) of the service.
class WakeupServer : public QObject {
    Q_OBJECT
public:
    WakeupServer(const QString& masterHost, int port, int timeoutSec, const QString& channelKey,
                 ChannelStateCallback callback, QObject* parent = nullptr);

    void wakeUp(const QString& deviceId);
    void getDeviceInfo(const QString& deviceId);
    // Asks the device's state once its node is known.
    void requestStatus(const QString& deviceId);
    NodeClient* getOrAddNode(const QString& deviceId, const QString& ip, int port);
    QString ChannelKey() const { return m_channelKey; }
    int NodeCount() const { return int(m_nodes.size()); }

public slots:
    void onDataReceived_server(const QString& json);

private:
    void OnNodeState(const QString& deviceId, DeviceWakeupState state);

    QString m_masterHost;
    int m_port = 0;
    int m_timeoutSec = 5;
    QString m_channelKey;
    ChannelStateCallback m_callback;
    SocketServer* m_master = nullptr;
    QMap<QString, NodeClient*> m_nodes;        // "address:port" -> node, never removed
    QMap<QString, NodeClient*> m_deviceNodes;  // device ID -> its node
    QMap<QString, DeviceWakeupState> m_lastStates;
    QMap<QString, QVariant> m_pendingWake;
    QMap<QString, QVariant> m_pendingStatus;
};

using DeviceStateCallback = std::function<void(const QString& deviceId, DeviceWakeupState state)>;

class DeviceWakeUpServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kWifiPort = kWakeWifiPort;
    static constexpr int kMobilePort = kWakeMobilePort;
    static constexpr int kTimeoutSec = 5;

    // The process-wide instance, made on first use (GUI thread).
    static DeviceWakeUpServer* instance();

    // Asks both channels to wake the device; fire-and-forget.
    void wakeUp(const QString& deviceId);
    void updateState(const QString& deviceId, const QString& channelKey, DeviceWakeupState state);

    // State changes of one device; returns a token for Unsubscribe.
    int Subscribe(const QString& deviceId, DeviceStateCallback callback);
    void Unsubscribe(int token);
    std::optional<DeviceWakeupState> CurrentState(const QString& deviceId) const;

    // The master host: ORVALIS_WAKEUP_HOST, or the service's own.
    static QString MasterHost();

private:
    DeviceWakeUpServer();
    void initialize();

    WakeupServer* m_wifi = nullptr;
    WakeupServer* m_mobile = nullptr;
    struct Subscriber {
        int token;
        DeviceStateCallback callback;
    };
    QMap<QString, QList<Subscriber>> m_subscribers;
    QMap<QString, DeviceWakeupState> m_states;
    QMap<QString, QString> m_stateChannels;
    int m_nextToken = 1;
};
