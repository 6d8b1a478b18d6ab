// The sound of a record play on the default output device: the audio
// player's blocking output. Samples wait in a queue that a PortAudio
// callback empties; a write returns once the queue has room again, so the
// player is held to the card's pace. Two cushions ride out a busy machine:
// the queue covers a player that comes late (a slow read of the cache file,
// a thread that waits for a core), the card's own buffer a callback that
// comes late. Neither parts sound and pictures: the callback tells the
// SoundClock what the speaker has played, and the pictures keep to that.
// They only make a pause or a seek let the sound already queued play out.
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
    // How much sound is queued ahead of the card at most: the player may
    // come this late once a late callback has emptied the queue.
    static constexpr auto kAhead = std::chrono::milliseconds(400);
    // The card's own buffer: PortAudio's thread may come this late (a busy
    // machine leaves it waiting for a core a quarter of a second and more)
    // before the card runs dry.
    static constexpr std::chrono::milliseconds kCardLatency{400};
    // A write gives up (its samples dropped) when the card has taken
    // nothing for this long: the stream has ended (a device gone).
    static constexpr auto kStuckLimit = std::chrono::seconds(2);

    RecordSoundOut() = default;
    ~RecordSoundOut() override;
    RecordSoundOut(const RecordSoundOut&) = delete;
    RecordSoundOut& operator=(const RecordSoundOut&) = delete;

    void SetSoundClock(SoundClock* clock) override { m_clock = clock; }
    bool Open(int sampleRate) override;
    void Write(const std::int16_t* samples, int count) override;
    void Close() override;

private:
    static int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user);

    PortAudioLease m_lease;
    PaStream* m_stream = nullptr;
    SoundClock* m_clock = nullptr;
    std::size_t m_capacity = 0;  // samples: kAhead at the stream's rate
    double m_rate = 0;
    double m_latency = 0;  // seconds from the callback to the speaker, as the stream was opened
    // -- the callback's own
    std::int64_t m_sent = 0;    // samples of sound handed to the card since Open
    std::int64_t m_played = 0;  // of them, through the speaker (told to the clock)

    std::mutex m_mu;  // -- the two below
    std::condition_variable m_taken;
    std::deque<std::int16_t> m_queue;
};
