/*
 * Reads and writes the 32-byte little-endian media header byte by byte, so host byte order and
 * struct padding play no part, and sorts frames by that header. A live frame's parsed header goes
 * to ClassifyLiveFrame, and LiveFrameSensor then picks the tile for a frame that is not hidden. No
 * state is kept.
 */
#include "device/protocol/MediaFrame.h"

#include <cstring>

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::int16_t Le16(const std::uint8_t* p)
{
    return std::int16_t(std::uint16_t(p[0] | p[1] << 8));
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

void Put16(std::uint8_t* p, std::int16_t v)
{
    p[0] = std::uint8_t(std::uint16_t(v));
    p[1] = std::uint8_t(std::uint16_t(v) >> 8);
}

}  // namespace

// Reads up to offset 31 without knowing the size, so b must hold 32 bytes; the overload with a
// size tests that first.
MediaFrameHeader ParseMediaFrameHeader(const std::uint8_t* b)
{
    MediaFrameHeader h;
    h.startCode = Le32(b);
    h.type = std::int8_t(b[4]);
    h.timestamp = Le32(b + 8);
    h.counter = Le32(b + 12);
    h.length = Le32(b + 16);
    h.sensor = std::int8_t(b[26]);
    h.adpcmSample = Le16(b + 28);
    h.adpcmIndex = Le16(b + 30);
    return h;
}

bool ParseMediaFrameHeader(const std::uint8_t* bytes, std::size_t size, MediaFrameHeader* header)
{
    if (!bytes || !header || size < std::size_t(kMediaHeaderSize))
        return false;
    *header = ParseMediaFrameHeader(bytes);
    return true;
}

void WriteMediaFrameHeader(const MediaFrameHeader& h, std::uint8_t* b)
{
    // Bytes 5 to 7, 20 to 25 and 27 belong to no field here; clearing first leaves them zero.
    for (int i = 0; i < kMediaHeaderSize; ++i)
        b[i] = 0;
    Put32(b, h.startCode);
    b[4] = std::uint8_t(h.type);
    Put32(b + 8, h.timestamp);
    Put32(b + 12, h.counter);
    Put32(b + 16, h.length);
    b[26] = std::uint8_t(h.sensor);
    Put16(b + 28, h.adpcmSample);
    Put16(b + 30, h.adpcmIndex);
}

bool IsKeyFrameType(int type)
{
    return type == kFrameH264Key || type == kFrameH265Key;
}

bool IsVideoFrameType(int type)
{
    return type == kFrameH264Key || type == kFrameH264 || type == kFrameMjpeg || type == kFrameH265Key ||
           type == kFrameH265;
}

bool IsAudioFrameType(int type)
{
    return (type >= 6 && type <= 10) || (type >= 12 && type <= 15);
}

int CodecIdForFrameType(int type)
{
    switch (type) {
    case kFrameH264Key:
    case kFrameH264: return 27;
    case kFrameH265Key:
    case kFrameH265: return 173;
    case kFrameMjpeg: return 7;
    default: return 0;
    }
}

// The order settles overlaps: a frame without payload from a negative sensor is Empty, not Hidden,
// and a hidden frame never reaches the type tests. A length of exactly 0x100000 still passes. The
// record markers 'c' (99) and 'd' (100) end as Unknown.
LiveFrameUse ClassifyLiveFrame(const MediaFrameHeader& h)
{
    if (h.startCode != kMediaStartCode || h.length > kMaxMediaPayload)
        return LiveFrameUse::Invalid;
    if (h.length == 0)
        return LiveFrameUse::Empty;
    if (h.sensor < 0)
        return LiveFrameUse::Hidden;
    if (IsAudioFrameType(h.type))
        return LiveFrameUse::Audio;
    if (IsVideoFrameType(h.type))
        return LiveFrameUse::Video;
    return LiveFrameUse::Unknown;
}

int LiveFrameSensor(const MediaFrameHeader& h)
{
    return h.sensor >= 4 ? 0 : h.sensor;
}

// Bytes 0 to 3 stay zero, so ClassifyLiveFrame would call such a header Invalid. A length of 640
// (0x280) puts 0x80 in byte 16 and 0x02 in byte 17.
void WriteTalkbackHeader(std::uint32_t length, std::uint8_t* bytes)
{
    std::memset(bytes, 0, kMediaHeaderSize);
    bytes[4] = 8;
    bytes[5] = 1;
    for (int i = 0; i < 4; ++i)
        bytes[16 + i] = std::uint8_t(length >> (8 * i));
    bytes[27] = 7;
}
