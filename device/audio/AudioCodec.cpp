#include "device/audio/AudioCodec.h"

#include "device/audio/Aac.h"
#include "device/audio/AudioRing.h"
#include "device/audio/G711.h"
#include "device/audio/ImaAdpcm.h"
#include "device/audio/NoiseSuppressor.h"

#include <util/base.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum Kind {
    kAlawEncode = 0,
    kAlawDecode = 1,
    kAdpcmEncode = 2,
    kAdpcmDecode = 3,
    kAacRawEncode = 4,
    kAacRawDecode = 5,
    kAacAdtsEncode = 6,
    kAacAdtsDecode = 7,
    kUlawEncode = 8,
    kUlawDecode = 9
};

// The PCM of the largest AAC frame kept (1024 mono samples): decoding goes
// on only while the ring has room for it.
constexpr int kAacFramePcmBytes = 1024 * 2;
// One line for the first undecodable AAC frame, then at most one a while,
// carrying how many were not logged in between.
constexpr auto kBadFrameLogPeriod = std::chrono::seconds(5);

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
    // AAC kinds: the fdk-aac decoder or encoder; the encoder's samples short
    // of a whole frame, and its frame out.
    std::unique_ptr<AacDecoder> aacDecoder;
    std::unique_ptr<AacEncoder> aacEncoder;
    std::vector<std::int16_t> aacPending;
    std::vector<std::uint8_t> aacFrame;
    long long badFrames = 0;
    long long badFramesNotLogged = 0;
    std::chrono::steady_clock::time_point badFrameLogged;

    int Decode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out);
    int DecodeAac(const std::uint8_t* in, int length, std::uint8_t* out);
    int Encode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out);
    int EncodeAac(const std::uint8_t* in, int length, std::uint8_t* out);
    // Moves whole suppressed frames from the ring to out while they fit.
    void Drain(std::uint8_t* out, int& written);
    // Counts a frame that failed; logs it, rate-limited.
    void NoteBadFrame(const char* what, int error);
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
    case 9: kind = decode ? kAacRawDecode : kAacRawEncode; break;
    case 10: kind = decode ? kAacAdtsDecode : kAacAdtsEncode; break;
    case 12:
        kind = decode ? kAlawDecode : kAlawEncode;
        rate = 16000;
        break;
    case 13:
        kind = decode ? kAacRawDecode : kAacRawEncode;
        rate = 16000;
        break;
    case 14: kind = decode ? kUlawDecode : kUlawEncode; break;
    case 15:
        kind = decode ? kUlawDecode : kUlawEncode;
        rate = 16000;
        break;
    default: return nullptr;  // 8, 11 and the rest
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
    const AacTransport transport = kind == kAacRawDecode || kind == kAacRawEncode ? AacTransport::Raw
                                                                                  : AacTransport::Adts;
    if (kind == kAacRawDecode || kind == kAacAdtsDecode) {
        codec->aacDecoder = std::make_unique<AacDecoder>(transport, rate);
        if (!codec->aacDecoder->Ok())
            return nullptr;
    } else if (kind == kAacRawEncode || kind == kAacAdtsEncode) {
        codec->aacEncoder = std::make_unique<AacEncoder>(transport, rate);
        if (!codec->aacEncoder->Ok())
            return nullptr;
        codec->aacPending.reserve(std::size_t(codec->aacEncoder->FrameSamples()));
        codec->aacFrame.resize(std::size_t(codec->aacEncoder->MaxFrameBytes()));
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

long long audioCodecBadFrames(const AudioCodec* codec)
{
    return codec ? codec->badFrames : 0;
}

int runAudioCodec(AudioCodec* codec, std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out)
{
    if (!codec || !in || !out || length <= 0)
        return 0;
    if (codec->ring)
        return codec->Decode(header, in, length, out);
    return codec->Encode(header, in, length, out);
}

void AudioCodec::Drain(std::uint8_t* out, int& written)
{
    const int frameBytes = suppressor->FrameSamples() * 2;
    std::int16_t frame[160];  // 10 ms at 16000 Hz at most
    while (int(ring->Available()) >= frameBytes && written + frameBytes <= kAudioCodecOutputBytes) {
        ring->Read(reinterpret_cast<std::uint8_t*>(frame), std::size_t(frameBytes));
        suppressor->Process(frame);
        std::memcpy(out + written, frame, std::size_t(frameBytes));
        written += frameBytes;
    }
}

int AudioCodec::Decode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out)
{
    if (aacDecoder)
        return DecodeAac(in, length, out);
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
        Drain(out, written);
        if (written + frameBytes > kAudioCodecOutputBytes)
            break;
    }
    dropped += length - at;
    return written;
}

int AudioCodec::DecodeAac(const std::uint8_t* in, int length, std::uint8_t* out)
{
    int written = 0;
    int at = 0;
    Drain(out, written);  // what the last call had no room for
    // Frame after frame, each appended to the output (through the ring and
    // the suppressor) while the ring has room for a whole frame's PCM;
    // what is left then is dropped.
    while (int(ring->Size() - 1 - ring->Available()) >= kAacFramePcmBytes) {
        const int took = aacDecoder->Fill(in + at, length - at);
        at += took;
        const int before = aacDecoder->Buffered();
        const AacDecoder::Result result = aacDecoder->Decode();
        const int used = before - aacDecoder->Buffered();
        if (result == AacDecoder::Result::Frame) {
            const auto bytes = std::size_t(aacDecoder->PcmSamples()) * 2;
            ring->Write(reinterpret_cast<const std::uint8_t*>(aacDecoder->Pcm()), bytes);
            Drain(out, written);
            continue;
        }
        if (result == AacDecoder::Result::Bad)
            NoteBadFrame("AAC frame not decoded", aacDecoder->LastError());
        else if (at >= length)
            break;  // all taken
        else if (took > 0 || used > 0)
            continue;
        // A raw access unit that did not decode leaves nothing to find the
        // next one by, and a full input buffer without a frame is stuck:
        // the buffered bytes go. ADTS finds its next frame by itself.
        if (kind == kAacRawDecode || (took <= 0 && used <= 0)) {
            dropped += aacDecoder->Buffered();
            aacDecoder->Clear();
            if (kind == kAacRawDecode) {
                dropped += length - at;
                at = length;
            }
        }
    }
    // A payload holds whole frames: nothing of it carries over (a frame cut
    // short, or one whose header claims more than came, would otherwise
    // hold back the good frames after it).
    dropped += (length - at) + aacDecoder->Buffered();
    aacDecoder->Clear();
    return written;
}

void AudioCodec::NoteBadFrame(const char* what, int error)
{
    ++badFrames;
    const auto now = std::chrono::steady_clock::now();
    if (badFrames > 1 && now - badFrameLogged < kBadFrameLogPeriod) {
        ++badFramesNotLogged;
        return;
    }
    blog(LOG_WARNING, "[audio] %s (fdk-aac error 0x%x), dropped; %lld more since the last line", what, unsigned(error),
         badFramesNotLogged);
    badFrameLogged = now;
    badFramesNotLogged = 0;
}

int AudioCodec::Encode(std::uint8_t* header, const std::uint8_t* in, int length, std::uint8_t* out)
{
    if (aacEncoder)
        return EncodeAac(in, length, out);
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

int AudioCodec::EncodeAac(const std::uint8_t* in, int length, std::uint8_t* out)
{
    // The input is PCM bytes (an odd last byte is ignored), buffered to
    // whole frames; frames are encoded while the output has room for the
    // largest one, and samples beyond that are dropped.
    const int samples = length / 2;
    const int frameSamples = aacEncoder->FrameSamples();
    const int maxFrame = aacEncoder->MaxFrameBytes();
    int written = 0;
    int at = 0;
    while (written + maxFrame <= kAudioCodecOutputBytes) {
        const int need = frameSamples - int(aacPending.size());
        if (samples - at < need)
            break;
        const std::size_t had = aacPending.size();
        aacPending.resize(std::size_t(frameSamples));
        std::memcpy(aacPending.data() + had, in + std::size_t(at) * 2, std::size_t(need) * 2);
        at += need;
        const int n = aacEncoder->Encode(aacPending.data(), aacFrame.data());
        aacPending.clear();
        if (n < 0) {
            NoteBadFrame("AAC frame not encoded", aacEncoder->LastError());
            continue;
        }
        std::memcpy(out + written, aacFrame.data(), std::size_t(n));
        written += n;
    }
    const int rest = samples - at;
    if (rest > 0 && int(aacPending.size()) + rest < frameSamples) {
        const std::size_t had = aacPending.size();
        aacPending.resize(had + std::size_t(rest));
        std::memcpy(aacPending.data() + had, in + std::size_t(at) * 2, std::size_t(rest) * 2);
    } else if (rest > 0) {
        dropped += 2LL * rest;
    }
    return written;
}
