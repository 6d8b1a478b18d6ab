#pragma once

// AAC-LC mono for the camera audio, through fdk-aac: a decoder for raw
// access units (configured with the cameras' fixed AudioSpecificConfig) or
// ADTS frames, and an encoder of 1024-sample frames to raw access units or
// ADTS frames. The codec objects (AudioCodec.h) put noise suppression and
// the output bounds around them.

#include <cstdint>
#include <vector>

struct AAC_DECODER_INSTANCE;
struct AACENCODER;

enum class AacTransport { Raw, Adts };

class AacDecoder {
public:
    // rate: 8000 or 16000 Hz (the AudioSpecificConfig of a raw decoder).
    AacDecoder(AacTransport transport, int rate);
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // False when fdk-aac refused to open or configure the decoder.
    bool Ok() const { return m_handle != nullptr; }

    // Copies as much of in[0..length) into the decoder's input buffer as
    // fits; the count taken.
    int Fill(const std::uint8_t* in, int length);

    enum class Result {
        Frame,     // one frame decoded: Pcm() holds its samples
        NeedMore,  // the buffered input holds no whole frame
        Bad,       // a frame that did not decode (or not mono at the rate); dropped
    };
    // Decodes the next frame of the buffered input.
    Result Decode();
    // The samples of the last frame decoded (mono, at the rate).
    const std::int16_t* Pcm() const { return m_pcm.data(); }
    int PcmSamples() const { return m_samples; }
    // The fdk-aac code of the last Bad result.
    int LastError() const { return m_error; }
    // Input bytes buffered but not yet decoded.
    int Buffered() const;
    // Forgets the buffered input (count it first with Buffered()).
    void Clear();

private:
    AAC_DECODER_INSTANCE* m_handle = nullptr;
    int m_rate;
    int m_capacity = 0;  // bytes fdk-aac's input buffer holds
    std::vector<std::int16_t> m_pcm;
    int m_samples = 0;
    int m_error = 0;
};

class AacEncoder {
public:
    // Mono AAC-LC at rate (8000 or 16000 Hz), bit rate = sample rate.
    AacEncoder(AacTransport transport, int rate);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    bool Ok() const { return m_handle != nullptr; }
    // Samples per frame (1024 for AAC-LC).
    int FrameSamples() const { return m_frameSamples; }
    // The largest frame Encode may give, in bytes.
    int MaxFrameBytes() const { return m_maxFrameBytes; }
    // Encodes FrameSamples() samples into out (room for MaxFrameBytes());
    // the bytes written (0 while the encoder fills its look-ahead), or -1.
    int Encode(const std::int16_t* samples, std::uint8_t* out);
    // The fdk-aac code of the last failed Encode.
    int LastError() const { return m_error; }

private:
    AACENCODER* m_handle = nullptr;
    int m_frameSamples = 1024;
    int m_maxFrameBytes = 0;
    int m_error = 0;
};
