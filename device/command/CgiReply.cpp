/*
 * Turns reply bytes into text, a result code, a client mark and a map of values, and holds two
 * small state machines for passwords and logging. The result and the mark are searched for
 * directly in the text, while the trans-command copies and the sensor count read a key/value map
 * like the one ParseVarLines fills. The parsers keep no state; PasswordFallback and ReplyLogFilter
 * carry theirs from call to call and take no lock.
 */
#include "device/command/CgiReply.h"

#include "device/protocol/CgiCommands.h"

#include <QStringList>

#include <climits>

QByteArray CgiBodyText(QByteArrayView body)
{
    const qsizetype nul = body.indexOf('\0');
    return (nul < 0 ? body : body.first(nul)).toByteArray();
}

std::optional<QByteArray> ExtractQuotedField(QByteArrayView text, QByteArrayView key)
{
    if (key.isEmpty())
        return std::nullopt;
    // The opening quote is part of the search, so a key followed by an unquoted value is passed
    // over.
    QByteArray needle = key.toByteArray() + '"';
    const qsizetype at = text.indexOf(needle);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + needle.size();
    const qsizetype end = text.indexOf('"', start);
    if (end < 0 || end - start > kMaxQuotedField)
        return std::nullopt;
    return text.sliced(start, end - start).toByteArray();
}

std::optional<int> ExtractClientMark(QByteArrayView text)
{
    auto field = ExtractQuotedField(text, "client_mark=");
    if (!field)
        return std::nullopt;
    bool ok = false;
    const int mark = field->toInt(&ok, 10);
    // A mark that is present but unreadable gives 0, which a caller can tell from the null of a
    // missing one.
    return ok ? mark : 0;
}

int ExtractCgiResult(QByteArrayView text)
{
    static constexpr QByteArrayView kKey = "result=";
    if (text.size() < 7)
        return kCgiNoResult;
    const qsizetype at = text.indexOf(kKey);
    if (at < 0)
        return kCgiNoResult;
    const qsizetype start = at + kKey.size();
    const qsizetype end = text.indexOf(';', start);
    if (end < 0)
        return kCgiNoResult;
    qsizetype i = start;
    bool negative = false;
    if (i < end && text[i] == '-') {
        negative = true;
        ++i;
    }
    qint64 value = 0;
    int digits = 0;
    // Stops at the first character that is no digit: "result=-12x;" gives -12.
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        // Checked at every digit, so a long run of digits cannot overflow the 64-bit value. One
        // more than INT_MAX is let through because INT_MIN needs it: 2147483648 is turned into 0
        // further down, while -2147483648 is returned as it is.
        if (value > qint64(INT_MAX) + 1)
            return 0;
    }
    if (digits == 0)
        return 0;
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return 0;
    return int(value);
}

int ParseVarLines(const QString& text, QMap<QString, QString>& map)
{
    int pairs = 0;
    for (QString line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("var ")))
            line = line.mid(4);
        // The ';' has to go before the quotes are looked at, or the closing quote would not be the
        // last character. The line var Sys_Ver="1.2"; ends up as key sys_ver with value 1.2.
        if (line.endsWith(';'))
            line.chop(1);
        // Only the first '=' splits the line, so a value may contain more of them.
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        if (value.startsWith('"'))
            value.remove(0, 1);
        if (value.endsWith('"'))
            value.chop(1);
        map.insert(key, value);
        // Counts lines, not distinct keys: a key given twice adds two here but leaves one entry in
        // the map.
        ++pairs;
    }
    return pairs;
}

namespace {

struct TransCopy {
    int cmd;
    const char* from;
    const char* to;
    const char* emptyAs;  // stored in place of an empty value, or null
};

// The command number is part of the match because reply names such as "enable" are too general to
// stand alone. Several rows may share a number, and each of them is tried.
constexpr TransCopy kTransCopies[] = {
    {2017, "motion_push_enable", "sigle_motion_push_enable", nullptr},
    {2017, "mode_switch_plan_enable", "mode_switch_plan_enable", nullptr},
    {2106, "humandetection", "pir_humandetection", nullptr},
    {2106, "distanceadjust", "pir_distanceadjust", nullptr},
    {2106, "humanoiddetection", "pir_humanoiddetection", nullptr},
    {2106, "pirpushswitch", "pir_pirpushswitch", nullptr},
    {2106, "pirpushswitchvideo", "pir_pirpushswitchvideo", nullptr},
    {2106, "cloudvideoduration", "pir_cloudvideoduration", "10"},
    {2106, "autorecordmode", "pir_autorecordmode", "0"},
    {2106, "lowpower", "sigle_lowpower", nullptr},
    {2106, "aov_mode_enable", "sigle_aov_mode_enable", nullptr},
    {2106, "correctiontype", "sigle_correctiontype", nullptr},
    {2106, "chargingnosleep", "sigle_chargingnosleep", nullptr},
    {2106, "smart_electricity_sleep_switch", "smart_electricity_sleep_switch", nullptr},
    {2109, "lightstatus", "sigle_lightstatus", nullptr},
    {2109, "sirenstatus", "sigle_sirenstatus", nullptr},
    {2126, "humanoid_zoom", "humanoid_zoom", nullptr},
    {2126, "bhumanoidframe", "bhumanoidframe", nullptr},
    {2126, "sensitive", "humanoid_detect_sensitive", nullptr},
    {2127, "enable", "track_enable", nullptr},
    {2127, "track_status", "track_status", nullptr},
    {2138, "operator", "operator", nullptr},
    {2138, "signal", "signal", nullptr},
    {2138, "iccid", "iccid", nullptr},
};

}  // namespace

int CopyTransCmdParams(const QMap<QString, QString>& reply, QMap<QString, QString>& params)
{
    bool ok = false;
    const int cmd = reply.value("cmd").toInt(&ok);
    if (!ok)
        return 0;
    int copied = 0;
    for (const TransCopy& c : kTransCopies) {
        if (c.cmd != cmd)
            continue;
        auto it = reply.find(QString::fromLatin1(c.from));
        // A value the reply leaves out keeps what params already holds; an empty one overwrites
        // it, unless the row names a substitute.
        if (it == reply.end())
            continue;
        QString value = it.value();
        if (value.isEmpty() && c.emptyAs)
            value = QString::fromLatin1(c.emptyAs);
        params.insert(QString::fromLatin1(c.to), value);
        ++copied;
    }
    return copied;
}

std::optional<int> SensorCountFromStatus(const QMap<QString, QString>& status)
{
    auto it = status.find("support_mutil_sensor_stream");
    if (it == status.end())
        return 1;
    bool ok = false;
    const int v = it.value().toInt(&ok);
    if (!ok)
        return std::nullopt;
    switch (v) {
    case 0: return 1;
    case 1:
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return std::nullopt;
    }
}

PasswordFallback::Action PasswordFallback::OnResult(int result, QString& password, QString& saved)
{
    // Tested first and whatever m_allowed says, so a reply without a readable result never touches
    // the passwords.
    if (result == kCgiNoResult)
        return Action::SimCardInvalid;
    if (result > -1 || result < -3 || !m_allowed)
        return Action::None;
    // Second rejection in a row of the exchange: with "abc" saved, the password goes from the
    // default back to "abc". With nothing saved the default stays.
    if (password == QLatin1String(kCgiDefaultPassword)) {
        if (!saved.isEmpty())
            password = saved;
        m_allowed = false;
        return Action::BothRejected;
    }
    // m_allowed stays true here, so that a rejection of the default still reaches the branch
    // above.
    saved = password;
    password = QString::fromLatin1(kCgiDefaultPassword);
    return Action::SwitchedToDefault;
}

bool ReplyLogFilter::ShouldLog(const QByteArray& body, std::int64_t nowMs)
{
    const quint64 key = quint64(qHash(body, 0x5eed)) ^ (quint64(body.size()) << 40);
    auto it = m_lastLogged.find(key);
    // A suppressed repeat does not renew the time. A body logged at 0 is dropped at 9999 and
    // logged again at 10000, so a steady repeat still shows up once per period.
    if (it != m_lastLogged.end() && nowMs - it.value() < kRepeatMs)
        return false;
    // Room is made only for a body not yet known; a known one whose time has run out is
    // overwritten in place and does not grow the table.
    if (it == m_lastLogged.end() && m_lastLogged.size() >= kMaxEntries) {
        m_lastLogged.removeIf([nowMs](const auto& e) { return nowMs - e.value() >= kRepeatMs; });
        if (m_lastLogged.size() >= kMaxEntries) {
            // Nothing had expired, so the entry logged longest ago makes way. The scan is linear
            // but covers no more than kMaxEntries entries.
            auto oldest = m_lastLogged.begin();
            for (auto e = m_lastLogged.begin(); e != m_lastLogged.end(); ++e)
                if (e.value() < oldest.value())
                    oldest = e;
            m_lastLogged.erase(oldest);
        }
    }
    m_lastLogged.insert(key, nowMs);
    return true;
}
