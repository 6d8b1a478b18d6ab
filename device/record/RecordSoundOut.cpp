#include "device/record/RecordSoundOut.h"

#include <util/base.h>

#include <algorithm>
#include <cmath>

RecordSoundOut::~RecordSoundOut()
{
    Close();
}

bool RecordSoundOut::Open(int sampleRate)
{
    Close();
    if (!m_lease.Ok() || sampleRate <= 0)
        return false;
    m_capacity = std::size_t(sampleRate) * std::size_t(kAhead.count()) / 1000;
    m_rate = sampleRate;
    m_sent = m_played = 0;
    PaDeviceIndex device = paNoDevice;
    const PaError rc = m_lease.OpenDefault(true, sampleRate, 0, kCardLatency, &RecordSoundOut::Callback, this,
                                           &m_stream, &device);
    if (rc != paNoError) {
        blog(LOG_WARNING, "Record play sound: no output (%s, device %d)", Pa_GetErrorText(rc), int(device));
        m_stream = nullptr;
        return false;
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(m_stream))
        m_latency = info->outputLatency;
    return true;
}

void RecordSoundOut::Write(const std::int16_t* samples, int count)
{
    if (!m_stream || count <= 0)
        return;
    std::unique_lock g(m_mu);
    for (int done = 0; done < count;) {
        // Room comes as the card plays; a card that stopped taking ends the wait.
        if (!m_taken.wait_for(g, kStuckLimit, [this] { return m_queue.size() < m_capacity; })) {
            blog(LOG_WARNING, "Record play sound: the output takes nothing, %d samples dropped", count - done);
            return;
        }
        const int n = int(std::min<std::size_t>(std::size_t(count - done), m_capacity - m_queue.size()));
        m_queue.insert(m_queue.end(), samples + done, samples + done + n);
        done += n;
    }
}

void RecordSoundOut::Close()
{
    if (m_stream)
        PortAudioLease::Close(m_stream);
    m_stream = nullptr;
    std::lock_guard g(m_mu);
    m_queue.clear();
}

int RecordSoundOut::Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                             PaStreamCallbackFlags, void* user)
{
    auto* self = static_cast<RecordSoundOut*>(user);
    auto* out = static_cast<std::int16_t*>(output);
    std::size_t n = 0;
    {
        std::lock_guard g(self->m_mu);
        n = std::min<std::size_t>(frames, self->m_queue.size());
        std::copy_n(self->m_queue.begin(), n, out);
        self->m_queue.erase(self->m_queue.begin(), self->m_queue.begin() + std::ptrdiff_t(n));
    }
    self->m_taken.notify_one();
    if (self->m_clock) {
        // What the card holds ahead of this buffer is still to be heard: the
        // host's word for it, or the stream's latency where it gives none.
        // A card that ran dry (a late callback) holds nothing, and the
        // clock stood still meanwhile.
        double ahead = time ? time->outputBufferDacTime - time->currentTime : -1;
        if (!(ahead >= 0 && ahead < 2.0))
            ahead = self->m_latency;
        const std::int64_t played = self->m_sent - std::llround(ahead * self->m_rate);
        self->m_played = std::max(self->m_played, played);
        self->m_clock->Played(self->m_played, std::chrono::steady_clock::now());
    }
    self->m_sent += std::int64_t(n);
    // Nothing queued (the player waits for the download, or is paused): silence.
    std::fill(out + n, out + frames, std::int16_t(0));
    return paContinue;
}
