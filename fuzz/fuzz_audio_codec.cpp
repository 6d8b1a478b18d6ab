// libFuzzer target: camera audio frames into a decoder, as the play path
// will feed them. The first byte picks the frame type, the next 32 are the
// frame header (the ADPCM state lives there), the rest is the payload, fed
// whole and then again in pieces (an AAC decoder takes each piece for whole
// frames, so pieces mostly reach its error paths). Checked on the way: the decoder never
// writes past its output (sanitizers and a guard after it), returns whole
// 10 ms frames only, and counts what it dropped.
#include "device/audio/AudioCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 33)
        return 0;
    const int type = data[0] % 20;
    std::uint8_t header[32];
    std::memcpy(header, data + 1, 32);
    const std::uint8_t* payload = data + 33;
    const int length = int(size - 33);
    AudioCodec* codec = createAudioCodec(type, true);
    if (!codec) {
        // The one audio type without a codec: 8.
        Require(!isAudioFrameType(type) || type == 8);
        return 0;
    }
    const int frameBytes = audioCodecSampleRate(codec) / 100 * 2;
    constexpr std::uint8_t kGuard = 0xA5;
    std::vector<std::uint8_t> out(kAudioCodecOutputBytes + 16, kGuard);
    for (int piece : {length, 7, 1}) {
        for (int at = 0; at < length; at += piece) {
            const int n = std::min(piece, length - at);
            const int written = runAudioCodec(codec, header, payload + at, n, out.data());
            Require(written >= 0 && written <= kAudioCodecOutputBytes && written % frameBytes == 0);
            for (std::size_t i = kAudioCodecOutputBytes; i < out.size(); ++i)
                Require(out[i] == kGuard);
        }
    }
    Require(audioCodecDroppedBytes(codec) >= 0);
    freeAudioCodec(codec);
    return 0;
}
