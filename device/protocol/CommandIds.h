// The camera's command ids: the index of each request text of the command
// table (CgiCommands.h), named by what the request does. Callers pass these
// to PPCSDeviceObj::SendCmd and BuildCgiText, never a bare number.
// An unscoped enum over int, so an id converts to the int index the table
// and the command queue take.
#pragma once

enum CgiCmd : int {
    kCmdAuthentication = 0,             // Vaxo_authentication.cgi with the account's user id and token
    kCmdAuthenticationTest = 1,         // Vaxo_authentication.cgi with a fixed test account (never sent)
    kCmdGetStatus = 2,                  // get_status.cgi
    kCmdLiveStart = 3,                  // livestream.cgi streamid=10: live view on
    kCmdLiveStop = 4,                   // livestream.cgi streamid=16: live view off
    kCmdAudioOn = 5,                    // audiostream.cgi streamid=7: live audio on
    kCmdAudioOff = 6,                   // audiostream.cgi streamid=16: live audio off
    kCmdSetStreamQuality = 7,           // camera_control.cgi param=16, value = argument
    kCmdStreamQualitySd = 8,            // camera_control.cgi param=16 value=2
    kCmdStreamQualityLd = 9,            // camera_control.cgi param=16 value=4
    kCmdAudioStream = 10,               // audiostream.cgi streamid=7, leaves the audio-on flag alone
    kCmdGetParams = 11,                 // get_params.cgi
    kCmdWifiScan = 12,                  // wifi_scan.cgi
    kCmdGetWifiScanResult = 13,         // get_wifi_scan_result.cgi
    kCmdGet4gInfo = 14,                 // trans_cmd_string.cgi cmd=2138 command=0 (operator, signal)
    kCmdReboot = 15,                    // reboot.cgi
    kCmdFirmwareUpgrade = 16,           // the stored upgrade request (auto_download_file.cgi)
    kCmdSetUsers = 17,                  // set_users.cgi, pwd3 = argument (new password or mark)
    kCmdSetNetwork = 18,                // set_network.cgi, fields = argument
    kCmdSetDefaultPassword = 19,        // set_users.cgi pwd3=472915
    kCmdRecordDownloadStart = 20,       // livestream.cgi streamid=4, fields = argument
    kCmdRecordDownloadStop = 21,        // livestream.cgi streamid=17
    kCmdPtzUp = 22,                     // decoder_control.cgi command=0
    kCmdPtzDown = 23,                   // decoder_control.cgi command=2
    kCmdPtzLeft = 24,                   // decoder_control.cgi command=4
    kCmdPtzRight = 25,                  // decoder_control.cgi command=6
    kCmdPtzUpLeft = 26,                 // decoder_control.cgi command=90
    kCmdPtzDownLeft = 27,               // decoder_control.cgi command=92
    kCmdPtzUpRight = 28,                // decoder_control.cgi command=91
    kCmdPtzDownRight = 29,              // decoder_control.cgi command=93
    kCmdPtzStop = 30,                   // decoder_control.cgi command=1
    kCmdDecoderCommand26 = 31,          // decoder_control.cgi command=26
    kCmdDecoderCommand28 = 32,          // decoder_control.cgi command=28
    kCmdDecoderCommand22 = 33,          // decoder_control.cgi command=22
    kCmdPtzCentre = 34,                 // decoder_control.cgi command=25
    kCmdDecoderCommand14 = 35,          // decoder_control.cgi command=14
    kCmdDecoderCommand15 = 36,          // decoder_control.cgi command=15
    kCmdDecoderCommand17 = 37,          // decoder_control.cgi command=17
    kCmdDecoderCommand18 = 38,          // decoder_control.cgi command=18
    kCmdDecoderCommand16 = 39,          // decoder_control.cgi command=16
    kCmdDecoderCommand19 = 40,          // decoder_control.cgi command=19
    kCmdDecoderCommand20 = 41,          // decoder_control.cgi command=20
    kCmdDecoderControl = 42,            // decoder_control.cgi, command = argument (presets)
    kCmdGetCameraParams = 43,           // get_camera_params.cgi
    kCmdGetHumanoidSettings = 44,       // trans_cmd_string.cgi cmd=2126 command=1
    kCmdGetTracking = 45,               // trans_cmd_string.cgi cmd=2127 command=1
    kCmdGetMotionPushPlan = 46,         // trans_cmd_string.cgi cmd=2017 command=11 type=2
    kCmdGetAlarmLedNoMark = 47,         // trans_cmd_string.cgi cmd=2108 command=0, without a client mark
    kCmdGetRecord = 48,                 // get_record.cgi
    kCmdSetRecordSchedule = 49,         // set_recordsch.cgi, fields = argument
    kCmdGetPlanType3 = 50,              // trans_cmd_string.cgi cmd=2017 command=11 type=3
    kCmdGetPlanEntries = 51,            // trans_cmd_string.cgi cmd=2017 command=11 type=1
    kCmdGetPowerPlan = 52,              // trans_cmd_string.cgi cmd=2017 command=11 type=14
    kCmdSetPowerPlan = 53,              // trans_cmd_string.cgi cmd=2017 command=14, fields = argument
    kCmdGetRecordResolution = 54,       // trans_cmd_string.cgi cmd=2204 command=1
    kCmdSetRecordResolution = 55,       // trans_cmd_string.cgi cmd=2204 command=2
    kCmdSetPlan = 56,                   // trans_cmd_string.cgi cmd=2017, fields = argument
    kCmdGetRecordIndex = 57,            // get_record_idx.cgi, dirname = argument
    kCmdGetRecordFile = 58,             // get_record_file.cgi: dates, or with an argument the files
    kCmdRecordFastPlay = 59,            // record_fastplay.cgi, playlist = argument
    kCmdCameraParam36Value10 = 60,      // camera_control.cgi param=36 value=10
    kCmdCameraParam36Value2 = 61,       // camera_control.cgi param=36 value=2
    kCmdEmpty62 = 62,                   // empty body (header only)
    kCmdEmpty63 = 63,                   // empty body (header only)
    kCmdSetActiveTime = 64,             // trans_cmd_string.cgi cmd=2131 command=1 DevActiveTime=10
    kCmdGetPowerLoad = 65,              // trans_cmd_string.cgi cmd=2106 command=17
    kCmdGetPowerSettings = 66,          // trans_cmd_string.cgi cmd=2106 command=1
    kCmdLightOn = 67,                   // trans_cmd_string.cgi cmd=2109 command=0 light=1
    kCmdLightOff = 68,                  // trans_cmd_string.cgi cmd=2109 command=0 light=0
    kCmdTrans2101 = 69,                 // trans_cmd_string.cgi cmd=2101 command=1
    kCmdPositionTurn = 70,              // trans_cmd_string.cgi cmd=2013 command=2 posturn=1
    kCmdCameraParam7Value0 = 71,        // camera_control.cgi param=7 value=0
    kCmdMotorStepCorrectOn = 72,        // moto_step_correct.cgi status=1
    kCmdMotorStepCorrectOff = 73,       // moto_step_correct.cgi status=0
    kCmdCameraParam91Value0 = 74,       // camera_control.cgi param=91 value=0
    kCmdSnapshot = 75,                  // snapshot.cgi, sensor = argument or the current sensor
    kCmdFactoryReset = 76,              // restore_factory.cgi
    kCmdSetDateTime = 77,               // set_datetime.cgi: time zone, time server, now
    kCmdFormatSd = 78,                  // set_formatsd.cgi
    kCmdSetOsdEnable = 79,              // set_misc.cgi osdenable = argument (time display)
    kCmdSetImageFlip = 80,              // camera_control.cgi param=5
    kCmdSetMainsFrequency = 81,         // camera_control.cgi param=3
    kCmdSetNightVision = 82,            // camera_control.cgi param=33
    kCmdSetInfraredCut = 83,            // camera_control.cgi param=14
    kCmdGetTipSound = 84,               // get_tip_sound_conf.cgi
    kCmdSetTipSound = 85,               // set_tip_sound_conf.cgi tipSoundEnable = argument
    kCmdSetHumanoidZoom = 86,           // trans_cmd_string.cgi cmd=2126 command=0 humanoid_zoom
    kCmdSetHumanoidFrame = 87,          // trans_cmd_string.cgi cmd=2126 command=0 bHumanoidFrame
    kCmdSetTracking = 88,               // trans_cmd_string.cgi cmd=2127 command=0 enable
    kCmdGetPirSettings = 89,            // trans_cmd_string.cgi cmd=2106 command=3 mark=12345678
    kCmdSetPirSettings = 90,            // trans_cmd_string.cgi cmd=2106 command=4, fields = argument
    kCmdSetHumanoidSensitivity = 91,    // trans_cmd_string.cgi cmd=2126 command=0 sensitive
    kCmdGetPirPush = 92,                // trans_cmd_string.cgi cmd=2106 command=8
    kCmdSetPirPush = 93,                // trans_cmd_string.cgi cmd=2106 command=9, fields = argument
    kCmdSetVoiceType = 94,              // trans_cmd_string.cgi cmd=2135 command=1 voicetype
    kCmdGetAlarmLed = 95,               // trans_cmd_string.cgi cmd=2108 command=0
    kCmdSetAlarmLedMode = 96,           // trans_cmd_string.cgi cmd=2108 command=1 alarmLedMode
    kCmdGetLightSiren = 97,             // trans_cmd_string.cgi cmd=2109 command=2
    kCmdSetSiren = 98,                  // trans_cmd_string.cgi cmd=2109 command=0 siren
    kCmdSetOutPlanMode = 99,            // trans_cmd_string.cgi cmd=2106 command=23 out_plan_mode
    kCmdSetLowPower = 100,              // trans_cmd_string.cgi cmd=2106 command=2, fields = argument
    kCmdSetSmartSleep = 101,            // trans_cmd_string.cgi cmd=2106 command=18, fields = argument
    kCmdTrans2123 = 102,                // trans_cmd_string.cgi cmd=2123, command = argument
    kCmdSetMotionArmed = 103,           // set_alarm.cgi enable_alarm_audio=0 motion_armed
    kCmdRefreshHumanoidSettings = 104,  // trans_cmd_string.cgi cmd=2126 command=1 (as 44)
};

constexpr int kCgiCommandCount = kCmdRefreshHumanoidSettings + 1;  // indices 0..104
