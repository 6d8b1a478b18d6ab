#pragma once

// A byte ring of a fixed size, as the audio decoders buffer PCM for the
// noise suppressor: it holds at most size - 1 bytes (read == write is
// empty); what does not fit is dropped.

#include <cstddef>
#include <cstdint>
#include <vector>

class AudioRing {
public:
    explicit AudioRing(std::size_t size);

    // Copies as much as fits; the count copied.
    std::size_t Write(const std::uint8_t* data, std::size_t n);
    // Copies min(available, n) bytes out; the count copied.
    std::size_t Read(std::uint8_t* out, std::size_t n);
    std::size_t Available() const;
    std::size_t Size() const { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_read = 0, m_write = 0;
};
