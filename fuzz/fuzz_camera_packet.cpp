// libFuzzer target: packets from a camera into the decoder, as the camera
// source hands them over. Input: byte 0 picks the codec, byte 1 the zoom;
// then packets, each a 16-bit little-endian length and that many bytes
// (fuzz/CameraPacketInput.h). The pattern-* seeds are whole pictures of
// each codec (fuzz/make_camera_seeds.cpp writes them).
#include "fuzz/CameraPacketInput.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    fuzzinput::DecodeCameraPackets(data, size, [](const obs_source_frame& frame) {
        // The picture it describes must be readable to its last row.
        volatile uint8_t sink = frame.data[0][size_t(frame.linesize[0]) * (frame.height - 1) + frame.width - 1];
        (void)sink;
    });
    return 0;
}
