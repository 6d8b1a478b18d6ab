#pragma once

// IMA ADPCM as the cameras use it: four bits a sample, two samples a byte,
// high nibble first, with the state (step index, predicted sample) carried
// from call to call and, for the camera's frames, in the frame header.

#include <cstdint>

struct ImaAdpcmState {
    std::int16_t predicted = 0;
    std::int16_t index = 0;  // 0..88
};

// n bytes to 2n samples.
void ImaAdpcmDecode(ImaAdpcmState& state, const std::uint8_t* in, int n, std::int16_t* out);
// n samples to (n + 1) / 2 bytes; an odd last sample takes the high nibble
// of the last byte (its low nibble 0).
void ImaAdpcmEncode(ImaAdpcmState& state, const std::int16_t* in, int n, std::uint8_t* out);
