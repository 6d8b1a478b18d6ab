#include "LogCapture.h"

#include <util/base.h>

#include <cstdarg>
#include <cstdio>

namespace testsupport {

LogCapture::LogCapture()
{
    log_handler_t previous = nullptr;
    base_get_log_handler(&previous, &m_previousParam);
    m_previousHandler = reinterpret_cast<void*>(previous);
    base_set_log_handler(&LogCapture::Handler, this);
}

LogCapture::~LogCapture()
{
    base_set_log_handler(reinterpret_cast<log_handler_t>(m_previousHandler), m_previousParam);
}

void LogCapture::Handler(int level, const char* format, va_list args, void* self)
{
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard lock(capture->m_mutex);
    capture->m_lines.append(QString("%1: %2").arg(level).arg(QString::fromUtf8(text)));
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
