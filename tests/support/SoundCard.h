// The sound card of a test: the test's own ALSA configuration (~/.asoundrc;
// run-isolated gives each test a HOME of its own) whose default device plays
// into a file and records from a file, in real time (alsa/pcm_clock.c).
// Samples in both files are 16-bit little-endian mono at the rate the
// program opened the device with.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace testsupport {

class SoundCard {
public:
    // Installs the card; the microphone file may be missing (it then records
    // silence). False with a reason when the configuration cannot be written.
    static bool Install(const QString& speakerFile, const QString& microphoneFile, QString* why);
    // Removes the configuration: the process then has no sound device.
    static void Remove();

    // A sine of hz at rate, `seconds` long, at the given peak.
    static std::vector<std::int16_t> Tone(double hz, int rate, double seconds, int peak = 8000);
    static bool WriteSamples(const QString& path, const std::vector<std::int16_t>& samples);
    static std::vector<std::int16_t> ReadSamples(const QString& path);
    // The strength of hz in the samples (Goertzel over 40 ms blocks, so that
    // a jump of phase between blocks does not count), as a share of their
    // energy: near 1 for a clean tone of that frequency, near 0 without it.
    static double ToneShare(const std::vector<std::int16_t>& samples, double hz, int rate);
    // Runs of silence (|x| <= threshold, longer than minRun samples) after
    // the first loud sample, to the end: the longest, and all of them together.
    struct Silences {
        std::size_t longest = 0, total = 0;
    };
    static Silences SilenceAfterStart(const std::vector<std::int16_t>& samples, std::size_t minRun = 16,
                                      int threshold = 8);
};

}  // namespace testsupport
