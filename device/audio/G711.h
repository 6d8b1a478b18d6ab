#pragma once

// G.711 A-law and mu-law: the reference expansion and compression between
// 8-bit codes and 16-bit PCM, and the two table functions the camera audio
// uses where it needs no codec object.

#include <cstdint>

namespace g711 {

// The 16-bit sample a code stands for.
std::int16_t AlawToLinear(std::uint8_t code);
std::int16_t UlawToLinear(std::uint8_t code);
// The code of a 16-bit sample (by table, built once).
std::uint8_t LinearToAlaw(std::int16_t sample);
std::uint8_t LinearToUlaw(std::int16_t sample);

}  // namespace g711

// n A-law bytes to n samples. Each magnitude is one less than G.711's
// reconstruction value (0xD5 gives +7, 0x55 gives -7), as the cameras' own
// decoder has it.
void alawDecode(std::int16_t* out, const std::uint8_t* in, int n);
// n samples to n A-law bytes, by magnitude steps of 16; -32768 counts as
// -32767.
void alawEncode(std::uint8_t* out, const std::int16_t* in, int n);
