// libFuzzer target: bytes of a live channel as the camera object's live task
// meets them, header after header. Each header is read from what is left
// (never past it), classified as the live task does, and its payload stepped
// over; the walk ends at a header the stream cannot be followed after, or
// where the bytes run out (a truncated header or payload). Checked on the
// way: the reader keeps to its bounds, the fields survive a write and a
// second read, and what the classification allows is consistent (a shown
// video frame has a codec, a tile sensor of 0..3 and a length within the
// limit; a rejected header is one with a wrong start code or an oversized
// length, and nothing else).
#include "device/protocol/MediaFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool SameFields(const MediaFrameHeader& a, const MediaFrameHeader& b)
{
    return a.startCode == b.startCode && a.type == b.type && a.timestamp == b.timestamp && a.counter == b.counter &&
           a.length == b.length && a.sensor == b.sensor && a.adpcmSample == b.adpcmSample &&
           a.adpcmIndex == b.adpcmIndex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    for (;;) {
        const size_t left = size - at;
        // Exactly what is left, on the heap: a read past it is a report.
        std::vector<std::uint8_t> rest(data + at, data + size);
        MediaFrameHeader header;
        header.counter = 0x5EED;
        const bool parsed = ParseMediaFrameHeader(rest.data(), left, &header);
        Require(parsed == (left >= size_t(kMediaHeaderSize)));
        if (!parsed) {
            Require(header.counter == 0x5EED);
            return 0;
        }
        // The legacy reader of 32 bytes agrees with the bounded one.
        Require(SameFields(header, ParseMediaFrameHeader(rest.data())));

        // Writing the fields and reading them again gives the same fields.
        std::uint8_t written[kMediaHeaderSize];
        WriteMediaFrameHeader(header, written);
        MediaFrameHeader again;
        Require(ParseMediaFrameHeader(written, sizeof written, &again));
        Require(SameFields(header, again));

        const LiveFrameUse use = ClassifyLiveFrame(header);
        const bool valid = header.startCode == kMediaStartCode && header.length <= kMaxMediaPayload;
        Require((use == LiveFrameUse::Invalid) == !valid);
        if (use == LiveFrameUse::Invalid)
            return 0;
        Require((use == LiveFrameUse::Empty) == (header.length == 0));
        Require(use != LiveFrameUse::Hidden || header.sensor < 0);
        switch (use) {
        case LiveFrameUse::Audio:
            Require(IsAudioFrameType(header.type) && !IsVideoFrameType(header.type));
            Require(CodecIdForFrameType(header.type) == 0);
            break;
        case LiveFrameUse::Video: {
            Require(IsVideoFrameType(header.type) && !IsAudioFrameType(header.type));
            Require(CodecIdForFrameType(header.type) != 0);
            const int sensor = LiveFrameSensor(header);
            Require(sensor >= 0 && sensor < 4);
            break;
        }
        case LiveFrameUse::Unknown:
            Require(!IsVideoFrameType(header.type) && !IsAudioFrameType(header.type));
            Require(CodecIdForFrameType(header.type) == 0 && !IsKeyFrameType(header.type));
            break;
        default: break;
        }

        at += size_t(kMediaHeaderSize);
        // The payload as the live task takes it: into a buffer of the limit's
        // size, only as far as the bytes go (a short one ends the stream).
        const size_t length = header.length;
        if (length > size - at)
            return 0;
        if (use == LiveFrameUse::Video || use == LiveFrameUse::Audio) {
            static std::vector<std::uint8_t> payload(kMaxMediaPayload);
            std::memcpy(payload.data(), data + at, length);
        }
        at += length;
    }
}
