// The command channel without I/O: request texts of every index, the frame
// around them, the reply header, and the readers of reply bodies, with byte
// vectors and hostile input (truncated, oversized, garbage; run under the
// sanitizers).
#include "device/command/CgiAuthGate.h"
#include "device/protocol/CgiCommands.h"
#include "device/protocol/CommandIds.h"
#include "device/command/CgiReply.h"
#include "device/command/RecordPlanArgs.h"
#include "device/camera/Firmware.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// The common values of the tests below. Apart from the password none of them contains a '%', and
// everyIndex() relies on that when it counts the '%' characters in a finished text.
CgiFillValues Values()
{
    CgiFillValues v;
    // Goes into the request exactly as it stands, giving "loginpas=pa&ss=w%2d&". The "%2" in it
    // looks like a QString::arg marker, so filling the password first and other values after it
    // with arg() would damage it.
    v.password = "pa&ss=w%2d";
    v.clientMark = 4711;
    v.argument = "k=v";
    v.substream = "2";
    v.userId = "40917325";
    v.token = "tok-804";
    v.upgradeText = "auto_download_file.cgi?server=s&file=f&";
    v.currentSensor = 1;
    v.timeZoneSeconds = -28800;
    v.timeServer = "ntp.example";
    // A constant instead of the clock, so the date and time row in texts_data() can expect a
    // literal now=1765500000.
    v.utcSeconds = 1765500000;
    return v;
}

}  // namespace

// The class has no fields. Helpers that keep state, such as the gate, the password fall-back and
// the log filter, are created inside the test that uses them, so each test can run alone or in any
// order.
class CgiTest : public QObject {
    Q_OBJECT

private slots:
    // Every index: the fixed credentials, the password as given (with '&',
    // '=' and "%2" in it), the mark where the row has one, nothing left to
    // fill, and a frame whose header matches the body.
    void everyIndex()
    {
        const CgiFillValues v = Values();
        // Runs over the program's own count, so a new command is checked here without an edit, as
        // long as it follows the common rules. A command with other credentials needs an exception
        // like the one for kCmdAuthenticationTest.
        for (int index = 0; index < kCgiCommandCount; ++index) {
            const auto text = BuildCgiText(index, v);
            QVERIFY(text.has_value());
            const auto frame = BuildCgiFrame(*text);
            QVERIFY(frame.has_value());
            const QByteArray body = text->toUtf8();
            // Measured in UTF-8 bytes, the unit that the length field of the header uses as well.
            QCOMPARE(frame->size(), kCgiHeaderSize + body.size());
            CgiFrameHeader h;
            // Reads the built header back with the parser used for replies, so builder and parser
            // must agree on byte order and field positions.
            QCOMPARE(ParseCgiHeader(reinterpret_cast<const std::uint8_t*>(frame->constData()), frame->size(), h),
                     CgiHeaderStatus::Ok);
            QCOMPARE(int(h.command), 0);
            QCOMPARE(int(h.length), int(body.size()));
            QCOMPARE(int(h.reserved), 0);
            QCOMPARE(frame->mid(kCgiHeaderSize), body);
            // These two have no text, so the credential checks below cannot hold for them. The
            // frame checks above still apply: a bare header with length 0.
            if (index == kCmdEmpty62 || index == kCmdEmpty63) {
                QVERIFY(text->isEmpty());
                continue;
            }
            const QString at = QString("index %1: %2").arg(index).arg(*text);
            // The parts are looked for one by one because they are not always adjacent: the live
            // start has userId between loginuse and loginpas, and the snapshot has res and sensor
            // before user.
            QVERIFY2(text->contains("loginuse=admin") && text->contains("user=admin") && text->contains("pwd=472915&"),
                     qPrintable(at));
            // The authentication test command has a fixed loginpas of its own and must not carry
            // the camera's password.
            if (index != kCmdAuthenticationTest)
                QVERIFY2(text->contains("loginpas=pa&ss=w%2d&"), qPrintable(at));
            // Checked in both directions: a command whose fills hold 'M' must show the mark, and
            // one without it must not, even though a mark is always supplied.
            const bool hasMark = QByteArray(CgiCommand(index).fills).contains('M');
            QCOMPARE(text->contains("client_mark=4711&"), hasMark);
            // Nothing left to fill: the only '%' is the password's own.
            QCOMPARE(text->count('%'), index == kCmdAuthenticationTest ? 0 : 1);
        }
        // Both ends of the range: -1 is just below the first index and 105 is just past the last,
        // 104.
        QVERIFY(!BuildCgiText(-1, v));
        QVERIFY(!BuildCgiText(105, v));
    }

    // Literal texts for the commands where the argument or the position of a field matters.
    void texts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        // The run of credentials that most requests contain unbroken. The live start and the
        // snapshot put other fields in between, so their rows spell the text out.
        const QString cred = "loginuse=admin&loginpas=pa&ss=w%2d&user=admin&pwd=472915&";
        QTest::newRow("0 authentication") << 0 << ""
                                          << "Vaxo_authentication.cgi?loginAccount=40917325&loginToken=tok-804&" + cred;
        QTest::newRow("2 status") << 2 << ""
                                  << "GET /get_status.cgi?" + cred + "client_mark=4711&";
        QTest::newRow("3 live start")
            << 3 << ""
            << "GET /livestream.cgi?streamid=10&substream=2&loginuse=admin&userId=40917325&loginpas=pa&ss=w%2d&"
               "user=admin&pwd=472915&";
        QTest::newRow("16 upgrade") << 16 << ""
                                    << "auto_download_file.cgi?server=s&file=f&" + cred + "client_mark=4711&";
        // The argument lands after the credentials here, as dirname, and is followed by a fixed
        // offset=0 and the mark.
        QTest::newRow("57 record index") << 57 << "20251212"
                                         << "get_record_idx.cgi?" + cred +
                                                "dirname=20251212&offset=0&client_mark=4711&";
        // With no argument the command asks for the dates. With one, as in the next row, GetType
        // becomes file and the argument is inserted as a ready-made parameter.
        QTest::newRow("58 dates") << 58 << ""
                                  << "get_record_file.cgi?" + cred + "GetType=date&client_mark=4711&";
        QTest::newRow("58 files of a day")
            << 58 << "dirname=20251212"
            << "get_record_file.cgi?" + cred + "GetType=file&dirname=20251212&client_mark=4711&";
        QTest::newRow("75 sensor 1")
            << 75 << "1"
            << "snapshot.cgi?loginuse=admin&loginpas=pa&ss=w%2d&res=2&sensor=1&user=admin&pwd=472915&";
        QTest::newRow("75 current sensor")
            << 75 << ""
            << "snapshot.cgi?loginuse=admin&loginpas=pa&ss=w%2d&res=2&sensor=1&user=admin&pwd=472915&";
        // Only an empty argument falls back to the current sensor. Text that is not a number gives
        // sensor 0, although the current sensor is 1 here.
        QTest::newRow("75 no number")
            << 75 << "x"
            << "snapshot.cgi?loginuse=admin&loginpas=pa&ss=w%2d&res=2&sensor=0&user=admin&pwd=472915&";
        QTest::newRow("77 date and time")
            << 77 << ""
            << "set_datetime.cgi?tz=-28800&ntp_enable=1&ntp_svr=ntp.example&now=1765500000&" + cred +
                   "client_mark=4711&";
        // The argument itself looks like a fill marker and must come out literally. If it were
        // filled in and a later arg() call ran over the same text, that call would replace it.
        QTest::newRow("42 PTZ by argument") << 42 << "%1"
                                            << "decoder_control.cgi?command=%1&onestep=0&" + cred + "client_mark=4711&";
    }
    void texts()
    {
        QFETCH(int, index);
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        CgiFillValues v = Values();
        // Only the argument varies between the rows; the other fields keep the common values.
        v.argument = argument;
        QCOMPARE(*BuildCgiText(index, v), expected);
    }

    // Gated: status passes with its mark; anything else parks (last wins) and
    // sends the authentication command; the parked one comes back once.
    void authenticationGate()
    {
        // The gate remembers at most one held-back request, made of index, argument and mark.
        CgiAuthGate gate;
        // The first flag says that the session is already authenticated, the second that the
        // camera has the gate at all. The last calls of this test show that either a true first
        // flag or a false second one lets a request pass.
        auto out = gate.Route({kCmdGetStatus, "", 5}, false, true);
        QCOMPARE(out.index, kCmdGetStatus);
        QCOMPARE(out.clientMark, 5);
        QVERIFY(!gate.HasParked());
        // The request that comes out is the authentication command with mark 0. The caller's mark
        // 6 stays with the parked request and must not be sent with the wrong command.
        out = gate.Route({kCmdGetParams, "", 6}, false, true);
        QCOMPARE(out.index, kCmdAuthentication);
        QCOMPARE(out.clientMark, 0);
        // Replaces the parked kCmdGetParams, so that request is lost. The gate does not check the
        // index; an invalid one is refused only when its text is built.
        out = gate.Route({105, "x", 7}, false, true);  // out of range: parked all the same
        QCOMPARE(out.index, kCmdAuthentication);
        auto parked = gate.TakeParked();
        QVERIFY(parked);
        QCOMPARE(parked->index, 105);
        QCOMPARE(parked->argument, QString("x"));
        QCOMPARE(parked->clientMark, 7);
        QVERIFY(!BuildCgiText(parked->index, Values()));  // the replay is then dropped
        // Taking the parked request also clears it. Otherwise the same request could be replayed a
        // second time.
        QVERIFY(!gate.TakeParked());
        // Authenticated, or a camera without the gate: everything passes.
        QCOMPARE(gate.Route({kCmdGetParams, "", 8}, true, true).index, kCmdGetParams);
        QCOMPARE(gate.Route({kCmdGetParams, "", 8}, false, false).index, kCmdGetParams);
        QVERIFY(!gate.HasParked());
    }

    void frameBytes()
    {
        // Four bytes for three characters: 'a', 'b' and the two bytes c3 a9.
        const auto frame = BuildCgiFrame("ab\xc3\xa9");  // 'é' is two bytes
        QVERIFY(frame);
        // The literal is written in pieces for a reason beyond layout: a hex escape takes every
        // hex digit that follows, so "\x00ab" in one piece would read as a single escape. The 12
        // is 8 header bytes plus 4 body bytes, and is needed because of the zeros.
        const QByteArray expected("\x01\x0a"  // start code 0x0A01
                                  "\x00\x00"  // command 0
                                  "\x04\x00"  // body length 4
                                  "\x00\x00"  // reserved
                                  "ab\xc3\xa9",
                                  12);
        QCOMPARE(*frame, expected);
        // The limit is inclusive: a body of exactly this size is accepted and one byte more is
        // refused.
        QVERIFY(BuildCgiFrame(QString(kCgiMaxRequestBody, 'x')).has_value());
        QVERIFY(!BuildCgiFrame(QString(kCgiMaxRequestBody + 1, 'x')).has_value());
        // Far below the limit when counted in characters, but over it in bytes, because each of
        // these characters takes two. It shows that the limit applies to the encoded body.
        QVERIFY(!BuildCgiFrame(QString(kCgiMaxRequestBody / 2 + 1, QChar(0xE9))).has_value());  // 1018 bytes
        // An empty text is framed and not refused: the result is the header alone.
        QCOMPARE(BuildCgiFrame(QString())->size(), kCgiHeaderSize);
    }

    void headers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // In these rows 0 is an accepted header, 1 means fewer than eight bytes and 2 a wrong
        // start code.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("length");
        // Every field is read low byte first: 01 60 is command 0x6001 and 10 00 is length 16.
        QTest::newRow("status reply") << QByteArray("\x01\x0a\x01\x60\x10\x00\x00\x00", 8) << 0 << 0x6001 << 16;
        // The length is an unsigned 16-bit value, so ff ff is 65535 and must not turn negative. A
        // reply may announce far more than a request is allowed to hold.
        QTest::newRow("largest body") << QByteArray("\x01\x0a\x01\x61\xff\xff\x00\x00", 8) << 0 << 0x6101 << 65535;
        // With eight bytes present, command and length are filled in even though the start code is
        // wrong, and the test expects their values.
        QTest::newRow("swapped start code") << QByteArray("\x0a\x01\x01\x60\x10\x00\x00\x00", 8) << 2 << 0x6001 << 16;
        QTest::newRow("media header") << QByteArray("\x55\xaa\x15\xa8\x00\x00\x00\x00", 8) << 2 << 0xA815 << 0;
        // One byte short of a header. The zeros for command and length are only fillers here,
        // because headers() does not compare them for a truncated input.
        QTest::newRow("seven bytes") << QByteArray("\x01\x0a\x01\x60\x10\x00\x00", 7) << 1 << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 1 << 0 << 0;
    }
    void headers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(int, command);
        QFETCH(int, length);
        CgiFrameHeader h;
        const auto st = ParseCgiHeader(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(), h);
        QCOMPARE(int(st), status);
        // Looks at the first character of the description, so each status that occurs here must
        // have a text that is not empty.
        QVERIFY(*CgiHeaderStatusText(st) != 0);
        if (st != CgiHeaderStatus::Truncated) {
            QCOMPARE(int(h.command), command);
            QCOMPARE(int(h.length), length);
        }
    }

    void timeValues()
    {
        // One date on each side of the change to summer time, so the New York rows can show
        // whether daylight saving is counted.
        const QDateTime winter(QDate(2025, 1, 15), QTime(12, 0), Qt::UTC);
        const QDateTime summer(QDate(2025, 7, 15), QTime(12, 0), Qt::UTC);
        // The sign is the reverse of the usual UTC offset: Shanghai is eight hours ahead of UTC
        // and gives -28800, New York is five hours behind and gives 18000.
        QCOMPARE(CgiTimeZoneSeconds(QTimeZone("Asia/Shanghai"), winter), qint64(-28800));
        QCOMPARE(CgiTimeZoneSeconds(QTimeZone("America/New_York"), winter), qint64(18000));
        // The same as in winter: only the standard offset counts. With daylight saving included,
        // July would give 14400.
        QCOMPARE(CgiTimeZoneSeconds(QTimeZone("America/New_York"), summer), qint64(18000));
        QCOMPARE(CgiTimeZoneSeconds(QTimeZone::utc(), summer), qint64(0));
        // A default-constructed QTimeZone is invalid; it is treated like UTC.
        QCOMPARE(CgiTimeZoneSeconds(QTimeZone(), summer), qint64(0));
        // The name ends at the comma and the flags after it are dropped. If the comma comes first,
        // the name is empty, as in the last check.
        QCOMPARE(CgiTimeServerName("time.example.org,0x9"), QString("time.example.org"));
        QCOMPARE(CgiTimeServerName("time.example.org"), QString("time.example.org"));
        QCOMPARE(CgiTimeServerName(""), QString());
        QCOMPARE(CgiTimeServerName(",0x1"), QString());
    }

    void results_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");
        QTest::newRow("zero") << QByteArray("result=0;\r\n") << 0;
        // The key is searched for inside the text, so a "var " before it does no harm.
        QTest::newRow("rejected") << QByteArray("var result=-1;") << -1;
        QTest::newRow("digits then letters") << QByteArray("result=12ab;") << 12;
        // An empty value gives 0, not kCgiNoResult, because the key and the ';' are both there. A
        // caller cannot tell this 0 from a real result=0.
        QTest::newRow("empty value") << QByteArray("result=;") << 0;
        // The ';' is required. Without it the value counts as incomplete and there is no result,
        // although the digits are readable.
        QTest::newRow("no semicolon") << QByteArray("result=-7\n") << kCgiNoResult;
        QTest::newRow("no key") << QByteArray("var sys_ver=\"1.2\";") << kCgiNoResult;
        QTest::newRow("shorter than 7") << QByteArray("res=0;") << kCgiNoResult;
        // A number that does not fit an int gives 0; it is neither clamped nor wrapped. The
        // smallest int still fits, while 2147483648 is one too many and also gives 0.
        QTest::newRow("overflow") << QByteArray("result=99999999999999999999;") << 0;
        QTest::newRow("int min") << QByteArray("result=-2147483648;") << INT_MIN;
        QTest::newRow("just above int max") << QByteArray("result=2147483648;") << 0;
        // Only one leading '-' belongs to the number. After it another '-' follows instead of a
        // digit, so nothing is left to convert and the result is 0.
        QTest::newRow("double minus") << QByteArray("result=--1;") << 0;
        QTest::newRow("first one counts") << QByteArray("result=-2; result=5;") << -2;
        // The ';' may stand on a later line. The value is then "3 x\ny=1", and its leading digits
        // give 3.
        QTest::newRow("semicolon far away") << QByteArray("result=3 x\ny=1;") << 3;
    }
    void results()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        QCOMPARE(ExtractCgiResult(CgiBodyText(body)), result);
    }

    void clientMarks_data()
    {
        QTest::addColumn<QByteArray>("body");
        // A mark of 0 is valid and differs from no mark at all, so "none" needs a value that no
        // row uses as a mark.
        QTest::addColumn<int>("mark");  // -1: none
        QTest::newRow("mark") << QByteArray("result=0;\nvar client_mark=\"17\";") << 17;
        QTest::newRow("zero") << QByteArray("client_mark=\"0\"") << 0;
        // The quotes are there, so a mark exists, but its text is no number and reads as 0.
        // Without quotes, as in the next row, there is no mark.
        QTest::newRow("no number") << QByteArray("client_mark=\"abc\"") << 0;
        QTest::newRow("unquoted") << QByteArray("client_mark=17;") << -1;
        QTest::newRow("unterminated") << QByteArray("client_mark=\"17") << -1;
        // The longest field accepted. The mark is present, but 128 digits do not fit an int, so
        // its value is 0. One character more and the field is ignored.
        QTest::newRow("128 characters") << "client_mark=\"" + QByteArray(128, '1') + "\"" << 0;
        QTest::newRow("129 characters") << "client_mark=\"" + QByteArray(129, '1') + "\"" << -1;
        // The explicit length keeps the bytes behind the NUL in the array. The body text ends at
        // the NUL, so the mark behind it must not be found.
        QTest::newRow("after a NUL") << QByteArray("x\0client_mark=\"5\"", 18) << -1;
        QTest::newRow("none") << QByteArray("result=0;") << -1;
    }
    void clientMarks()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, mark);
        const auto got = ExtractClientMark(CgiBodyText(body));
        QCOMPARE(got.has_value(), mark >= 0);
        if (got)
            QCOMPARE(*got, mark);
    }

    void varLines()
    {
        QMap<QString, QString> map;
        // Nine lines, seven of which hold a pair: the empty line and the one without '=' do not
        // count. The others vary the spacing, the quotes, the closing ';' and the line ends.
        const QString body = "var result=0;\r\n"
                             "  var Sys_Ver=\"48.1.2.3\";  \n"
                             "\n"
                             "no pair here\n"
                             "alias = \"front door\"\n"
                             "quoted=\"\"\n"
                             "half=\"open\n"
                             "a=1=2;\n"
                             "alias=\"back door\";";
        // The return value counts the pairs read, not the keys stored. "alias" occurs twice, so 7
        // pairs leave 6 entries in the map.
        QCOMPARE(ParseVarLines(body, map), 7);
        QCOMPARE(map.value("result"), QString("0"));
        // Keys are stored in lower case while values keep their spelling, so lookups must use
        // lower-case names.
        QCOMPARE(map.value("sys_ver"), QString("48.1.2.3"));
        QCOMPARE(map.value("alias"), QString("back door"));
        QCOMPARE(map.value("quoted"), QString(""));
        // Needed next to the comparison above, because value() also returns an empty string for a
        // key that is absent.
        QVERIFY(map.contains("quoted"));
        // A quote is removed even when its partner is missing.
        QCOMPARE(map.value("half"), QString("open"));
        // The line is split at the first '=' only; later ones belong to the value.
        QCOMPARE(map.value("a"), QString("1=2"));
        QCOMPARE(map.size(), 6);
    }

    void transCmdCopies()
    {
        QMap<QString, QString> reply, params;
        // The cmd number decides which keys are copied and under which names. Three of the four
        // other keys belong to 2106; cmd itself and "unrelated" are not copied.
        ParseVarLines("cmd=2106;\ncloudvideoduration=\"\";\nautorecordmode=;\nlowpower=1;\nunrelated=5;", reply);
        QCOMPARE(CopyTransCmdParams(reply, params), 3);
        // An empty value is replaced by a default that depends on the key: "10" for this one and
        // "0" for the record mode below.
        QCOMPARE(params.value("pir_cloudvideoduration"), QString("10"));
        QCOMPARE(params.value("pir_autorecordmode"), QString("0"));
        QCOMPARE(params.value("sigle_lowpower"), QString("1"));
        QVERIFY(!params.contains("pir_humandetection"));  // only keys the reply holds
        reply.clear();
        ParseVarLines("cmd=2127;\nenable=1;", reply);
        QCOMPARE(CopyTransCmdParams(reply, params), 1);
        QCOMPARE(params.value("track_enable"), QString("1"));
        reply.clear();
        // The same "enable" key that 2127 copies as track_enable is ignored under an unknown cmd.
        // A reply without any cmd, as in the last case, copies nothing either.
        ParseVarLines("cmd=9999;\nenable=1;", reply);
        QCOMPARE(CopyTransCmdParams(reply, params), 0);
        reply.clear();
        ParseVarLines("enable=1;", reply);
        QCOMPARE(CopyTransCmdParams(reply, params), 0);
    }

    void sensorCounts_data()
    {
        QTest::addColumn<QString>("value");  // "-" : key missing
        QTest::addColumn<int>("count");      // 0: unchanged
        // A camera that does not send the key counts as having one sensor.
        QTest::newRow("missing") << "-" << 1;
        QTest::newRow("0") << "0" << 1;
        // The value is not simply the count: "1" and "2" both mean two sensors, while "3" and "4"
        // stand for themselves.
        QTest::newRow("1") << "1" << 2;
        QTest::newRow("2") << "2" << 2;
        QTest::newRow("3") << "3" << 3;
        QTest::newRow("4") << "4" << 4;
        // Out of range gives an empty optional and not 1, so the caller can keep the count it
        // already has. Text that is not a number is treated the same way.
        QTest::newRow("5") << "5" << 0;
        QTest::newRow("garbage") << "x" << 0;
    }
    void sensorCounts()
    {
        QFETCH(QString, value);
        QFETCH(int, count);
        QMap<QString, QString> status;
        // The "-" row leaves the map empty, so a missing key is tested apart from a key with an
        // unusable value.
        if (value != "-")
            status.insert("support_mutil_sensor_stream", value);
        const auto got = SensorCountFromStatus(status);
        QCOMPARE(got.has_value(), count != 0);
        if (got)
            QCOMPARE(*got, count);
    }

    // The fall-back works on the camera's fields in place: once to the
    // default, once back, then nothing until the next run.
    void passwordFallback()
    {
        using A = PasswordFallback::Action;
        // The object only remembers how far the run has got. The two strings belong to the caller
        // and are changed through the call.
        PasswordFallback p;
        QString password = "secret", saved;
        QCOMPARE(p.OnResult(0, password, saved), A::None);
        QCOMPARE(p.OnResult(-4, password, saved), A::SimCardInvalid);
        // The rejected password moves to saved and the default takes its place, so the caller can
        // log in again with the changed field.
        QCOMPARE(p.OnResult(-1, password, saved), A::SwitchedToDefault);
        QCOMPARE(password, QString("472915"));
        QCOMPARE(saved, QString("secret"));
        QVERIFY(p.Allowed());
        // The second rejection, now of the default, puts the user's password back. Without that
        // the camera would be left with a password the user never entered.
        QCOMPARE(p.OnResult(-3, password, saved), A::BothRejected);
        QCOMPARE(password, QString("secret"));
        QVERIFY(!p.Allowed());
        QCOMPARE(p.OnResult(-2, password, saved), A::None);  // nothing more in this run
        QCOMPARE(password, QString("secret"));
        // The SIM card result is reported even after the fall-back is used up, because it says
        // nothing about the password.
        QCOMPARE(p.OnResult(-4, password, saved), A::SimCardInvalid);
        // The user changes the password meanwhile; a new run starts over with it.
        password = "changed";
        // Clears only the progress, not the strings. The next rejection therefore saves the
        // password as it is now, "changed", and overwrites the old saved one.
        p.Restart();
        QVERIFY(p.Allowed());
        QCOMPARE(p.OnResult(-1, password, saved), A::SwitchedToDefault);
        QCOMPARE(saved, QString("changed"));

        PasswordFallback d;
        // The password is the default already, so there is nothing to switch to and the first
        // rejection ends the run at once.
        QString standard = "472915", none;
        // Neither -5 nor 1 counts as a rejected password, so they change nothing and do not use up
        // the fall-back.
        QCOMPARE(d.OnResult(-5, standard, none), A::None);
        QCOMPARE(d.OnResult(1, standard, none), A::None);
        QCOMPARE(d.OnResult(-2, standard, none), A::BothRejected);
        QCOMPARE(standard, QString("472915"));  // no saved one to put back
    }

    void logFilter()
    {
        // The second argument of ShouldLog is the current time in milliseconds, passed in by the
        // caller, so the test needs no waiting.
        ReplyLogFilter f;
        QVERIFY(f.ShouldLog("result=0;", 1000));
        QVERIFY(!f.ShouldLog("result=0;", 6000));   // 5 s later
        QVERIFY(f.ShouldLog("result=1;", 6000));    // another body
        QVERIFY(f.ShouldLog("result=0;", 12000));   // 11 s after the first
        // 9999 ms after the line logged at 12000. At 22000 the full 10 s have passed and the body
        // is logged again, so the bound is inclusive.
        QVERIFY(!f.ShouldLog("result=0;", 21999));  // the suppressed one did not move the time
        QVERIFY(f.ShouldLog("result=0;", 22000));

        // A long session with ever new bodies (time lines, record lists):
        // the filter stays small and still holds back the recent repeats.
        ReplyLogFilter g;
        std::int64_t now = 0;
        // At 7 ms per round about 1429 new bodies arrive within 10 s, and the whole loop covers
        // 140 s. The size is checked in each round, not just at the end.
        for (int i = 0; i < 20000; ++i, now += 7) {
            const QByteArray body = "var record_name[0]=\"" + QByteArray::number(i) + "\";";
            QVERIFY(g.ShouldLog(body, now));
            QVERIFY(!g.ShouldLog(body, now + 1));
            QVERIFY(g.Size() <= ReplyLogFilter::kMaxEntries);
        }
        // The last body was logged 7 ms before this time, so it must still be remembered after all
        // the clearing out.
        QVERIFY(!g.ShouldLog("var record_name[0]=\"19999\";", now));
        // More new bodies within 10 s than it remembers: the oldest go first.
        ReplyLogFilter h;
        for (int i = 0; i < ReplyLogFilter::kMaxEntries + 10; ++i)
            QVERIFY(h.ShouldLog(QByteArray::number(i), 100 + i));
        // Ten bodies more than fit were logged, and the filter is exactly full: it drops only as
        // many as it must.
        QCOMPARE(h.Size(), ReplyLogFilter::kMaxEntries);
        QVERIFY(!h.ShouldLog(QByteArray::number(ReplyLogFilter::kMaxEntries + 9), 1000));
        // Only 900 ms after body 0 was logged at time 100, so it would be held back if it were
        // still remembered.
        QVERIFY(h.ShouldLog(QByteArray::number(0), 1000));  // forgotten: logged again
    }

    void firmwareReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete")
            << QByteArray(R"({"name":"v2","download_file":"fw/v2.bin","download_server":"198.51.100.7:80"})") << true;
        // Unknown keys are ignored, so a server may add fields without breaking the reader.
        QTest::newRow("extra keys") << QByteArray(R"({"name":"v2","download_file":"f","download_server":"s","x":1})")
                                    << true;
        QTest::newRow("missing server") << QByteArray(R"({"name":"v2","download_file":"f"})") << false;
        // A number is not converted to text: all three values must be JSON strings, or the whole
        // reply is refused.
        QTest::newRow("number, not text")
            << QByteArray(R"({"name":2,"download_file":"f","download_server":"s"})") << false;
        QTest::newRow("array") << QByteArray(R"([1,2])") << false;
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << false;
        QTest::newRow("truncated") << QByteArray(R"({"name":"v2","download_fi)") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void firmwareReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        const auto info = ParseFirmwareReply(body);
        QCOMPARE(info.has_value(), ok);
        // Only the row "complete" holds this address, so the finished request text is compared for
        // that row alone.
        if (info && body.contains("198.51"))
            QCOMPARE(info->value("upgreade_cgistr"),
                     QString("auto_download_file.cgi?server=198.51.100.7:80&file=fw/v2.bin&"));
    }

    // Values from outside cannot add parameters to a request or leave the path.
    void outsideValuesEscaped()
    {
        // The raw string leaves \n to the JSON parser, which turns it into a real line break
        // inside the server name.
        const auto info = ParseFirmwareReply(
            R"({"name":"n","download_file":"a&loginpas=x","download_server":"h=1%20 \n"})");
        QVERIFY(info);
        const QString text = info->value("upgreade_cgistr");
        // Each value is percent-encoded on its own: '=' becomes %3D, the '%' of "%20" becomes %25,
        // which gives %2520, and the line break becomes %0A. The '&' in the file name becomes %26
        // and starts no new parameter.
        QCOMPARE(text, QString("auto_download_file.cgi?server=h%3D1%2520%20%0A&file=a%26loginpas%3Dx&"));
        // Both are the separators of the request itself, one after the server and one after the
        // file.
        QCOMPARE(text.count('&'), 2);
        // The slashes are encoded, so ".." stays inside one path segment and cannot climb out of
        // /firmware. A plain version, as in the next check, is unchanged.
        QCOMPARE(FirmwarePath("48.1.2/../x?y"), QString("/firmware/48.1.2%2F..%2Fx%3Fy/cn"));
        QCOMPARE(FirmwarePath("48.60.1.49"), QString("/firmware/48.60.1.49/cn"));
    }

    // The record plan requests: camera values go in only as numbers (5 and
    // 1 in place of anything else), and a plan is sent in its slots' order.
    void recordPlanArguments_data()
    {
        QTest::addColumn<QString>("timer");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("sent");  // timer, then audio
        QTest::newRow("numbers") << "10"
                                 << "0"
                                 << "10 0";
        QTest::newRow("missing") << ""
                                 << ""
                                 << "5 1";
        // Neither value is a number as a whole, so the defaults 5 and 1 are sent. The leading 3 is
        // not used, unlike in ExtractCgiResult, which reads leading digits.
        QTest::newRow("fields added") << "3&loginpas=x"
                                      << "0&record_cover=0"
                                      << "5 1";
        // Both look like fill markers. If they reached the text, a later arg() call could put
        // another value in their place.
        QTest::newRow("markers") << "%3"
                                 << "%2"
                                 << "5 1";
    }
    void recordPlanArguments()
    {
        QFETCH(QString, timer);
        QFETCH(QString, audio);
        QFETCH(QString, sent);
        // Seven days with three slots each, 21 entries, all 0. The text ends with '&', so
        // record_audio can follow directly.
        const QString days = "schedule_sun_0=0&schedule_sun_1=0&schedule_sun_2=0&schedule_mon_0=0&schedule_mon_1=0&"
                             "schedule_mon_2=0&schedule_tue_0=0&schedule_tue_1=0&schedule_tue_2=0&schedule_wed_0=0&"
                             "schedule_wed_1=0&schedule_wed_2=0&schedule_thu_0=0&schedule_thu_1=0&schedule_thu_2=0&"
                             "schedule_fri_0=0&schedule_fri_1=0&schedule_fri_2=0&schedule_sat_0=0&schedule_sat_1=0&"
                             "schedule_sat_2=0&";
        const QStringList values = sent.split(' ');
        // The 1 passed in the middle is the value that comes out as record_cover=1.
        QCOMPARE(recordplan::ScheduleArgument(timer, 1, audio), "record_cover=1&record_timer=" + values[0] +
                                                                    "&time_schedule_enable=1&" + days +
                                                                    "record_audio=" + values[1]);
    }
    void recordPlanSaveArguments()
    {
        // QMap sorts its keys as text, so plan10 comes before plan2. The arguments must follow the
        // slot numbers, which means the map cannot simply be walked from start to end.
        QMap<QString, int> plan;
        // Each slot gets its own value, seven times its number, so swapped slots show. Slot 10
        // holds -1 to check that a negative value is sent unchanged.
        for (int i = 1; i <= 21; ++i)
            plan.insert(QString("plan%1").arg(i), i == 10 ? -1 : i * 7);
        QString expected = "record_plan_enable=1&command=3";
        for (int i = 1; i <= 21; ++i)
            expected += QString("&record_plan%1=%2").arg(i).arg(i == 10 ? -1 : i * 7);
        QCOMPARE(recordplan::PlanSaveArgument(true, plan), expected);
        plan.remove("plan2");
        // Keeps the number of entries at 21, so a check of the map's size alone would not notice
        // the gap.
        plan.insert("plan22", 1);  // 21 entries again, slot 2 missing
        // False selects the motion plan, with other parameter names and command=1 in place of 3.
        const QString motion = recordplan::PlanSaveArgument(false, plan);
        // The missing slot 2 is sent as 0 and the later slots keep their numbers.
        QVERIFY(
            motion.startsWith("motion_record_plan_enable=1&command=1&motion_record_plan1=7&motion_record_plan2=0&"));
        // 21 * 7 is 147. The text ends there, so plan22 is not sent.
        QVERIFY(motion.endsWith("&motion_record_plan21=147"));
        // The whole text must be a number; "12abc" gives the fall-back and not 12.
        QCOMPARE(recordplan::NumberOr("12abc", 0), 0);
        QCOMPARE(recordplan::NumberOr("-3", 0), -3);
    }

    // Garbage and every truncation of a real reply: no crash, no read past
    // the buffer (the buffers are exact-size copies, so ASan sees overruns).
    void hostileBodies()
    {
        const QByteArray reply = "var result=0;\r\nvar client_mark=\"42\";\r\nvar sys_ver=\"48.1\";\r\n"
                                 "var support_mutil_sensor_stream=2;\r\ncmd=2106;\r\ncloudvideoduration=\"\"";
        // Starts with no bytes at all and ends with the full reply, so every possible cut is
        // tried, including those inside a key, a quote or a line end.
        for (int n = 0; n <= reply.size(); ++n) {
            QByteArray cut(reply.constData(), n);
            // A QByteArray keeps a NUL behind its data, which would hide a read one byte too far.
            // This block has exactly n bytes and no terminator.
            std::unique_ptr<char[]> exact(new char[std::size_t(n)]);
            std::memcpy(exact.get(), cut.constData(), std::size_t(n));
            QByteArrayView view(exact.get(), n);
            const QByteArray text = CgiBodyText(view);
            // The readers get the raw view here, not the text cut by CgiBodyText, so they must
            // keep to its size without help from a NUL.
            ExtractCgiResult(view);
            ExtractClientMark(view);
            QMap<QString, QString> map, params;
            ParseVarLines(QString::fromUtf8(text), map);
            CopyTransCmdParams(map, params);
            SensorCountFromStatus(map);
            CgiFrameHeader h;
            ParseCgiHeader(reinterpret_cast<const std::uint8_t*>(exact.get()), std::size_t(n), h);
        }
        auto* rng = QRandomGenerator::global();
        for (int round = 0; round < 3000; ++round) {
            // The upper bound is exclusive, so the size is 0 to 599 bytes.
            const int n = int(rng->bounded(600));
            std::unique_ptr<char[]> buf(new char[std::size_t(n) + 1]);
            for (int i = 0; i < n; ++i) {
                // Biased towards the characters the readers look for.
                static const char kAlphabet[] = "result=client_mark\"=;-0123456789\n\r var\0\xff";
                // Three bytes out of four come from the alphabet, the rest are arbitrary. sizeof
                // also counts the closing NUL of the literal, so that byte can be drawn too.
                buf[std::size_t(i)] = rng->bounded(4) ? kAlphabet[rng->bounded(int(sizeof kAlphabet))]
                                                      : char(rng->bounded(256));
            }
            QByteArrayView view(buf.get(), n);
            const int result = ExtractCgiResult(view);
            // Without a "result=" there is no result; with one, the value is
            // the optional '-' and the digits before the next ';' (0 when
            // there are none), or none when no ';' follows.
            const qsizetype at = view.indexOf("result=");
            // Seven is the length of "result=", so a shorter body cannot hold the key.
            if (n < 7 || at < 0) {
                QCOMPARE(result, kCgiNoResult);
            } else {
                // The search starts behind the key, since a ';' before it does not end the value.
                const qsizetype semicolon = view.indexOf(';', at + 7);
                if (semicolon < 0) {
                    QCOMPARE(result, kCgiNoResult);
                } else {
                    // The expected value is worked out here independently. For "result=-12x;" the
                    // value is "-12x", digitsEnd stops at 3 and "-12" converts to -12.
                    QByteArray value = view.sliced(at + 7, semicolon - at - 7).toByteArray();
                    qsizetype digitsEnd = value.startsWith('-') ? 1 : 0;
                    while (digitsEnd < value.size() && value[digitsEnd] >= '0' && value[digitsEnd] <= '9')
                        ++digitsEnd;
                    bool ok = false;
                    // Conversion fails for an empty text, a lone '-' and a number beyond the int
                    // range. All three count as 0 in the comparison below.
                    const int expected = value.left(digitsEnd).toInt(&ok);
                    QCOMPARE(result, ok ? expected : 0);
                }
            }
            ExtractClientMark(view);
            QMap<QString, QString> map;
            ParseVarLines(QString::fromUtf8(CgiBodyText(view)), map);
            // Holds for garbage too: whatever ends up as a key must be stored in lower case.
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                QCOMPARE(it.key(), it.key().toLower());
            CgiFrameHeader h;
            ParseCgiHeader(reinterpret_cast<const std::uint8_t*>(buf.get()), std::size_t(n), h);
        }
        // A result planted in garbage (that holds no "result=" of its own) is
        // found, whatever surrounds it.
        for (int round = 0; round < 1000; ++round) {
            QByteArray head, tail;
            // Bytes 1 to 255, so no NUL stands before the planted result. The tail may contain
            // one.
            for (int i = int(rng->bounded(300)); i > 0; --i)
                head += char(rng->bounded(1, 256));
            for (int i = int(rng->bounded(300)); i > 0; --i)
                tail += char(rng->bounded(256));
            // Breaks up a "result=" that arose by chance. The first one counts, so it would
            // otherwise hide the planted one.
            head.replace("result=", "resul=");
            // The 32 random bits cover the whole int range, negative numbers included.
            const int value = int(rng->generate());
            // The ';' closes the value before the tail starts, so nothing in the tail can change
            // the result, not even another "result=".
            const QByteArray text = head + "result=" + QByteArray::number(value) + ";" + tail;
            std::unique_ptr<char[]> exact(new char[std::size_t(text.size())]);
            std::memcpy(exact.get(), text.constData(), std::size_t(text.size()));
            QCOMPARE(ExtractCgiResult(QByteArrayView(exact.get(), text.size())), value);
        }
        // An oversized body text: a mark far beyond the field limit is absent.
        const QByteArray huge = "client_mark=\"" + QByteArray(1 << 20, '7') + "\";result=1;";
        QVERIFY(!ExtractClientMark(huge).has_value());
        // The oversized field only makes the mark absent; the result after it must still be found.
        QCOMPARE(ExtractCgiResult(huge), 1);
    }
};

// A QCoreApplication is enough here, as nothing needs a window. The moc output has to be included
// below the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(CgiTest)
#include "test_device_cgi.moc"
