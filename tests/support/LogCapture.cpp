#include "LogCapture.h"

#include <util/base.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace testsupport {

namespace {

// libobs calls its handler without a lock of its own: a thread may be inside
// blog() with the handler it read just before a capture ended. So one
// handler stays installed and looks up the live captures under a lock.
std::mutex g_mu;
std::vector<LogCapture*> g_captures;
log_handler_t g_previous = nullptr;
void* g_previousParam = nullptr;

}  // namespace

LogCapture::LogCapture()
{
    std::lock_guard g(g_mu);
    log_handler_t current = nullptr;
    void* currentParam = nullptr;
    base_get_log_handler(&current, &currentParam);
    if (current != &LogCapture::Handler) {
        g_previous = current;
        g_previousParam = currentParam;
        base_set_log_handler(&LogCapture::Handler, nullptr);
    }
    g_captures.push_back(this);
}

LogCapture::~LogCapture()
{
    std::lock_guard g(g_mu);
    std::erase(g_captures, this);
}

void LogCapture::Handler(int level, const char* format, va_list args, void*)
{
    std::unique_lock g(g_mu);
    if (g_captures.empty()) {
        // No capture alive: the lines go where they went before.
        const log_handler_t previous = g_previous;
        void* param = g_previousParam;
        g.unlock();
        if (previous)
            previous(level, format, args, param);
        return;
    }
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    const QString line = QString("%1: %2").arg(level).arg(QString::fromUtf8(text));
    for (LogCapture* capture : g_captures) {
        std::lock_guard lock(capture->m_mutex);
        capture->m_lines.append(line);
    }
}

QStringList LogCapture::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::Contains(const QString& text) const
{
    std::lock_guard lock(m_mutex);
    for (const QString& line : m_lines)
        if (line.contains(text))
            return true;
    return false;
}

void LogCapture::Clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

}  // namespace testsupport
