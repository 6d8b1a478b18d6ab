// The camera audio codecs' building blocks: G.711 against the values the
// standard defines, the cameras' own A-law table functions, IMA ADPCM as the
// cameras step it, and the decoders' PCM ring.
#include "device/audio/AudioCodec.h"
#include "device/audio/AudioRing.h"
#include "device/audio/G711.h"
#include "device/audio/ImaAdpcm.h"
#include "device/audio/NoiseSuppressor.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <numeric>
#include <random>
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
        const Row rows[] = {{6, true, 8000},   {7, true, 8000},  {8, false, 0},     {11, false, 0},
                            {12, true, 16000}, {14, true, 8000}, {15, true, 16000}, {0, false, 0}};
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
