#include "Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kDefaultGrace{3000};

int loopPipe[2] = {-1, -1};   // to the event loop
int watchPipe[2] = {-1, -1};  // to the watchdog thread

std::atomic<int> signalsSeen{0};
std::atomic<bool> taken{false};  // an event loop took the signal up
std::mutex takenLock;
std::condition_variable takenChanged;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");

void OnSignal(int signal)
{
    // Only async-signal-safe calls here: the event loop or the watchdog does the rest.
    const int savedErrno = errno;
    if (signalsSeen.fetch_add(1) > 0) {
        // Asked again while the first still waits: the user means it. Once
        // the teardown runs, it is left to finish.
        if (!taken.load())
            _exit(128 + signal);
        errno = savedErrno;
        return;
    }
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = write(loopPipe[1], &byte, 1);
    n = write(watchPipe[1], &byte, 1);
    errno = savedErrno;
}

void Watch(void (*unanswered)(int), std::chrono::milliseconds grace)
{
    char signal = 0;
    while (read(watchPipe[0], &signal, 1) < 0 && errno == EINTR) {
    }
    std::unique_lock lock(takenLock);
    if (takenChanged.wait_for(lock, grace, [] { return taken.load(); }))
        return;
    lock.unlock();
    if (unanswered)
        unanswered(signal);
    _exit(128 + signal);
}

}  // namespace

void CatchTerminationSignals(void (*unanswered)(int signal), std::chrono::milliseconds grace)
{
    if (loopPipe[0] >= 0)
        return;
    if (pipe2(loopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (pipe2(watchPipe, O_CLOEXEC) != 0) {
        close(loopPipe[0]);
        close(loopPipe[1]);
        loopPipe[0] = loopPipe[1] = -1;
        return;
    }
    // Waits for good in read(); the process ends around it.
    std::thread(Watch, unanswered, grace).detach();

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void QuitOnTerminationSignals(QObject* context)
{
    CatchTerminationSignals(nullptr, kDefaultGrace);
    if (loopPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(loopPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char buffer[16];
        while (read(loopPipe[0], buffer, sizeof buffer) > 0) {
        }
        {
            std::lock_guard lock(takenLock);
            taken = true;
        }
        takenChanged.notify_all();
        // exit() rather than quit(): it also ends a modal dialog's loop (the
        // login dialog runs before the main event loop, where quit() does nothing).
        QCoreApplication::exit(0);
    });
}

}  // namespace platform
