#pragma once

// The camera audio codec objects: one per stream, made from the frame type,
// fed frame by frame. Decoders give 16-bit mono PCM that has been through
// noise suppression in 10 ms frames; encoders give the camera's codes.
//
// Built so far: G.711 A-law and mu-law, IMA ADPCM. AAC (frame types 9, 10
// and 13) gives no codec object yet.

#include <cstdint>

struct AudioCodec;

// The smallest output buffer runAudioCodec may be given, in bytes.
constexpr int kAudioCodecOutputBytes = 8190;

// Frame types 6 to 10 and 12 to 15.
bool isAudioFrameType(int type);
// The codec for the frame type (decode: a decoder, else an encoder), or
// null for a type without one.
AudioCodec* createAudioCodec(int frameType, bool decode);
// Bytes written to out (at most kAudioCodecOutputBytes), 0 for nothing.
// header is the frame's 32-byte header: an ADPCM decoder takes its state
// from it when the step index there differs from its own; an ADPCM encoder
// writes its state there. A decoder keeps samples short of a whole
// suppression frame for the next call, and drops the input that would not
// fit its buffer (audioCodecDroppedBytes counts it; the caller logs).
int runAudioCodec(AudioCodec* codec, std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out);
void freeAudioCodec(AudioCodec* codec);
// 8000 or 16000; 0 for null.
int audioCodecSampleRate(const AudioCodec* codec);
// Input bytes a decoder dropped so far because its buffer was full.
long long audioCodecDroppedBytes(const AudioCodec* codec);
