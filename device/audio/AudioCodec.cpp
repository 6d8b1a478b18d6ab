#include "device/audio/AudioCodec.h"

#include "device/audio/AudioRing.h"
#include "device/audio/G711.h"
#include "device/audio/ImaAdpcm.h"
#include "device/audio/NoiseSuppressor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum Kind { kAlawEncode = 0, kAlawDecode = 1, kAdpcmEncode = 2, kAdpcmDecode = 3, kUlawEncode = 8, kUlawDecode = 9 };

constexpr int kHeaderPredicted = 28;  // i16, little-endian
constexpr int kHeaderStepIndex = 30;  // i16, little-endian

std::int16_t ReadLe16(const std::uint8_t* p)
{
    return std::int16_t(std::uint16_t(p[0] | (p[1] << 8)));
}

void WriteLe16(std::uint8_t* p, std::int16_t v)
{
    p[0] = std::uint8_t(std::uint16_t(v));
    p[1] = std::uint8_t(std::uint16_t(v) >> 8);
}

}  // namespace

struct AudioCodec {
    Kind kind;
    int rate;
    ImaAdpcmState adpcm;
    // Decoders: PCM waiting for a whole suppression frame.
    std::unique_ptr<AudioRing> ring;
    std::unique_ptr<NoiseSuppressor> suppressor;
    long long dropped = 0;

    int Decode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out);
    int Encode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out);
};

bool isAudioFrameType(int type)
{
    return (type >= 6 && type <= 10) || (type >= 12 && type <= 15);
}

AudioCodec* createAudioCodec(int frameType, bool decode)
{
    Kind kind;
    int rate = 8000;
    switch (frameType) {
    case 6: kind = decode ? kAdpcmDecode : kAdpcmEncode; break;
    case 7: kind = decode ? kAlawDecode : kAlawEncode; break;
    case 12:
        kind = decode ? kAlawDecode : kAlawEncode;
        rate = 16000;
        break;
    case 14: kind = decode ? kUlawDecode : kUlawEncode; break;
    case 15:
        kind = decode ? kUlawDecode : kUlawEncode;
        rate = 16000;
        break;
    default: return nullptr;  // 8, 11 and the rest; AAC (9, 10, 13) is not built yet
    }
    auto codec = std::make_unique<AudioCodec>();
    codec->kind = kind;
    codec->rate = rate;
    if (decode) {
        codec->ring = std::make_unique<AudioRing>(rate == 16000 ? 8192 : 4096);
        // Aggressiveness: 2 for ADPCM, 3 for G.711.
        codec->suppressor = std::make_unique<NoiseSuppressor>(rate, kind == kAdpcmDecode ? 2 : 3);
        if (!codec->suppressor->Ok())
            return nullptr;
    }
    return codec.release();
}

void freeAudioCodec(AudioCodec* codec)
{
    delete codec;
}

int audioCodecSampleRate(const AudioCodec* codec)
{
    return codec ? codec->rate : 0;
}

long long audioCodecDroppedBytes(const AudioCodec* codec)
{
    return codec ? codec->dropped : 0;
}

int runAudioCodec(AudioCodec* codec, std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out)
{
    if (!codec || !in || !out || length <= 0)
        return 0;
    if (codec->ring)
        return codec->Decode(header, in, length, out);
    return codec->Encode(header, in, length, out);
}

int AudioCodec::Decode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out)
{
    if (kind == kAdpcmDecode && header) {
        const std::int16_t index = ReadLe16(header + kHeaderStepIndex);
        if (index != adpcm.index) {
            adpcm.index = std::int16_t(std::clamp<int>(index, 0, 88));
            adpcm.predicted = ReadLe16(header + kHeaderPredicted);
        }
    }
    const int expansion = kind == kAdpcmDecode ? 4 : 2;  // PCM bytes per input byte
    const int frameBytes = suppressor->FrameSamples() * 2;
    std::vector<std::int16_t> pcm;
    std::vector<std::int16_t> frame(std::size_t(suppressor->FrameSamples()));
    int written = 0;
    int at = 0;
    // In chunks that fit the ring, draining whole frames to the output as
    // they fill: PCM that fits neither is dropped.
    while (at < length) {
        const int room = int(ring->Size() - 1 - ring->Available());
        const int take = std::min(length - at, room / expansion);
        if (take <= 0)
            break;
        pcm.resize(std::size_t(take) * std::size_t(expansion / 2));
        switch (kind) {
        case kAlawDecode:
            for (int i = 0; i < take; ++i)
                pcm[std::size_t(i)] = g711::AlawToLinear(in[at + i]);
            break;
        case kUlawDecode:
            for (int i = 0; i < take; ++i)
                pcm[std::size_t(i)] = g711::UlawToLinear(in[at + i]);
            break;
        default: ImaAdpcmDecode(adpcm, in + at, take, pcm.data()); break;
        }
        ring->Write(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2);
        at += take;
        while (int(ring->Available()) >= frameBytes && written + frameBytes <= kAudioCodecOutputBytes) {
            ring->Read(reinterpret_cast<std::uint8_t*>(frame.data()), std::size_t(frameBytes));
            suppressor->Process(frame.data());
            std::memcpy(out + written, frame.data(), std::size_t(frameBytes));
            written += frameBytes;
        }
        if (written + frameBytes > kAudioCodecOutputBytes)
            break;
    }
    dropped += length - at;
    return written;
}

int AudioCodec::Encode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out)
{
    // The input is PCM bytes: length / 2 samples.
    const int samples = std::min(length / 2,
                                 kind == kAdpcmEncode ? 2 * kAudioCodecOutputBytes : kAudioCodecOutputBytes);
    std::vector<std::int16_t> pcm(std::size_t(std::max(samples, 0)));
    std::memcpy(pcm.data(), in, pcm.size() * 2);
    switch (kind) {
    case kAlawEncode:
        for (int i = 0; i < samples; ++i)
            out[i] = g711::LinearToAlaw(pcm[std::size_t(i)]);
        return samples;
    case kUlawEncode:
        for (int i = 0; i < samples; ++i)
            out[i] = g711::LinearToUlaw(pcm[std::size_t(i)]);
        return samples;
    default:
        ImaAdpcmEncode(adpcm, pcm.data(), samples & ~1, out);  // whole bytes only
        if (header) {
            WriteLe16(header + kHeaderPredicted, adpcm.predicted);
            WriteLe16(header + kHeaderStepIndex, adpcm.index);
        }
        return samples / 2;
    }
}
