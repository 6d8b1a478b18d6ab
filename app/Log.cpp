#include "Log.h"

#include "GlobalConfig.h"
#include "app/privacy/PersonalDataMask.h"

#include "platform/Debugger.h"

#include <util/base.h>
#include <util/lexer.h>
#include <util/platform.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr size_t kMessageBufferSize = 4096;  // bytes; longer messages are cut
constexpr int kRepeatSumTolerance = 765;     // byte-sum distance still counted as a repeat
constexpr int kRepeatsWritten = 30;          // repeats written before collapsing starts
constexpr int kMaxFileLevel = 300;           // LOG_INFO; debug lines never reach the file

// Lock order: repeatMutex before fileMutex. debuggerMutex is never held with another.
std::mutex debuggerMutex;
std::mutex repeatMutex;
std::mutex fileMutex;

struct RepeatState {  // -- protected by repeatMutex
    const char* lastFormat = nullptr;
    int lastSum = 0;
    int count = 0;
    char lastText[kMessageBufferSize] = {};
};
RepeatState repeat;

constexpr auto kDebuggerRecheck = std::chrono::seconds(1);  // a look into /proc costs more than the line

log_handler_t previousHandler = nullptr;  // -- set once, on the GUI thread
void* previousParam = nullptr;
QtMessageHandler previousQtHandler = nullptr;  // -- set once, on the GUI thread

// Whether a debugger is attached, asked of the system at most once a
// second: one thread refreshes the answer while the others use the last one.
bool DebuggerAttached()
{
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> nextCheck{0};
    static std::atomic<bool> attached{false};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep due = nextCheck.load(std::memory_order_relaxed);
    if (now >= due && nextCheck.compare_exchange_strong(due, now + Clock::duration(kDebuggerRecheck).count(),
                                                        std::memory_order_relaxed))
        attached.store(platform::IsDebuggerPresent(), std::memory_order_relaxed);
    return attached.load(std::memory_order_relaxed);
}

// "HH:MM:SS.mmm" from one clock reading.
void TimeText(char (&out)[16])
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    char hms[10];
    strftime(hms, sizeof hms, "%T", &local);
    snprintf(out, sizeof out, "%s.%03u", hms, static_cast<unsigned>(now.tv_nsec / 1000000));
}

int ByteSum(const char* text)
{
    int sum = 0;
    for (const char* p = text; *p; ++p)
        sum += static_cast<signed char>(*p);
    return sum;
}

void WriteLines(std::FILE* stream, int level, const char* text)
{
    char time[16];
    TimeText(time);
    const char* tag = LogLevelTag(level);

    const char* piece = text;
    for (;;) {
        const char* lf = std::strchr(piece, '\n');
        size_t len = lf ? static_cast<size_t>(lf - piece) : std::strlen(piece);
        if (lf && len > 0 && piece[len - 1] == '\r')
            --len;
        {
            std::lock_guard lock(fileMutex);
            std::fprintf(stream, "%s%s%.*s\n", time, tag, static_cast<int>(len), piece);
            std::fflush(stream);
        }
        if (!lf)
            break;
        piece = lf + 1;
    }
}

// True when the message is to be written. Writes the collapse notice itself.
bool PassRepeatFilter(std::FILE* stream, const char* format, const char* text)
{
    std::lock_guard lock(repeatMutex);
    int sum = ByteSum(text);
    if (format == repeat.lastFormat && std::abs(sum - repeat.lastSum) < kRepeatSumTolerance) {
        return repeat.count++ < kRepeatsWritten;
    }
    if (repeat.count > kRepeatsWritten) {
        char time[16];
        TimeText(time);
        std::lock_guard fileLock(fileMutex);
        std::fprintf(stream, "%s: Last log entry repeated for %d more lines\n", time, repeat.count - kRepeatsWritten);
        std::fflush(stream);
    }
    repeat.lastFormat = format;
    repeat.lastSum = sum;
    repeat.count = 0;
    const std::size_t kept = strnlen(text, sizeof repeat.lastText - 1);
    std::memcpy(repeat.lastText, text, kept);
    repeat.lastText[kept] = '\0';
    return true;
}

void FileLogHandler(int level, const char* format, va_list args, void* param)
{
    auto* stream = static_cast<std::FILE*>(param);
    char text[kMessageBufferSize];
    vsnprintf(text, sizeof text, format, args);
    // Whoever reads the log or the debugger's copy never sees the user's
    // personal data (a reply body, a query, a command): only its masked form.
    const std::optional<std::string> masked = personaldata::Mask(text);
    const char* shown = masked ? masked->c_str() : text;

    if (DebuggerAttached()) {
        std::lock_guard lock(debuggerMutex);
        if (shown[0])
            platform::OutputDebugString(shown);
    }

    if (level <= kMaxFileLevel && PassRepeatFilter(stream, format, text))
        WriteLines(stream, level, shown);
}

int QtMessageLevel(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg:
    case QtFatalMsg: return LOG_ERROR;
    }
    return LOG_ERROR;
}

// Qt's messages join the log: the same file, levels, repeat filter and
// debugger copy as blog.
void QtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toUtf8();
    const int level = QtMessageLevel(type);
    if (context.category && std::strcmp(context.category, "default") != 0)
        blog(level, "%s: %s", context.category, text.constData());
    else
        blog(level, "%s", text.constData());
}

// The length of the well-formed UTF-8 sequence at p (n bytes left) and its
// code point; 0 when the bytes there are not one.
int Utf8Sequence(const unsigned char* p, qsizetype n, char32_t* codePoint)
{
    const unsigned char lead = p[0];
    int length = 0;
    char32_t c = 0;
    char32_t smallest = 0;  // shorter forms of a code point are not well-formed
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        c = lead & 0x1f;
        smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        c = lead & 0x0f;
        smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        c = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3f);
    }
    if (c < smallest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    *codePoint = c;
    return length;
}

}  // namespace

QByteArray LogSafe(QByteArrayView bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size());
    auto escape = [&out](unsigned char byte) {
        const char text[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
        out.append(text, 4);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char byte = p[i];
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
                escape(byte);
            else
                out.append(char(byte));
            ++i;
            continue;
        }
        char32_t c = 0;
        const int length = Utf8Sequence(p + i, n - i, &c);
        if (length == 0 || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
            const int count = length ? length : 1;
            for (int k = 0; k < count; ++k)
                escape(p[i + k]);
            i += count;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p + i), length);
        i += length;
    }
    return out;
}

const char* LogLevelTag(int level)
{
    switch (level) {
    case LOG_ERROR: return " err: ";
    case LOG_WARNING: return " war: ";
    case LOG_INFO: return " inf: ";
    case LOG_DEBUG: return " dbg: ";
    default: return ": ";
    }
}

std::string GetConfigPath(std::string_view name)
{
    std::string path = "./config/";
    path.append(name);
    return path;
}

uint64_t LogNameValue(const char* name)
{
    // digit - digit - digit digit - digit - digit
    static constexpr const char* kPattern[] = {"#", "-", "#", "-", "#", "#", "-", "#", "-", "#"};

    lexer lex;
    lexer_init(&lex);
    lexer_start(&lex, name);
    std::string digits;
    bool ok = true;
    for (const char* expect : kPattern) {
        base_token token;
        base_token_clear(&token);
        if (!lexer_getbasetoken(&lex, &token, IGNORE_WHITESPACE)) {
            ok = false;
            break;
        }
        if (expect[0] == '#') {
            if (token.type != BASETOKEN_DIGIT) {
                ok = false;
                break;
            }
            digits.append(token.text.array, token.text.len);
        } else if (token.type != BASETOKEN_OTHER || token.text.len != 1 || token.text.array[0] != '-') {
            ok = false;
            break;
        }
    }
    lexer_free(&lex);
    if (!ok)
        return 0;

    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

std::string LogFileName(const struct tm& local)
{
    char name[64];
    snprintf(name, sizeof name, "%d-%02d-%02d%c%02d-%02d-%02d.%s", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, ' ', local.tm_hour, local.tm_min, local.tm_sec, "txt");
    return name;
}

std::string PruneLogFolder(const std::string& folder, uint64_t maxLogs, const std::string& keep)
{
    os_dir_t* dir = os_opendir(folder.c_str());
    if (!dir)
        return {};

    uint64_t count = 0;
    uint64_t oldestValue = 0;
    std::string oldest;
    while (os_dirent* entry = os_readdir(dir)) {
        if (entry->directory || entry->d_name[0] == '.')
            continue;
        uint64_t value = LogNameValue(entry->d_name);
        if (value == 0)
            continue;
        ++count;
        // The current run's file counts towards the limit but is never a candidate:
        // on Linux unlinking it would silently lose this run's whole log.
        if (keep == entry->d_name)
            continue;
        if (oldest.empty() || value < oldestValue) {
            oldestValue = value;
            oldest = entry->d_name;
        }
    }
    os_closedir(dir);

    if (count <= maxLogs || oldest.empty())
        return {};
    os_unlink((folder + "/" + oldest).c_str());
    return oldest;
}

void InstallLogHandler(std::FILE* stream)
{
    base_get_log_handler(&previousHandler, &previousParam);
    base_set_log_handler(FileLogHandler, stream);
    previousQtHandler = qInstallMessageHandler(QtMessageToLog);
}

std::FILE* OpenLogFile(config_t* globalConfig)
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::string name = LogFileName(local);
    std::string folder = GetConfigPath("logs");
    std::string path = folder + "/" + name;

    std::FILE* stream = std::fopen(path.c_str(), "w+");
    if (!stream) {
        blog(LOG_ERROR, "Failed to open log file");
        return nullptr;
    }
    PruneLogFolder(folder, cfg::MaxLogs(globalConfig), name);
    InstallLogHandler(stream);
    return stream;
}

void CloseLogFile(std::FILE* stream)
{
    if (!stream)
        return;
    // Nothing may write to the stream once it is closed: hand logging back first.
    qInstallMessageHandler(previousQtHandler);
    base_set_log_handler(previousHandler, previousParam);
    std::lock_guard lock(fileMutex);
    std::fclose(stream);
}

QByteArray LogDeviceId(const QString& id)
{
    return LogSafe(id.left(64).toUtf8());
}
