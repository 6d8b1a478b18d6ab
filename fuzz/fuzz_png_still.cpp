// libFuzzer target: still-picture files into the PNG reader.
#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once per process, so later inputs reuse the one file name.
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_png_still.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    // Opening with "wb" empties the file, so no tail of a longer earlier input remains.
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    obs_source_frame frame = {};
    AVFrame* holder = nullptr;
    if (ffmpeg_read_png_to_obs_frame(path.c_str(), &frame, &holder) == FFMPEG_OK) {
        // Reads the last byte of the bottom row at four bytes a pixel: 2x2 with a linesize of 8
        // gives 8 * 1 + 2 * 4 - 1 = 15.
        volatile uint8_t sink = frame.data[0][size_t(frame.linesize[0]) * (frame.height - 1) + frame.width * 4 - 1];
        (void)sink;
    }
    // Runs after a refused picture too; a holder still null is a no-op.
    av_frame_free(&holder);
    return 0;
}
