/*
 * Turns a command id and a set of values into the text of a camera request and wraps that text in
 * a binary frame, and reads the header of a frame that came back. BuildCgiText picks a table row
 * and has Fill insert the values named by the row's letters; BuildCgiFrame then encodes the result
 * and prefixes the header that ParseCgiHeader can read. Sending is left to the caller, who has to
 * check both optionals on the way, since a bad index and an oversized text each end in null. The
 * tables are constant and the functions keep no state between calls, so nothing has to be set up
 * first.
 */
#include "device/protocol/CgiCommands.h"

#include <QStringList>

namespace {

// The position of a row is its command id, so a row inserted or removed in the middle shifts every
// later command. A surplus row does not compile, but a missing one leaves null pointers at the
// end, and Fill dereferences fills. The letters follow the placeholder numbers, not a fixed order:
// "AP" puts the argument in %1 and the password in %2, while "PAM" starts with the password. Where
// %1 stands directly before loginuse, as in set_network.cgi, the inserted text must bring its own
// closing '&'; where the row already has "%1&", it must not.
constexpr CgiCommandRow kRows[kCgiCommandCount] = {
    {nullptr, ""},  // 0: built from pieces, see BuildCgiText
    {"Vaxo_authentication.cgi?loginAccount=40917325&loginToken=804&loginuse=admin&loginpas=472915&user=admin&pwd=472915&",
     ""},
    {"GET /get_status.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"GET /livestream.cgi?streamid=10&substream=%1&loginuse=admin&userId=%2&loginpas=%3&user=admin&pwd=472915&", "SUP"},
    {"GET /livestream.cgi?streamid=16&substream=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"audiostream.cgi?streamid=7&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"audiostream.cgi?streamid=16&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"camera_control.cgi?param=16&value=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&", "AP"},
    {"camera_control.cgi?param=16&value=2&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"camera_control.cgi?param=16&value=4&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"audiostream.cgi?streamid=7&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"get_params.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"wifi_scan.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"get_wifi_scan_result.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?&cmd=2138&command=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"reboot.cgi?&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"%1loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "GPM"},
    {"set_users.cgi?pwd_change_realtime=1&pwd3=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"set_network.cgi?%1loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"set_users.cgi?pwd_change_realtime=1&pwd3=472915&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"livestream.cgi?streamid=4&%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"livestream.cgi?streamid=17&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=0&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=2&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=4&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=6&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=90&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=92&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=91&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=93&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=1&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=26&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"decoder_control.cgi?command=28&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=22&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=25&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=14&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=15&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=17&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=18&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=16&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=19&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=20&onestep=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"decoder_control.cgi?command=%1&onestep=0&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"get_camera_params.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2126&command=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2127&command=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=2&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&",
     "PM"},
    {"trans_cmd_string.cgi?cmd=2108&command=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"get_record.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    // Carries a client mark, so that a refused schedule is seen as such.
    {"set_recordsch.cgi?%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=3&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=14&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&",
     "PM"},
    {"trans_cmd_string.cgi?cmd=2017&command=14&mark=212&%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2204&command=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2204&command=2&record_resolution=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2017&%1&mark=212&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"get_record_idx.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&dirname=%2&offset=0&client_mark=%3&", "PAM"},
    {"get_record_file.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&GetType=date&client_mark=%2&",
     "PM"},  // 58: with an argument, kRecordFileByName
    {"record_fastplay.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&ctrl=1&playlist=%2&client_mark=%3&", "PAM"},
    {"camera_control.cgi?param=36&value=10&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"camera_control.cgi?param=36&value=2&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"", ""},
    {"", ""},
    {"trans_cmd_string.cgi?cmd=2131&command=1&DevActiveTime=10&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"trans_cmd_string.cgi?cmd=2106&command=17&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2106&command=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2109&command=0&light=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"trans_cmd_string.cgi?cmd=2109&command=0&light=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"trans_cmd_string.cgi?cmd=2101&command=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"trans_cmd_string.cgi?cmd=2013&command=2&posturn=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"camera_control.cgi?param=7&value=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"moto_step_correct.cgi?status=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"moto_step_correct.cgi?status=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"camera_control.cgi?param=91&value=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P"},
    {"snapshot.cgi?loginuse=admin&loginpas=%1&res=2&sensor=%2&user=admin&pwd=472915&", "PN"},
    {"restore_factory.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"set_datetime.cgi?tz=%1&ntp_enable=1&ntp_svr=%2&now=%3&loginuse=admin&loginpas=%4&user=admin&pwd=472915&client_mark=%5&",
     "ZTWPM"},
    {"set_formatsd.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"set_misc.cgi?osdenable=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    // The settings dialog's picture settings carry a client mark: each change is held to its answer.
    {"camera_control.cgi?param=5&value=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"camera_control.cgi?param=3&value=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"camera_control.cgi?param=33&value=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"camera_control.cgi?param=14&value=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&", "APM"},
    {"get_tip_sound_conf.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"set_tip_sound_conf.cgi?tipSoundEnable=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2126&command=0&humanoid_zoom=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&",
     "AP"},
    {"trans_cmd_string.cgi?cmd=2126&command=0&bHumanoidFrame=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2127&command=0&enable=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2106&command=3&mark=12345678&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&",
     "PM"},
    {"trans_cmd_string.cgi?cmd=2106&command=4&%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2126&command=0&sensitive=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2106&command=8&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2106&command=9&%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2135&command=1&voicetype=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2108&command=0&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2108&command=1&alarmLedMode=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2109&command=2&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
    {"trans_cmd_string.cgi?cmd=2109&command=0&siren=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2106&command=23&out_plan_mode=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2106&command=2&%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2106&command=18&%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2123&command=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"set_alarm.cgi?enable_alarm_audio=0&motion_armed=%1&loginuse=admin&loginpas=%2&user=admin&pwd=472915&client_mark=%3&",
     "APM"},
    {"trans_cmd_string.cgi?cmd=2126&command=1&loginuse=admin&loginpas=%1&user=admin&pwd=472915&client_mark=%2&", "PM"},
};

// Index 58 with an argument: the files of one day.
constexpr CgiCommandRow kRecordFileByName = {
    "get_record_file.cgi?loginuse=admin&loginpas=%1&user=admin&pwd=472915&GetType=file&%2&client_mark=%3&", "PAM"};

// Maps one letter of a row's fills to its text; numbers are written in decimal. A new letter needs
// a case here and a source in CgiFillValues before a row may use it.
QString FillValue(char letter, const CgiFillValues& v)
{
    switch (letter) {
    case 'P': return v.password;
    case 'M': return QString::number(v.clientMark);
    case 'A': return v.argument;
    case 'S': return v.substream;
    case 'U': return v.userId;
    case 'G': return v.upgradeText;
    // The sensor shares the argument field with 'A'. An argument of "1" requests sensor 1 whatever
    // the current one is, and an empty argument requests currentSensor.
    case 'N': return QString::number(CgiSensorValue(v.argument, v.currentSensor));
    case 'Z': return QString::number(v.timeZoneSeconds);
    case 'T': return v.timeServer;
    case 'W': return QString::number(v.utcSeconds);
    // An unknown letter still yields an entry, so the values after it keep their placeholder
    // numbers; its own placeholder becomes empty.
    default: return QString();
    }
}

// Replaces %1..%9 in one pass, so that inserted values are never scanned again.
QString Fill(const char* text, const char* fills, const CgiFillValues& v)
{
    // Values go in exactly as given, without URL encoding. That lets a single argument such as
    // "a=1&b=2" supply several request fields, and it leaves any escaping to the code that fills
    // CgiFillValues.
    const QString in = QString::fromUtf8(text);
    QStringList values;
    // The first letter becomes values[0] and serves %1, the second serves %2, and so on. The loop
    // stops at the terminating zero, so a row without placeholders needs "" here, not null.
    for (const char* f = fills; *f; ++f)
        values << FillValue(*f, v);
    QString out;
    // The extra room is only a guess at the length of the inserted values; a longer result makes
    // the string grow.
    out.reserve(in.size() + 64);
    // Only the template is scanned, while the output is only appended to. With "AP", the text
    // "value=%1&loginpas=%2", argument "50%2" and password "x" give "value=50%2&loginpas=x";
    // chained QString::arg calls would have replaced the inserted %2 as well.
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A placeholder is a percent sign and exactly one digit, so "%12" reads as %1 followed by
        // a plain 2, and "%0" is ordinary text. The length test comes before in[i + 1] is read,
        // which keeps a percent sign at the very end within bounds.
        if (in[i] == '%' && i + 1 < in.size() && in[i + 1] >= '1' && in[i + 1] <= '9') {
            const int n = in[i + 1].unicode() - '1';
            // A number beyond the supplied letters falls through and is copied as text: with two
            // values, "%3" stays "%3" in the request.
            if (n < values.size()) {
                out += values[n];
                // Skips the digit; the loop's own increment skips the percent sign.
                ++i;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Appends the low byte first whatever the host's byte order: 0x0A01 goes out as 01 0A.
void PutLe16(QByteArray& b, std::uint16_t v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

}  // namespace

// The reference points to static storage and stays valid for the life of the program. A null text
// does not by itself mean a bad index, because row 0 has one too.
const CgiCommandRow& CgiCommand(int index)
{
    static constexpr CgiCommandRow kNone = {nullptr, ""};
    return index >= 0 && index < kCgiCommandCount ? kRows[index] : kNone;
}

// Null and empty mean different things: null is an index without a row, while the two empty rows
// give a present but empty text, which still makes a valid frame. Test the optional, not the
// string.
std::optional<QString> BuildCgiText(int index, const CgiFillValues& v)
{
    // Has to come first, because kRows is indexed further down without another check.
    if (index < 0 || index >= kCgiCommandCount)
        return std::nullopt;
    // Row 0 has no text to fill, so without this branch the login request would come out empty.
    if (index == kCmdAuthentication) {
        CgiFillValues auth = v;
        // The token has no fill letter and is joined in between two separate Fill calls. Each call
        // numbers its placeholders afresh, so %1 is the user id in the first piece and the
        // password in the second. User id "7" and token "abc" begin the text with
        // "Vaxo_authentication.cgi?loginAccount=7&loginToken=abc&loginuse=admin".
        return Fill("Vaxo_authentication.cgi?loginAccount=%1", "U", auth) + "&loginToken=" + v.token +
               Fill("&loginuse=admin&loginpas=%1&user=admin&pwd=472915&", "P", auth);
    }
    // Text and letters are switched together as one row, since the variant with an argument has
    // three placeholders and the plain one only two. A null argument counts as empty and selects
    // the plain row.
    const CgiCommandRow& row = index == kCmdGetRecordFile && !v.argument.isEmpty() ? kRecordFileByName : kRows[index];
    return Fill(row.text, row.fills, v);
}

// Nothing limits the result to existing sensors: "-1" comes back as -1.
int CgiSensorValue(const QString& argument, int currentSensor)
{
    if (argument.isEmpty())
        return currentSensor;
    // An argument too large for an int fails the conversion just as letters do, so "3000000000"
    // gives 0 and not the current sensor.
    bool ok = false;
    const int n = argument.toInt(&ok);
    return ok ? n : 0;
}

// Blanks around the name are dropped after the cut, so "one , two" gives "one". A value that
// starts with a comma gives an empty name.
QString CgiTimeServerName(const QString& configured)
{
    const qsizetype comma = configured.indexOf(',');
    return (comma < 0 ? configured : configured.left(comma)).trimmed();
}

// Qt counts offsets east of Greenwich as positive, hence the change of sign: UTC+5:30 is 19800 in
// Qt and -19800 here. The date matters even without daylight saving time, because a zone's
// standard offset can change over the years.
qint64 CgiTimeZoneSeconds(const QTimeZone& zone, const QDateTime& at)
{
    // An invalid zone is reported as 0, which the caller cannot tell from UTC.
    if (!zone.isValid())
        return 0;
    return -qint64(zone.standardTimeOffset(at));
}

// An empty text is accepted and gives a frame of just the 8 header bytes.
std::optional<QByteArray> BuildCgiFrame(const QString& text)
{
    const QByteArray body = text.toUtf8();
    // The limit applies to the encoded bytes, not to the characters, as one non-ASCII character
    // takes two or more bytes. With a 1024-byte buffer and an 8-byte header, 1016 bytes still pass
    // and 1017 are refused. The check also guarantees that the size fits the 16-bit length field
    // below.
    if (body.size() > kCgiMaxRequestBody)
        return std::nullopt;
    QByteArray frame;
    frame.reserve(kCgiHeaderSize + body.size());
    // The order of these four calls is the header layout and must match the offsets in
    // ParseCgiHeader. A body of 300 bytes (0x012C) gives 01 0A 00 00 2C 01 00 00.
    PutLe16(frame, kCgiStartCode);
    PutLe16(frame, 0);
    PutLe16(frame, std::uint16_t(body.size()));
    PutLe16(frame, 0);
    frame.append(body);
    return frame;
}

// Looks at the header alone: the length is passed on as received and is not compared with size, so
// the caller has to check that the body is there. On Truncated, out keeps its previous contents.
CgiHeaderStatus ParseCgiHeader(const std::uint8_t* data, std::size_t size, CgiFrameHeader& out)
{
    if (!data || size < std::size_t(kCgiHeaderSize))
        return CgiHeaderStatus::Truncated;
    // Building each number from single bytes works at any alignment and on any host byte order.
    // The bytes are promoted to int before the shift, so the high byte is not lost: 01 0A becomes
    // 0x0001 | 0x0A00 = 0x0A01.
    auto le16 = [data](int at) { return std::uint16_t(data[at] | data[at + 1] << 8); };
    out.startCode = le16(0);
    out.command = le16(2);
    out.length = le16(4);
    out.reserved = le16(6);
    // Tested only after all four fields are stored, so that a caller can still report what arrived
    // instead.
    return out.startCode == kCgiStartCode ? CgiHeaderStatus::Ok : CgiHeaderStatus::BadStartCode;
}

// The texts are string literals: the caller must not free them and may keep the pointer.
const char* CgiHeaderStatusText(CgiHeaderStatus status)
{
    // Without a default label, compilers can warn when a new status has no text; the return after
    // the switch catches values outside the enum.
    switch (status) {
    case CgiHeaderStatus::Ok: return "ok";
    // Also the text for a null data pointer, which ParseCgiHeader reports with the same status.
    // The 8 is written out and does not follow kCgiHeaderSize.
    case CgiHeaderStatus::Truncated: return "header shorter than 8 bytes";
    case CgiHeaderStatus::BadStartCode: return "wrong start code";
    }
    return "unknown";
}
