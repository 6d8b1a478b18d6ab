// The 32-byte media frame header in front of every live, talk-back and
// record frame (and of every frame in the record cache files), read without
// I/O. Little-endian:
//   0  u32 start code 0xA815AA55     16  u32 payload length (at most 1 MiB)
//   4  i8  frame type                 26  i8  sensor index
//   8  u32 time stamp (seconds)       28  i16 IMA ADPCM predicted sample
//   12 u32 frame counter              30  i16 IMA ADPCM step index
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMediaHeaderSize = 32;
constexpr std::uint32_t kMediaStartCode = 0xA815AA55;
constexpr std::uint32_t kMaxMediaPayload = 0x100000;

// Frame types.
enum MediaFrameType : std::int8_t {
    kFrameH264Key = 0,
    kFrameH264 = 1,
    kFrameMjpeg = 3,
    kFrameH265Key = 16,
    kFrameH265 = 17,
    kFrameRecordStart = 'c',  // record channel markers
    kFrameRecordEnd = 'd',
};

struct MediaFrameHeader {
    std::uint32_t startCode = 0;
    std::int8_t type = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t counter = 0;
    std::uint32_t length = 0;
    std::int8_t sensor = 0;
    std::int16_t adpcmSample = 0;
    std::int16_t adpcmIndex = 0;
};

// Reads the fields of 32 bytes; whether they make sense is the caller's test.
MediaFrameHeader ParseMediaFrameHeader(const std::uint8_t* bytes);
// The same from the first 32 of size bytes; false, *header untouched, when
// fewer than 32 are there.
bool ParseMediaFrameHeader(const std::uint8_t* bytes, std::size_t size, MediaFrameHeader* header);
// The 32 bytes of a header (for tests and the record cache).
void WriteMediaFrameHeader(const MediaFrameHeader& header, std::uint8_t* bytes);

bool IsKeyFrameType(int type);    // 0, 16
bool IsVideoFrameType(int type);  // 0, 1, 3, 16, 17
bool IsAudioFrameType(int type);  // 6..10, 12..15
// The FFmpeg codec ID a video type decodes with (27 H.264, 173 HEVC, 7 MJPEG), 0 for none.
int CodecIdForFrameType(int type);

// Talk-back (channel 3): each frame is a header without a start code, all
// zero but byte 4 = 8, byte 5 = 1, the payload length at 16 and byte 27 = 7,
// then that many bytes of G.711 A-law at 8000 Hz.
constexpr int kTalkbackSamples = 640;  // 80 ms a frame
void WriteTalkbackHeader(std::uint32_t length, std::uint8_t* bytes);

// What the live view does with a frame, by its header alone.
enum class LiveFrameUse {
    Invalid,  // wrong start code or a length over kMaxMediaPayload: the stream cannot be followed
    Empty,    // no payload
    Hidden,   // a sensor below 0: the payload is read and dropped
    Audio,    // an audio type
    Video,    // a video type, for the tile of LiveFrameSensor
    Unknown,  // neither: the payload is read and dropped
};
LiveFrameUse ClassifyLiveFrame(const MediaFrameHeader& header);
// The sensor whose tile shows a frame: 0..3 as they are, 4 and up as 0.
// Meaningless for a hidden frame (sensor below 0).
int LiveFrameSensor(const MediaFrameHeader& header);
