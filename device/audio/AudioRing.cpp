/*
 * Moves bytes through a fixed buffer by two wrapping indices, from which Available() derives the
 * fill that bounds both Write and Read.
 */
#include "device/audio/AudioRing.h"

#include <algorithm>
#include <cstring>

AudioRing::AudioRing(std::size_t size) : m_bytes(std::max<std::size_t>(size, 1)) {}

std::size_t AudioRing::Available() const
{
    // After the write index wraps: size 8, read 6, write 2 holds 2 + 8 - 6 = 4 bytes.
    return m_write >= m_read ? m_write - m_read : m_write + m_bytes.size() - m_read;
}

std::size_t AudioRing::Write(const std::uint8_t* data, std::size_t n)
{
    if (!data)
        return 0;
    const std::size_t room = m_bytes.size() - 1 - Available();
    n = std::min(n, room);
    // Up to the buffer's end, then the rest from index 0 (zero bytes without a wrap).
    const std::size_t first = std::min(n, m_bytes.size() - m_write);
    std::memcpy(m_bytes.data() + m_write, data, first);
    std::memcpy(m_bytes.data(), data + first, n - first);
    m_write = (m_write + n) % m_bytes.size();
    return n;
}

std::size_t AudioRing::Read(std::uint8_t* out, std::size_t n)
{
    if (!out)
        return 0;
    n = std::min(n, Available());
    const std::size_t first = std::min(n, m_bytes.size() - m_read);
    std::memcpy(out, m_bytes.data() + m_read, first);
    std::memcpy(out + first, m_bytes.data(), n - first);
    m_read = (m_read + n) % m_bytes.size();
    return n;
}
