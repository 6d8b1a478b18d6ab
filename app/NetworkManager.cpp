#include "app/NetworkManager.h"

#include "app/Log.h"
#include "app/Timing.h"
#include "app/http/Exchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <util/base.h>

#include <set>

namespace {

// How long the application's teardown waits for aborted requests to end.
// Once QCoreApplication is being destroyed, pool threads no longer receive
// events, so the aborts must have taken effect before that point.
constexpr auto kExitAbortWait = std::chrono::seconds(2);

// Lock order: g_registryMutex, then a runner's m_runMutex.
std::mutex g_registryMutex;
std::set<NetworkManager*> g_inFlight;       // -- protected by g_registryMutex
std::condition_variable g_inFlightChanged;  // with g_registryMutex
std::atomic<bool> g_shuttingDown{false};
std::atomic<int> g_liveCount{0};
NetworkManager::ReplySource g_replySource;  // -- the runners' thread

// Asks the exchange's own (pool) thread to abort it.
void AbortLater(http::Exchange* exchange)
{
    QMetaObject::invokeMethod(exchange, &http::Exchange::Abort, Qt::QueuedConnection);
}

// Runs first thing in QCoreApplication's destructor, while pool threads still
// get events: aborts every request in flight and waits for their runs to end,
// so that the pool's final wait does not hang on a silent server.
void AbortAllForExit()
{
    g_shuttingDown = true;
    NetworkManager::AbortAll();
    std::unique_lock registry(g_registryMutex);
    if (!g_inFlightChanged.wait_for(registry, kExitAbortWait, [] { return g_inFlight.empty(); }))
        blog(LOG_WARNING, "NetworkManager: %zu request(s) still in flight at exit", g_inFlight.size());
}

}  // namespace

const char* NetworkManager::ReportCodeText(int code)
{
    switch (code) {
    case kReportOk: return "finished";
    case kReportTimeout: return "timed out";
    case kReportCancelled: return "cancelled";
    case kReportTooLarge: return "reply too large";
    case QNetworkReply::ConnectionRefusedError: return "connection refused";
    case QNetworkReply::RemoteHostClosedError: return "remote host closed";
    case QNetworkReply::HostNotFoundError: return "host not found";
    case QNetworkReply::ContentNotFoundError: return "content not found";
    default: return "network error";
    }
}

NetworkManager::NetworkManager(QObject* parent) : QObject(parent)
{
    setAutoDelete(false);
    ++g_liveCount;
}

NetworkManager::~NetworkManager()
{
    // A pool thread may still hold the runner: take it back from the queue
    // when it has not started, else abort the request and wait for the run
    // to let go. The run needs nothing from this thread to finish.
    // The global pool is null once the application is gone.
    QThreadPool* pool = m_pool ? m_pool : QThreadPool::globalInstance();
    if (m_started && pool && pool->tryTake(this)) {
        std::lock_guard lock(m_runMutex);
        m_running = false;
    }
    {
        std::lock_guard lock(g_registryMutex);
        g_inFlight.erase(this);
        g_inFlightChanged.notify_all();
    }
    std::unique_lock lock(m_runMutex);
    if (m_running) {
        m_abortRequested = true;
        if (m_exchange)
            AbortLater(m_exchange);
        m_runDone.wait(lock, [this] { return !m_running; });
    }
    --g_liveCount;
}

void NetworkManager::SetReplyCallback(ReplyCallback callback, void* user)
{
    m_replyCallback = callback;
    m_user = user;
}

void NetworkManager::InstallShutdownHooks()
{
    static std::once_flag once;
    std::call_once(once, [] { qAddPostRoutine(AbortAllForExit); });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        static QPointer<QCoreApplication> hooked;
        if (hooked != app) {
            hooked = app;
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &NetworkManager::AbortAll);
        }
    }
}

void NetworkManager::StartRequest(const QNetworkRequest& request, const QByteArray& body, bool isGet, int timeoutSec)
{
    StartRequest(request, body, isGet,
                 timeoutSec > 0 ? ScaledMs(std::chrono::seconds(timeoutSec)) : std::chrono::milliseconds(0));
}

void NetworkManager::StartRequest(const QNetworkRequest& request, const QByteArray& body, bool isGet,
                                  std::chrono::milliseconds timeout, QThreadPool* pool)
{
    if (m_started.exchange(true)) {
        blog(LOG_WARNING, "NetworkManager: a runner serves one request; second start ignored");
        return;
    }
    if (g_replySource) {
        const std::pair<int, QByteArray> report = g_replySource(request, body);
        QMetaObject::invokeMethod(
            this, [this, report] { Deliver(report.first, report.second); }, Qt::QueuedConnection);
        return;
    }
    InstallShutdownHooks();
    m_isGet = isGet;
    m_request = request;
    m_body = body;
    m_timeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
    m_pool = pool;
    {
        std::lock_guard registry(g_registryMutex);
        g_inFlight.insert(this);
        std::lock_guard lock(m_runMutex);
        m_running = true;
    }
    (m_pool ? m_pool : QThreadPool::globalInstance())->start(this);
}

void NetworkManager::RequestAbort()
{
    std::lock_guard lock(m_runMutex);
    m_abortRequested = true;
    if (m_exchange)
        AbortLater(m_exchange);
}

void NetworkManager::AbortAll()
{
    std::lock_guard registry(g_registryMutex);
    for (NetworkManager* runner : g_inFlight)
        runner->RequestAbort();
}

int NetworkManager::LiveCount()
{
    return g_liveCount;
}

void NetworkManager::SetReplySourceForTesting(ReplySource source)
{
    g_replySource = std::move(source);
}

void NetworkManager::run()
{
    int code = kReportCancelled;
    QByteArray data;
    bool abortEarly = false;
    {
        std::lock_guard lock(m_runMutex);
        abortEarly = m_abortRequested || g_shuttingDown;
    }

    if (!abortEarly) {
        // Lives on this pool thread and is destroyed here, before the report
        // leaves. The request carries the fields its maker set and no others.
        http::Fields fields;
        for (const QByteArray& name : m_request.rawHeaderList())
            fields.append({name, m_request.rawHeader(name)});
        http::Exchange exchange(m_isGet ? "GET" : "POST", m_request.url(), fields, m_body, !m_isGet, kMaxReplyBytes);
        {
            std::lock_guard lock(m_runMutex);
            m_exchange = &exchange;
            if (m_abortRequested || g_shuttingDown)
                AbortLater(&exchange);
        }

        bool timedOut = false;
        QByteArray partial;
        QTimer timer;
        if (m_timeout.count() > 0) {
            // Never before its time (a coarse timer may fire 5 % early).
            timer.setTimerType(Qt::PreciseTimer);
            timer.setSingleShot(true);
            QObject::connect(
                &timer, &QTimer::timeout, &exchange,
                [&] {
                    timedOut = true;
                    partial = exchange.Partial();
                    exchange.Abort();
                },
                Qt::DirectConnection);
            timer.start(m_timeout);
        }

        QEventLoop loop;
        QObject::connect(&exchange, &http::Exchange::finished, &loop, &QEventLoop::quit, Qt::DirectConnection);
        exchange.Start();
        if (!exchange.Finished())
            loop.exec();
        timer.stop();

        {
            std::lock_guard lock(m_runMutex);
            m_exchange = nullptr;
        }

        const http::Exchange::Outcome& outcome = exchange.Result();
        if (timedOut) {
            // The cancellation that follows our own abort is not a second report.
            code = kReportTimeout;
            data = partial;
            blog(LOG_ERROR, "Request timed out, data:%s", LogSafe(data).constData());
        } else if (outcome.code == http::Exchange::kTooLarge) {
            code = kReportTooLarge;
            blog(LOG_ERROR, "QNetworkReply ERR=%d,data:(reply larger than %lld bytes, cut off)", code,
                 static_cast<long long>(kMaxReplyBytes));
        } else if (outcome.code != QNetworkReply::NoError) {
            code = outcome.code;
            data = outcome.data;
            if (code == QNetworkReply::RemoteHostClosedError && outcome.status != 0) {
                // The peer closed before the end it announced: a cut reply,
                // not an answer to parse.
                blog(LOG_ERROR, "QNetworkReply ERR=%d,data:%s (%lld bytes before the close: %s)", code,
                     LogSafe(data).constData(), static_cast<long long>(data.size()), outcome.why.toUtf8().constData());
            } else {
                blog(LOG_ERROR, "QNetworkReply ERR=%d,data:%s", code, LogSafe(data).constData());
                if (!outcome.why.isEmpty())
                    blog(LOG_INFO, "NetworkManager: %s", outcome.why.toUtf8().constData());
            }
        } else {
            code = kReportOk;
            data = outcome.data;
        }
    } else {
        blog(LOG_ERROR, "QNetworkReply ERR=%d,data:%s", code, "");
    }

    std::lock_guard registry(g_registryMutex);
    g_inFlight.erase(this);
    g_inFlightChanged.notify_all();
    std::lock_guard lock(m_runMutex);
    // Queued to the runner's thread; dropped if the runner is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, code, data] { Deliver(code, data); }, Qt::QueuedConnection);
    m_running = false;
    m_runDone.notify_all();
}

void NetworkManager::Deliver(int code, const QByteArray& data)
{
    // A handler may delete the runner outright instead of releasing it: what
    // follows the signal then works from copies and leaves the runner alone.
    const ReplyCallback callback = m_replyCallback;
    void* const user = m_user;
    const QPointer<NetworkManager> alive(this);
    m_replyData = data;
    m_replyPending = false;
    m_delivering = true;
    emit sigReplyMsg(code, data);
    if (callback && callback(data, code, user))
        blog(LOG_INFO, "replyCallback readAll:%s", LogSafe(data).constData());
    if (!alive)
        return;
    m_delivering = false;
    if (m_released)
        deleteLater();
}

void NetworkManager::ReleaseInPool()
{
    if (m_released.exchange(true))
        return;
    if (!m_started || (!m_replyPending && !m_delivering))
        deleteLater();
}
