#include "support/SoundCard.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstring>
#include <numbers>

namespace testsupport {

namespace {

QString ConfigPath()
{
    return QDir::homePath() + "/.asoundrc";
}

QByteArray Quoted(const QString& text)
{
    QByteArray q = text.toUtf8();
    q.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + q + '"';
}

}  // namespace

bool SoundCard::Install(const QString& speakerFile, const QString& microphoneFile, QString* why)
{
    QByteArray text;
    text += "pcm_type.orvalis_clock { lib " + Quoted(QStringLiteral(ALSA_CLOCK_PLUGIN)) + " }\n";
    text += "pcm.orvalis_speaker { type orvalis_clock file " + Quoted(speakerFile) + " }\n";
    text += "pcm.orvalis_microphone { type orvalis_clock infile " + Quoted(microphoneFile) + " }\n";
    text += "pcm.!default { type asym playback.pcm \"orvalis_speaker\" capture.pcm \"orvalis_microphone\" }\n";
    QFile file(ConfigPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        if (why)
            *why = QString("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

void SoundCard::Remove()
{
    QFile::remove(ConfigPath());
}

std::vector<std::int16_t> SoundCard::Tone(double hz, int rate, double seconds, int peak)
{
    std::vector<std::int16_t> out(std::size_t(std::max(0.0, seconds * rate)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::int16_t(std::lround(peak * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    return out;
}

bool SoundCard::WriteSamples(const QString& path, const std::vector<std::int16_t>& samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 bytes = qint64(samples.size() * sizeof(std::int16_t));
    return file.write(reinterpret_cast<const char*>(samples.data()), bytes) == bytes;
}

std::vector<std::int16_t> SoundCard::ReadSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> out(std::size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

double SoundCard::ToneShare(const std::vector<std::int16_t>& samples, double hz, int rate)
{
    const std::size_t block = std::size_t(std::max(1, rate / 25));
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double tone = 0, energy = 0;
    for (std::size_t from = 0; from + block <= samples.size(); from += block) {
        double s1 = 0, s2 = 0, e = 0;
        for (std::size_t i = from; i < from + block; ++i) {
            const double x = samples[i];
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
            e += x * x;
        }
        // A pure tone of N samples gives |X|^2 = (N A / 2)^2 and energy N A^2 / 2.
        tone += (s1 * s1 + s2 * s2 - coeff * s1 * s2) * 2 / double(block);
        energy += e;
    }
    return energy > 0 ? tone / energy : 0;
}

SoundCard::Silences SoundCard::SilenceAfterStart(const std::vector<std::int16_t>& samples, std::size_t minRun,
                                                 int threshold)
{
    Silences out;
    std::size_t run = 0;
    bool loudSeen = false;
    auto endRun = [&] {
        if (loudSeen && run > minRun) {
            out.longest = std::max(out.longest, run);
            out.total += run;
        }
        run = 0;
    };
    for (std::int16_t x : samples) {
        if (std::abs(int(x)) > threshold) {
            endRun();
            loudSeen = true;
        } else {
            ++run;
        }
    }
    endRun();
    return out;
}

}  // namespace testsupport
