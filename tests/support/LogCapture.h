// Collects blog() lines while it lives (formatted, any level); while any
// capture lives, lines go only to the captures. Several may live at once.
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
};

}  // namespace testsupport
