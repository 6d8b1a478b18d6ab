// What listening to cameras costs: the process's CPU time while cameras'
// A-law frames arrive in real time (25 frames of 320 samples a second each)
// and are decoded, noise-suppressed, queued and played on the sound card,
// against the same frames only decoded (the G.711 table alone), in the same
// run. Prints the share of one core per camera for both, their ratio, and
// how much of the sound the card actually played.
//
// The sound card is the tests' own (an ALSA plug-in that keeps real time and
// writes what it plays to a file), so run it isolated:
//   tests/support/run-isolated.sh --headless -- <tree>/bin/bench_camera_sound [cameras] [seconds]
#include "device/audio/G711.h"
#include "device/protocol/MediaFrame.h"
#include "device/sound/AudioPlayer.h"
#include "support/SoundCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr double kTargetShare = 0.02;  // of one core, per camera
constexpr int kFrameSamples = 320;
constexpr auto kFrameInterval = 40ms;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One second of the camera's 1 kHz tone as A-law frames.
std::vector<std::vector<std::uint8_t>> ToneFrames()
{
    std::vector<std::vector<std::uint8_t>> frames(25, std::vector<std::uint8_t>(kFrameSamples));
    std::vector<std::int16_t> pcm(kFrameSamples);
    for (int f = 0; f < 25; ++f) {
        for (int i = 0; i < kFrameSamples; ++i)
            pcm[size_t(i)] = std::int16_t(
                std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * double(f * kFrameSamples + i) / 8000)));
        alawEncode(frames[size_t(f)].data(), pcm.data(), kFrameSamples);
    }
    return frames;
}

// Runs `cameras` threads that each take a frame every 40 ms for `seconds`;
// returns the process's CPU seconds over that time.
template <typename PerFrame> double Run(int cameras, int seconds, PerFrame perFrame)
{
    std::vector<std::thread> threads;
    const double before = ProcessCpuSeconds();
    for (int c = 0; c < cameras; ++c) {
        threads.emplace_back([c, seconds, &perFrame] {
            auto next = std::chrono::steady_clock::now();
            for (int n = 0; n < seconds * 25; ++n) {
                perFrame(c, n);
                next += kFrameInterval;
                std::this_thread::sleep_until(next);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    return ProcessCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cameras = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    const QString speaker = QDir::temp().absoluteFilePath("bench-speaker.raw");
    QString why;
    if (!testsupport::SoundCard::Install(speaker, QString(), &why)) {
        std::fprintf(stderr, "bench_camera_sound: %s\n", qPrintable(why));
        return 2;
    }
    const auto frames = ToneFrames();

    // Baseline: the frames decoded by the G.711 table and nothing else.
    std::vector<std::vector<std::int16_t>> pcm(static_cast<size_t>(cameras), std::vector<std::int16_t>(kFrameSamples));
    std::atomic<long long> decoded{0};
    const double baseCpu = Run(cameras, seconds, [&](int c, int n) {
        alawDecode(pcm[size_t(c)].data(), frames[size_t(n % 25)].data(), kFrameSamples);
        decoded += kFrameSamples;
    });

    // Listening: each camera's player decodes (with noise suppression),
    // queues and plays on the card.
    std::vector<std::unique_ptr<AudioPlayer>> players;
    for (int c = 0; c < cameras; ++c)
        players.push_back(std::make_unique<AudioPlayer>(QByteArray("bench") + QByteArray::number(c)));
    std::atomic<int> notPlaying{0};
    std::vector<std::array<std::uint8_t, kMediaHeaderSize>> headers(static_cast<size_t>(cameras));
    const double listenCpu = Run(cameras, seconds, [&](int c, int n) {
        auto& frame = frames[size_t(n % 25)];
        if (players[size_t(c)]->Play(7, headers[size_t(c)].data(), frame.data(), kFrameSamples) !=
            AudioPlayer::Result::Playing)
            ++notPlaying;
    });
    players.clear();  // streams closed: the card's file is complete

    const std::vector<std::int16_t> played = testsupport::SoundCard::ReadSamples(speaker);
    // Sound is every sample but the runs of silence (a tone crosses zero
    // too): before the first sound, between and after.
    std::size_t lead = 0;
    while (lead < played.size() && std::abs(int(played[lead])) <= 8)
        ++lead;
    const testsupport::SoundCard::Silences gaps = testsupport::SoundCard::SilenceAfterStart(played);
    const long long loud = static_cast<long long>(played.size() - lead - gaps.total);
    const double sent = double(cameras) * seconds * 25 * kFrameSamples;

    const double baseShare = baseCpu / seconds / cameras;
    const double listenShare = listenCpu / seconds / cameras;
    std::printf("cameras %d, %d s of sound each (A-law, 8 kHz)\n", cameras, seconds);
    std::printf("decoding alone:   %.3f%% of a core per camera\n", baseShare * 100);
    std::printf("listening:        %.3f%% of a core per camera (decode, noise suppression, queue, play)\n",
                listenShare * 100);
    std::printf("ratio listening / decoding alone: x%.1f\n", baseShare > 0 ? listenShare / baseShare : 0.0);
    std::printf("played: %lld of %.0f samples with sound (%.1f%%), the longest gap %zu samples, frames refused: %d\n",
                loud, sent, 100.0 * double(loud) / sent, gaps.longest, notPlaying.load());
    std::printf("target: listening under %.0f%% of a core per camera: %s\n", kTargetShare * 100,
                listenShare < kTargetShare ? "met" : "NOT met");
    return 0;
}
