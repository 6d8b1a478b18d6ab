/*
 * Simulates a wake-up service as four TCP listeners: a master and a node for each of two channels.
 * Accept gives a new socket its own frame reader, and OnFrame logs, checks and answers the frames
 * according to the server's role. Both roles look devices up in m_devices, and a master's answer
 * names the port of the node on its channel. NodePort and Push index m_servers by position, so
 * Start must have returned true before they are used.
 */
#include "WakeupPeer.h"

#include "device/protocol/WakeFrame.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace devpeers {

struct WakeupPeer::Server {
    QTcpServer* listener = nullptr;
    Channel channel = kWifi;
    bool node = false;
    int connections = 0;
    QList<QTcpSocket*> registered;  // node only: clients that sent "register"
};

WakeupPeer::WakeupPeer(QObject* parent) : QObject(parent) {}

WakeupPeer::~WakeupPeer()
{
    // Server is a plain struct with no Qt parent, so its records are freed here; the listeners are
    // children of this object and go with it.
    qDeleteAll(m_servers);
}

bool WakeupPeer::Start(const QHostAddress& address, quint16 wifiPort, quint16 mobilePort)
{
    m_address = address;
    const struct {
        Channel channel;
        bool node;
        quint16 port;
    } layout[] = {{kWifi, false, wifiPort}, {kMobile, false, mobilePort}, {kWifi, true, 0}, {kMobile, true, 0}};
    // The order gives the index: a master sits at its channel, a node at 2 + channel, so the
    // mobile node is entry 2 + 1 = 3. Port 0 lets the system pick.
    for (const auto& entry : layout) {
        auto* server = new Server;
        server->channel = entry.channel;
        server->node = entry.node;
        server->listener = new QTcpServer(this);
        // Stored before listening, so that the destructor frees the record when a port is taken
        // and Start gives up halfway.
        m_servers.append(server);
        if (!server->listener->listen(address, entry.port))
            return false;
        connect(server->listener, &QTcpServer::newConnection, this, [this, server] { Accept(server); });
    }
    return true;
}

quint16 WakeupPeer::NodePort(Channel channel) const
{
    return m_servers.value(2 + channel)->listener->serverPort();
}

void WakeupPeer::AddDevice(const QString& deviceId, Channel channel, const QString& status)
{
    m_devices[channel].insert(deviceId, status);
}

void WakeupPeer::Push(Channel channel, const QString& deviceId, const QString& event)
{
    // The stored status stays as it was, so a later getStatus can differ from the pushed event.
    for (QTcpSocket* client : m_servers.value(2 + channel)->registered)
        Reply(client, {{"event", event}, {"did", deviceId}});
}

// Requests with a bad key or signature count too, since OnFrame logs before it checks. An empty
// deviceId matches every device.
int WakeupPeer::Count(Channel channel, bool node, const QString& event, const QString& deviceId) const
{
    int count = 0;
    for (const Received& received : m_log) {
        if (received.channel == channel && received.node == node &&
            received.request.value("event").toString() == event &&
            (deviceId.isEmpty() || received.request.value("did").toString() == deviceId))
            ++count;
    }
    return count;
}

void WakeupPeer::Reply(QTcpSocket* socket, const QJsonObject& reply)
{
    socket->write(WakeFrame(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

void WakeupPeer::Accept(Server* server)
{
    while (QTcpSocket* socket = server->listener->nextPendingConnection()) {
        const int connection = ++server->connections;
        auto reader = std::make_shared<WakeFrameReader>();
        connect(socket, &QTcpSocket::readyRead, this, [this, server, socket, connection, reader] {
            for (const QByteArray& body : reader->Feed(socket->readAll()))
                OnFrame(server, socket, connection, body);
            // Tested after the loop, so the frames Feed returned are handled before the connection
            // is dropped.
            if (reader->Broken())
                socket->abort();
        });
        connect(socket, &QTcpSocket::disconnected, this, [server, socket] {
            // Must come before the deletion, or Push would write to a dead socket.
            server->registered.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void WakeupPeer::OnFrame(Server* server, QTcpSocket* socket, int connection, const QByteArray& body)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    // A body that isn't a JSON object becomes an empty request here: logged, then counted as a bad
    // signature.
    m_log.append({server->channel, server->node, request, connection});
    if (request.value("AccessKey").toString() != "m7PpNq0LgGw4LmHv" ||
        request.value("signature").toString() != WakeSignature(request)) {
        ++m_badSignatures;
        return;
    }
    const QString event = request.value("event").toString();
    const QString device = request.value("did").toString();
    const QMap<QString, QString>& devices = m_devices[server->channel];

    if (!server->node) {
        if (event != "getDeviceInfo" || m_masterSilent)
            return;
        if (!m_nextMasterReply.isNull()) {
            // Sent raw, without WakeFrame, and emptied by the exchange, so the next request gets a
            // normal answer.
            socket->write(std::exchange(m_nextMasterReply, QByteArray()));
            return;
        }
        if (devices.contains(device))
            Reply(socket, {{"event", "getDeviceInfo"},
                           {"ret", 1},
                           {"did", device},
                           {"node_ip", m_address.toString()},
                           {"node_port", NodePort(server->channel)}});
        else
            Reply(socket, {{"event", "getDeviceInfo"}, {"ret", 0}, {"did", device}});
        return;
    }

    if (event == "register") {
        if (!server->registered.contains(socket))
            server->registered.append(socket);
        Reply(socket, {{"event", "register"}, {"ret", 1}});
    } else if (event == "toDevice" && request.value("cmd").toString() == "wakeup" && devices.contains(device)) {
        // Stays "activation" even after "online" is sent, until AddDevice stores another status.
        m_devices[server->channel].insert(device, "activation");
        Reply(socket, {{"event", "toDevice"}, {"ret", 1}, {"did", device}});
        if (m_wakeDelay.count() <= 0) {
            if (m_wakeHandler)
                m_wakeHandler(device);
            Reply(socket, {{"event", "online"}, {"did", device}});
        } else {
            // The socket isn't kept for the timer, as it may be gone by then; the pushed event
            // reaches only registered clients.
            const Channel channel = server->channel;
            QTimer::singleShot(m_wakeDelay, this, [this, channel, device] {
                if (m_wakeHandler)
                    m_wakeHandler(device);
                Push(channel, device, "online");
            });
        }
    } else if (event == "getStatus" && devices.contains(device)) {
        QJsonObject reply{{"event", "getStatus"}, {"did", device}, {"status", devices.value(device)}};
        if (devices.value(device) == "offline" || devices.value(device) == "LBS")
            reply.insert("lastTime", 1700000000);
        Reply(socket, reply);
    }
}

}  // namespace devpeers
