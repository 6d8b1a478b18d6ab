#pragma once

// The camera audio codec objects: one per stream, made from the frame type,
// fed frame by frame. Decoders give 16-bit mono PCM that has been through
// noise suppression in 10 ms frames; encoders give the camera's codes.
//
// G.711 A-law and mu-law, IMA ADPCM, and AAC-LC mono through fdk-aac (raw
// access units or ADTS frames).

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
//
// AAC decoders take a payload of one or more whole frames (raw access units
// or ADTS frames) and append the frames' PCM in order; a frame cut short at
// the payload's end is dropped (nothing of a payload carries over). A frame that does not decode is
// dropped (audioCodecBadFrames counts it, a rate-limited line is logged)
// and the frames after it decode again; a raw payload cannot be resynced
// after such a frame, so the rest of that payload goes with it.
// AAC encoders take PCM bytes of any length (whole samples): they buffer
// them to 1024-sample frames and write 0 to n frames, one after another,
// while the output still has room for the largest frame fdk-aac may give
// (some 60 frames at the cameras' bit rates); the samples beyond that are
// dropped and counted, at most 1023 samples wait for the next call.
int runAudioCodec(AudioCodec* codec, std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out);
void freeAudioCodec(AudioCodec* codec);
// 8000 or 16000; 0 for null.
int audioCodecSampleRate(const AudioCodec* codec);
// Input bytes a decoder dropped so far because its buffer was full (or an
// AAC frame before it did not decode); for an encoder, PCM bytes beyond
// what its output took.
long long audioCodecDroppedBytes(const AudioCodec* codec);
// AAC frames that did not decode (or encode) so far.
long long audioCodecBadFrames(const AudioCodec* codec);
