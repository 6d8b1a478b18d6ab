// The camera's command protocol on channel 0, without I/O: the 105 request
// texts, their placeholder filling, and the 8-byte frame around a text.
// The command ids are in CommandIds.h.
#pragma once

#include "device/protocol/CommandIds.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

// Frame header, little-endian: start code, command code (0 in requests, the
// reply code in replies), body length, reserved 0.
constexpr std::uint16_t kCgiStartCode = 0x0A01;
constexpr int kCgiHeaderSize = 8;
// Requests are framed in a 1024-byte buffer: a longer text is refused.
constexpr int kCgiFrameBuffer = 1024;
constexpr int kCgiMaxRequestBody = kCgiFrameBuffer - kCgiHeaderSize;

// The cameras' default password, which every request also carries as "pwd".
inline constexpr char kCgiDefaultPassword[] = "472915";

// One row: the text with Qt-style %1, %2 ... and the letters of the values
// that fill them in ascending order (see CgiFillValues).
struct CgiCommandRow {
    const char* text;  // null for index 0 (built from pieces)
    const char* fills;
};
const CgiCommandRow& CgiCommand(int index);

// The values a request text can take:
//  P password, M client mark, A argument, S substream, U account user id,
//  G upgrade text, N sensor, Z time-zone offset (s), T time server, W UTC now (s).
struct CgiFillValues {
    QString password;
    int clientMark = 0;
    QString argument;
    QString substream = "4";
    QString userId;
    QString token;  // the account's login token (index 0)
    QString upgradeText;
    int currentSensor = 0;
    qint64 timeZoneSeconds = 0;
    QString timeServer;
    qint64 utcSeconds = 0;
};

// The request text of index with its placeholders filled in one pass (a value
// that contains "%2" is inserted as it is). Null for an index outside 0..104;
// an empty text for 62 and 63.
std::optional<QString> BuildCgiText(int index, const CgiFillValues& values);

// N: the argument as a decimal number when it is not empty (0 when it is no
// number), else the current sensor.
int CgiSensorValue(const QString& argument, int currentSensor);
// T: a configured time-server value cut before its first comma.
QString CgiTimeServerName(const QString& configured);
// Z: seconds to add to local time to get UTC, without daylight saving time
// (UTC+8 gives -28800, UTC-5 gives 18000).
qint64 CgiTimeZoneSeconds(const QTimeZone& zone, const QDateTime& at);

// The frame of a request text (header + UTF-8 body), or null when the text
// does not fit the frame buffer.
std::optional<QByteArray> BuildCgiFrame(const QString& text);

struct CgiFrameHeader {
    std::uint16_t startCode = 0;
    std::uint16_t command = 0;
    std::uint16_t length = 0;
    std::uint16_t reserved = 0;
};
enum class CgiHeaderStatus { Ok, Truncated, BadStartCode };
// Reads the 8-byte header at data; the fields are filled even when the start
// code is wrong (for the log line).
CgiHeaderStatus ParseCgiHeader(const std::uint8_t* data, std::size_t size, CgiFrameHeader& out);
const char* CgiHeaderStatusText(CgiHeaderStatus status);
