// Where a camera's live task hands what it reads: a tile for each sensor
// with a stream, then every video frame of that sensor, each with its codec,
// and the camera's audio while the user listens (for local recording).
// Called on the live task's pool thread.
#pragma once

#include <QString>

#include <cstdint>

// One video frame on its way to the sensor's tile. word points at the
// packet's 32-bit flags word, which the payload of length bytes follows; the
// sink fills in the word (flags and codec) before handing the packet over.
struct LiveVideoFrame {
    int sensor = 0;
    int codec = 0;  // FFmpeg codec ID of the frame
    bool keyFrame = false;
    std::uint32_t counter = 0;        // the media header's frame counter
    std::uint32_t cameraSeconds = 0;  // and the camera's clock, in seconds
    int cropPercent = 0;
    std::int32_t* word = nullptr;
    int length = 0;
    bool listening = false;    // the user listens to the camera (commands 5 and 6)
    bool* recorded = nullptr;  // not null: set when the frame went to the sensor's recorder
};

// One camera audio frame while the user listens. word points at the 32-bit
// word in front of the payload of length bytes, as with video.
struct LiveAudioFrame {
    int type = 0;  // the camera's frame type (7 A-law...)
    std::int32_t* word = nullptr;
    int length = 0;
    int sampleRate = 0;  // the play rate of the frame's codec
};

// What a new tile for a sensor is named and shows.
struct LiveTileRequest {
    int sensor = 0;
    int codec = 0;
    int cropPercent = 0;
    QString name;     // "<did>_<sensor>"
    QString caption;  // the device name
};

class LiveFrameSink {
public:
    virtual bool IsBound(int sensor) const = 0;
    // Binds the sensor to a free tile unless it has one; false when no tile is free.
    virtual bool BindSensor(const LiveTileRequest& request) = 0;
    // Hands one video frame to the sensor's tile; false when it has none.
    virtual bool DeliverVideo(const LiveVideoFrame& frame) = 0;
    // Hands one audio frame to the recorders of the sensors that record.
    virtual void DeliverAudio(const LiveAudioFrame& frame) = 0;
    // The stream broke: the tiles show the disconnect picture.
    virtual void StreamBroke() = 0;
    // The view's task ended.
    virtual void ViewEnded() = 0;

protected:
    ~LiveFrameSink() = default;
};
