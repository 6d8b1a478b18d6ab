// The sound of a record play on the default output device: the audio
// player's blocking output. Samples wait in a short queue that a PortAudio
// callback empties; a write returns once the queue has room again, so the
// player is held to the card's pace and may come late by up to the queue's
// length without the card running dry (a busy machine, a slow read of the
// cache file). The queue's length and the card's buffer are also how far the
// sound trails the moment the player hands it over: kept short (under a
// third of a second), so sound and pictures stay together.
//
// Threads: Open, Write and Close on the audio player's thread; the callback
// on PortAudio's. m_mu guards the queue (a leaf, held only to copy).
#pragma once

#include "device/sound/PortAudioHost.h"
#include "playback/cache/CachePlayer.h"
#include "playback/cache/RecordCacheFile.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class RecordSoundOut final : public CacheAudioOut {
public:
    // How much sound is queued ahead of the card at most.
    static constexpr auto kAhead = std::chrono::milliseconds(150);
    // The card's own buffer: PortAudio's thread may come this late (a busy
    // machine) before the card runs dry.
    static constexpr std::chrono::milliseconds kCardLatency{120};
    // A write gives up (its samples dropped) when the card has taken
    // nothing for this long: the stream has ended (a device gone).
    static constexpr auto kStuckLimit = std::chrono::seconds(2);

    RecordSoundOut() = default;
    ~RecordSoundOut() override;
    RecordSoundOut(const RecordSoundOut&) = delete;
    RecordSoundOut& operator=(const RecordSoundOut&) = delete;

    bool Open(int sampleRate) override;
    void Write(const std::int16_t* samples, int count) override;
    void Close() override;

private:
    static int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user);

    PortAudioLease m_lease;
    PaStream* m_stream = nullptr;
    std::size_t m_capacity = 0;  // samples: kAhead at the stream's rate

    std::mutex m_mu;  // -- the two below
    std::condition_variable m_taken;
    std::deque<std::int16_t> m_queue;
};
