/*
 * Tells which millisecond is heard by taking the last mark at or below the played sample count and
 * adding the time of the samples played since.
 */
#include "playback/cache/SoundClock.h"

namespace {
// Marks kept at most: more frames than the output's buffers hold.
constexpr std::size_t kMarksKept = 256;
}  // namespace

void SoundClock::Start(int rate, std::int64_t writtenSoFar)
{
    std::lock_guard g(m_mu);
    m_running = rate > 0;
    m_rate = rate;
    m_from = writtenSoFar;
    m_marks.clear();
    m_movedAt = std::chrono::steady_clock::now();
    if (writtenSoFar == 0)
        m_played = 0;
}

void SoundClock::Mark(std::int64_t written, std::int64_t ms)
{
    std::lock_guard g(m_mu);
    // Samples before m_from belong to sound written before the latest Start.
    if (!m_running || written < m_from)
        return;
    m_marks.push_back({written, ms});
    // A mark whose successor has been reached is not needed any more.
    while (m_marks.size() > kMarksKept || (m_marks.size() > 1 && m_marks[1].sample <= m_played))
        m_marks.pop_front();
}

void SoundClock::Played(std::int64_t played, TimePoint at)
{
    std::lock_guard g(m_mu);
    // An unchanged count leaves m_movedAt alone, which is how Now notices a silent speaker.
    if (played != m_played)
        m_movedAt = at;
    m_played = played;
    m_playedAt = at;
}

void SoundClock::Stop()
{
    std::lock_guard g(m_mu);
    m_running = false;
    m_marks.clear();
}

std::int64_t SoundClock::Now(TimePoint now) const
{
    std::lock_guard g(m_mu);
    if (!m_running || m_rate <= 0 || m_marks.empty() || now - m_movedAt > kStill)
        return -1;
    const std::int64_t heard = m_played;
    const SoundMark* at = nullptr;
    for (const SoundMark& m : m_marks)
        if (m.sample <= heard)
            at = &m;
    if (!at)
        return -1;
    // With a mark at sample 48000 for 6000 ms, a rate of 48000 and 52800 samples played, this
    // gives 6000 + 100 = 6100.
    return at->ms + (heard - at->sample) * 1000 / m_rate;
}
