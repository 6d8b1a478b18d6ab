// libFuzzer target: packets from a camera into the decoder, as the camera
// source hands them over. Input: byte 0 picks the codec, byte 1 the zoom;
// then packets, each a 16-bit little-endian length and that many bytes.
#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int kCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MJPEG};
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    ffmpeg_decoder dec = {};
    dec.crop_percent = data[1] % 100;
    if (ffmpeg_init_decoder(&dec, kCodecs[data[0] % 3]) != FFMPEG_OK)
        return 0;
    size_t at = 2;
    obs_source_frame frame = {};
    while (at + 2 <= size) {
        size_t len = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        // The caller's buffer ends with the packet: no padding behind it.
        auto* packet = new uint8_t[len ? len : 1];
        memcpy(packet, data + at, len);
        if (ffmpeg_decode_frame(&frame, packet, int64_t(len), &dec) == FFMPEG_OK) {
            // The picture it describes must be readable to its last row.
            volatile uint8_t sink = frame.data[0][size_t(frame.linesize[0]) * (frame.height - 1) + frame.width - 1];
            (void)sink;
        }
        delete[] packet;
        at += len;
    }
    ffmpeg_destroy_decoder(&dec);
    return 0;
}
