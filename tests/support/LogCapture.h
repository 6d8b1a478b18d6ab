// Collects blog() lines while it lives (formatted, any level), then puts the
// previous libobs log handler back.
#pragma once

#include <QStringList>

#include <mutex>

namespace testsupport {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList Lines() const;
    bool Contains(const QString& text) const;
    void Clear();

private:
    static void Handler(int level, const char* format, va_list args, void* self);

    mutable std::mutex m_mutex;
    QStringList m_lines;
    void* m_previousHandler = nullptr;
    void* m_previousParam = nullptr;
};

}  // namespace testsupport
