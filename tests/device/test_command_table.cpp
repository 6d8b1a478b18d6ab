// The whole command table, literally: the request text of every command id
// with fixed values, written out by hand, and the frame around it. Each row
// names the command by its id and gives the index the id must have, so a
// renumbered id or a changed text shows here.
#include "device/protocol/CgiCommands.h"
#include "device/protocol/CommandIds.h"

#include <QSet>
#include <QTest>

namespace {

// The fixed values every row is built with (the argument per row).
CgiFillValues Values(const QString& argument)
{
    // The values differ from the constants that the table fixes, so a field filled from the wrong
    // source changes the text. Row 0 shows it: loginToken=tok and loginpas=pw come from here,
    // while pwd=472915 is part of the command itself and stays the same whatever password is set.
    CgiFillValues v;
    v.password = "pw";
    // Shows up as client_mark=7& at the end of the rows that carry a mark. Rows without one, such
    // as 3, expect it to be left out although it is set here.
    v.clientMark = 7;
    // Many commands take no argument. Their rows still pass "arg", so a command that started to
    // use its argument would show as a changed text.
    v.argument = argument;
    // Only the live start (row 3) takes this value, as substream=4. The live stop (row 4) has
    // substream=0 written into the command and must not pick it up.
    v.substream = "4";
    // Used by rows 0 and 3. Row 1 has its own account and token in the command, so neither this
    // value nor the token may appear there.
    v.userId = "1234";
    v.token = "tok";
    // This is the whole start of the request in row 16, including the '?'. The credentials follow
    // it directly, which gives "up?loginuse=admin&...".
    v.upgradeText = "up?";
    // Differs from 0 and 1 so that the three snapshot rows can be told apart: the argument "arg"
    // gives sensor=0, an empty one gives this value, sensor=2, and "1" gives sensor=1.
    v.currentSensor = 2;
    // Eight hours in seconds (8 * 3600) with a minus sign. Row 77 expects the sign to survive as
    // tz=-28800.
    v.timeZoneSeconds = -28800;
    v.timeServer = "ntp.example";
    // A fixed time instead of the clock keeps the text of row 77 the same on every run.
    v.utcSeconds = 1700000000;
    return v;
}

// One expectation of the table. The members are filled by position in kRows, so their order here
// must match the braces there. An index can occur in several rows, because the argument can change
// the text (58 has two rows, 75 has three).
struct Row {
    // Written as a plain number, not taken from the named id. With the constant in both places,
    // the comparison in table() would compare a value with itself and a renumbering would pass.
    int index;             // the index the table gives this command
    int id;                // the named id
    // An empty string is a case of its own, not a missing value: row 58 then asks for GetType=date
    // instead of GetType=file, and row 75 uses the current sensor.
    const char* argument;  // the argument text
    // The text only, without the 8-byte header, which table() builds itself. It is empty for 62
    // and 63, where an empty text is still a valid result.
    const char* expected;  // the full request text
};

// clang-format off
constexpr Row kRows[] = {
    {0, kCmdAuthentication, "arg", "Vaxo_authentication.cgi?loginAccount=1234&loginToken=tok&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {1, kCmdAuthenticationTest, "arg", "Vaxo_authentication.cgi?loginAccount=40917325&loginToken=804&loginuse=admin&loginpas=472915&user=admin&pwd=472915&"},
    {2, kCmdGetStatus, "arg", "GET /get_status.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {3, kCmdLiveStart, "arg", "GET /livestream.cgi?streamid=10&substream=4&loginuse=admin&userId=1234&loginpas=pw&user=admin&pwd=472915&"},
    {4, kCmdLiveStop, "arg", "GET /livestream.cgi?streamid=16&substream=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {5, kCmdAudioOn, "arg", "audiostream.cgi?streamid=7&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {6, kCmdAudioOff, "arg", "audiostream.cgi?streamid=16&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {7, kCmdSetStreamQuality, "arg", "camera_control.cgi?param=16&value=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {8, kCmdStreamQualitySd, "arg", "camera_control.cgi?param=16&value=2&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {9, kCmdStreamQualityLd, "arg", "camera_control.cgi?param=16&value=4&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {10, kCmdAudioStream, "arg", "audiostream.cgi?streamid=7&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {11, kCmdGetParams, "arg", "get_params.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {12, kCmdWifiScan, "arg", "wifi_scan.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {13, kCmdGetWifiScanResult, "arg", "get_wifi_scan_result.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {14, kCmdGet4gInfo, "arg", "trans_cmd_string.cgi?&cmd=2138&command=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {15, kCmdReboot, "arg", "reboot.cgi?&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {16, kCmdFirmwareUpgrade, "arg", "up?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {17, kCmdSetUsers, "arg", "set_users.cgi?pwd_change_realtime=1&pwd3=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {18, kCmdSetNetwork, "arg", "set_network.cgi?argloginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {19, kCmdSetDefaultPassword, "arg", "set_users.cgi?pwd_change_realtime=1&pwd3=472915&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {20, kCmdRecordDownloadStart, "arg", "livestream.cgi?streamid=4&arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {21, kCmdRecordDownloadStop, "arg", "livestream.cgi?streamid=17&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {22, kCmdPtzUp, "arg", "decoder_control.cgi?command=0&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {23, kCmdPtzDown, "arg", "decoder_control.cgi?command=2&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {24, kCmdPtzLeft, "arg", "decoder_control.cgi?command=4&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {25, kCmdPtzRight, "arg", "decoder_control.cgi?command=6&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {26, kCmdPtzUpLeft, "arg", "decoder_control.cgi?command=90&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {27, kCmdPtzDownLeft, "arg", "decoder_control.cgi?command=92&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {28, kCmdPtzUpRight, "arg", "decoder_control.cgi?command=91&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {29, kCmdPtzDownRight, "arg", "decoder_control.cgi?command=93&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {30, kCmdPtzStop, "arg", "decoder_control.cgi?command=1&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {31, kCmdDecoderCommand26, "arg", "decoder_control.cgi?command=26&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {32, kCmdDecoderCommand28, "arg", "decoder_control.cgi?command=28&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {33, kCmdDecoderCommand22, "arg", "decoder_control.cgi?command=22&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {34, kCmdPtzCentre, "arg", "decoder_control.cgi?command=25&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {35, kCmdDecoderCommand14, "arg", "decoder_control.cgi?command=14&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {36, kCmdDecoderCommand15, "arg", "decoder_control.cgi?command=15&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {37, kCmdDecoderCommand17, "arg", "decoder_control.cgi?command=17&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {38, kCmdDecoderCommand18, "arg", "decoder_control.cgi?command=18&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {39, kCmdDecoderCommand16, "arg", "decoder_control.cgi?command=16&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {40, kCmdDecoderCommand19, "arg", "decoder_control.cgi?command=19&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {41, kCmdDecoderCommand20, "arg", "decoder_control.cgi?command=20&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {42, kCmdDecoderControl, "arg", "decoder_control.cgi?command=arg&onestep=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {43, kCmdGetCameraParams, "arg", "get_camera_params.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {44, kCmdGetHumanoidSettings, "arg", "trans_cmd_string.cgi?cmd=2126&command=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {45, kCmdGetTracking, "arg", "trans_cmd_string.cgi?cmd=2127&command=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {46, kCmdGetMotionPushPlan, "arg", "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=2&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {47, kCmdGetAlarmLedNoMark, "arg", "trans_cmd_string.cgi?cmd=2108&command=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {48, kCmdGetRecord, "arg", "get_record.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {49, kCmdSetRecordSchedule, "arg", "set_recordsch.cgi?arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {50, kCmdGetPlanType3, "arg", "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=3&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {51, kCmdGetPlanEntries, "arg", "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {52, kCmdGetPowerPlan, "arg", "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=14&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {53, kCmdSetPowerPlan, "arg", "trans_cmd_string.cgi?cmd=2017&command=14&mark=212&arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {54, kCmdGetRecordResolution, "arg", "trans_cmd_string.cgi?cmd=2204&command=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {55, kCmdSetRecordResolution, "arg", "trans_cmd_string.cgi?cmd=2204&command=2&record_resolution=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {56, kCmdSetPlan, "arg", "trans_cmd_string.cgi?cmd=2017&arg&mark=212&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {57, kCmdGetRecordIndex, "arg", "get_record_idx.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&dirname=arg&offset=0&client_mark=7&"},
    {58, kCmdGetRecordFile, "arg", "get_record_file.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&GetType=file&arg&client_mark=7&"},
    {58, kCmdGetRecordFile, "", "get_record_file.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&GetType=date&client_mark=7&"},
    {59, kCmdRecordFastPlay, "arg", "record_fastplay.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&ctrl=1&playlist=arg&client_mark=7&"},
    {60, kCmdCameraParam36Value10, "arg", "camera_control.cgi?param=36&value=10&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {61, kCmdCameraParam36Value2, "arg", "camera_control.cgi?param=36&value=2&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {62, kCmdEmpty62, "arg", ""},
    {63, kCmdEmpty63, "arg", ""},
    {64, kCmdSetActiveTime, "arg", "trans_cmd_string.cgi?cmd=2131&command=1&DevActiveTime=10&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {65, kCmdGetPowerLoad, "arg", "trans_cmd_string.cgi?cmd=2106&command=17&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {66, kCmdGetPowerSettings, "arg", "trans_cmd_string.cgi?cmd=2106&command=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {67, kCmdLightOn, "arg", "trans_cmd_string.cgi?cmd=2109&command=0&light=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {68, kCmdLightOff, "arg", "trans_cmd_string.cgi?cmd=2109&command=0&light=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {69, kCmdTrans2101, "arg", "trans_cmd_string.cgi?cmd=2101&command=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {70, kCmdPositionTurn, "arg", "trans_cmd_string.cgi?cmd=2013&command=2&posturn=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {71, kCmdCameraParam7Value0, "arg", "camera_control.cgi?param=7&value=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {72, kCmdMotorStepCorrectOn, "arg", "moto_step_correct.cgi?status=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {73, kCmdMotorStepCorrectOff, "arg", "moto_step_correct.cgi?status=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {74, kCmdCameraParam91Value0, "arg", "camera_control.cgi?param=91&value=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {75, kCmdSnapshot, "arg", "snapshot.cgi?loginuse=admin&loginpas=pw&res=2&sensor=0&user=admin&pwd=472915&"},  // no number: sensor 0
    {75, kCmdSnapshot, "", "snapshot.cgi?loginuse=admin&loginpas=pw&res=2&sensor=2&user=admin&pwd=472915&"},     // the current sensor
    {75, kCmdSnapshot, "1", "snapshot.cgi?loginuse=admin&loginpas=pw&res=2&sensor=1&user=admin&pwd=472915&"},
    {76, kCmdFactoryReset, "arg", "restore_factory.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {77, kCmdSetDateTime, "arg", "set_datetime.cgi?tz=-28800&ntp_enable=1&ntp_svr=ntp.example&now=1700000000&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {78, kCmdFormatSd, "arg", "set_formatsd.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {79, kCmdSetOsdEnable, "arg", "set_misc.cgi?osdenable=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {80, kCmdSetImageFlip, "arg", "camera_control.cgi?param=5&value=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {81, kCmdSetMainsFrequency, "arg", "camera_control.cgi?param=3&value=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {82, kCmdSetNightVision, "arg", "camera_control.cgi?param=33&value=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {83, kCmdSetInfraredCut, "arg", "camera_control.cgi?param=14&value=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {84, kCmdGetTipSound, "arg", "get_tip_sound_conf.cgi?loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {85, kCmdSetTipSound, "arg", "set_tip_sound_conf.cgi?tipSoundEnable=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {86, kCmdSetHumanoidZoom, "arg", "trans_cmd_string.cgi?cmd=2126&command=0&humanoid_zoom=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&"},
    {87, kCmdSetHumanoidFrame, "arg", "trans_cmd_string.cgi?cmd=2126&command=0&bHumanoidFrame=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {88, kCmdSetTracking, "arg", "trans_cmd_string.cgi?cmd=2127&command=0&enable=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {89, kCmdGetPirSettings, "arg", "trans_cmd_string.cgi?cmd=2106&command=3&mark=12345678&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {90, kCmdSetPirSettings, "arg", "trans_cmd_string.cgi?cmd=2106&command=4&arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {91, kCmdSetHumanoidSensitivity, "arg", "trans_cmd_string.cgi?cmd=2126&command=0&sensitive=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {92, kCmdGetPirPush, "arg", "trans_cmd_string.cgi?cmd=2106&command=8&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {93, kCmdSetPirPush, "arg", "trans_cmd_string.cgi?cmd=2106&command=9&arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {94, kCmdSetVoiceType, "arg", "trans_cmd_string.cgi?cmd=2135&command=1&voicetype=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {95, kCmdGetAlarmLed, "arg", "trans_cmd_string.cgi?cmd=2108&command=0&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {96, kCmdSetAlarmLedMode, "arg", "trans_cmd_string.cgi?cmd=2108&command=1&alarmLedMode=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {97, kCmdGetLightSiren, "arg", "trans_cmd_string.cgi?cmd=2109&command=2&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {98, kCmdSetSiren, "arg", "trans_cmd_string.cgi?cmd=2109&command=0&siren=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {99, kCmdSetOutPlanMode, "arg", "trans_cmd_string.cgi?cmd=2106&command=23&out_plan_mode=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {100, kCmdSetLowPower, "arg", "trans_cmd_string.cgi?cmd=2106&command=2&arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {101, kCmdSetSmartSleep, "arg", "trans_cmd_string.cgi?cmd=2106&command=18&arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {102, kCmdTrans2123, "arg", "trans_cmd_string.cgi?cmd=2123&command=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {103, kCmdSetMotionArmed, "arg", "set_alarm.cgi?enable_alarm_audio=0&motion_armed=arg&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
    {104, kCmdRefreshHumanoidSettings, "arg", "trans_cmd_string.cgi?cmd=2126&command=1&loginuse=admin&loginpas=pw&user=admin&pwd=472915&client_mark=7&"},
};
// clang-format on

}  // namespace

// Qt Test runs each private slot as a test and calls table_data() before table(), which then runs
// once per row. A failing row is reported under its name and the remaining rows still run.
class CommandTableTest : public QObject {
    Q_OBJECT

private slots:
    // Every index 0..104 has a row; ids beyond the table are refused.
    void everyIndexHasARow()
    {
        // A set, because kRows holds 108 rows for 105 indices: the extra ones are the second row
        // of 58 and the second and third of 75.
        QSet<int> indices;
        for (const Row& row : kRows)
            indices.insert(row.index);
        // Together with the loop below this leaves no room for a stray index: 105 different values
        // that include all of 0..104 can only be 0..104.
        QCOMPARE(indices.size(), 105);
        // Ties the program's own count to the table. A command added there fails here until it
        // gets a row and the number 105 is raised in this test.
        QCOMPARE(kCgiCommandCount, 105);
        // Catches what the count alone would let through. If index 15 were typed as 150, there
        // would still be 105 different indices, but 15 would be missing and the message names it.
        for (int index = 0; index < 105; ++index)
            QVERIFY2(indices.contains(index), qPrintable(QString("index %1 has no row").arg(index)));
        // Ids start at 0, so the count itself is the first index past the end. The result must be
        // an empty optional, which is not the same as the empty text of 62 and 63.
        QVERIFY(!BuildCgiText(kCgiCommandCount, Values("arg")));
        // The index is a signed int, so the lower end needs its own check. A test for "too large"
        // alone would let -1 through to a read before the table.
        QVERIFY(!BuildCgiText(-1, Values("arg")));
    }

    // Feeds table() with the rows of kRows, one test run per row.
    void table_data()
    {
        // QFETCH finds a column by its name and checks its type at run time. A column renamed or
        // retyped here must be changed in table() too, because the compiler does not notice a
        // mismatch. The values of each row are streamed in the order in which the columns are
        // added.
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        // The argument is part of the row name because the index alone is not unique. The snapshot
        // rows become "75 'arg'", "75 ''" and "75 '1'", so a failure points at one of them.
        for (const Row& row : kRows)
            QTest::addRow("%d '%s'", row.index, row.argument)
                << row.index << row.id << QString::fromUtf8(row.argument) << QString::fromUtf8(row.expected);
    }
    // The named id is the table's index, its text is the table's text, and
    // the frame is the 8-byte header (start code 0x0A01, command 0, body
    // length, reserved 0) followed by the text.
    void table()
    {
        // The expected text serves twice below: it is compared with the text the builder returns,
        // and it is the body from which the expected frame is made.
        QFETCH(int, index);
        QFETCH(int, id);
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        // Comes first because the text is built from the id. A renumbered id then fails with its
        // two numbers, not with two long texts that belong to different commands.
        QCOMPARE(id, index);
        // Built from the id and not from the index, so the path that callers take with the named
        // constants is the one tested.
        const std::optional<QString> text = BuildCgiText(id, Values(argument));
        // Needed before the dereference below, since reading an empty optional is undefined.
        // QVERIFY returns from the test function when it fails, so the next line is not reached.
        QVERIFY(text.has_value());
        // Compares the whole text, so a missing '&', a changed parameter order or an extra
        // parameter fails as well as a wrong value.
        QCOMPARE(*text, expected);

        // Taken from the literal, not from the built text, so the expected frame depends on
        // nothing the program computed. The length in the header counts these UTF-8 bytes, not the
        // characters of the QString.
        const QByteArray body = expected.toUtf8();
        // The length 4 has to be given: without it the constructor stops at the first zero byte
        // and the command field is lost. The start code is sent low byte first, so 0x0A01 is the
        // bytes 01 0a.
        QByteArray frame("\x01\x0a\x00\x00", 4);
        // The body length is also sent low byte first. The text of row 16 has 66 bytes, which
        // gives 42 00; a body of 300 bytes would give 2c 01. The two zero bytes of the reserved
        // field need their explicit length for the same reason as above.
        frame.append(char(body.size() & 0xFF)).append(char(body.size() >> 8)).append("\x00\x00", 2).append(body);
        // Framing is a second step after the text is built, and it can fail on its own, so its
        // optional is checked separately before it is read.
        const std::optional<QByteArray> built = BuildCgiFrame(*text);
        QVERIFY(built.has_value());
        // QByteArray compares length and content, so the zero bytes inside the header take part in
        // the comparison and do not end it.
        QCOMPARE(*built, frame);
    }
};

// Makes a main() with a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(CommandTableTest)
#include "test_command_table.moc"
