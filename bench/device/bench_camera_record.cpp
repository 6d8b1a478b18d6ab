// What recording adds to a live view: the process's CPU time while cameras'
// H.264 streams arrive in real time and are decoded as a tile does (the
// live view alone), against the same with each camera's packets also queued
// to its recorder, which writes them to a file (the live view recording),
// in the same run. Prints both, their ratio, and what the user gets: the
// pictures decoded and the packets in the files.
//
//   tests/support/run-isolated.sh --headless -- <tree>/bin/bench_camera_record [cameras] [seconds]
#include "device/recording/VideoRecordPPCS.h"
#include "platform/obs-additions/obs-additions.h"
#include "tools/devpeers/SimMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <obs.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr double kTargetRatio = 1.2;
constexpr int kW = 1280, kH = 720, kFps = 15;

double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The packets in a file's video stream, or -1 when it does not open.
long long PacketsIn(const QString& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    long long n = 0;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            n += fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return n;
}

struct Camera {
    ffmpeg_decoder decoder{};
    std::unique_ptr<VideoRecordPPCS> recorder;
    obs_data_t* settings = nullptr;
    std::vector<char> buffer;  // flag word + payload, as the live task holds it
    long long pictures = 0;
    bool opened = false;
};

// Every camera takes a frame each 1/15 s for `seconds`; process CPU seconds.
double Run(const devpeers::VideoLoop& loop, std::vector<Camera>& cameras, int seconds, bool record)
{
    const double before = ProcessCpuSeconds();
    std::vector<std::thread> threads;
    for (Camera& cam : cameras) {
        threads.emplace_back([&loop, &cam, seconds, record] {
            auto next = std::chrono::steady_clock::now();
            for (int n = 0; n < seconds * kFps; ++n) {
                const devpeers::VideoFrame& frame = loop.frames[size_t(n) % loop.frames.size()];
                const int length = int(frame.data.size());
                cam.buffer.resize(size_t(length) + 4);
                std::uint32_t word = PPCS_PACKET_DECODE | (frame.key ? PPCS_PACKET_KEY_FRAME : 0);
                std::memcpy(cam.buffer.data(), &word, 4);
                std::memcpy(cam.buffer.data() + 4, frame.data.constData(), size_t(length));
                obs_source_frame picture{};
                if (ffmpeg_decode_frame(&picture, reinterpret_cast<const uint8_t*>(cam.buffer.data() + 4), length,
                                        &cam.decoder) == 0)
                    ++cam.pictures;
                if (record) {
                    if (!cam.opened && !obs_data_has_user_value(cam.settings, "video_priv_set") &&
                        cam.decoder.context) {
                        AVCodecParameters* par = avcodec_parameters_alloc();
                        avcodec_parameters_from_context(par, cam.decoder.context);
                        obs_data_t* priv = obs_data_create();
                        ffmpeg_save_codec_parameters_to_obs_data(par, priv);
                        obs_data_set_obj(cam.settings, "video_priv_set", priv);
                        obs_data_release(priv);
                        avcodec_parameters_free(&par);
                    }
                    if (!cam.opened)
                        cam.opened = cam.recorder->InitMuxer(cam.settings) >= 0;
                    if (cam.opened)
                        cam.recorder->Push(FFMPEG_MUX_VIDEO, reinterpret_cast<const std::int32_t*>(cam.buffer.data()),
                                           length);
                }
                next += std::chrono::microseconds(1000000 / kFps);
                std::this_thread::sleep_until(next);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    if (record)
        for (Camera& cam : cameras)
            cam.recorder->Stop();  // the file finished: part of what recording costs
    return ProcessCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;

    devpeers::MediaLibrary media;
    devpeers::VideoLoopKey key;
    key.width = kW;
    key.height = kH;
    key.fps = kFps;
    key.keyInterval = kFps;
    key.texture = 12;  // picture noise, so that packets are of a real camera's size
    if (!media.WaitReady({key}, 120s) || !media.Video(key) || media.Video(key)->frames.empty()) {
        std::fprintf(stderr, "bench_camera_record: the stream could not be encoded\n");
        return 2;
    }
    const auto loop = media.Video(key);
    long long bytes = 0;
    for (const auto& f : loop->frames)
        bytes += f.data.size();

    auto make = [&](bool record) {
        std::vector<Camera> cameras(static_cast<size_t>(count));
        for (int c = 0; c < count; ++c) {
            Camera& cam = cameras[size_t(c)];
            ffmpeg_init_decoder(&cam.decoder, AV_CODEC_ID_H264);
            if (record) {
                cam.recorder = std::make_unique<VideoRecordPPCS>(QByteArray("bench") + QByteArray::number(c));
                cam.settings = obs_data_create();
                const QString path = QDir::temp().absoluteFilePath(QString("bench-record-%1.mov").arg(c));
                obs_data_set_string(cam.settings, "fileSavePath", path.toUtf8().constData());
                cam.recorder->Begin();
            }
        }
        return cameras;
    };
    auto finish = [](std::vector<Camera>& cameras) {
        for (Camera& cam : cameras) {
            ffmpeg_destroy_decoder(&cam.decoder);
            cam.recorder.reset();
            obs_data_release(cam.settings);
        }
    };

    // Rounds take turns, so that warming up and the machine's other work
    // fall on both alike; the cheapest round of each counts.
    double liveCpu = 1e9, recordCpu = 1e9;
    long long livePictures = 0, recordPictures = 0, written = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<Camera> live = make(false);
        liveCpu = std::min(liveCpu, Run(*loop, live, seconds, false));
        livePictures = 0;
        for (auto& cam : live)
            livePictures += cam.pictures;
        finish(live);

        std::vector<Camera> recording = make(true);
        recordCpu = std::min(recordCpu, Run(*loop, recording, seconds, true));
        recordPictures = written = 0;
        for (int c = 0; c < count; ++c) {
            recordPictures += recording[size_t(c)].pictures;
            const long long n = PacketsIn(QDir::temp().absoluteFilePath(QString("bench-record-%1.mov").arg(c)));
            written += std::max(0LL, n);
        }
        finish(recording);
    }

    const long long sent = (long long)count * seconds * kFps;
    std::printf("cameras %d, %d s of %dx%d H.264 at %d fps each (%.0f kbit/s)\n", count, seconds, kW, kH, kFps,
                double(bytes) * 8 / 1000 / (double(loop->frames.size()) / kFps));
    std::printf("live view alone:      %.1f%% of a core per camera, %lld of %lld pictures decoded\n",
                liveCpu / seconds / count * 100, livePictures, sent);
    std::printf("live view recording:  %.1f%% of a core per camera, %lld of %lld pictures decoded, %lld packets in "
                "the files\n",
                recordCpu / seconds / count * 100, recordPictures, sent, written);
    const double ratio = recordCpu / liveCpu;
    std::printf("ratio recording / live view alone: x%.3f (target under x%.1f: %s)\n", ratio, kTargetRatio,
                ratio < kTargetRatio ? "met" : "NOT met");
    return 0;
}
