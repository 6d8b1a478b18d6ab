/*
 * Tightens the process umask and puts the starting one back just while a URL is opened.
 */
#include "platform/session/SessionUmask.h"

#include <QDesktopServices>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<mode_t> g_startMask{022};
std::atomic<bool> g_tightened{false};

}  // namespace

void TightenUmask(mode_t mask)
{
    const mode_t before = umask(mask);
    // Only the first call records the mask; a second would save the tightened one.
    if (!g_tightened.exchange(true))
        g_startMask.store(before);
}

bool OpenUrlForSession(const QUrl& url)
{
    // Without the lock, an overlapping call could save the start mask as ours and leave it set.
    static std::mutex lock;
    std::lock_guard g(lock);
    const bool tightened = g_tightened.load();
    const mode_t ours = tightened ? umask(g_startMask.load()) : 0;
    const bool opened = QDesktopServices::openUrl(url);
    if (tightened)
        umask(ours);
    return opened;
}

}  // namespace platform
