// One input of fuzz_camera_packet, walked the way the camera source feeds its
// decoder. Byte 0 picks the codec (modulo 3: H.264, HEVC, Motion JPEG), byte
// 1 the zoom (crop percent, modulo 100); then packets, each a 16-bit
// little-endian length and that many bytes (the last one cut at the input's
// end). The fuzz target and the test of its seeds both walk inputs with it,
// so a seed that the test sees decode decodes in the target too.
#pragma once

#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzzinput {

inline constexpr int kCameraPacketCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MJPEG};

// onPicture(const obs_source_frame&) sees every picture the decoder gave,
// in order. False when the input is too short or the decoder cannot be set up.
template <typename OnPicture>
bool DecodeCameraPackets(const std::uint8_t* data, std::size_t size, OnPicture&& onPicture)
{
    if (size < 2)
        return false;
    ffmpeg_decoder dec = {};
    dec.crop_percent = data[1] % 100;
    if (ffmpeg_init_decoder(&dec, kCameraPacketCodecs[data[0] % 3]) != FFMPEG_OK)
        return false;
    std::size_t at = 2;
    obs_source_frame frame = {};
    while (at + 2 <= size) {
        std::size_t len = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        // The caller's buffer ends with the packet: no padding behind it.
        const auto packet = std::make_unique<std::uint8_t[]>(len ? len : 1);
        std::memcpy(packet.get(), data + at, len);
        if (ffmpeg_decode_frame(&frame, packet.get(), std::int64_t(len), &dec) == FFMPEG_OK)
            onPicture(static_cast<const obs_source_frame&>(frame));
        at += len;
    }
    ffmpeg_destroy_decoder(&dec);
    return true;
}

}  // namespace fuzzinput
