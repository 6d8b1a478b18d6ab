// The camera audio codecs' building blocks: G.711 against the values the
// standard defines, the cameras' own A-law table functions, IMA ADPCM as the
// cameras step it, the decoders' PCM ring, and AAC through fdk-aac (round
// trips, several frames a payload, bad frames, and FFmpeg's AAC on the other
// side).
#include "device/audio/AudioCodec.h"
#include "device/audio/AudioRing.h"
#include "device/audio/G711.h"
#include "device/audio/ImaAdpcm.h"
#include "device/audio/NoiseSuppressor.h"

#include <QTest>

#include <util/base.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Power of one frequency in the samples (Goertzel), per sample.
double ToneEnergy(const std::vector<std::int16_t>& samples, double frequency, double rate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::int16_t x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size());
}

std::vector<std::int16_t> Tone(double frequency, double amplitude, int count, double rate = 8000)
{
    std::vector<std::int16_t> samples(std::size_t(count), 0);
    for (int i = 0; i < count; ++i)
        samples[std::size_t(i)] = std::int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * i / rate)));
    return samples;
}

double Rms(const std::vector<std::int16_t>& samples)
{
    double energy = 0;
    for (std::int16_t x : samples)
        energy += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(energy / double(samples.size()));
}

const std::uint8_t* Bytes(const std::vector<std::int16_t>& samples)
{
    return reinterpret_cast<const std::uint8_t*>(samples.data());
}

// The encoder's frames, one per 1024 samples given (an encoder that holds a
// frame back gives an empty one).
std::vector<std::vector<std::uint8_t>> EncodeFrames(int type, const std::vector<std::int16_t>& pcm)
{
    AudioCodec* encoder = createAudioCodec(type, false);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> out(kAudioCodecOutputBytes);
    std::uint8_t header[32] = {};
    for (std::size_t at = 0; encoder && at + 1024 <= pcm.size(); at += 1024) {
        const int n = runAudioCodec(encoder, header, Bytes(pcm) + at * 2, 2048, out.data());
        frames.emplace_back(out.begin(), out.begin() + std::max(n, 0));
    }
    freeAudioCodec(encoder);
    return frames;
}

// Samples out of a decoder, one call per payload; every call's output is
// whole 10 ms frames.
std::vector<std::int16_t> DecodePayloads(AudioCodec* decoder, const std::vector<std::vector<std::uint8_t>>& payloads,
                                         bool* wholeFrames = nullptr)
{
    const int frameBytes = audioCodecSampleRate(decoder) / 100 * 2;
    std::vector<std::int16_t> samples;
    std::vector<std::int16_t> out(kAudioCodecOutputBytes / 2 + 1);
    std::uint8_t header[32] = {};
    for (const auto& p : payloads) {
        const int n = runAudioCodec(decoder, header, p.data(), int(p.size()),
                                    reinterpret_cast<std::uint8_t*>(out.data()));
        if (wholeFrames && (n < 0 || n % frameBytes != 0 || n > kAudioCodecOutputBytes))
            *wholeFrames = false;
        samples.insert(samples.end(), out.begin(), out.begin() + std::max(n, 0) / 2);
    }
    return samples;
}

// The tone stands out at its frequency: well above a neighbouring one and
// an octave each way.
bool ToneAt(const std::vector<std::int16_t>& samples, double frequency, double rate, QString* why)
{
    const double at = ToneEnergy(samples, frequency, rate);
    for (double other : {frequency / 2, frequency * 1.5, frequency * 2, 2500.0}) {
        const double there = ToneEnergy(samples, other, rate);
        if (!(at > 50 * there)) {
            *why = QString("%1 Hz: %2, %3 Hz: %4").arg(frequency).arg(at).arg(other).arg(there);
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> Concat(const std::vector<std::vector<std::uint8_t>>& frames, std::size_t from,
                                 std::size_t count)
{
    std::vector<std::uint8_t> all;
    for (std::size_t i = from; i < from + count; ++i)
        all.insert(all.end(), frames[i].begin(), frames[i].end());
    return all;
}

// The warnings libobs's log function receives.
std::mutex g_logMutex;
std::vector<std::string> g_warnings;

void CaptureLog(int level, const char* format, va_list args, void*)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    if (level == LOG_WARNING) {
        std::lock_guard lock(g_logMutex);
        g_warnings.emplace_back(line);
    }
}

}  // namespace

class AudioCodecsTest : public QObject {
    Q_OBJECT

private slots:
    // Codes the standard pins down, every code back to itself, the ends of
    // the range, and a compression error no larger than its segment's step.
    void g711FollowsTheStandard()
    {
        QCOMPARE(g711::AlawToLinear(0xD5), std::int16_t(8));
        QCOMPARE(g711::AlawToLinear(0x55), std::int16_t(-8));
        QCOMPARE(g711::AlawToLinear(0x80), std::int16_t(5504));
        QCOMPARE(g711::AlawToLinear(0x00), std::int16_t(-5504));
        QCOMPARE(g711::AlawToLinear(0xAA), std::int16_t(32256));
        QCOMPARE(g711::AlawToLinear(0x2A), std::int16_t(-32256));
        QCOMPARE(g711::UlawToLinear(0xFF), std::int16_t(0));
        QCOMPARE(g711::UlawToLinear(0x7F), std::int16_t(0));
        QCOMPARE(g711::UlawToLinear(0x80), std::int16_t(32124));
        QCOMPARE(g711::UlawToLinear(0x00), std::int16_t(-32124));

        for (int c = 0; c < 256; ++c) {
            const auto code = std::uint8_t(c);
            QCOMPARE(g711::LinearToAlaw(g711::AlawToLinear(code)), code);
            // 0x7F is mu-law's negative zero: zero is coded 0xFF.
            if (code != 0x7F)
                QCOMPARE(g711::LinearToUlaw(g711::UlawToLinear(code)), code);
        }
        QCOMPARE(g711::LinearToAlaw(32767), std::uint8_t(0xAA));
        QCOMPARE(g711::LinearToAlaw(-32768), std::uint8_t(0x2A));
        QCOMPARE(g711::LinearToUlaw(32767), std::uint8_t(0x80));
        QCOMPARE(g711::LinearToUlaw(-32768), std::uint8_t(0x00));

        // Logarithmic steps: the error stays within 1/16 of the value, plus
        // the smallest step.
        for (int s = -32768; s <= 32767; s += 7) {
            const int a = g711::AlawToLinear(g711::LinearToAlaw(std::int16_t(s)));
            const int u = g711::UlawToLinear(g711::LinearToUlaw(std::int16_t(s)));
            const int bound = std::abs(s) / 16 + 16;
            QVERIFY2(std::abs(a - s) <= bound, qPrintable(QString("A-law %1 -> %2").arg(s).arg(a)));
            QVERIFY2(std::abs(u - s) <= bound + 132 / 16, qPrintable(QString("mu-law %1 -> %2").arg(s).arg(u)));
        }
    }

    // The cameras' table functions: magnitudes one less than G.711's, codes
    // by steps of 16, -32768 as -32767; a tone through both stays the tone.
    void alawTableFunctions()
    {
        const std::uint8_t codes[] = {0xD5, 0x55, 0x80, 0x00, 0xAA, 0x2A};
        std::int16_t decoded[6] = {};
        alawDecode(decoded, codes, 6);
        const std::int16_t expected[] = {7, -7, 5503, -5503, 32255, -32255};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(decoded[i], expected[i]);

        const std::int16_t edges[] = {0, 15, 16, -1, -32767, -32768, 32767};
        std::uint8_t out[7] = {};
        alawEncode(out, edges, 7);
        QCOMPARE(out[0], std::uint8_t(0xD5));  // G.711's code of 0
        QCOMPARE(out[1], out[0]);              // the same step of 16
        QCOMPARE(out[3], std::uint8_t(0x55));  // -1: magnitude 1, step 0, sign bit clear
        QCOMPARE(out[5], out[4]);              // -32768 taken as -32767
        QCOMPARE(out[6], std::uint8_t(0xAA));

        const std::vector<std::int16_t> tone = Tone(1000, 12000, 800);
        std::vector<std::uint8_t> coded(tone.size());
        std::vector<std::int16_t> back(tone.size());
        alawEncode(coded.data(), tone.data(), int(tone.size()));
        alawDecode(back.data(), coded.data(), int(coded.size()));
        QVERIFY(ToneEnergy(back, 1000, 8000) > 50 * ToneEnergy(back, 2500, 8000));
        for (std::size_t i = 0; i < tone.size(); ++i)
            QVERIFY(std::abs(back[i] - tone[i]) <= std::abs(int(tone[i])) / 16 + 32);
    }

    // The step the cameras take: high nibble first, diff = step x magnitude
    // / 4 + step / 8, the predicted sample wrapping in 16 bits, the index
    // held to 0..88; and the encoder's reconstruction is what the decoder
    // gives, so a tone comes through.
    void imaAdpcmStepsAsTheCamerasDo()
    {
        ImaAdpcmState s;
        const std::uint8_t byte = 0x7F;  // +7 from index 0, then -7 from index 8
        std::int16_t two[2] = {};
        ImaAdpcmDecode(s, &byte, 1, two);
        QCOMPARE(two[0], std::int16_t(12));   // 7 x 7 / 4 + 7 / 8
        QCOMPARE(two[1], std::int16_t(-18));  // 12 - (16 x 7 / 4 + 16 / 8)
        QCOMPARE(s.index, std::int16_t(16));

        ImaAdpcmState top{32760, 88};
        const std::uint8_t up = 0x70;  // +7 at the largest step, then +0
        ImaAdpcmDecode(top, &up, 1, two);
        QCOMPARE(two[0], std::int16_t(32760 + 32767 * 7 / 4 + 32767 / 8 - 65536));
        QCOMPARE(top.index, std::int16_t(87));  // 88 held, then -1

        ImaAdpcmState bottom{0, 0};
        const std::uint8_t down = 0x00;
        ImaAdpcmDecode(bottom, &down, 1, two);
        QCOMPARE(bottom.index, std::int16_t(0));

        // An odd count: the last sample takes the high nibble of a last byte.
        const std::int16_t three[] = {1000, -1000, 500};
        std::uint8_t odd[2] = {0xEE, 0xEE}, pair[1] = {};
        ImaAdpcmState a, b;
        ImaAdpcmEncode(a, three, 3, odd);
        ImaAdpcmEncode(b, three, 2, pair);
        QCOMPARE(odd[0], pair[0]);
        QCOMPARE(odd[1] & 0x0F, 0);
        ImaAdpcmState check = b;
        std::int16_t last[2] = {};
        ImaAdpcmDecode(check, &odd[1], 1, last);
        QCOMPARE(last[0], a.predicted);

        const std::vector<std::int16_t> tone = Tone(1000, 8000, 1600);
        std::vector<std::uint8_t> coded(tone.size() / 2);
        ImaAdpcmState encoder, decoder;
        ImaAdpcmEncode(encoder, tone.data(), int(tone.size()), coded.data());
        std::vector<std::int16_t> back(tone.size());
        ImaAdpcmDecode(decoder, coded.data(), int(coded.size()), back.data());
        QCOMPARE(decoder.predicted, encoder.predicted);
        QCOMPARE(decoder.index, encoder.index);
        const std::vector<std::int16_t> settled(back.begin() + 200, back.end());
        QVERIFY(ToneEnergy(settled, 1000, 8000) > 50 * ToneEnergy(settled, 2500, 8000));
        double error = 0, signal = 0;
        for (std::size_t i = 200; i < tone.size(); ++i) {
            error += double(back[i] - tone[i]) * double(back[i] - tone[i]);
            signal += double(tone[i]) * double(tone[i]);
        }
        QVERIFY2(10 * std::log10(signal / error) > 15, qPrintable(QString::number(10 * std::log10(signal / error))));
    }

    // White noise, then a tone on top of it: once the suppressor has learnt
    // the noise, the noise alone is well down, and the tone that starts
    // then (as speech would) comes through; a rate it does not serve leaves
    // the samples as they are.
    void noiseSuppressorKeepsTheToneAndCutsTheNoise_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("8 kHz") << 8000;
        QTest::newRow("16 kHz") << 16000;
    }
    void noiseSuppressorKeepsTheToneAndCutsTheNoise()
    {
        QFETCH(int, rate);
        NoiseSuppressor ns(rate, 3);
        QVERIFY(ns.Ok());
        QCOMPARE(ns.FrameSamples(), rate / 100);
        const std::size_t second = std::size_t(rate);
        std::vector<std::int16_t> signal(3 * second, 0);
        const std::vector<std::int16_t> tone = Tone(1000, 8000, rate, rate);
        std::copy(tone.begin(), tone.begin() + std::ptrdiff_t(second / 4), signal.begin() + std::ptrdiff_t(2 * second));
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 1000.0);
        for (auto& x : signal)
            x = std::int16_t(std::clamp(double(x) + noise(random), -32768.0, 32767.0));
        auto part = [&](std::size_t from, std::size_t count) {
            return std::vector<std::int16_t>(signal.begin() + std::ptrdiff_t(from),
                                             signal.begin() + std::ptrdiff_t(from + count));
        };
        const auto noiseBefore = part(second, second / 2);
        const auto toneBefore = part(2 * second, second / 4);
        const auto step = std::size_t(ns.FrameSamples());
        for (std::size_t at = 0; at + step <= signal.size(); at += step)
            ns.Process(signal.data() + at);
        const auto noiseAfter = part(second, second / 2);
        const auto toneAfter = part(2 * second, second / 4);
        const double noiseCut = ToneEnergy(noiseBefore, 2500, rate) / ToneEnergy(noiseAfter, 2500, rate);
        const double toneKept = ToneEnergy(toneAfter, 1000, rate) / ToneEnergy(toneBefore, 1000, rate);
        QVERIFY2(noiseCut > 4, qPrintable(QString("noise down only x%1").arg(noiseCut)));
        QVERIFY2(toneKept > 0.3, qPrintable(QString("tone kept only x%1").arg(toneKept)));

        NoiseSuppressor unserved(44100, 3);
        QVERIFY(!unserved.Ok());
        std::int16_t frame[80];
        std::iota(frame, frame + 80, std::int16_t(-40));
        unserved.Process(frame);
        QCOMPARE(frame[0], std::int16_t(-40));
        QCOMPARE(frame[79], std::int16_t(39));
    }

    // Which frame types make which codec, at which rate.
    void codecObjectsByFrameType()
    {
        struct Row {
            int type;
            bool made;
            int rate;
        };
        const Row rows[] = {{6, true, 8000},  {7, true, 8000},   {8, false, 0},     {9, true, 8000},
                            {10, true, 8000}, {11, false, 0},    {12, true, 16000}, {13, true, 16000},
                            {14, true, 8000}, {15, true, 16000}, {0, false, 0}};
        for (const Row& r : rows) {
            for (bool decode : {true, false}) {
                AudioCodec* codec = createAudioCodec(r.type, decode);
                QVERIFY2((codec != nullptr) == r.made, qPrintable(QString("type %1").arg(r.type)));
                QCOMPARE(audioCodecSampleRate(codec), r.rate);
                freeAudioCodec(codec);
            }
        }
        for (int type = 0; type < 20; ++type)
            QCOMPARE(isAudioFrameType(type), (type >= 6 && type <= 10) || (type >= 12 && type <= 15));
        freeAudioCodec(nullptr);
    }

    // Decoders give whole 10 ms frames (160 bytes at 8 kHz) and keep the
    // rest for the next call; encoders give one code per sample (A-law,
    // mu-law) or one byte per two (ADPCM, its state into the header).
    void decodersGiveWholeFramesAndKeepTheRest()
    {
        AudioCodec* alaw = createAudioCodec(7, true);
        std::vector<std::uint8_t> in(1 << 20, 0xD5), out(kAudioCodecOutputBytes + 64, 0xEE);
        std::uint8_t header[32] = {};
        QCOMPARE(runAudioCodec(alaw, header, in.data(), 100, out.data()), 160);
        QCOMPARE(runAudioCodec(alaw, header, in.data(), 60, out.data()), 160);  // 40 kept + 120
        QCOMPARE(runAudioCodec(alaw, header, in.data(), 320, out.data()), 640);
        QCOMPARE(runAudioCodec(alaw, header, in.data(), 0, out.data()), 0);
        QCOMPARE(runAudioCodec(nullptr, header, in.data(), 10, out.data()), 0);
        // A 1 MiB payload: no more than the output takes, the rest dropped.
        const int big = runAudioCodec(alaw, header, in.data(), int(in.size()), out.data());
        QVERIFY(big > 0 && big <= kAudioCodecOutputBytes && big % 160 == 0);
        QCOMPARE(out[std::size_t(kAudioCodecOutputBytes)], std::uint8_t(0xEE));
        QVERIFY(audioCodecDroppedBytes(alaw) > 1000000);
        freeAudioCodec(alaw);

        // ADPCM: a frame whose header's step index differs restarts the
        // decoder from the header; the encoder writes its state there.
        AudioCodec* encoder = createAudioCodec(6, false);
        const std::vector<std::int16_t> tone = Tone(1000, 8000, 640);
        std::uint8_t head[32] = {};
        std::vector<std::uint8_t> coded(1024);
        QCOMPARE(runAudioCodec(encoder, head, reinterpret_cast<const std::uint8_t*>(tone.data()), 1280, coded.data()),
                 320);
        ImaAdpcmState expect;
        std::vector<std::uint8_t> again(320);
        ImaAdpcmEncode(expect, tone.data(), 640, again.data());
        QCOMPARE(QByteArray(reinterpret_cast<char*>(coded.data()), 320),
                 QByteArray(reinterpret_cast<char*>(again.data()), 320));
        QCOMPARE(std::int16_t(head[28] | (head[29] << 8)), expect.predicted);
        QCOMPARE(std::int16_t(head[30] | (head[31] << 8)), expect.index);
        freeAudioCodec(encoder);

        // Zero nibbles from index 0 and predicted 0 stay silent; from the
        // header's state (predicted 0x310, index 20) they are not.
        const std::uint8_t zeros[40] = {};
        auto decodeZeros = [&](const std::uint8_t* headerBytes) {
            AudioCodec* adpcm = createAudioCodec(6, true);
            std::uint8_t h[32] = {};
            std::memcpy(h, headerBytes, 32);
            std::vector<std::int16_t> pcm(kAudioCodecOutputBytes / 2);
            const int n = runAudioCodec(adpcm, h, zeros, 40, reinterpret_cast<std::uint8_t*>(pcm.data()));
            freeAudioCodec(adpcm);
            pcm.resize(std::size_t(std::max(n, 0) / 2));
            return pcm;
        };
        const std::uint8_t silent[32] = {};
        std::uint8_t state[32] = {};
        state[28] = 0x10;
        state[29] = 0x03;
        state[30] = 20;
        const std::vector<std::int16_t> still = decodeZeros(silent), moved = decodeZeros(state);
        QCOMPARE(still.size(), std::size_t(80));
        QCOMPARE(moved.size(), std::size_t(80));
        QVERIFY(std::all_of(still.begin(), still.end(), [](std::int16_t v) { return v == 0; }));
        QVERIFY(std::any_of(moved.begin(), moved.end(), [](std::int16_t v) { return v != 0; }));

        AudioCodec* alawOut = createAudioCodec(7, false);
        const std::int16_t samples[] = {0, -8, 32767};
        QCOMPARE(runAudioCodec(alawOut, header, reinterpret_cast<const std::uint8_t*>(samples), 6, out.data()), 3);
        QCOMPARE(out[0], g711::LinearToAlaw(0));
        QCOMPARE(out[1], g711::LinearToAlaw(-8));
        QCOMPARE(out[2], std::uint8_t(0xAA));
        freeAudioCodec(alawOut);
    }

    // A 1 kHz tone through our AAC encoder and back through our decoder,
    // one frame a payload: the tone is there at 1 kHz, each call gives
    // whole 10 ms frames, and about all the samples come out. The encoder
    // fed in odd-sized pieces gives the same bytes as fed frame by frame.
    void aacRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rate");
        QTest::newRow("raw 8 kHz") << 9 << 8000;
        QTest::newRow("ADTS 8 kHz") << 10 << 8000;
        QTest::newRow("raw 16 kHz") << 13 << 16000;
    }
    void aacRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(int, rate);
        const std::vector<std::int16_t> tone = Tone(1000, 8000, 40 * 1024, rate);
        const auto frames = EncodeFrames(type, tone);
        QCOMPARE(frames.size(), std::size_t(40));
        std::size_t coded = 0;
        for (const auto& f : frames)
            coded += f.size();
        // Bit rate = sample rate: 1 bit a sample, give or take the reservoir.
        QVERIFY2(coded > tone.size() / 8 / 2 && coded < tone.size() / 8 * 2, qPrintable(QString::number(coded)));
        if (type == 10) {
            for (const auto& f : frames) {
                if (f.empty())
                    continue;
                QVERIFY(f.size() > 7 && f[0] == 0xFF && (f[1] & 0xF6) == 0xF0);  // ADTS sync word, layer 0
                QCOMPARE((f[2] >> 2) & 0x0F, 11);                                // 8000 Hz
                QCOMPARE(((f[3] & 0x03) << 11) | (f[4] << 3) | (f[5] >> 5), int(f.size()));
            }
        }

        AudioCodec* pieces = createAudioCodec(type, false);
        std::vector<std::uint8_t> stream, out(kAudioCodecOutputBytes);
        std::uint8_t header[32] = {};
        for (std::size_t at = 0; at < tone.size(); at += 700) {
            const int count = int(std::min<std::size_t>(700, tone.size() - at));
            const int n = runAudioCodec(pieces, header, Bytes(tone) + at * 2, count * 2, out.data());
            stream.insert(stream.end(), out.begin(), out.begin() + n);
        }
        QCOMPARE(audioCodecDroppedBytes(pieces), 0LL);
        freeAudioCodec(pieces);
        QVERIFY(stream == Concat(frames, 0, frames.size()));

        AudioCodec* decoder = createAudioCodec(type, true);
        QCOMPARE(audioCodecSampleRate(decoder), rate);
        bool whole = true;
        const std::vector<std::int16_t> back = DecodePayloads(decoder, frames, &whole);
        QVERIFY(whole);
        QCOMPARE(audioCodecBadFrames(decoder), 0LL);
        freeAudioCodec(decoder);
        // Every frame but the ones the encoder held back; the rest of a
        // 10 ms frame waits in the ring.
        QVERIFY2(back.size() + std::size_t(rate / 100) + 3 * 1024 > tone.size() && back.size() <= tone.size(),
                 qPrintable(QString::number(back.size())));
        const std::vector<std::int16_t> settled(back.begin() + std::ptrdiff_t(back.size() / 2), back.end());
        QString why;
        QVERIFY2(ToneAt(settled, 1000, rate, &why), qPrintable(why));
        // The suppressor learns a steady tone as noise and takes it down:
        // the level is checked against the same tone through the A-law
        // decoder, with its G.711 error only, and the same suppression.
        std::vector<std::uint8_t> codes(tone.size());
        for (std::size_t i = 0; i < tone.size(); ++i)
            codes[i] = g711::LinearToAlaw(tone[i]);
        std::vector<std::vector<std::uint8_t>> alawPayloads;
        for (std::size_t at = 0; at < codes.size(); at += 1024)
            alawPayloads.emplace_back(codes.begin() + std::ptrdiff_t(at), codes.begin() + std::ptrdiff_t(at + 1024));
        AudioCodec* alaw = createAudioCodec(rate == 8000 ? 7 : 12, true);
        const std::vector<std::int16_t> reference = DecodePayloads(alaw, alawPayloads);
        freeAudioCodec(alaw);
        const std::vector<std::int16_t> referenceTail(reference.end() - std::ptrdiff_t(settled.size()),
                                                      reference.end());
        const double level = Rms(settled) / Rms(referenceTail);
        QVERIFY2(level > 0.5 && level < 2, qPrintable(QString("level x%1 of A-law's").arg(level)));
    }

    // Several AAC frames in one payload all come out, in order: the same
    // samples as one frame a payload. Beyond what the output takes (4
    // frames of 1024 samples at 8 kHz are more than 8190 bytes) the rest is
    // dropped and counted, and the next payload decodes again.
    void aacSeveralFramesInOnePayload_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("ADTS 8 kHz") << 10;
    }
    void aacSeveralFramesInOnePayload()
    {
        QFETCH(int, type);
        const int rate = type == 13 ? 16000 : 8000;
        const auto frames = EncodeFrames(type, Tone(1000, 8000, 20 * 1024, rate));
        QCOMPARE(frames.size(), std::size_t(20));

        AudioCodec* single = createAudioCodec(type, true);
        AudioCodec* joined = createAudioCodec(type, true);
        const auto one = DecodePayloads(single, {frames.begin(), frames.begin() + 9});
        // 3 + 3 + 3 frames a payload.
        bool whole = true;
        const auto three = DecodePayloads(joined, {Concat(frames, 0, 3), Concat(frames, 3, 3), Concat(frames, 6, 3)},
                                          &whole);
        QVERIFY(whole);
        QCOMPARE(three.size(), one.size());
        QVERIFY(three == one);
        QVERIFY(three.size() > 8 * 1024 - 160);
        QCOMPARE(audioCodecDroppedBytes(joined), 0LL);

        // Eight frames at once: no more than the output holds.
        std::vector<std::uint8_t> out(kAudioCodecOutputBytes + 64, 0xEE);
        std::uint8_t header[32] = {};
        const auto eight = Concat(frames, 9, 8);
        const int n = runAudioCodec(joined, header, eight.data(), int(eight.size()), out.data());
        QVERIFY2(n > kAudioCodecOutputBytes - 2 * 1024 && n <= kAudioCodecOutputBytes && n % (rate / 50) == 0,
                 qPrintable(QString::number(n)));
        QCOMPARE(out[std::size_t(kAudioCodecOutputBytes)], std::uint8_t(0xEE));
        QVERIFY(audioCodecDroppedBytes(joined) > 0);
        QCOMPARE(audioCodecBadFrames(joined), 0LL);
        const auto after = DecodePayloads(joined, {frames[17], frames[18], frames[19]});
        QVERIFY(after.size() >= 2 * 1024);
        freeAudioCodec(single);
        freeAudioCodec(joined);
    }

    // A frame that does not decode gives nothing, is counted and logged
    // (one line for a burst), and the next good frame decodes again.
    void aacBadFrameIsDroppedAndTheNextDecodes_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("raw 8 kHz") << 9;
        QTest::newRow("ADTS 8 kHz") << 10;
        QTest::newRow("raw 16 kHz") << 13;
    }
    void aacBadFrameIsDroppedAndTheNextDecodes()
    {
        QFETCH(int, type);
        const int rate = type == 13 ? 16000 : 8000;
        const auto frames = EncodeFrames(type, Tone(1000, 8000, 12 * 1024, rate));
        // The first element a channel pair, which a mono stream cannot
        // hold; in an ADTS frame the header stays intact.
        std::vector<std::uint8_t> bad = frames[5];
        const std::size_t body = type == 10 ? 7 : 0;
        QVERIFY(bad.size() > body + 4);
        for (std::size_t i = body; i < bad.size(); ++i)
            bad[i] = std::uint8_t(0x20 | (i & 0x1F));

        {
            std::lock_guard lock(g_logMutex);
            g_warnings.clear();
        }
        base_set_log_handler(CaptureLog, nullptr);
        AudioCodec* decoder = createAudioCodec(type, true);
        const auto before = DecodePayloads(decoder, {frames.begin(), frames.begin() + 5});
        std::vector<std::int16_t> out(kAudioCodecOutputBytes / 2);
        std::uint8_t header[32] = {};
        int badOut = 0;
        for (int i = 0; i < 20; ++i)
            badOut += runAudioCodec(decoder, header, bad.data(), int(bad.size()),
                                    reinterpret_cast<std::uint8_t*>(out.data()));
        // At most what waited in the ring of the frames before.
        QVERIFY2(badOut < rate / 50, qPrintable(QString::number(badOut)));
        QCOMPARE(audioCodecBadFrames(decoder), 20LL);
        const auto after = DecodePayloads(decoder, {frames.begin() + 6, frames.end()});
        QCOMPARE(audioCodecBadFrames(decoder), 20LL);
        QVERIFY2(after.size() + std::size_t(rate / 100) >= 6 * 1024, qPrintable(QString::number(after.size())));
        const std::vector<std::int16_t> tail(after.begin() + 2048, after.end());
        QString why;
        QVERIFY2(ToneAt(tail, 1000, rate, &why), qPrintable(why));
        freeAudioCodec(decoder);
        base_set_log_handler(nullptr, nullptr);
        std::lock_guard lock(g_logMutex);
        QCOMPARE(int(g_warnings.size()), 1);
        QVERIFY2(QString::fromStdString(g_warnings[0]).contains("AAC frame not decoded"), g_warnings[0].c_str());
        QVERIFY(before.size() > 3 * 1024);
    }

    // Independent checks, so that a fault shared by our encoder and decoder
    // cannot pass: FFmpeg's AAC decoder plays our encoder's frames (raw with
    // the cameras' AudioSpecificConfig, and ADTS), and our raw decoder plays
    // the frames of FFmpeg's AAC encoder, whose own AudioSpecificConfig is
    // the one the cameras use.
    void aacAgainstFfmpeg_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("raw 8 kHz") << 9 << 8000 << QByteArray("\x15\x88", 2);
        QTest::newRow("ADTS 8 kHz") << 10 << 8000 << QByteArray();
        QTest::newRow("raw 16 kHz") << 13 << 16000 << QByteArray("\x14\x08", 2);
    }
    void aacAgainstFfmpeg()
    {
        QFETCH(int, type);
        QFETCH(int, rate);
        QFETCH(QByteArray, config);
        const std::vector<std::int16_t> tone = Tone(1000, 8000, 30 * 1024, rate);
        QString why;

        // Ours -> FFmpeg.
        const AVCodec* aacDecoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
        QVERIFY(aacDecoder);
        AVCodecContext* dec = avcodec_alloc_context3(aacDecoder);
        dec->sample_rate = rate;
        av_channel_layout_default(&dec->ch_layout, 1);
        if (!config.isEmpty()) {
            dec->extradata = static_cast<std::uint8_t*>(
                av_mallocz(std::size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(dec->extradata, config.constData(), std::size_t(config.size()));
            dec->extradata_size = int(config.size());
        }
        QCOMPARE(avcodec_open2(dec, aacDecoder, nullptr), 0);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        std::vector<std::int16_t> theirs;
        for (const auto& f : EncodeFrames(type, tone)) {
            if (f.empty())
                continue;
            QCOMPARE(av_new_packet(packet, int(f.size())), 0);
            std::memcpy(packet->data, f.data(), f.size());
            QCOMPARE(avcodec_send_packet(dec, packet), 0);
            av_packet_unref(packet);
            while (avcodec_receive_frame(dec, frame) == 0) {
                QCOMPARE(frame->sample_rate, rate);
                QCOMPARE(frame->format, int(AV_SAMPLE_FMT_FLTP));
                const auto* plane = reinterpret_cast<const float*>(frame->extended_data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    theirs.push_back(std::int16_t(std::lround(std::clamp(plane[i], -1.0f, 1.0f) * 32767)));
            }
        }
        avcodec_free_context(&dec);
        QVERIFY2(theirs.size() >= 25 * 1024, qPrintable(QString::number(theirs.size())));
        const std::vector<std::int16_t> theirTail(theirs.begin() + 4096, theirs.end());
        QVERIFY2(ToneAt(theirTail, 1000, rate, &why), qPrintable(why));

        // FFmpeg -> ours (raw access units only; FFmpeg's encoder writes
        // no ADTS header itself).
        if (config.isEmpty()) {
            av_packet_free(&packet);
            av_frame_free(&frame);
            return;
        }
        const AVCodec* aacEncoder = avcodec_find_encoder_by_name("aac");
        QVERIFY(aacEncoder);
        AVCodecContext* enc = avcodec_alloc_context3(aacEncoder);
        enc->sample_rate = rate;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->bit_rate = 24000;
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_channel_layout_default(&enc->ch_layout, 1);
        QCOMPARE(avcodec_open2(enc, aacEncoder, nullptr), 0);
        QCOMPARE(enc->frame_size, 1024);
        // The first two bytes: the cameras' configuration (FFmpeg may add a
        // sync extension that says "no SBR").
        QVERIFY(enc->extradata_size >= 2);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(enc->extradata), 2), config);
        std::vector<std::vector<std::uint8_t>> units;
        auto collect = [&] {
            while (avcodec_receive_packet(enc, packet) == 0) {
                units.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (std::size_t at = 0; at + 1024 <= tone.size(); at += 1024) {
            frame->nb_samples = 1024;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = rate;
            QCOMPARE(av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), 0);
            QCOMPARE(av_frame_get_buffer(frame, 0), 0);
            auto* plane = reinterpret_cast<float*>(frame->extended_data[0]);
            for (int i = 0; i < 1024; ++i)
                plane[i] = float(tone[at + std::size_t(i)]) / 32768.0f;
            frame->pts = std::int64_t(at);
            QCOMPARE(avcodec_send_frame(enc, frame), 0);
            av_frame_unref(frame);
            collect();
        }
        avcodec_send_frame(enc, nullptr);
        collect();
        avcodec_free_context(&enc);
        av_packet_free(&packet);
        av_frame_free(&frame);
        QVERIFY(units.size() >= 28);

        AudioCodec* ours = createAudioCodec(type, true);
        bool whole = true;
        const auto mine = DecodePayloads(ours, units, &whole);
        QVERIFY(whole);
        QCOMPARE(audioCodecBadFrames(ours), 0LL);
        freeAudioCodec(ours);
        QVERIFY2(mine.size() + std::size_t(rate / 100) >= units.size() * 1024,
                 qPrintable(QString::number(mine.size())));
        const std::vector<std::int16_t> mineTail(mine.begin() + 4096, mine.end());
        QVERIFY2(ToneAt(mineTail, 1000, rate, &why), qPrintable(why));
    }

    // Hostile AAC input: junk, a 1 MiB payload, an ADTS header that claims
    // another rate, stereo or a frame longer than the payload; never more
    // than the output, whole frames only.
    void aacHostileInput()
    {
        std::mt19937 random(11);
        std::vector<std::uint8_t> junk(1 << 20);
        for (auto& b : junk)
            b = std::uint8_t(random());
        // An ADTS header: 48 kHz (index 3), stereo, 200 bytes; then one at
        // 8 kHz claiming 8191 bytes.
        std::vector<std::uint8_t> adts = {0xFF, 0xF1, 0x4C, 0x80, 0x19, 0x1F, 0xFC};
        adts.resize(200, 0x21);
        const std::uint8_t longOne[] = {0xFF, 0xF1, 0x6C, 0x43, 0xFF, 0xFF, 0xFC, 0x00, 0x01};
        adts.insert(adts.end(), std::begin(longOne), std::end(longOne));
        std::vector<std::uint8_t> out(kAudioCodecOutputBytes + 64, 0xEE);
        std::uint8_t header[32] = {};
        for (int type : {9, 10, 13}) {
            AudioCodec* decoder = createAudioCodec(type, true);
            const int frameBytes = audioCodecSampleRate(decoder) / 50;
            for (const auto& payload : {junk, adts, std::vector<std::uint8_t>(junk.begin(), junk.begin() + 3)}) {
                const int n = runAudioCodec(decoder, header, payload.data(), int(payload.size()), out.data());
                QVERIFY(n >= 0 && n <= kAudioCodecOutputBytes && n % frameBytes == 0);
                QCOMPARE(out[std::size_t(kAudioCodecOutputBytes)], std::uint8_t(0xEE));
            }
            const auto frames = EncodeFrames(type, Tone(1000, 8000, 6 * 1024, audioCodecSampleRate(decoder)));
            const auto again = DecodePayloads(decoder, frames);
            QVERIFY2(again.size() >= 3 * 1024, qPrintable(QString("type %1: %2").arg(type).arg(again.size())));
            freeAudioCodec(decoder);

            // 1 MiB of PCM into an encoder: frames while the output has
            // room, the rest dropped and counted.
            AudioCodec* encoder = createAudioCodec(type, false);
            const int n = runAudioCodec(encoder, header, junk.data(), int(junk.size()), out.data());
            QVERIFY2(n > 0 && n <= kAudioCodecOutputBytes, qPrintable(QString::number(n)));
            QCOMPARE(out[std::size_t(kAudioCodecOutputBytes)], std::uint8_t(0xEE));
            // Whole frames of 1024 samples taken, none kept back.
            const long long dropped = audioCodecDroppedBytes(encoder);
            QVERIFY2(dropped > (1 << 20) / 2 && ((1 << 20) - dropped) % 2048 == 0,
                     qPrintable(QString::number(dropped)));
            freeAudioCodec(encoder);
        }
    }

    // At most size - 1 bytes; the rest of a write is dropped; reads come
    // out in order across the wrap.
    void ringHoldsWhatFitsInOrder()
    {
        AudioRing ring(8);
        std::vector<std::uint8_t> in(10);
        std::iota(in.begin(), in.end(), std::uint8_t(1));
        QCOMPARE(ring.Write(in.data(), 10), std::size_t(7));
        QCOMPARE(ring.Available(), std::size_t(7));
        std::uint8_t out[16] = {};
        QCOMPARE(ring.Read(out, 3), std::size_t(3));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 3), QByteArray("\x01\x02\x03"));
        QCOMPARE(ring.Write(in.data() + 7, 3), std::size_t(3));  // 8, 9, 10 wrap round the end
        QCOMPARE(ring.Write(in.data(), 1), std::size_t(0));      // full
        QCOMPARE(ring.Read(out, 16), std::size_t(7));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 7), QByteArray("\x04\x05\x06\x07\x08\x09\x0a"));
        QCOMPARE(ring.Available(), std::size_t(0));
        QCOMPARE(ring.Read(out, 1), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(AudioCodecsTest)
#include "test_audio_codecs.moc"
