// Reading the camera's replies on channel 0, without I/O: the text of a
// body, its result and client mark, its key/value lines, the copies of
// trans-command values into the parameter map, the sensor count of a status
// reply, the password fall-back and the duplicate-log filter.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// Reply codes the camera object acts on.
enum CgiReplyCode : std::uint16_t {
    kReplyStatus = 0x6001,
    kReplyParams = 0x6002,
    kReplyCameraParams = 0x6003,
    kReplyRecordSettings = 0x6006,
    kReplyRecordFiles = 0x6007,
    kReplyWifiScan = 0x6008,
    kReplyUsers = 0x600E,
    kReplyDateTime = 0x6013,
    kReplySnapshot = 0x6015,
    kReply6019 = 0x6019,
    kReply6021 = 0x6021,
    kReplyTransCmd = 0x60D1,
    kReplyRecordIndex = 0x6101,
    kReplyAuthentication = 0x7108,
    kReplyTipSound = 0x711E,
};

// The result of a body without a readable "result=...;" (pictures, time lines).
constexpr int kCgiNoResult = -4;

// Replies whose body is binary (a picture, a time line) and so never carries a
// result line: their missing result says nothing about the camera.
constexpr bool CgiReplyIsBinary(std::uint16_t code)
{
    return code == kReplySnapshot || code == kReplyRecordIndex;
}
constexpr int kMaxQuotedField = 128;

// A body as text: its bytes up to the first NUL.
QByteArray CgiBodyText(QByteArrayView body);

// The text between the double quotes after key (key immediately followed by
// '"'); null when absent, unterminated or longer than 128 characters.
std::optional<QByteArray> ExtractQuotedField(QByteArrayView text, QByteArrayView key);

// The client mark of a reply: client_mark="N". Null when there is none; a
// value that is no decimal number in the int range gives 0.
std::optional<int> ExtractClientMark(QByteArrayView text);

// The result: the first "result=", its value up to the next ';': an optional
// '-' and the digits that follow. No digit or out of the int range gives 0;
// a text shorter than 7 characters, without "result=" or without ';' after it
// gives -4.
int ExtractCgiResult(QByteArrayView text);

// Key/value lines into map (later keys overwrite earlier ones); returns the
// number of pairs read. Lines are trimmed, lose a leading "var " and one
// trailing ';'; the key is lower-cased; the value loses one pair of quotes.
int ParseVarLines(const QString& text, QMap<QString, QString>& map);

// The trans-command reply's values that the parameter map keeps under its own
// names, by the reply's "cmd". Returns the number of keys written.
int CopyTransCmdParams(const QMap<QString, QString>& reply, QMap<QString, QString>& params);

// The sensor count a status reply announces through
// "support_mutil_sensor_stream" (0 or missing: 1; 1 or 2: 2; 3: 3; 4: 4);
// null for other values, which leave the count alone.
std::optional<int> SensorCountFromStatus(const QMap<QString, QString>& status);

// The default-password retry of one run of the receive task, applied to the
// camera's password fields (1 and 2) in place. A rejection (-1, -2, -3) of a
// non-default password switches to the default and keeps the old one as
// saved; a rejection of the default puts the saved one back and reports both
// rejected; after that the run tries nothing more until Restart.
class PasswordFallback {
public:
    enum class Action { None, SwitchedToDefault, BothRejected, SimCardInvalid };
    // A new run of the receive task: one fall-back is allowed again.
    void Restart() { m_allowed = true; }
    Action OnResult(int result, QString& password, QString& saved);
    // False once both passwords were rejected in this run.
    bool Allowed() const { return m_allowed; }

private:
    bool m_allowed = true;
};

// Logs a body at most once per 10 s: true when it should be logged now.
// Remembers bodies by a 64-bit hash and at most kMaxEntries of them (the
// expired ones go first, then the oldest), so a long session with ever new
// bodies does not grow it.
class ReplyLogFilter {
public:
    static constexpr std::int64_t kRepeatMs = 10000;
    static constexpr int kMaxEntries = 256;
    bool ShouldLog(const QByteArray& body, std::int64_t nowMs);
    int Size() const { return int(m_lastLogged.size()); }

private:
    QHash<quint64, std::int64_t> m_lastLogged;  // body hash -> when it was logged
};
