// The simulated wake-up service: a master server on the two channel ports
// that tells which node holds a device, and one node server per channel that
// takes registrations, wake-up commands and status requests, pushes state
// changes, and checks every request's signature. Runs on the thread that
// starts it; tests read what it received.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace devpeers {

class WakeupPeer : public QObject {
    Q_OBJECT
public:
    enum Channel { kWifi = 0, kMobile = 1 };

    struct Received {
        Channel channel;
        bool node;  // false: the master
        QJsonObject request;
        int connection;  // which connection it came on (per server, counting from 1)
    };

    explicit WakeupPeer(QObject* parent = nullptr);
    ~WakeupPeer() override;

    // Master on wifiPort and mobilePort (the client's fixed ports), nodes on
    // free ports, all on `address`.
    bool Start(const QHostAddress& address, quint16 wifiPort, quint16 mobilePort);

    // A device the service knows on a channel, and the state its node reports.
    void AddDevice(const QString& deviceId, Channel channel, const QString& status = "sleep");
    // Pushes a state event ("online", "sleep", ...) to every client registered at the channel's node.
    void Push(Channel channel, const QString& deviceId, const QString& event);

    // What a wake-up command does to the device (the simulated camera wakes),
    // and how long the device takes: after the delay the handler runs and the
    // node pushes "online" to its registered clients. With no delay the node
    // answers "online" at once on the requesting connection.
    void SetWakeHandler(std::function<void(const QString& deviceId)> handler) { m_wakeHandler = std::move(handler); }
    void SetWakeDelay(std::chrono::milliseconds delay) { m_wakeDelay = delay; }

    // Faults of the master: no answer at all, or one raw reply in place of the next answer.
    void SetMasterSilent(bool silent) { m_masterSilent = silent; }
    void SetNextMasterReply(const QByteArray& raw) { m_nextMasterReply = raw; }

    QList<Received> Log() const { return m_log; }
    int Count(Channel channel, bool node, const QString& event, const QString& deviceId = {}) const;
    int BadSignatures() const { return m_badSignatures; }
    quint16 NodePort(Channel channel) const;
    QString Address() const { return m_address.toString(); }

private:
    struct Server;
    void Accept(Server* server);
    void OnFrame(Server* server, QTcpSocket* socket, int connection, const QByteArray& body);
    static void Reply(QTcpSocket* socket, const QJsonObject& reply);

    QHostAddress m_address;
    QList<Server*> m_servers;             // masters (wifi, mobile), then nodes (wifi, mobile)
    QMap<QString, QString> m_devices[2];  // per channel: device ID -> status text
    QList<Received> m_log;
    int m_badSignatures = 0;
    bool m_masterSilent = false;
    std::function<void(const QString&)> m_wakeHandler;
    std::chrono::milliseconds m_wakeDelay{0};
    QByteArray m_nextMasterReply;
};

}  // namespace devpeers
