// CPU time per frame of decoding an H.264 stream through the camera source
// (obs_source_user_func: flags word, padded copy, decode, hand-over to
// libobs's frame cache) against FFmpeg alone on the same packets, in the same
// run, with libobs's video thread running as in the program. Prints the ratio.
//
// Two measures. The target is judged on the calling thread's CPU time: the
// path from packet to libobs's frame cache against the decoder alone. The
// second counts the whole process (every thread, net of what the process
// spends idle over the same paced time): on the camera source's side it adds
// libobs's video thread taking up each picture (texture upload, the YUV to
// RGB pass, drawing the tile), which FFmpeg alone never does. Under Xvfb the
// GL driver is Mesa's software renderer, so that work runs on the CPU in this
// process; with a GPU most of it leaves the CPU. It shows what showing a
// picture costs here, not the overhead of the decode path.
//
// Run under an X display of its own:
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_camera_decode [rounds]
#include "platform/obs-additions/obs-additions.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <obs.hpp>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kTargetRatio = 1.3;
// Packets arrive as a camera sends them. libobs's video thread (30 frames a
// second) then takes up each picture before the next one comes, and its
// frame cache is reused as in the program; both paths get the same pacing.
constexpr auto kFrameInterval = std::chrono::milliseconds(40);

class Pacer {
public:
    void Wait()
    {
        m_next += kFrameInterval;
        std::this_thread::sleep_until(m_next);
    }

private:
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now();
};

struct Stream {
    int width;
    int height;
    int frames;
    std::vector<QByteArray> packets;
};

// CPU time of the calling thread: decoding runs on it (one slice per frame,
// so no slice threads), and so does the hand-over to libobs.
double ThreadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of every thread of the process (libobs's video and graphics
// threads, the software GL driver's, the decoder's slice threads).
double ProcessCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Per picture: on the calling thread, and in the whole process over the
// paced run (including the idle work of that time, taken off later).
struct Cost {
    double threadMs = 0;
    double processMs = 0;  // the whole run
    int pictures = 0;
};

// What the process spends over a paced run of `frames` without decoding.
double IdleProcessMs(int frames)
{
    Pacer pacer;
    const double start = ProcessCpuMs();
    for (int i = 0; i < frames; ++i)
        pacer.Wait();
    return ProcessCpuMs() - start;
}

Cost FfmpegAlone(const Stream& s)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = 2;  // as the camera source's decoder
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Packets as a demuxer hands them over: already in padded buffers.
    std::vector<AVPacket*> padded;
    for (const QByteArray& p : s.packets) {
        AVPacket* copy = av_packet_alloc();
        av_new_packet(copy, int(p.size()));
        memcpy(copy->data, p.constData(), size_t(p.size()));
        padded.push_back(copy);
    }
    int pictures = 0;
    double spent = 0;
    Pacer pacer;
    const double processStart = ProcessCpuMs();
    for (AVPacket* p : padded) {
        pacer.Wait();
        const double start = ThreadCpuMs();
        av_packet_ref(pkt, p);
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++pictures;
            av_frame_unref(frame);
        }
        spent += ThreadCpuMs() - start;
    }
    const double process = ProcessCpuMs() - processStart;
    for (AVPacket* p : padded)
        av_packet_free(&p);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return {pictures ? spent / pictures : 0, process, pictures};
}

Cost CameraSource(const Stream& s)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "decode_id", AV_CODEC_ID_H264);
    OBSSourceAutoRelease source = obs_source_create("ppcs_source", "bench", settings, nullptr);
    obs_set_output_source(0, source);
    // The live task's buffer: flags word, then the payload.
    std::vector<std::vector<int32_t>> items;
    for (const QByteArray& p : s.packets) {
        std::vector<int32_t> item(1 + (size_t(p.size()) + 3) / 4);
        memcpy(item.data() + 1, p.constData(), size_t(p.size()));
        items.push_back(std::move(item));
    }
    int pictures = 0;
    double spent = 0;
    Pacer pacer;
    const double processStart = ProcessCpuMs();
    for (size_t i = 0; i < items.size(); ++i) {
        pacer.Wait();
        const double start = ThreadCpuMs();
        items[i][0] = PPCS_PACKET_DECODE;
        if (obs_source_user_func(source, items[i].data(), int(s.packets[i].size()), nullptr, nullptr) >= 0)
            ++pictures;
        spent += ThreadCpuMs() - start;
    }
    const double process = ProcessCpuMs() - processStart;
    obs_set_output_source(0, nullptr);
    return {pictures ? spent / pictures : 0, process, pictures};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    testsupport::ObsFixture obs;
    QString why;
    if (!obs.Start(1920, 1080, &why) || !obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA)) {
        fprintf(stderr, "libobs did not start: %s\n", qPrintable(why));
        return 1;
    }

    std::vector<Stream> streams = {{640, 360, 75, {}}, {1920, 1080, 50, {}}};
    for (Stream& s : streams) {
        // A camera-like stream: textured, a key frame every 25 frames, one slice.
        testsupport::PatternEncoder enc(AV_CODEC_ID_H264, s.width, s.height, 25, 25);
        enc.SetTexture(6);
        if (!enc.IsOpen()) {
            fprintf(stderr, "%s\n", qPrintable(enc.Error()));
            return 1;
        }
        size_t bytes = 0;
        for (int i = 0; i < s.frames; ++i) {
            s.packets.push_back(enc.Encode().data);
            bytes += size_t(s.packets.back().size());
        }
        printf("%dx%d: %d frames, %.0f kbit/s at 25 frames a second\n", s.width, s.height, s.frames,
               double(bytes) * 8 * 25 / s.frames / 1000);
    }

    int worse = 0;
    for (const Stream& s : streams) {
        std::vector<double> camera, alone, cameraProcess, aloneProcess;
        for (int r = 0; r < rounds; ++r) {  // interleaved, so that load changes hit both
            const double idle = IdleProcessMs(s.frames);
            const Cost a = FfmpegAlone(s);
            const Cost c = CameraSource(s);
            alone.push_back(a.threadMs);
            camera.push_back(c.threadMs);
            if (a.pictures > 0)
                aloneProcess.push_back((a.processMs - idle) / a.pictures);
            if (c.pictures > 0)
                cameraProcess.push_back((c.processMs - idle) / c.pictures);
        }
        const double c = Median(camera), a = Median(alone);
        const double ratio = a > 0 ? c / a : 0;
        printf("%dx%d H.264: camera source %.3f ms/frame, FFmpeg alone %.3f ms/frame, ratio %.2f (target <= %.1f)\n",
               s.width, s.height, c, a, ratio, kTargetRatio);
        if (!cameraProcess.empty() && !aloneProcess.empty()) {
            const double cp = Median(cameraProcess), ap = Median(aloneProcess);
            printf("%dx%d H.264, whole process net of idle (the source's side includes libobs taking up and "
                   "drawing each picture, here by software GL): camera source %.3f ms/frame, FFmpeg alone %.3f "
                   "ms/frame, ratio %.2f (not the target's measure)\n",
                   s.width, s.height, cp, ap, ap > 0 ? cp / ap : 0);
        }
        if (ratio > kTargetRatio)
            ++worse;
    }
    obs.Stop();
    return worse ? 2 : 0;
}
