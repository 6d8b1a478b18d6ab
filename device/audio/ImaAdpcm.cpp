/*
 * Converts between 16-bit samples and 4-bit codes, each code being a sign bit and a 3-bit size
 * measured against the current step. Both directions run through an ImaAdpcmState that each nibble
 * updates, so nibbles must be handled in stream order. The encoder moves the state by the same
 * arithmetic as the decoder, wrap included, which keeps both ends on the same prediction.
 */
#include "device/audio/ImaAdpcm.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<int, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};  // by the magnitude bits
constexpr std::array<int, 89> kStepSize = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kMaxIndex = 88;

int ClampIndex(int index)
{
    return std::clamp(index, 0, kMaxIndex);
}

// One nibble: the sample it gives, the state moved on.
std::int16_t DecodeNibble(ImaAdpcmState& s, int nibble)
{
    // The index is clamped before the lookup too, since the caller's state may hold one outside
    // 0..88.
    const int step = kStepSize[std::size_t(ClampIndex(s.index))];
    const int magnitude = nibble & 7;
    // The step / 8 term lands the result mid-interval: step 16 with magnitude 3 gives 12 + 2 = 14.
    const int diff = step * magnitude / 4 + step / 8;
    const int predicted = (nibble & 8) ? s.predicted - diff : s.predicted + diff;
    s.predicted = std::int16_t(std::uint16_t(predicted));  // wraps in 16 bits
    s.index = std::int16_t(ClampIndex(s.index + kIndexAdjust[std::size_t(magnitude)]));
    return s.predicted;
}

int EncodeSample(ImaAdpcmState& s, int sample)
{
    const int step = kStepSize[std::size_t(ClampIndex(s.index))];
    const bool below = sample < s.predicted;
    const int distance = below ? s.predicted - sample : sample - s.predicted;
    // Distance in quarter steps, capped to three bits: from a fresh state, sample 100 gives 400 /
    // 7 = 57, so 7; the index then rises to 8 and the prediction to 12.
    const int d = std::min(distance * 4 / step, 7);
    s.index = std::int16_t(ClampIndex(s.index + kIndexAdjust[std::size_t(d)]));
    const int move = step * d / 4 + step / 8;
    s.predicted = std::int16_t(std::uint16_t(below ? s.predicted - move : s.predicted + move));
    return d | (below ? 8 : 0);
}

}  // namespace

void ImaAdpcmDecode(ImaAdpcmState& state, const std::uint8_t* in, int n, std::int16_t* out)
{
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = DecodeNibble(state, in[i] >> 4);
        out[2 * i + 1] = DecodeNibble(state, in[i] & 0x0F);
    }
}

void ImaAdpcmEncode(ImaAdpcmState& state, const std::int16_t* in, int n, std::uint8_t* out)
{
    if (!in || !out)
        return;
    for (int i = 0; i < n; i += 2) {
        const int high = EncodeSample(state, in[i]);
        const int low = i + 1 < n ? EncodeSample(state, in[i + 1]) : 0;
        out[i / 2] = std::uint8_t((high << 4) | low);
    }
}
