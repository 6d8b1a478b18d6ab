/*
 * Answers HTTP requests from tables held in memory and, where asked, spoils the answers on the
 * wire. Start creates a Server on the Runner's thread; handleRequest copies each request into a
 * CloudRequest, gives it to a control path or to State::Serve, then sends the reply as it is or as
 * the path's CloudFault changes it. The public methods and the server thread meet in State, which
 * both reach under its mutex. Start has to run before BaseUrl or Environment give a usable
 * address, and the destructor takes the server down on its own thread before that thread ends.
 */
#include "tools/devpeers/CloudPeer.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace devpeers {

namespace {

// Gives 32 lower-case hex digits of the text's UTF-8 bytes. The login compares the text exactly,
// so the case of the digits matters.
QString Md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QByteArray Json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray Json(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A fault can set a status that has no entry here; it then goes out with the phrase "Status", and
// the number carries the meaning.
QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The length is passed in rather than measured from a body, so that a half-body fault can announce
// more bytes than it sends.
QByteArray Head(int status, qint64 length)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nConnection: close\r\n\r\n";
}

// Serve and Control compare these texts. A method without a name here becomes "OTHER", which
// matches none of their paths and so ends in a 404.
QByteArray MethodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    default: return "OTHER";
    }
}

}  // namespace

// Owned jointly by the CloudPeer and its Server. The mutex is not recursive: code that holds it
// must not call a method that locks it again.
struct CloudPeer::State {
    mutable std::mutex mutex;
    // -- everything below is protected by mutex
    bool controlEnabled = false;
    DemoAccount account;
    QString passwordMd5;
    // Each login appends one, and earlier tokens stay valid until RevokeTokens; a changed password
    // does not remove them.
    QStringList tokens;
    // Keyed by the exact path without the query, one fault per path; a later one replaces the
    // earlier together with its remaining count.
    QMap<QString, CloudFault> faults;
    QMap<QString, QList<CloudRequest>> log;
    // Counts requests over all paths and supplies their sequence numbers, so it has to be reset
    // together with the log.
    int total = 0;
    QMap<QString, QJsonObject> lookups;
    QMap<QString, QString> initStrings;
    QMap<QString, QJsonObject> firmware;
    QList<QJsonObject> devices;
    QMap<QString, ControlRoute> routes;  // further control paths, by name

    struct Reply {
        int status = 200;
        QByteArray body;
    };

    // Serves one request and returns the normal reply (caller holds mutex).
    Reply Serve(const CloudRequest& request);

private:
    // The userid must be a JSON number: a missing one, or the text "7", reads as -1 and fails. The
    // token may come from any login that has not been revoked.
    bool Authorised(const QJsonObject& body) const
    {
        return body.value("userid").toInt(-1) == account.userid && tokens.contains(body.value("authkey").toString());
    }
    // The service reports its refusals with HTTP status 200, so a client has to look at "code" in
    // the body, e.g. 1002 with "authkey invalid".
    static Reply Refuse(const QString& msg, int code) { return {200, Json(QJsonObject{{"msg", msg}, {"code", code}})}; }
    // Finds the first record with this did, or gives -1. AddDevice does not check for duplicates,
    // so a second record with the same did stays hidden behind the first.
    int DeviceIndex(const QString& did) const
    {
        for (int i = 0; i < devices.size(); ++i)
            if (devices[i].value("did").toString() == did)
                return i;
        return -1;
    }
};

// Tries the paths in turn; a known path with the wrong method matches nothing and falls through to
// the 404 at the end. Changes to the account or devices happen here, before handleRequest looks at
// faults.
CloudPeer::State::Reply CloudPeer::State::Serve(const CloudRequest& request)
{
    const QString& path = request.path;
    // A body that is not a JSON object gives an empty object. Its fields then read as their
    // defaults, and most paths answer with a refusal instead of a parse error.
    const QJsonObject body = request.JsonObject();
    const bool post = request.method == "POST";

    // Needs no token: this is where a client that knows just the name gets the userid for the
    // login.
    if (path == "/user/summary" && post) {
        if (body.value("name").toString() != account.name)
            return Refuse("user not found", 1003);
        return {200, Json(QJsonObject{{"userid", account.userid},
                                      {"avatar", account.avatar},
                                      {"name", account.name},
                                      {"realname", account.realname}})};
    }
    if (path == "/login/token" && request.method == "GET") {
        // The password arrives as its MD5 text and is compared without hashing it again. A wrong
        // userid, password or type gives the same reply, so a test cannot tell from it which one
        // failed.
        if (request.query.queryItemValue("userid").toInt() != account.userid ||
            request.query.queryItemValue("password") != passwordMd5 || request.query.queryItemValue("type") != "PC")
            return Refuse("password error", 1001);
        // Two 64-bit random numbers in hex, without padding, so the length varies and reaches at
        // most 32 characters.
        QString token = QString::number(QRandomGenerator::global()->generate64(), 16) +
                        QString::number(QRandomGenerator::global()->generate64(), 16);
        tokens.append(token);
        return {200, Json(QJsonObject{{"token", token}})};
    }
    if (path == "/user/show" && post) {
        if (!Authorised(body))
            return Refuse("authkey invalid", 1002);
        return {200, Json(QJsonObject{{"name", account.name},
                                      {"realname", account.realname},
                                      {"bindtel", account.bindtel},
                                      {"binding", account.binding},
                                      {"email", account.email},
                                      {"avatar", account.avatar},
                                      {"wechat", account.wechat}})};
    }
    // Looks at the userid alone; the answer stays "ok" after RevokeTokens.
    if (path == "/login/check" && post) {
        if (body.value("userid").toInt(-1) != account.userid)
            return Refuse("user not found", 1003);
        return {200, Json(QJsonObject{{"msg", "ok"}, {"code", 0}})};
    }
    if (path == "/user/password/update" && post) {
        if (!Authorised(body))
            return Refuse("authkey invalid", 1002);
        // The new password comes already hashed. Its length is checked, 32 being the length of an
        // MD5 in hex, but not its characters. The plain password in account stays as it was, which
        // lets ResetPassword restore the old hash.
        const QString md5 = body.value("newPassword").toString();
        if (md5.size() != 32)
            return Refuse("bad password", 1004);
        passwordMd5 = md5;
        return {200, Json(QJsonObject{{"msg", "success"}, {"code", 0}})};
    }
    if (path == "/device/v2/show" && post) {
        if (!Authorised(body))
            return Refuse("authkey invalid", 1002);
        // The reply is a bare array, "[]" when there are no devices, unlike the objects that
        // refusals use.
        QJsonArray array;
        for (const QJsonObject& record : devices)
            array.append(record);
        return {200, Json(array)};
    }
    if (path == "/device/v2/add" && post) {
        if (!Authorised(body))
            return Refuse("authkey invalid", 1002);
        const QString did = body.value("did").toString();
        if (did.isEmpty())
            return Refuse("did missing", 1005);
        // Each did added here is unique, which the update and delete paths rely on when they take
        // the first match.
        if (DeviceIndex(did) >= 0)
            return Refuse("device exists", 1006);
        QJsonObject info{{"nickname", body.value("nickname").toString()},
                         {"password", body.value("password").toString()}};
        // doubleCheck is read as a number but stored as text: 12 becomes "12", and a missing or
        // non-numeric value becomes the account's userid, "7" for the demo account.
        devices.append(QJsonObject{{"did", did},
                                   {"doubleCheck", QString::number(body.value("doubleCheck").toInt(account.userid))},
                                   {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                   {"type", body.value("type").toString()},
                                   {"info", info}});
        return {200, Json(QJsonObject{{"device_mark", did}})};
    }
    if (path == "/device/v2/update" && post) {
        if (!Authorised(body))
            return Refuse("authkey invalid", 1002);
        const int index = DeviceIndex(body.value("did").toString());
        if (index < 0)
            return Refuse("no such device", 1007);
        QJsonObject record = devices[index];
        // The body's shape selects the kind of update: "info" without "time" changes entries of
        // the record, and anything else is taken as the complete record.
        if (body.contains("info") && !body.contains("time")) {
            // Entry update: the given info keys replace the stored ones.
            QJsonObject info = record.value("info").toObject();
            const QJsonObject changes = body.value("info").toObject();
            // Keys that are not in the request survive. Stored nickname "A" and password "p" with
            // a change of nickname to "B" give "B" and "p". Fields of the body outside info are
            // ignored in this branch.
            for (auto it = changes.begin(); it != changes.end(); ++it)
                info.insert(it.key(), it.value());
            record.insert("info", info);
        } else {
            // Whole-record write-back.
            record = body;
            // These two belong to the request's authorisation and not to the device, so they must
            // not end up in the stored record.
            record.remove("authkey");
            record.remove("userid");
        }
        devices[index] = record;
        return {200, Json(QJsonObject{{"device_mark", record.value("did").toString()}})};
    }
    if (path == "/device/v2/delete" && post) {
        if (!Authorised(body))
            return Refuse("authkey invalid", 1002);
        const QString did = body.value("did").toString();
        const int index = DeviceIndex(did);
        if (index < 0)
            return Refuse("no such device", 1007);
        devices.removeAt(index);
        return {200, Json(QJsonObject{{"device_mark", did}})};
    }
    // Look-ups need no token, and the stored object is sent back unchanged.
    if (path == "/vuid/query" && request.method == "GET") {
        const QString vuid = request.query.queryItemValue("vuid");
        if (!lookups.contains(vuid))
            return Refuse("vuid not found", 1008);
        return {200, Json(lookups.value(vuid))};
    }
    if (path == "/getInitstring" && post) {
        // Just the first uid is looked up, and the reply is an array of one element: the init
        // string, or null when the key is unknown.
        const QJsonArray keys = body.value("uid").toArray();
        const QString key = keys.isEmpty() ? QString() : keys.first().toString();
        QJsonArray reply;
        const auto it = initStrings.constFind(key);
        reply.append(it == initStrings.constEnd() ? QJsonValue(QJsonValue::Null) : QJsonValue(*it));
        return {200, Json(reply)};
    }
    if (path.startsWith("/firmware/") && path.endsWith("/cn") && request.method == "GET") {
        // Cuts out what stands between "/firmware/" (10 characters) and "/cn" (3).
        // "/firmware/1.2/cn" has 16, so 16 - 13 = 3 characters from position 10 give "1.2".
        const QString version = path.mid(10, path.size() - 13);
        const auto it = firmware.constFind(version);
        // Unlike Refuse, an unknown version is answered with a real HTTP 404. A version with a
        // slash in it is turned down even if SetFirmware stored it.
        if (version.isEmpty() || version.contains('/') || it == firmware.constEnd())
            return {404, Json(QJsonObject{{"msg", "no such firmware"}, {"code", 404}})};
        return {200, Json(*it)};
    }
    return {404, Json(QJsonObject{{"msg", "no such path"}, {"code", 404}})};
}

// Lives on the runner's thread.
class CloudPeer::Server : public QAbstractHttpServer {
public:
    // Shares ownership of the state, so the tables stay alive for as long as the server can handle
    // a request.
    explicit Server(std::shared_ptr<State> state) : m_state(std::move(state)) {}

protected:
    // Runs on the server thread. Each way out returns true, which tells the base class that the
    // request has been dealt with.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        // An own copy of the request, because the log keeps it after Qt's request object is gone.
        CloudRequest entry;
        entry.method = MethodName(request.method());
        entry.path = request.url().path();
        entry.query = request.query();
        // Names are lowered because CloudRequest::Header looks them up that way. When a header is
        // repeated, the last value stays.
        for (const auto& header : request.headers())
            entry.headers.insert(header.first.toLower(), header.second);
        entry.body = request.body();

        // Control requests are taken out before the log, so a test's own switches do not change
        // the counts. With control off they go on as ordinary requests: logged, and answered with
        // 404.
        if (entry.path.startsWith(kControlPrefix)) {
            bool enabled = false;
            {
                std::lock_guard lock(m_state->mutex);
                enabled = m_state->controlEnabled;
            }
            if (enabled) {
                ControlRoute route;
                {
                    std::lock_guard lock(m_state->mutex);
                    // For "/_devpeers/camera" the name is "camera". An unknown name gives an empty
                    // function, which lets fault, clear and log pass on to Control. The copy stays
                    // callable if another thread replaces the route meanwhile.
                    route = m_state->routes.value(entry.path.mid(int(qstrlen(kControlPrefix))));
                }
                if (route) {
                    // Called without the state's lock: the handler may use this peer.
                    const ControlAnswer answer = route(entry);
                    Send(socket, answer.status, Json(answer.body));
                    return true;
                }
                const State::Reply reply = Control(entry);
                Send(socket, reply.status, reply.body);
                return true;
            }
        }

        State::Reply reply;
        CloudFault fault;
        bool faulty = false;
        {
            // Logging, serving and using up the fault share one lock, so whoever sees the request
            // in the log also sees its effect, and two requests cannot spend the same count.
            std::lock_guard lock(m_state->mutex);
            // Numbered before the append, because the log stores a copy.
            entry.sequence = ++m_state->total;
            m_state->log[entry.path].append(entry);
            reply = m_state->Serve(entry);
            auto it = m_state->faults.find(entry.path);
            if (it != m_state->faults.end()) {
                fault = *it;
                faulty = true;
                // The fault was copied above, so the last counted request still gets it. A count
                // of 2 drops to 1 and stays, 1 drops to 0 and is erased, and -1 is not counted
                // down.
                if (it->count > 0 && --it->count == 0)
                    m_state->faults.erase(it);
            }
        }
        if (!faulty) {
            Send(socket, reply.status, reply.body);
            return true;
        }
        if (fault.status)
            reply.status = fault.status;
        // The replacement comes before the cut below, so brokenJson also breaks a replaced body.
        if (fault.body)
            reply.body = *fault.body;
        // Keeps the first half and appends bytes that JSON does not allow there: {"a":1} becomes
        // {"a followed by the junk. Content-Length is worked out from the result, so the HTTP
        // message itself stays whole.
        if (fault.brokenJson)
            reply.body = reply.body.left(reply.body.size() / 2) + "\x01#broken";
        // Tested before the delay and the stall, so a fault with close set drops the connection at
        // once, whatever else it asks for.
        if (fault.close) {
            socket->abort();
            return true;
        }
        // The client may go away during the delay and take the socket with it; the guarded pointer
        // then turns null.
        QPointer<QTcpSocket> guarded(socket);
        // Captures copies, since with a delay it runs after handleRequest has returned and its
        // locals are gone.
        auto answer = [guarded, fault, reply] {
            if (!guarded)
                return;
            if (fault.halfBody) {
                // For a 20-byte body the head announces 20 and 10 follow, so the client is left
                // waiting for the rest.
                guarded->write(Head(reply.status, reply.body.size()) + reply.body.left(reply.body.size() / 2));
                guarded->flush();
                // With a stall the connection stays open after the half body; without one the
                // client sees it end early.
                if (!fault.stall)
                    guarded->disconnectFromHost();
            } else if (!fault.stall) {
                Send(guarded, reply.status, reply.body);
            }
        };
        // The timer keeps the server thread free, so other requests are answered while this one
        // waits. With the socket as its context it does not fire once the socket is destroyed.
        if (fault.delay.count() > 0)
            QTimer::singleShot(fault.delay, socket, answer);
        else
            answer();
        return true;
    }

    // The base class demands it, but it is called when handleRequest returns false, which does not
    // happen here.
    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override { Send(socket, 404, "{}"); }

private:
    // The control paths: faults and request logs for tests in other processes.
    State::Reply Control(const CloudRequest& request)
    {
        const QJsonObject body = request.JsonObject();
        // Takes the lock itself, so handleRequest must have released it before the call.
        std::lock_guard lock(m_state->mutex);
        if (request.path == QLatin1String(kControlPrefix) + "fault" && request.method == "POST") {
            const QString path = body.value("path").toString();
            // This also catches a missing or non-text path, which reads as an empty string.
            if (!path.startsWith('/'))
                return {400, Json(QJsonObject{{"msg", "path missing"}})};
            // Fields left out keep the fault harmless: status 0, no delay, switches off. A missing
            // count reads as -1, until cleared.
            CloudFault fault;
            fault.status = body.value("status").toInt();
            fault.delay = std::chrono::milliseconds(body.value("delayMs").toInt());
            fault.stall = body.value("stall").toBool();
            fault.halfBody = body.value("halfBody").toBool();
            fault.brokenJson = body.value("brokenJson").toBool();
            fault.close = body.value("close").toBool();
            // Tested for being a string so that a missing body leaves the normal one in place,
            // while an empty string replaces it with nothing.
            if (body.value("body").isString())
                fault.body = body.value("body").toString().toUtf8();
            fault.count = body.value("count").toInt(-1);
            m_state->faults.insert(path, fault);
            return {200, Json(QJsonObject{{"msg", "ok"}})};
        }
        // Resets faults, log and numbering; devices, tokens, look-ups and a changed password stay.
        if (request.path == QLatin1String(kControlPrefix) + "clear" && request.method == "POST") {
            m_state->faults.clear();
            m_state->log.clear();
            m_state->total = 0;
            return {200, Json(QJsonObject{{"msg", "ok"}})};
        }
        if (request.path == QLatin1String(kControlPrefix) + "log" && request.method == "GET") {
            QJsonArray entries;
            // An unknown path gives an empty list and so "[]", not an error.
            for (const CloudRequest& entry : m_state->log.value(request.query.queryItemValue("path"))) {
                QJsonObject headers;
                for (auto it = entry.headers.begin(); it != entry.headers.end(); ++it)
                    headers.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
                // Bodies travel as UTF-8 text, so bytes that are not valid UTF-8 do not survive
                // the trip.
                entries.append(QJsonObject{{"method", QString::fromLatin1(entry.method)},
                                           {"path", entry.path},
                                           {"query", entry.query.toString(QUrl::FullyEncoded)},
                                           {"headers", headers},
                                           {"body", QString::fromUtf8(entry.body)},
                                           {"sequence", entry.sequence}});
            }
            return {200, Json(entries)};
        }
        return {404, Json(QJsonObject{{"msg", "no such control"}})};
    }

    // disconnectFromHost closes after the pending bytes are written, so the body is not cut off.
    // Being static, it can be used from the delayed answer without holding the server.
    static void Send(QTcpSocket* socket, int status, const QByteArray& body)
    {
        socket->write(Head(status, body.size()) + body);
        socket->disconnectFromHost();
    }

    std::shared_ptr<State> m_state;
};

// Exists from the first Start until the destructor, also when listening failed.
class CloudPeer::Runner {
public:
    QThread thread;
    Server* server = nullptr;  // -- lives on thread
    // 0 means that listening failed; Start, Port and SetListening go by it.
    quint16 port = 0;
};

CloudPeer::CloudPeer() : m_state(std::make_shared<State>())
{
    std::lock_guard lock(m_state->mutex);
    // Logins compare hashes, so this has to be in place before the server takes its first request.
    m_state->passwordMd5 = Md5Hex(m_state->account.password);
    m_state->lookups.insert(QString::fromLatin1(kDemoVuid),
                            QJsonObject{{"uid", "ORVQ123456XYZ"}, {"supplier", "orvalis-sim"}});
}

CloudPeer::~CloudPeer()
{
    if (!m_runner)
        return;
    // The server and its sockets must be destroyed on the thread they live on. The call blocks, so
    // it is done before quit ends the event loop that has to run it. Destroying the peer from the
    // server thread would deadlock here.
    QMetaObject::invokeMethod(
        m_runner->server, [this] { delete m_runner->server; }, Qt::BlockingQueuedConnection);
    m_runner->thread.quit();
    m_runner->thread.wait();
}

bool CloudPeer::Start(quint16 port)
{
    // A second call reports how the first one went. It neither tries again nor moves to another
    // port.
    if (m_runner)
        return m_runner->port != 0;
    m_runner = std::make_unique<Runner>();
    m_runner->thread.setObjectName("cloud-peer");
    m_runner->thread.start();
    // Built without a parent, since Qt refuses to move an object that has one to another thread.
    auto* server = new Server(m_state);
    server->moveToThread(&m_runner->thread);
    m_runner->server = server;
    quint16 bound = 0;
    // listen runs on the server's thread so that its sockets belong there. Blocking keeps bound
    // alive for the lambda and makes its value ready to read afterwards.
    QMetaObject::invokeMethod(
        server, [server, port, &bound] { bound = server->listen(QHostAddress::LocalHost, port); },
        Qt::BlockingQueuedConnection);
    m_runner->port = bound;
    return bound != 0;
}

bool CloudPeer::SetListening(bool listening)
{
    if (!m_runner || m_runner->port == 0)
        return false;
    Server* server = m_runner->server;
    // The remembered port is needed because a closed QTcpServer no longer knows its own, and with
    // port 0 a different one could be picked.
    const quint16 port = m_runner->port;
    bool ok = false;
    QMetaObject::invokeMethod(
        server,
        [server, port, listening, &ok] {
            const QList<QTcpServer*> sockets = server->servers();
            // No socket at all counts as failure. Below, one that already listens is left alone,
            // and a failed listen does not keep the others from being tried.
            ok = !sockets.isEmpty();
            for (QTcpServer* socket : sockets) {
                // Closing stops new connections; those already accepted carry on.
                if (!listening)
                    socket->close();
                else if (!socket->isListening())
                    ok = socket->listen(QHostAddress::LocalHost, port) && ok;
            }
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

quint16 CloudPeer::Port() const
{
    return m_runner ? m_runner->port : 0;
}

QString CloudPeer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

// One address serves all four, because Serve tells the services apart by path. Read it after
// Start, or the URLs carry port 0.
QMap<QString, QString> CloudPeer::Environment() const
{
    return {{"ORVALIS_CLOUD_URL", BaseUrl()},
            {"ORVALIS_LOOKUP_URL", BaseUrl()},
            {"ORVALIS_AUTH_URL", BaseUrl()},
            {"ORVALIS_FIRMWARE_URL", BaseUrl()}};
}

// The password in this copy is the original one, even after a client has changed it through the
// service.
DemoAccount CloudPeer::Account() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->account;
}

QString CloudPeer::PasswordMd5() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->passwordMd5;
}

QStringList CloudPeer::IssuedTokens() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->tokens;
}

// Requests with an old authkey get code 1002 from here on, until the client logs in again.
void CloudPeer::RevokeTokens()
{
    std::lock_guard lock(m_state->mutex);
    m_state->tokens.clear();
}

void CloudPeer::EnableControl(bool enabled)
{
    std::lock_guard lock(m_state->mutex);
    m_state->controlEnabled = enabled;
}

void CloudPeer::AddControlRoute(const QString& name, ControlRoute handler)
{
    // Routes are looked up before the built-in controls, so one with such a name would hide them.
    // It is dropped without any report.
    if (name == "fault" || name == "clear" || name == "log" || name.isEmpty())
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->routes.insert(name, std::move(handler));
}

// Tokens are left alone: a client that is logged in stays so.
void CloudPeer::ResetPassword()
{
    std::lock_guard lock(m_state->mutex);
    m_state->passwordMd5 = Md5Hex(m_state->account.password);
}

void CloudPeer::SetFault(const QString& path, const CloudFault& fault)
{
    std::lock_guard lock(m_state->mutex);
    m_state->faults.insert(path, fault);
}

void CloudPeer::ClearFault(const QString& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->faults.remove(path);
}

// Leaves the request log as it is, unlike the "clear" control path.
void CloudPeer::ClearFaults()
{
    std::lock_guard lock(m_state->mutex);
    m_state->faults.clear();
}

QList<CloudRequest> CloudPeer::Requests(const QString& path) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->log.value(path);
}

// A request counts from when it is served, before its answer goes out, so delayed and stalled ones
// are included.
int CloudPeer::Count(const QString& path) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->log.value(path).size();
}

int CloudPeer::TotalCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->total;
}

// The total goes back to 0 as well, so the next request gets sequence 1.
void CloudPeer::ClearLog()
{
    std::lock_guard lock(m_state->mutex);
    m_state->log.clear();
    m_state->total = 0;
}

// Replaces what was stored for the ID, the demo entry included.
void CloudPeer::SetLookup(const QString& vuid, const QJsonObject& reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->lookups.insert(vuid, reply);
}

void CloudPeer::SetInitString(const QString& key, const QString& initString)
{
    std::lock_guard lock(m_state->mutex);
    m_state->initStrings.insert(key, initString);
}

// The key must equal the version text in the request path, letter for letter.
void CloudPeer::SetFirmware(const QString& sysVer, const QJsonObject& reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->firmware.insert(sysVer, reply);
}

// Stores the record as given, without the checks of /device/v2/add, so a test can set up records
// that the service itself would refuse.
void CloudPeer::AddDevice(const QJsonObject& record)
{
    std::lock_guard lock(m_state->mutex);
    m_state->devices.append(record);
}

void CloudPeer::ClearDevices()
{
    std::lock_guard lock(m_state->mutex);
    m_state->devices.clear();
}

QJsonArray CloudPeer::Devices() const
{
    std::lock_guard lock(m_state->mutex);
    QJsonArray array;
    for (const QJsonObject& record : m_state->devices)
        array.append(record);
    return array;
}

}  // namespace devpeers
