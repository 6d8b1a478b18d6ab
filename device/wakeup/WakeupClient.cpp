/*
 * Finds out which node serves a camera, sends wake-up and status requests there, and passes state
 * changes to subscribers. The singleton drives two channels, Wi-Fi and mobile, each with its own
 * connection to a master. A request for a camera goes to the master first; its answer names a
 * node, whose client is created or reused and then gets the requests that waited. Node replies
 * travel back through the channel, which drops repeats, to the singleton, which merges both
 * channels into one state per camera. Nothing here blocks: connections, answers and timeouts all
 * arrive as Qt signals, so an event loop has to run.
 */
#include "device/wakeup/WakeupClient.h"

#include "app/Timing.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

constexpr char kDefaultMasterHost[] = "wake.corvan-cloud.net";
constexpr char kWifiKey[] = "WIFI_WAKE_KEY";
constexpr char kMobileKey[] = "MOBILE_WAKE_KEY";

// Malformed JSON, or JSON that is not an object, gives an empty object. Its fields then read as
// empty strings, and the receivers below ignore the message for want of a device or event.
QJsonObject ParseObject(const QString& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

QByteArray Serialise(const QJsonObject& request)
{
    return QJsonDocument(signRequest(request)).toJson(QJsonDocument::Indented);
}

}  // namespace

SocketServer::SocketServer(const QString& host, int port, int timeoutSec, QObject* parent)
    : QObject(parent), m_host(host), m_port(port), m_timeoutSec(timeoutSec),
      m_lastReception(QDateTime::currentDateTime())
{
    m_socket = new QTcpSocket(this);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &SocketServer::OnConnectTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketServer::onDataReceived);
    // The owner hears of the connection first (a node registers), then the
    // bodies that waited for it go out.
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer->stop();
        emit connectSucced();
        FlushPending();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SocketServer::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &SocketServer::onDisconnected);
}

// Sends at once on an open connection; otherwise the body is queued and a connection is started.
// Callers need not connect first, but a queued body is lost if the attempt fails.
void SocketServer::sendData(const QByteArray& body)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(WakeFrame(body));
    else
        connectToServer(body);
}

// An empty body opens the connection without queueing anything.
void SocketServer::connectToServer(const QByteArray& body)
{
    const auto state = m_socket->state();
    if (!body.isEmpty()) {
        // At the limit the oldest body makes way, so the queue stays bounded while a host is slow
        // to answer and the latest requests survive.
        if (m_pending.size() >= kMaxPendingBodies) {
            qDebug() << "wake-up request dropped: more than" << kMaxPendingBodies << "wait for" << m_host << m_port
                     << QString::fromUtf8(m_pending.front()).simplified().left(200);
            m_pending.removeFirst();
        }
        m_pending.append(body);
    }
    // A connection under way takes the new body along.
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
        return;
    if (state != QAbstractSocket::UnconnectedState) {
        qDebug() << "Socket is already in use. will reconnect.  Current state:" << state;
        // The socket is still in some other state, such as closing, and must be reset before it
        // can connect again.
        m_socket->abort();
    } else {
        qDebug() << "Connecting to server" << m_host << ":" << m_port;
    }
    // A frame cut off by the end of the previous connection must not be joined to the first bytes
    // of the new one.
    m_reader.Reset();
    // A timeout of zero or less counts as one second, so the attempt is not given up at once.
    m_connectTimer->start(ScaledMs(std::chrono::seconds(std::max(1, m_timeoutSec))));
    m_socket->connectToHost(m_host, quint16(m_port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SocketServer::DropPending(const char* why)
{
    if (!m_pending.isEmpty())
        qDebug() << "wake-up requests dropped:" << m_pending.size() << why << m_host << m_port;
    m_pending.clear();
}

void SocketServer::OnConnectTimeout()
{
    const auto state = m_socket->state();
    // The timer may fire after the attempt has already ended; only one still under way is aborted.
    if (state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState)
        return;
    qDebug() << "Connecting to server" << m_host << ":" << m_port << "timed out after" << m_timeoutSec << "s";
    DropPending("(connect timed out)");
    m_socket->abort();
}

void SocketServer::FlushPending()
{
    // The queue is emptied before writing, so a body goes out once even if something is queued
    // meanwhile.
    const QList<QByteArray> pending = std::exchange(m_pending, {});
    for (const QByteArray& body : pending)
        m_socket->write(WakeFrame(body));
}

void SocketServer::onDataReceived()
{
    m_lastReception = QDateTime::currentDateTime();
    const QList<QByteArray> bodies = m_reader.Feed(m_socket->readAll());
    for (const QByteArray& body : bodies) {
        if (!body.isEmpty())
            emit dataReceived(QString::fromUtf8(body));
    }
    // After a bad length the start of the next frame can't be found, so the connection is given
    // up. Bodies completed before it have already been delivered above.
    if (m_reader.Broken()) {
        qDebug() << "Socket error: a frame length the service never sends; closing" << m_host << m_port;
        m_reader.Reset();
        m_socket->abort();
    }
}

// Also runs when an established connection fails or the other end closes it. Nothing reconnects by
// itself: the next sendData opens a new connection.
void SocketServer::onSocketError()
{
    qDebug() << "Socket error:" << m_socket->error();
    m_connectTimer->stop();
    // What waited for a failed connection is lost; the next message starts anew.
    DropPending("(connection failed)");
    m_socket->close();
}

void SocketServer::onDisconnected()
{
    qDebug() << "Disconnected";
}

// Creating a node client opens no connection; the first request does. Registration hangs on the
// connected signal, so it is repeated after every reconnect.
NodeClient::NodeClient(const QString& address, int port, NodeStateCallback callback, QObject* parent)
    : QObject(parent), m_address(address), m_port(port), m_callback(std::move(callback))
{
    m_connection = new SocketServer(address, port, DeviceWakeUpServer::kTimeoutSec, this);
    connect(m_connection, &SocketServer::dataReceived, this, &NodeClient::onDataReceived);
    connect(m_connection, &SocketServer::connectSucced, this, &NodeClient::registerClient);
}

void NodeClient::Send(const QJsonObject& request)
{
    m_connection->sendData(Serialise(request));
}

void NodeClient::wakeUp(const QString& deviceId)
{
    Send({{"event", "toDevice"}, {"did", deviceId}, {"cmd", "wakeup"}});
    qDebug() << QString("wakeUp id:%1 now:%2").arg(deviceId, QDateTime::currentDateTime().toString(Qt::TextDate));
}

void NodeClient::getStatus(const QString& deviceId)
{
    Send({{"event", "getStatus"}, {"did", deviceId}});
}

// Called while the socket is already connected, so the registration is written directly and
// precedes the requests that waited in the queue.
void NodeClient::registerClient()
{
    Send({{"event", "register"}});
}

void NodeClient::onDataReceived(const QString& json)
{
    const QJsonObject object = ParseObject(json);
    qDebug() << "NodeClient RevJson: " << object;
    const QString event = object.value("event").toString();
    const QString device = object.value("did").toString();
    // A status reply carries the state in its own field, while for other messages the event name
    // itself stands for the state. Messages that give no state, or name no device, are dropped
    // below.
    const std::optional<DeviceWakeupState> state = event == "getStatus"
                                                       ? WakeStateFromStatus(object.value("status").toString())
                                                       : WakeStateFromEvent(event);
    if (state && !device.isEmpty() && m_callback)
        m_callback(device, *state);
}

WakeupServer::WakeupServer(const QString& masterHost, int port, int timeoutSec, const QString& channelKey,
                           ChannelStateCallback callback, QObject* parent)
    : QObject(parent), m_masterHost(masterHost), m_port(port), m_timeoutSec(timeoutSec), m_channelKey(channelKey),
      m_callback(std::move(callback))
{
    m_master = new SocketServer(masterHost, port, timeoutSec, this);
    connect(m_master, &SocketServer::dataReceived, this, &WakeupServer::onDataReceived_server);
}

// A node already known is woken straight away, without waiting for the master. The wake is also
// left pending, so the node named in the master's answer gets it too, which covers a camera that
// has moved to another node.
void WakeupServer::wakeUp(const QString& deviceId)
{
    getDeviceInfo(deviceId);
    if (NodeClient* node = m_deviceNodes.value(deviceId))
        node->wakeUp(deviceId);
    // Marking it after the request was sent is early enough, because the answer is handled later,
    // from the event loop. Repeated calls before the answer share one entry.
    m_pendingWake.insert(deviceId, 1);
}

void WakeupServer::getDeviceInfo(const QString& deviceId)
{
    m_master->sendData(Serialise({{"event", "getDeviceInfo"}, {"did", deviceId}}));
}

// Unlike a wake-up, this trusts a known node and leaves the master out; only an unknown camera
// needs the lookup.
void WakeupServer::requestStatus(const QString& deviceId)
{
    if (NodeClient* node = m_deviceNodes.value(deviceId)) {
        node->getStatus(deviceId);
        return;
    }
    m_pendingStatus.insert(deviceId, 1);
    getDeviceInfo(deviceId);
}

void WakeupServer::onDataReceived_server(const QString& json)
{
    const QJsonObject object = ParseObject(json);
    if (object.value("event").toString() != "getDeviceInfo")
        return;
    const QJsonValue ret = object.value("ret");
    // The result has to be the JSON number 1; a string "1" is not accepted.
    if (!ret.isDouble() || ret.toDouble() != 1)
        return;  // ret 0: this channel does not know the device (it stays pending)
    const QString device = object.value("did").toString();
    const QString ip = object.value("node_ip").toString();
    const int port = object.value("node_port").toInt();
    // A missing or non-numeric port reads as 0 and is refused here, as is anything outside 1 to
    // 65535.
    if (device.isEmpty() || ip.isEmpty() || port <= 0 || port > 65535)
        return;
    NodeClient* node = getOrAddNode(device, ip, port);
    // Removing the entry while testing it means one answer sends at most one wake, and a later
    // answer sends none unless it was asked for again.
    if (m_pendingWake.remove(device))
        node->wakeUp(device);
    if (m_pendingStatus.remove(device))
        node->getStatus(device);
}

// Nodes are keyed by address and port, so cameras on the same node share one client and one
// connection. The camera is pointed at the node named last; a node it leaves stays in the table
// for others and for later use.
NodeClient* WakeupServer::getOrAddNode(const QString& deviceId, const QString& ip, int port)
{
    const QString key = QString("%1:%2").arg(ip).arg(port);
    NodeClient* node = m_nodes.value(key);
    if (!node) {
        node = new NodeClient(
            ip, port, [this](const QString& id, DeviceWakeupState state) { OnNodeState(id, state); }, this);
        m_nodes.insert(key, node);
    }
    NodeClient* old = m_deviceNodes.value(deviceId);
    if (!old || old->Address() != ip) {
        qDebug() << QString("id:%1 newNode:[%2:%3] oldNode:[%4:%5]")
                        .arg(deviceId, ip, QString::number(port), old ? old->Address() : "null",
                             old ? QString::number(old->Port()) : "null");
    }
    m_deviceNodes.insert(deviceId, node);
    return node;
}

// Passes on a camera's state only when it differs from the last one seen on this channel, so
// repeated status replies do not reach the callback.
void WakeupServer::OnNodeState(const QString& deviceId, DeviceWakeupState state)
{
    auto it = m_lastStates.find(deviceId);
    if (it != m_lastStates.end() && it.value() == state)
        return;
    m_lastStates.insert(deviceId, state);
    if (m_callback)
        m_callback(deviceId, m_channelKey, state);
}

// The environment variable replaces the built-in host; unset or blank, it has no effect. It is
// read when the singleton is built, so later changes don't move existing connections.
QString DeviceWakeUpServer::MasterHost()
{
    const QString host = qEnvironmentVariable("ORVALIS_WAKEUP_HOST").trimmed();
    return host.isEmpty() ? QString(kDefaultMasterHost) : host;
}

DeviceWakeUpServer* DeviceWakeUpServer::instance()
{
    // Owned by the application, so its sockets go while the event loop's
    // machinery still exists.
    static QPointer<DeviceWakeUpServer> server;
    // The pointer turns null when the application deletes the server, so a dangling one is never
    // returned.
    if (!server) {
        server = new DeviceWakeUpServer();
        server->setParent(QCoreApplication::instance());
    }
    return server;
}

DeviceWakeUpServer::DeviceWakeUpServer()
{
    initialize();
}

void DeviceWakeUpServer::initialize()
{
    const QString host = MasterHost();
    qDebug() << "wake-up master host:" << host;
    // Both channels share this handler and are told apart by the channel key they pass along.
    auto forward = [this](const QString& id, const QString& channel, DeviceWakeupState state) {
        updateState(id, channel, state);
    };
    m_wifi = new WakeupServer(host, kWifiPort, kTimeoutSec, kWifiKey, forward, this);
    m_mobile = new WakeupServer(host, kMobilePort, kTimeoutSec, kMobileKey, forward, this);
}

void DeviceWakeUpServer::wakeUp(const QString& deviceId)
{
    m_wifi->wakeUp(deviceId);
    m_mobile->wakeUp(deviceId);
}

// Merges the reports of both channels. If Wi-Fi set the current state, a lower one from mobile is
// ignored, a lower one from Wi-Fi is taken, and a higher one from mobile is taken and makes mobile
// the channel that may lower it next. Reports for a camera without subscribers are not stored.
void DeviceWakeUpServer::updateState(const QString& deviceId, const QString& channelKey, DeviceWakeupState state)
{
    if (!m_subscribers.contains(deviceId) || m_subscribers.value(deviceId).isEmpty())
        return;
    // A camera without a stored state counts as offline, so a first report of offline changes
    // nothing and notifies no one.
    const DeviceWakeupState current = m_states.value(deviceId, kWakeOffline);
    if (state == current)
        return;
    // Another channel may only raise the state; the reporting channel may set it.
    if (m_states.contains(deviceId) && m_stateChannels.contains(deviceId) &&
        m_stateChannels.value(deviceId) != channelKey && state < current)
        return;
    m_states.insert(deviceId, state);
    m_stateChannels.insert(deviceId, channelKey);
    // The loop runs over a copy, so a callback may subscribe or unsubscribe without disturbing it.
    // A subscriber removed during the round can still be called once.
    const QList<Subscriber> subscribers = m_subscribers.value(deviceId);
    for (const Subscriber& subscriber : subscribers)
        subscriber.callback(deviceId, state);
}

int DeviceWakeUpServer::Subscribe(const QString& deviceId, DeviceStateCallback callback)
{
    const int token = m_nextToken++;
    m_subscribers[deviceId].append({token, std::move(callback)});
    return token;
}

// The token does not tell which camera it belongs to, so all lists are searched; an unknown token
// removes nothing. A list may be left empty, which updateState treats like no subscribers.
void DeviceWakeUpServer::Unsubscribe(int token)
{
    for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
        it.value().removeIf([token](const Subscriber& s) { return s.token == token; });
    }
}

// Empty until a report has been stored, which sets "nothing known yet" apart from a camera that
// went offline after another state.
std::optional<DeviceWakeupState> DeviceWakeUpServer::CurrentState(const QString& deviceId) const
{
    if (!m_states.contains(deviceId))
        return std::nullopt;
    return m_states.value(deviceId);
}
