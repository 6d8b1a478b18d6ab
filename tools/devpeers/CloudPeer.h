// The simulated cloud service: account, token, user information, device list,
// add, update and delete, device-ID look-up and P2P init strings, all on one
// HTTP server on loopback (Qt HttpServer) with a demo account.
//
// The server runs on a thread of its own, so a test that blocks its own
// thread does not stall the peer. Every request is logged per path (the path
// without its query); tests read the logs and counters, and switch faults on
// per path: an HTTP status, a delay or a stall, half a body, broken JSON, a
// replaced body, a closed connection.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace devpeers {

struct CloudFault {
    int status = 0;                      // answer with this HTTP status (0: the normal one)
    std::chrono::milliseconds delay{0};  // answer only after this long
    bool stall = false;                  // never answer (after the half body when halfBody is set)
    bool halfBody = false;               // announce the whole length, send half, then close (or stall)
    bool brokenJson = false;             // cut the body so it no longer parses as JSON
    bool close = false;                  // close the connection without any answer
    std::optional<QByteArray> body;      // serve this body instead of the normal one
    int count = -1;                      // requests it applies to, then it is gone; -1: until cleared
    // The request itself is served as usual (a password change or a device
    // addition takes effect); only the answer on the wire is changed.
};

struct CloudRequest {
    QByteArray method;  // "GET", "POST", ...
    QString path;       // without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
    int sequence = 0;  // arrival order among all logged requests since the log was cleared (1, 2, ...)

    QJsonObject JsonObject() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray Header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool HasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
};

// The answer of a control route that another peer adds (AddControlRoute).
struct ControlAnswer {
    int status = 200;
    QJsonObject body;
};
using ControlRoute = std::function<ControlAnswer(const CloudRequest&)>;

struct DemoAccount {
    QString name = QStringLiteral("demo");
    QString password = QStringLiteral("demo-pass-1");
    int userid = 7;
    QString avatar = QStringLiteral("avatar/7.png");
    QString realname = QStringLiteral("Demo User");
    QString bindtel = QStringLiteral("+10000000007");
    QString email = QStringLiteral("demo@orvalis.invalid");
    QString binding = QStringLiteral("phone");
    bool wechat = true;
};

class CloudPeer {
public:
    CloudPeer();
    ~CloudPeer();
    CloudPeer(const CloudPeer&) = delete;
    CloudPeer& operator=(const CloudPeer&) = delete;

    // Listens on 127.0.0.1 (port 0: any free one). False when it can't listen.
    bool Start(quint16 port = 0);
    quint16 Port() const;
    // Off: the port stops listening, so connections are refused (the host is
    // unreachable) until it is switched on again, on the same port. False
    // when the peer is not running or can't listen again.
    bool SetListening(bool listening);
    QString BaseUrl() const;  // "http://127.0.0.1:<port>"
    // The ORVALIS_* variables that point the program at this peer (the cloud,
    // the look-up, the init-string and the firmware service).
    QMap<QString, QString> Environment() const;

    DemoAccount Account() const;
    QString PasswordMd5() const;  // the account password's MD5 as the service holds it
    QStringList IssuedTokens() const;
    void RevokeTokens();
    // Puts the demo account's own password back (after a test changed it).
    void ResetPassword();

    // The control paths under kControlPrefix, for tests in other processes
    // (off unless enabled; the devpeers program enables them):
    //   POST fault  {"path", "status", "delayMs", "stall", "halfBody",
    //                "brokenJson", "close", "body", "count"}  (a CloudFault)
    //   POST clear  faults and logs
    //   GET  log?path=/user/summary  the request log of a path as a JSON array
    void EnableControl(bool enabled);
    // A further control path, kControlPrefix + name (e.g. "camera"), that
    // other peers serve through this port while control is enabled (the
    // devpeers program adds the cameras' switches this way). The handler runs
    // on the peer's server thread, for every method; a later one for the same
    // name replaces it. The built-in names (fault, clear, log) can't be taken.
    void AddControlRoute(const QString& name, ControlRoute handler);

    // Faults by path ("/user/summary", "/vuid/query", ...).
    void SetFault(const QString& path, const CloudFault& fault);
    void ClearFault(const QString& path);
    void ClearFaults();

    // The request log, per path.
    QList<CloudRequest> Requests(const QString& path) const;
    int Count(const QString& path) const;
    int TotalCount() const;
    void ClearLog();

    // Look-up and init-string data.
    void SetLookup(const QString& vuid, const QJsonObject& reply);
    void SetInitString(const QString& key, const QString& initString);

    // The firmware service: GET /firmware/<sys_ver>/cn answers this object
    // ({"name", "download_file", "download_server"}) for a known version and
    // 404 for others.
    void SetFirmware(const QString& sysVer, const QJsonObject& reply);

    // The account's device records.
    void AddDevice(const QJsonObject& record);
    void ClearDevices();
    QJsonArray Devices() const;

    struct State;

private:
    class Server;
    std::shared_ptr<State> m_state;
    class Runner;
    std::unique_ptr<Runner> m_runner;
};

inline constexpr char kControlPrefix[] = "/_devpeers/";

// The demo VUID the look-up service knows from the start, and its reply.
inline constexpr char kDemoVuid[] = "ORVQ1234567ABCD";

}  // namespace devpeers
