// One HTTP request, carried out on the global thread pool.
//
// The request goes out with the fields its maker set and no others (no
// User-Agent unless set): see http::Exchange.
//
// The requester creates the runner on its own thread (normally the GUI
// thread), connects a handler to sigReplyMsg, optionally sets a reply
// callback, and starts it. The request runs on a pool thread (the global
// pool, or the bounded pool the requester names) with an access
// manager and an event loop of its own; the outcome comes back as exactly one
// report (code, data), always emitted on the runner's own thread. When the
// handler is done with the report it calls ReleaseInPool(), after which the
// runner frees itself. A handler may also delete the runner outright in its
// slot; the reply callback then still gets the report.
//
// Report codes: 0 the reply finished; 4 the runner's own time-out expired
// (the data received so far comes along); 299 the reply was larger than
// kMaxReplyBytes; otherwise the
// QNetworkReply::NetworkError of the reply (3 host not found, 5 cancelled,
// 203 content not found, ...).
//
// A runner destroyed while its request is in flight aborts the request and
// waits for the pool thread to let go of it. AbortAll() aborts every request
// in flight; the first StartRequest hooks it to the application's quit and
// teardown, so that exit never waits on a silent server.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QRunnable>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

class QThreadPool;

namespace http {
class Exchange;
}

class NetworkManager : public QObject, public QRunnable {
    Q_OBJECT
public:
    // Second consumer of every report; a true result logs the data.
    using ReplyCallback = bool (*)(QByteArray data, int code, void* user);

    // Named report codes (the others are QNetworkReply::NetworkError values).
    enum ReportCode : int {
        kReportOk = 0,
        kReportTimeout = 4,     // same number as QNetworkReply::TimeoutError
        kReportCancelled = 5,   // QNetworkReply::OperationCanceledError
        kReportTooLarge = 299,  // QNetworkReply::UnknownContentError: the reply passed kMaxReplyBytes
    };
    // Replies are held in memory whole; a larger one is cut off and reported
    // as kReportTooLarge with no data.
    static constexpr qint64 kMaxReplyBytes = 32 * 1024 * 1024;
    static const char* ReportCodeText(int code);

    explicit NetworkManager(QObject* parent = nullptr);
    ~NetworkManager() override;

    void SetReplyCallback(ReplyCallback callback, void* user);

    // Stores the request and starts the runner on the global pool. A time-out
    // of 0 or less means none; a positive one is in seconds and is scaled by
    // ORVALIS_TIME_SCALE. A runner serves one request: later calls are ignored.
    void StartRequest(const QNetworkRequest& request, const QByteArray& body, bool isGet, int timeoutSec);
    // The same with a time-out taken as it is (not scaled; 0 or less: none),
    // on pool (null: the global pool). The pool must outlive the request.
    void StartRequest(const QNetworkRequest& request, const QByteArray& body, bool isGet,
                      std::chrono::milliseconds timeout, QThreadPool* pool = nullptr);

    // The handler is done with the report. Safe to call more than once and
    // before the report has arrived; the runner deletes itself (deferred) once
    // both the report has been delivered and it has been released.
    void ReleaseInPool();

    // Aborts every request in flight; each still gets its one report (5).
    static void AbortAll();
    // Number of runners that exist (for leak checks in tests).
    static int LiveCount();

    // For fuzz targets: while a source is set (on the runners' thread), a
    // started request is not sent; its one report is what the source gives
    // for it, delivered as a real report is. An empty source ends this.
    using ReplySource =
        std::function<std::pair<int, QByteArray>(const QNetworkRequest& request, const QByteArray& body)>;
    static void SetReplySourceForTesting(ReplySource source);

    // QRunnable entry point (pool thread).
    void run() override;

signals:
    void sigReplyMsg(int err_code, QByteArray d);

private:
    void Deliver(int code, const QByteArray& data);  // runner's thread
    void RequestAbort();                             // any thread
    static void InstallShutdownHooks();

    // -- set on the runner's thread before the start, then read-only
    ReplyCallback m_replyCallback = nullptr;
    void* m_user = nullptr;
    QByteArray m_body;
    bool m_isGet = false;
    QNetworkRequest m_request;
    std::chrono::milliseconds m_timeout{0};
    QThreadPool* m_pool = nullptr;  // where the request runs (null: the global pool)

    // -- runner's thread only
    QByteArray m_replyData;  // data of the delivered report
    bool m_delivering = false;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_replyPending{true};  // cleared once the report is delivered

    // -- protected by m_runMutex: the pool thread's hold on the runner
    std::mutex m_runMutex;
    std::condition_variable m_runDone;
    bool m_running = false;  // run() is between its start and its end
    bool m_abortRequested = false;
    http::Exchange* m_exchange = nullptr;  // the request in flight (lives on the pool thread)
};
