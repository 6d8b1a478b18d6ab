/*
 * Converts 16-bit PCM to and from A-law and mu-law codes. The g711 functions expand a code by
 * arithmetic and compress a sample by looking it up in tables that the Compress functions fill for
 * each 16-bit value. alawDecode and alawEncode convert whole buffers with smaller tables derived
 * from those functions, and their results differ slightly: decoded magnitudes are one lower. Both
 * table sets are built on first use and only read afterwards.
 */
#include "device/audio/G711.h"

#include <array>

namespace g711 {

namespace {

// Segment ends of the compression: A-law on the 13-bit value, mu-law on the
// biased 16-bit magnitude.
constexpr std::array<int, 8> kAlawSegmentEnds = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr std::array<int, 8> kUlawSegmentEnds = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
constexpr int kUlawBias = 132;
constexpr int kUlawClip = 0x7FFF - kUlawBias;

int Segment(int value, const std::array<int, 8>& ends)
{
    for (int s = 0; s < 8; ++s)
        if (value <= ends[std::size_t(s)])
            return s;
    return 8;
}

std::uint8_t CompressAlaw(int sample)
{
    int value = sample >> 3;  // 13 bits
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = ~value;  // one's complement: -1 is magnitude 0
    }
    const int segment = Segment(value, kAlawSegmentEnds);
    if (segment >= 8)
        return std::uint8_t(0x7F ^ mask);
    int code = segment << 4;
    // Segments 0 and 1 share one step size. Sample 1000: value 125, segment 2, code 0x2F, stored
    // as 0xFA.
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return std::uint8_t(code ^ mask);
}

std::uint8_t CompressUlaw(int sample)
{
    int mask = 0xFF;
    int value = sample;
    if (value < 0) {
        mask = 0x7F;
        value = -value;
    }
    // Keeps the biased value within 0x7FFF, so the segment is at most 7.
    if (value > kUlawClip)
        value = kUlawClip;
    value += kUlawBias;
    const int segment = Segment(value, kUlawSegmentEnds);
    if (segment >= 8)
        return std::uint8_t(0x7F ^ mask);
    // Sample 1000: 1132 with the bias, segment 3, step 1, so 0x31, inverted to 0xCE.
    const int code = (segment << 4) | ((value >> (segment + 3)) & 0x0F);
    return std::uint8_t(code ^ mask);
}

struct CodeTables {
    std::array<std::uint8_t, 65536> alaw{};
    std::array<std::uint8_t, 65536> ulaw{};
    CodeTables()
    {
        for (int s = -32768; s <= 32767; ++s) {
            alaw[std::size_t(std::uint16_t(s))] = CompressAlaw(s);
            ulaw[std::size_t(std::uint16_t(s))] = CompressUlaw(s);
        }
    }
};

const CodeTables& Codes()
{
    static const CodeTables tables;
    return tables;
}

}  // namespace

std::int16_t AlawToLinear(std::uint8_t code)
{
    const int a = code ^ 0x55;
    int value = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        value += 8;
    } else {
        // The implied leading bit (0x100) plus half a step (8): 0xFA gives (240 + 264) << 1 =
        // 1008.
        value += 0x108;
        value <<= segment - 1;
    }
    return std::int16_t((a & 0x80) ? value : -value);
}

std::int16_t UlawToLinear(std::uint8_t code)
{
    const int u = ~code & 0xFF;
    // 0xCE inverts to 0x31: (8 + 132) << 3 = 1120, less the bias gives 988.
    const int value = (((u & 0x0F) << 3) + kUlawBias) << ((u & 0x70) >> 4);
    return std::int16_t((u & 0x80) ? kUlawBias - value : value - kUlawBias);
}

std::uint8_t LinearToAlaw(std::int16_t sample)
{
    return Codes().alaw[std::uint16_t(sample)];
}

std::uint8_t LinearToUlaw(std::int16_t sample)
{
    return Codes().ulaw[std::uint16_t(sample)];
}

}  // namespace g711

namespace {

struct AlawTables {
    std::array<std::uint16_t, 128> magnitude{};  // one less than G.711's
    std::array<std::uint8_t, 2048> code{};       // sign bit clear, by magnitude / 16
    AlawTables()
    {
        for (int n = 0; n < 128; ++n) {
            const int value = g711::AlawToLinear(std::uint8_t(n));
            magnitude[std::size_t(n)] = std::uint16_t((value < 0 ? -value : value) - 1);
        }
        // Indexing by 16 loses nothing, as A-law's finest step is 16 sample values wide.
        for (int m = 0; m < 2048; ++m)
            code[std::size_t(m)] = std::uint8_t(g711::LinearToAlaw(std::int16_t(16 * m)) & 0x7F);
    }
};

const AlawTables& Alaw()
{
    static const AlawTables tables;
    return tables;
}

}  // namespace

void alawDecode(std::int16_t* out, const std::uint8_t* in, int n)
{
    if (!out || !in)
        return;
    const AlawTables& t = Alaw();
    for (int i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        out[i] = (b & 0x80) ? std::int16_t(t.magnitude[b & 0x7F]) : std::int16_t(-t.magnitude[b]);
    }
}

void alawEncode(std::uint8_t* out, const std::int16_t* in, int n)
{
    if (!out || !in)
        return;
    const AlawTables& t = Alaw();
    for (int i = 0; i < n; ++i) {
        const int s = in[i];
        if (s >= 0) {
            out[i] = std::uint8_t(t.code[std::size_t(s >> 4)] | 0x80);
        } else {
            // Without the clamp, 32768 >> 4 would index 2048, one past the table. Plain negation
            // differs from the one's complement in CompressAlaw: -16 lands in step 1 here, step 0
            // there.
            const int magnitude = s == -32768 ? 32767 : -s;
            out[i] = t.code[std::size_t(magnitude >> 4)];
        }
    }
}
