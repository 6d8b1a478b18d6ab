// The small types that the camera object's parts and its callers share:
// connection parameters, the event argument, mouse events on tiles, the bits
// of the task and sensor words and the P2P channels of a camera session.
#pragma once

#include <obs.h>

#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

// Sensors (video streams) a camera may have; each can be bound to a tile.
constexpr int kCameraMaxSensors = 16;

// A camera's connection parameters: an owner flag and eleven texts.
struct CGICmdParams {
    enum Field {
        kSpare = 0,
        kPassword = 1,       // "loginpas" of every command
        kSavedPassword = 2,  // the replaced password while the default is tried
        kAccountName = 3,
        kAccountPassword = 4,
        kName = 5,     // device name (tile caption)
        kKey = 6,      // key in the account's device map; the name in log lines
        kDid = 7,      // P2P device ID
        kAddress = 8,  // init string from the cloud
        kType = 9,     // connect-mode byte as decimal text
        kSupplier = 10,
        kFieldCount = 11,
    };
    bool owner = false;  // the account owns the device
    std::array<QString, kFieldCount> fields;

    QString& operator[](Field f) { return fields[size_t(f)]; }
    const QString& operator[](Field f) const { return fields[size_t(f)]; }
};
Q_DECLARE_METATYPE(CGICmdParams)

// The argument of sigPPCS_Call: event kind, then result.
struct SigPPCSCallInfo {
    int kind = 0;
    int result = 0;
};
Q_DECLARE_METATYPE(SigPPCSCallInfo)

// Event kinds of sigPPCS_Call raised by the object itself (the reply kinds
// are ReplyEventKind in DeviceParams.h).
constexpr int kEventConnection = 2;  // result 0: the state may have changed; 1: both passwords rejected

// A mouse event on a camera tile.
struct PPCSourceFrontendMouseModifiers {
    std::uint32_t modifiers = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t type = 0;
    bool mouse_up = false;
    std::uint32_t click_count = 0;
    obs_source_t* source = nullptr;
};
Q_DECLARE_METATYPE(PPCSourceFrontendMouseModifiers)

// Bits of the task words.
enum PPCSTaskBit : std::uint32_t {
    kTaskSend = 0x01,     // commandSendTsk, channel 0
    kTaskReceive = 0x02,  // commandRevTsk, channel 0
    kTaskLive = 0x04,     // revVideoDataDecTsk, channel 1
    kTaskTalk = 0x08,     // sendAudioDataEncTsk, channel 3
    kTaskRecord = 0x80,   // revRecordPlayChannelData, channel 4
};

// Bits of a sensor's state word.
enum SensorStateBit : int {
    kSensorRecording = 0x01,  // local recording writes frames
    kSensorAudio = 0x02,      // camera audio plays
    kSensorTalkback = 0x04,   // talk-back runs
    kSensorFrames = 0x08,     // live video frames arrive
};

// P2P channels of a camera session.
enum CameraChannel : std::uint8_t { kChannelCommand = 0, kChannelLive = 1, kChannelTalk = 3, kChannelRecord = 4 };
