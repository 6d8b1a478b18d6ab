// Writes the seeds of fuzz_camera_packet that carry whole pictures: for each
// codec the cameras send (H.264, HEVC, Motion JPEG), the first two frames of
// the development peers' moving test pattern (tools/devpeers/MediaPattern.h),
// 160x120, a key frame with its parameter sets and the frame after it, as
// one input of the target (fuzz/CameraPacketInput.h):
//
//   fuzz/corpus/fuzz_camera_packet/pattern-h264.bin, pattern-hevc.bin, pattern-mjpeg.bin
//
//   ninja -C build/test make_camera_seeds
//   build/test/bin/make_camera_seeds fuzz/corpus/fuzz_camera_packet
//
// The encoders' SEI units and JPEG comments (their name, version and options
// as text) are left out: they make no picture, and they would tie the bytes
// to the build of the encoder library. With the same libx264, libx265 and libavcodec the
// files come out byte for byte the same. The test of the decoder
// (tests/plugins/test_obs_additions.cpp) checks that each seed decodes to the
// pattern through the target's path.
#include "tools/devpeers/MediaPattern.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

constexpr int kWidth = 160, kHeight = 120;

// The annex B stream without its SEI units (H.264 type 6; HEVC prefix and
// suffix SEI, types 39 and 40).
QByteArray WithoutSei(const QByteArray& stream, int codec)
{
    const QByteArray startCode("\0\0\1", 3);
    QByteArray out;
    qsizetype at = stream.indexOf(startCode);
    while (at >= 0) {
        // A four-byte start code keeps its leading zero with the unit.
        const qsizetype begin = at > 0 && stream[at - 1] == '\0' ? at - 1 : at;
        const qsizetype header = at + 3;
        qsizetype next = stream.indexOf(startCode, header);
        qsizetype end = next < 0 ? stream.size() : (stream[next - 1] == '\0' ? next - 1 : next);
        if (header < stream.size()) {
            const int byte = quint8(stream[header]);
            const int type = codec == AV_CODEC_ID_H264 ? byte & 0x1F : (byte >> 1) & 0x3F;
            const bool sei = codec == AV_CODEC_ID_H264 ? type == 6 : (type == 39 || type == 40);
            if (!sei)
                out += stream.mid(begin, end - begin);
        }
        at = next;
    }
    return out;
}

// The JPEG picture without its comment segments (the encoder names itself
// in one): every segment before the scan but COM (FF FE) is kept.
QByteArray WithoutComments(const QByteArray& jpeg)
{
    QByteArray out = jpeg.left(2);  // SOI
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF && quint8(jpeg[at + 1]) != 0xDA) {
        const qsizetype length = 2 + (quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]));
        if (quint8(jpeg[at + 1]) != 0xFE)
            out += jpeg.mid(at, length);
        at += length;
    }
    return out + jpeg.mid(at);
}

QByteArray Le16(qsizetype value)
{
    QByteArray b(2, '\0');
    b[0] = char(value & 0xFF);
    b[1] = char((value >> 8) & 0xFF);
    return b;
}

}  // namespace

// In a tree with AddressSanitizer: x265 keeps some of its encoder's buffers
// until the process ends (the tests' suppression file says the same).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>   (fuzz/corpus/fuzz_camera_packet)\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    struct Seed {
        const char* name;
        int selector;  // byte 0 of the input
        int codec;
    };
    const Seed seeds[] = {
        {"h264", 0, AV_CODEC_ID_H264},
        {"hevc", 1, AV_CODEC_ID_HEVC},
        {"mjpeg", 2, AV_CODEC_ID_MJPEG},
    };
    for (const Seed& seed : seeds) {
        devpeers::PatternEncoder encoder(seed.codec, kWidth, kHeight);
        if (!encoder.IsOpen()) {
            std::fprintf(stderr, "make_camera_seeds: %s: %s\n", seed.name, qPrintable(encoder.Error()));
            return 1;
        }
        QByteArray input;
        input += char(seed.selector);
        input += char(0);  // no zoom
        for (int n = 0; n < 2; ++n) {
            const devpeers::PatternEncoder::Packet packet = encoder.Encode(n == 0);
            const QByteArray bytes = seed.codec == AV_CODEC_ID_MJPEG ? WithoutComments(packet.data)
                                                                     : WithoutSei(packet.data, seed.codec);
            if (bytes.isEmpty() || bytes.size() > 0xFFFF || (n == 0 && !packet.key)) {
                std::fprintf(stderr, "make_camera_seeds: %s: frame %d unusable (%lld bytes)\n", seed.name, n,
                             static_cast<long long>(bytes.size()));
                return 1;
            }
            input += Le16(bytes.size()) + bytes;
        }
        const QString path = folder.filePath(QStringLiteral("pattern-%1.bin").arg(seed.name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size()) {
            std::fprintf(stderr, "make_camera_seeds: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s: %lld bytes\n", qPrintable(path), static_cast<long long>(input.size()));
    }
    return 0;
}
