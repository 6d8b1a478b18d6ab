// The obs-additions library on its own: codec parameters in obs_data, the
// JSON helper, the decoder's crop and its behaviour on hostile packets, the
// camera-packet fuzz target's picture seeds, PNG files in and out. No libobs
// start-up is needed for any of these.
#include "platform/obs-additions/obs-additions.h"
#include "fuzz/CameraPacketInput.h"
#include "support/LogCapture.h"
#include "support/MediaPattern.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <vector>

using namespace testsupport;

namespace {

// Owns one ffmpeg_decoder for the length of a test. QCOMPARE and QVERIFY return from the test on
// failure, so the clean-up has to sit in a destructor. The record starts zeroed, and a test may
// also destroy it by hand first, as decoderSetUpAndEmptyRecords does.
struct Decoder {
    ffmpeg_decoder d = {};
    ~Decoder() { ffmpeg_destroy_decoder(&d); }
};

// Deterministic bytes for mutation tests.
struct XorShift {
    // The whole state. It must not start at 0: shifts and XORs of 0 give 0 again, and the sequence
    // would stay there.
    uint32_t x;
    // Steps the state and returns it, so the same start value gives the same sequence in each run
    // and a failing round can be repeated.
    uint32_t Next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

// The PNG chunk checksum (CRC-32, polynomial 0xEDB88320).
quint32 Crc32(const QByteArray& bytes)
{
    // Starts from all ones and is inverted at the end, as PNG requires. The checksum covers a
    // chunk's type and data but not its length field, so callers pass just those two.
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // One bit at a time, lowest first. The mask 0u - (crc & 1u) is all ones when the low bit
        // is set and 0 otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// QVERIFY leaves a function with a plain return, so this helper has to return void. The file is
// flushed and closed when f goes out of scope, before the caller opens the path again.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Stands in for a PNG file as the target of ffmpeg_convert_and_save_frame. A test sets result
// beforehand to play a failing writer, and reads calls to learn whether the converter got as far
// as writing.
struct CapturedPicture {
    QImage image;
    int calls = 0;
    int result = 0;  // what the writer reports
};

// The writer callback that goes with CapturedPicture, passed through the user pointer. It ignores
// the file name, so the names the tests give with it create no file.
int CaptureWriter(const uint8_t* pixels, int width, int height, int stride, const char*, void* user)
{
    auto* c = static_cast<CapturedPicture*>(user);
    ++c->calls;
    // A QImage built over foreign memory only refers to it. The copy gives the picture its own
    // pixels, so it can be read after the converter has returned and its buffer is gone.
    c->image = QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
    return c->result;
}

}  // namespace

class ObsAdditionsTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the texts for known codes and the fallback for a number that is no code, and that the
    // two source calls take a null source: one reports unsupported, the other returns null.
    void resultTexts()
    {
        QCOMPARE(QString(obs_user_func_result_text(OBS_USER_FUNC_CHANGED)), QString("changed"));
        QCOMPARE(QString(obs_user_func_result_text(OBS_USER_FUNC_UNSUPPORTED)), QString("unsupported"));
        QCOMPARE(QString(ffmpeg_result_text(FFMPEG_ERR_DECODE)), QString("packet does not decode"));
        QCOMPARE(QString(ffmpeg_result_text(12345)), QString("unknown"));
        QCOMPARE(obs_source_user_func(nullptr, nullptr, 0, nullptr, nullptr), int(OBS_USER_FUNC_UNSUPPORTED));
        QCOMPARE(obs_source_get_obj(nullptr), nullptr);
    }

    // Sends video parameters through obs_data and back. The extradata travels as lower-case hex
    // text, two digits a byte, so the 9 bytes here become 18 characters.
    void videoParametersRoundTrip()
    {
        AVCodecParameters* p = avcodec_parameters_alloc();
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_HEVC;
        p->width = 1920;
        p->height = 1080;
        p->format = AV_PIX_FMT_YUV420P;
        p->profile = 1;
        p->level = 120;
        p->bit_rate = 4000000;
        p->color_range = AVCOL_RANGE_MPEG;
        p->color_space = AVCOL_SPC_BT709;
        p->sample_aspect_ratio = {1, 1};
        const uint8_t extra[] = {0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0c, 0xff, 0xa5};
        // The buffer must come from FFmpeg's allocator because avcodec_parameters_free releases
        // it. FFmpeg also wants zeroed padding behind the data, since its bit readers may read
        // past the end; the padding is not counted in extradata_size.
        p->extradata = static_cast<uint8_t*>(av_mallocz(sizeof extra + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(p->extradata, extra, sizeof extra);
        p->extradata_size = sizeof extra;

        obs_data_t* data = obs_data_create();
        ffmpeg_save_codec_parameters_to_obs_data(p, data);
        QCOMPARE(QString(obs_data_get_string(data, "extradata")), QString("0000000140010cffa5"));
        AVCodecParameters* back = ffmpeg_load_codec_parameters_from_obs_data(data);
        // Released before back is examined, so the loaded parameters have to own their values and
        // extradata and not point into the record.
        obs_data_release(data);
        QVERIFY(back);
        QCOMPARE(back->codec_type, p->codec_type);
        QCOMPARE(back->codec_id, p->codec_id);
        QCOMPARE(back->width, 1920);
        QCOMPARE(back->height, 1080);
        QCOMPARE(back->format, p->format);
        QCOMPARE(back->profile, 1);
        QCOMPARE(back->level, 120);
        QCOMPARE(back->bit_rate, int64_t(4000000));
        QCOMPARE(back->color_space, AVCOL_SPC_BT709);
        QCOMPARE(back->sample_aspect_ratio.num, 1);
        QCOMPARE(back->extradata_size, int(sizeof extra));
        QVERIFY(memcmp(back->extradata, extra, sizeof extra) == 0);
        avcodec_parameters_free(&back);
        avcodec_parameters_free(&p);
    }

    // Here the keys are plain numbers, not the output of the save function. 65543 is 0x10007,
    // FFmpeg's id for A-law; type 1 is audio, format 1 is signed 16 bit, and layout 4 is the mask
    // with just the front centre speaker, which is mono. Renumbering on either side breaks such
    // records.
    void handWrittenAudioParametersLoad()
    {
        // The live task writes these keys by hand for the recorder.
        obs_data_t* data = obs_data_create_from_json(R"({"frame_size": 640, "codec_id": 65543, "codec_type": 1,
            "format": 1, "channel_layout": 4, "channels": 1, "sample_rate": 8000})");
        QVERIFY(data);
        AVCodecParameters* p = ffmpeg_load_codec_parameters_from_obs_data(data);
        obs_data_release(data);
        QVERIFY(p);
        QCOMPARE(p->codec_id, AV_CODEC_ID_PCM_ALAW);
        QCOMPARE(p->codec_type, AVMEDIA_TYPE_AUDIO);
        QCOMPARE(p->format, int(AV_SAMPLE_FMT_S16));
        QCOMPARE(p->sample_rate, 8000);
        QCOMPARE(p->frame_size, 640);
        QCOMPARE(p->ch_layout.nb_channels, 1);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        QCOMPARE(av_channel_layout_compare(&p->ch_layout, &mono), 0);
        // Keys absent from the record leave their fields at the empty value: no extradata and a
        // width of 0.
        QCOMPARE(p->extradata, nullptr);
        QCOMPARE(p->width, 0);
        avcodec_parameters_free(&p);
    }

    // Two grades of bad input. Without a positive codec id the record is useless and nothing
    // loads; with one, a bad extradata text or channel count costs just that field and the rest
    // still loads.
    void unusableParameterRecords_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("extradataSize");
        QTest::newRow("no codec id") << R"({"width": 640})" << false << 0;
        QTest::newRow("codec id 0") << R"({"codec_id": 0})" << false << 0;
        QTest::newRow("negative codec id") << R"({"codec_id": -5})" << false << 0;
        // Three digits cannot make whole bytes, so the text is dropped as a whole and the size is
        // 0, not 1 byte from the first pair.
        QTest::newRow("odd hex") << R"({"codec_id": 27, "extradata": "abc"})" << true << 0;
        QTest::newRow("not hex") << R"({"codec_id": 27, "extradata": "zz00"})" << true << 0;
        QTest::newRow("channels only") << R"({"codec_id": 65543, "channels": 2})" << true << 0;
        QTest::newRow("absurd channels") << R"({"codec_id": 65543, "channels": 100000})" << true << 0;
        // The counterpart to the bad rows: six digits give 3 bytes, and upper-case digits are
        // accepted although saving writes lower case.
        QTest::newRow("good hex") << R"({"codec_id": 27, "extradata": "0001FF"})" << true << 3;
    }

    void unusableParameterRecords()
    {
        QFETCH(QString, json);
        QFETCH(bool, loads);
        QFETCH(int, extradataSize);
        obs_data_t* data = obs_data_create_from_json(json.toUtf8().constData());
        QVERIFY(data);
        AVCodecParameters* p = ffmpeg_load_codec_parameters_from_obs_data(data);
        obs_data_release(data);
        QCOMPARE(p != nullptr, loads);
        if (p) {
            QCOMPARE(p->extradata_size, extradataSize);
            // Bounds the channel count for each row that loads, so the 100000 of the absurd row
            // must not come through.
            QVERIFY(p->ch_layout.nb_channels <= 64);
        }
        // p is null in the rows that do not load; avcodec_parameters_free accepts a pointer to
        // null, so both outcomes share this line.
        avcodec_parameters_free(&p);
        QCOMPARE(ffmpeg_load_codec_parameters_from_obs_data(nullptr), nullptr);
    }

    // An empty array and a failure must stay apart: "[]" gives an array with 0 items, while text
    // that is not a JSON array gives null, written here as -1.
    void jsonArrays_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("count");  // -1: no array
        QTest::newRow("objects") << R"([{"did": "A1", "n": 1}, {"did": "B2", "n": 2}])" << 2;
        QTest::newRow("empty") << "[]" << 0;
        QTest::newRow("an object") << R"({"did": "A1"})" << -1;
        QTest::newRow("a number") << "42" << -1;
        QTest::newRow("truncated") << R"([{"did": "A1"}, {"did")" << -1;
        QTest::newRow("garbage") << "\x01\x02 not json" << -1;
        QTest::newRow("nothing") << "" << -1;
        // Placed behind an opening such as {"a":[ this text would complete a valid object. On its
        // own it closes brackets it did not open, so it has to be refused whichever way the helper
        // parses.
        QTest::newRow("closing early") << R"(1]})" << -1;
    }

    void jsonArrays()
    {
        QFETCH(QString, json);
        QFETCH(int, count);
        obs_data_array_t* array = json_to_obs_data_array(json.toUtf8().constData());
        QCOMPARE(array != nullptr, count >= 0);
        if (array) {
            QCOMPARE(int(obs_data_array_count(array)), count);
            if (count == 2) {
                // obs_data_array_item hands out a new reference, which is why the item is released
                // separately from the array.
                obs_data_t* second = obs_data_array_item(array, 1);
                QCOMPARE(QString(obs_data_get_string(second, "did")), QString("B2"));
                QCOMPARE(obs_data_get_int(second, "n"), 2);
                obs_data_release(second);
            }
        }
        // Also reached with null in the rows that yield no array; the release call ignores null.
        obs_data_array_release(array);
        QCOMPARE(json_to_obs_data_array(nullptr), nullptr);
    }

    // Walks one record through its life: failed set-up, use without a context, repeated
    // destruction, then a successful set-up. A failed set-up must leave codec and context null,
    // because the calls after it rely on that to refuse work.
    void decoderSetUpAndEmptyRecords()
    {
        Decoder dec;
        LogCapture log;
        QCOMPARE(ffmpeg_init_decoder(&dec.d, 99999), int(FFMPEG_ERR_NO_CODEC));
        QCOMPARE(dec.d.codec, nullptr);
        QCOMPARE(dec.d.context, nullptr);
        QVERIFY(log.Contains("no decoder for codec id 99999"));
        obs_source_frame frame = {};
        const uint8_t bytes[8] = {0, 0, 0, 1, 0x67};
        QCOMPARE(ffmpeg_decode_frame(&frame, bytes, sizeof bytes, &dec.d), int(FFMPEG_ERR_ARGUMENT));
        QCOMPARE(ffmpeg_decode_frame(&frame, bytes, sizeof bytes, nullptr), int(FFMPEG_ERR_ARGUMENT));
        // Destroys a record whose set-up failed, and the destructor of dec does so once more at
        // the end of the test. Destroying therefore has to leave the record in a state that can be
        // destroyed or set up again.
        ffmpeg_destroy_decoder(&dec.d);
        ffmpeg_destroy_decoder(nullptr);

        QCOMPARE(ffmpeg_init_decoder(&dec.d, AV_CODEC_ID_H264), int(FFMPEG_OK));
        QVERIFY(dec.d.codec && dec.d.context);
        QCOMPARE(int(dec.d.codec->id), int(AV_CODEC_ID_H264));
        QCOMPARE(ffmpeg_decode_frame(&frame, nullptr, 10, &dec.d), int(FFMPEG_ERR_ARGUMENT));
        QCOMPARE(ffmpeg_decode_frame(&frame, bytes, 0, &dec.d), int(FFMPEG_ERR_ARGUMENT));
        QCOMPARE(ffmpeg_decode_frame(&frame, bytes, -1, &dec.d), int(FFMPEG_ERR_ARGUMENT));
        // 2^40 does not fit the int in which an AVPacket holds its size. It must be refused before
        // any narrowing, which would turn it into 0.
        QCOMPARE(ffmpeg_decode_frame(&frame, bytes, int64_t(1) << 40, &dec.d), int(FFMPEG_ERR_ARGUMENT));
        QCOMPARE(frame.data[0], nullptr);  // failures leave the frame alone
    }

    // Each size is the full size times (100 - percent) / 100, rounded down to even; each offset is
    // half of what is left over, also rounded down to even. For 5 %: 180 * 95 / 100 = 171 becomes
    // 170, and (180 - 170) / 2 = 5 becomes 4. Offsets must be even because 4:2:0 chroma has one
    // sample for every two pixels each way.
    void cropIsCentredAndEven_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::newRow("none") << 0 << 320 << 180 << 0 << 0;
        QTest::newRow("5 %") << 5 << 304 << 170 << 8 << 4;
        QTest::newRow("50 %") << 50 << 160 << 90 << 80 << 44;
        QTest::newRow("95 %") << 95 << 16 << 8 << 152 << 86;
        // At 99 % the sums give 320 / 100 = 3, cut to 2, and 180 / 100 = 1, which would be cut to
        // 0. The height of 2 expected here shows that a crop keeps at least 2 pixels each way.
        QTest::newRow("above 99 is 99") << 150 << 2 << 2 << 158 << 88;
        QTest::newRow("negative is none") << -20 << 320 << 180 << 0 << 0;
    }

    // Decodes the same packet twice, once whole and once cropped, and compares samples at matching
    // spots. Comparing two decodes instead of known colours leaves no room for coding loss, so the
    // samples must be equal.
    void cropIsCentredAndEven()
    {
        QFETCH(int, percent);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, left);
        QFETCH(int, top);
        PatternEncoder enc(AV_CODEC_ID_H264, 320, 180);
        QVERIFY2(enc.IsOpen(), qPrintable(enc.Error()));
        // A key frame, so each of the two fresh decoders can decode it without any earlier packet.
        const QByteArray packet = enc.Encode(true).data;

        Decoder full, zoom;
        QCOMPARE(ffmpeg_init_decoder(&full.d, AV_CODEC_ID_H264), 0);
        // Set before set-up on purpose: ffmpeg_init_decoder must not clear the crop when it fills
        // in the record.
        zoom.d.crop_percent = percent;  // kept across set-up
        QCOMPARE(ffmpeg_init_decoder(&zoom.d, AV_CODEC_ID_H264), 0);
        QCOMPARE(zoom.d.crop_percent, percent);
        obs_source_frame a = {}, b = {};
        QCOMPARE(ffmpeg_decode_frame(&a, reinterpret_cast<const uint8_t*>(packet.constData()), packet.size(), &full.d),
                 0);
        QCOMPARE(ffmpeg_decode_frame(&b, reinterpret_cast<const uint8_t*>(packet.constData()), packet.size(), &zoom.d),
                 0);
        QCOMPARE(a.format, VIDEO_FORMAT_I420);
        QCOMPARE(b.format, VIDEO_FORMAT_I420);
        QCOMPARE(int(b.width), width);
        QCOMPARE(int(b.height), height);
        // Every plane of the crop starts where the full picture has that spot.
        for (int y = 0; y < height; y += std::max(1, height / 7))
            for (int x = 0; x < width; x += std::max(1, width / 9)) {
                // For 5 % the spot (33, 24) of the crop is (41, 28) of the full picture. The steps
                // are at least 1, so the 2 x 2 crop is still walked and the loops cannot stall.
                QCOMPARE(b.data[0][y * b.linesize[0] + x], a.data[0][(y + top) * a.linesize[0] + x + left]);
                // Halving the full-picture position lands on the right chroma sample because the
                // offsets are even: (33 + 8) / 2 = 20 equals 33 / 2 + 8 / 2. With an odd offset
                // the colours would shift against the brightness.
                QCOMPARE(b.data[1][y / 2 * b.linesize[1] + x / 2],
                         a.data[1][(y + top) / 2 * a.linesize[1] + (x + left) / 2]);
                QCOMPARE(b.data[2][y / 2 * b.linesize[2] + x / 2],
                         a.data[2][(y + top) / 2 * a.linesize[2] + (x + left) / 2]);
            }
    }

    // Layouts for which libobs has a format must come through unconverted, so 4:2:2 and 4:4:4 keep
    // their chroma. Range follows the stream as well: the MJPEG rows are full range, the H.264 and
    // HEVC rows limited.
    void formatRangeAndMatrixFollowTheStream_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("pixelFormat");
        QTest::addColumn<int>("obsFormat");
        QTest::addColumn<bool>("fullRange");
        QTest::newRow("h264 4:2:0") << int(AV_CODEC_ID_H264) << -1 << int(VIDEO_FORMAT_I420) << false;
        QTest::newRow("h264 4:4:4") << int(AV_CODEC_ID_H264) << int(AV_PIX_FMT_YUV444P) << int(VIDEO_FORMAT_I444)
                                    << false;
        QTest::newRow("h264 4:2:2") << int(AV_CODEC_ID_H264) << int(AV_PIX_FMT_YUV422P) << int(VIDEO_FORMAT_I422)
                                    << false;
        // No libobs format for 10 bits: converted to 8-bit 4:2:0.
        QTest::newRow("hevc 10 bit") << int(AV_CODEC_ID_HEVC) << int(AV_PIX_FMT_YUV420P10LE) << int(VIDEO_FORMAT_I420)
                                     << false;
        QTest::newRow("mjpeg 4:2:0") << int(AV_CODEC_ID_MJPEG) << -1 << int(VIDEO_FORMAT_I420) << true;
        QTest::newRow("mjpeg 4:2:2") << int(AV_CODEC_ID_MJPEG) << int(AV_PIX_FMT_YUVJ422P) << int(VIDEO_FORMAT_I422)
                                     << true;
    }

    void formatRangeAndMatrixFollowTheStream()
    {
        QFETCH(int, codec);
        QFETCH(int, pixelFormat);
        QFETCH(int, obsFormat);
        QFETCH(bool, fullRange);
        PatternEncoder enc(codec, 320, 180, 25, 10, pixelFormat);
        QVERIFY2(enc.IsOpen(), qPrintable(enc.Error()));
        Decoder dec;
        QCOMPARE(ffmpeg_init_decoder(&dec.d, codec), 0);
        // Frame after frame (a converted picture goes into a new buffer while
        // the last one is still shown).
        for (int n = 0; n < 3; ++n) {
            const QByteArray packet = enc.Encode().data;
            // A fresh frame for each packet, so values left from the picture before cannot make
            // the checks pass.
            obs_source_frame f = {};
            QCOMPARE(
                ffmpeg_decode_frame(&f, reinterpret_cast<const uint8_t*>(packet.constData()), packet.size(), &dec.d),
                0);
            QCOMPARE(f.full_range, fullRange);
            QCOMPARE(int(f.format), obsFormat);
            // The frame converts back to the pattern's colours.
            CapturedPicture pic;
            // Checks format, range and matrix together: if one of them were wrong in f, the
            // conversion to RGBA would give visibly different colours even though the decode
            // itself succeeded.
            QCOMPARE(ffmpeg_convert_and_save_frame(&f, "unused.png", CaptureWriter, &pic), 0);
            QCOMPARE(pic.image.size(), QSize(320, 180));
            // The pattern depends on the frame number, so n must keep step with the encoder: one
            // Encode call for each round. The limit of 24 a channel leaves room for lossy coding
            // and for the conversion to RGB.
            for (const auto& probe : pattern::Probes(n, 320, 180)) {
                const QColor got = pic.image.pixelColor(probe.point);
                QVERIFY2(std::abs(got.red() - probe.color.red()) < 24 &&
                             std::abs(got.green() - probe.color.green()) < 24 &&
                             std::abs(got.blue() - probe.color.blue()) < 24,
                         qPrintable(QString("frame %1: %2").arg(n).arg(probe.what)));
            }
        }
    }

    void parameterSetsFollowTheStream_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QByteArray>("firstUnit");  // start code and the first NAL header byte
        // The length is given because the text begins with zero bytes, at which a plain C string
        // would end. In 0x67 the low five bits are 7, the H.264 sequence parameter set; in 0x40 of
        // the next row, shifted right by one, the type is 32, the HEVC video parameter set.
        QTest::newRow("h264: SPS") << int(AV_CODEC_ID_H264) << QByteArray("\0\0\0\1\x67", 5);
        QTest::newRow("hevc: VPS") << int(AV_CODEC_ID_HEVC) << QByteArray("\0\0\0\1\x40", 5);
    }

    // The decoder keeps the stream's parameter sets in its context's extradata, from where a
    // recorder can copy them. They must appear with the first key frame, survive ordinary frames
    // and be replaced when the stream changes.
    void parameterSetsFollowTheStream()
    {
        QFETCH(int, codec);
        QFETCH(QByteArray, firstUnit);
        Decoder dec;
        QCOMPARE(ffmpeg_init_decoder(&dec.d, codec), 0);
        // Reads the context anew on each call and copies the bytes, because the decoder may
        // replace the buffer with the next packet and first has to outlive that.
        auto extradata = [&] {
            return QByteArray(reinterpret_cast<const char*>(dec.d.context->extradata), dec.d.context->extradata_size);
        };
        obs_source_frame f = {};
        auto decode = [&](const QByteArray& p) {
            return ffmpeg_decode_frame(&f, reinterpret_cast<const uint8_t*>(p.constData()), p.size(), &dec.d);
        };
        // Two encoders feeding one decoder play a camera that changes its resolution in
        // mid-stream, without the decoder being set up again.
        PatternEncoder small(codec, 320, 180), large(codec, 480, 272);
        QCOMPARE(decode(small.Encode(true).data), 0);
        const QByteArray first = extradata();
        QVERIFY2(first.startsWith(firstUnit), first.toHex().constData());
        // The next frame of the same stream must not clear or alter the stored sets.
        QCOMPARE(decode(small.Encode().data), 0);
        QCOMPARE(extradata(), first);
        // New parameter sets with a new size replace the old ones.
        QCOMPARE(decode(large.Encode(true).data), 0);
        QCOMPARE(f.width, 480u);
        QVERIFY(extradata().startsWith(firstUnit));
        QVERIFY(extradata() != first);
    }

    // After a flush the decoder shows nothing until a key frame: the frames
    // between were built on pictures it no longer has. The last picture's
    // planes stay readable meanwhile (the sanitizer watches them).
    void flushWaitsForTheNextKeyFrame_data()
    {
        QTest::addColumn<int>("codec");
        QTest::newRow("h264") << int(AV_CODEC_ID_H264);
        QTest::newRow("hevc") << int(AV_CODEC_ID_HEVC);
    }
    void flushWaitsForTheNextKeyFrame()
    {
        QFETCH(int, codec);
        // A record that was not set up, and a null one, must pass through a flush untouched, since
        // a flush may come before the first packet.
        ffmpeg_decoder empty = {};
        ffmpeg_flush_decoder(&empty);
        ffmpeg_flush_decoder(nullptr);

        Decoder dec;
        QCOMPARE(ffmpeg_init_decoder(&dec.d, codec), 0);
        obs_source_frame f = {};
        auto decode = [&](const QByteArray& p) {
            return ffmpeg_decode_frame(&f, reinterpret_cast<const uint8_t*>(p.constData()), p.size(), &dec.d);
        };
        // A key frame every 8 frames. Frames 0 to 3 are decoded before the flush; 4 to 7 follow in
        // the same group and depend on pictures the flush has thrown away.
        PatternEncoder enc(codec, 320, 180, 25, 8);
        for (int n = 0; n < 4; ++n)
            QCOMPARE(decode(enc.Encode().data), 0);
        const uint8_t* planes = f.data[0];
        // The last of the 180 rows, copied before the flush. Comparing it later shows that the
        // memory is still there to its end and has not been reused.
        const QByteArray lastRow(reinterpret_cast<const char*>(planes + 179 * f.linesize[0]), 320);

        ffmpeg_flush_decoder(&dec.d);
        LogCapture log;
        for (int n = 4; n < 8; ++n) {
            const PatternEncoder::Packet packet = enc.Encode();
            // Guards the test's own premise: a key frame among these would decode rightly and make
            // the next check fail for the wrong reason.
            QVERIFY(!packet.key);
            QCOMPARE(decode(packet.data), int(FFMPEG_ERR_NO_PICTURE));
        }
        // A packet that gives no picture must leave the frame as it was, so whoever still shows it
        // keeps valid plane pointers.
        QCOMPARE(f.data[0], planes);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(planes + 179 * f.linesize[0]), 320), lastRow);
        // Waiting for a key frame after a flush is expected, so it must not fill the log with the
        // message meant for packets that fail to give a picture.
        QVERIFY2(!log.Contains("gave no picture"), qPrintable(log.Lines().join('\n')));

        const PatternEncoder::Packet key = enc.Encode(true);
        QVERIFY(key.key);
        QCOMPARE(decode(key.data), 0);
        // A dependent frame after the key frame must decode as well; it shows that the decoder has
        // left its waiting state for good and did not just let one key frame through.
        QCOMPARE(decode(enc.Encode().data), 0);
        QCOMPARE(f.width, 320u);
    }

    // Mutated packets of each codec: whatever the decoder makes of them, no
    // access outside the buffers (sanitizers) and a good key frame recovers.
    void mutatedPacketsNeverCrash_data()
    {
        QTest::addColumn<int>("codec");
        QTest::newRow("h264") << int(AV_CODEC_ID_H264);
        QTest::newRow("hevc") << int(AV_CODEC_ID_HEVC);
        QTest::newRow("mjpeg") << int(AV_CODEC_ID_MJPEG);
    }

    // Keeps one decoder through 120 damaged packets, so that faults left over from one packet can
    // meet the next. A result other than 0 is allowed; what counts is that a reported success
    // comes with a usable frame.
    void mutatedPacketsNeverCrash()
    {
        QFETCH(int, codec);
        PatternEncoder enc(codec, 160, 96);
        QVERIFY(enc.IsOpen());
        std::vector<QByteArray> packets;
        for (int i = 0; i < 4; ++i)
            packets.push_back(enc.Encode(i == 0).data);
        Decoder dec;
        QCOMPARE(ffmpeg_init_decoder(&dec.d, codec), 0);
        // The codec id is mixed in so that each row has its own sequence, while each run repeats
        // the same one.
        XorShift rng{0x9E3779B9u ^ uint32_t(codec)};
        obs_source_frame f = {};
        int failures = 0;
        for (int round = 0; round < 120; ++round) {
            // A copy: QByteArray detaches on the first write, so the good packets stay intact for
            // later rounds.
            QByteArray p = packets[rng.Next() % packets.size()];
            switch (rng.Next() % 4) {
            // The loop's limit is drawn again before each pass, so these draws are part of the
            // sequence too. Changing the loop changes the mutations of all later rounds. The first
            // pass is certain, as the limit is at least 1.
            case 0:  // flip bytes
                for (int k = 0; k < 1 + int(rng.Next() % 16); ++k)
                    p[int(rng.Next() % uint32_t(p.size()))] = char(rng.Next());
                break;
            case 1:  // cut short
                // The new length lies between 1 and the full size. It cannot be 0, which the
                // decoder would refuse as a bad argument before looking at any data.
                p.truncate(1 + int(rng.Next() % uint32_t(p.size())));
                break;
            case 2:  // grow with noise
                for (int k = 0; k < 64; ++k)
                    p.append(char(rng.Next()));
                break;
            default:  // noise only
                for (char& c : p)
                    c = char(rng.Next());
                break;
            }
            const int rc = ffmpeg_decode_frame(&f, reinterpret_cast<const uint8_t*>(p.constData()), p.size(), &dec.d);
            if (rc != 0)
                ++failures;
            else
                QVERIFY(f.width > 0 && f.width <= 4096 && f.data[0]);  // a picture it found is usable
        }
        // Shows that the mutations did reach the decoder's error paths; with no failure at all the
        // test would prove little.
        QVERIFY(failures > 0);
        // Sent to the same decoder without a flush or new set-up: damage in the stream must not
        // need either to recover.
        const QByteArray key = enc.Encode(true).data;
        QCOMPARE(ffmpeg_decode_frame(&f, reinterpret_cast<const uint8_t*>(key.constData()), key.size(), &dec.d), 0);
        QCOMPARE(f.width, 160u);
        QCOMPARE(f.height, 96u);
    }

    // The camera-packet fuzz target's pattern-* seeds (written by
    // fuzz/make_camera_seeds.cpp) are whole pictures: walked the way the
    // target walks its inputs, each gives the test pattern's first two frames.
    void cameraPacketSeedsArePictures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("codec");
        QTest::newRow("h264") << "pattern-h264.bin" << int(AV_CODEC_ID_H264);
        QTest::newRow("hevc") << "pattern-hevc.bin" << int(AV_CODEC_ID_HEVC);
        QTest::newRow("mjpeg") << "pattern-mjpeg.bin" << int(AV_CODEC_ID_MJPEG);
    }

    // Keeps the stored seeds in step with the code: if the input layout, the codec table or the
    // test pattern changes, the seeds have to be made anew, and this test says so.
    void cameraPacketSeedsArePictures()
    {
        QFETCH(QString, file);
        QFETCH(int, codec);
        QFile seed(QDir(SourceDir()).filePath("fuzz/corpus/fuzz_camera_packet/" + file));
        QVERIFY2(seed.open(QIODevice::ReadOnly), qPrintable(seed.fileName()));
        const QByteArray input = seed.readAll();
        QVERIFY(input.size() > 2);
        // The first byte chooses the codec by its remainder with 3. It goes through quint8 because
        // char may be signed, and a negative remainder would index before the table.
        QCOMPARE(fuzzinput::kCameraPacketCodecs[quint8(input[0]) % 3], codec);
        const int width = 160, height = 120;
        int pictures = 0;
        QStringList wrong;
        // Problems are gathered in wrong and checked after the walk. A QCOMPARE inside the lambda
        // would only leave the lambda, and the walk would go on as if nothing had happened.
        const bool walked = fuzzinput::DecodeCameraPackets(
            reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()), [&](const obs_source_frame& f) {
                // Counted before the checks, so a bad picture still takes its number and the next
                // one is compared with the right frame of the pattern.
                const int n = pictures++;
                CapturedPicture pic;
                if (ffmpeg_convert_and_save_frame(&f, "unused.png", CaptureWriter, &pic) != 0 ||
                    pic.image.size() != QSize(width, height)) {
                    wrong << QString("picture %1: %2x%3").arg(n).arg(f.width).arg(f.height);
                    return;
                }
                for (const auto& probe : pattern::Probes(n, width, height)) {
                    const QColor got = pic.image.pixelColor(probe.point);
                    if (std::abs(got.red() - probe.color.red()) >= 24 ||
                        std::abs(got.green() - probe.color.green()) >= 24 ||
                        std::abs(got.blue() - probe.color.blue()) >= 24)
                        wrong << QString("picture %1: %2 is %3, not %4")
                                     .arg(n)
                                     .arg(probe.what, got.name(), probe.color.name());
                }
            });
        QVERIFY(walked);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        // An exact count: a seed that lost its second packet would otherwise pass with one good
        // picture.
        QCOMPARE(pictures, 2);
    }

    void pngWrittenAndReadBack()
    {
        // An RGBA frame with a gradient goes out through the converter and a
        // real PNG writer (QImage here) and comes back through the reader.
        const int w = 37, h = 21;
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[size_t(y * w + x) * 4];
                // The four channels follow different formulas, so swapped channels or swapped axes
                // would show. No value wraps: the largest are 36 * 6 = 216 and 20 * 11 = 220, the
                // smallest 200 - 36 = 164 and 255 - 20 = 235.
                p[0] = uint8_t(x * 6), p[1] = uint8_t(y * 11), p[2] = uint8_t(200 - x), p[3] = uint8_t(255 - y);
            }
        obs_source_frame f = {};
        // The frame only borrows the vector's memory, so pixels must live as long as f and its
        // copy odd are in use.
        f.data[0] = pixels.data();
        f.linesize[0] = uint32_t(w * 4);
        f.width = w;
        f.height = h;
        f.format = VIDEO_FORMAT_RGBA;
        const QString path = QDir(TestRoot()).filePath("roundtrip.png");
        // Captures nothing, which lets it pass as a plain function pointer like CaptureWriter. Its
        // 0 or -1 follows the writer's contract: anything the converter sees as failure comes back
        // as FFMPEG_ERR_WRITE.
        auto writer = [](const uint8_t* px, int width, int height, int stride, const char* file, void*) {
            QImage img(px, width, height, stride, QImage::Format_RGBA8888);
            return img.save(QString::fromUtf8(file), "PNG") ? 0 : -1;
        };
        QCOMPARE(ffmpeg_convert_and_save_frame(&f, path.toUtf8().constData(), writer, nullptr), 0);

        obs_source_frame back = {};
        // Receives the AVFrame behind the picture that was read, and the caller has to free it.
        // That is done only after the last look at back's planes.
        AVFrame* holder = nullptr;
        QCOMPARE(ffmpeg_read_png_to_obs_frame(path.toUtf8().constData(), &back, &holder), 0);
        QVERIFY(holder);
        QCOMPARE(back.format, VIDEO_FORMAT_RGBA);
        QCOMPARE(back.width, uint32_t(w));
        QCOMPARE(back.height, uint32_t(h));
        // Row by row, because the reader's lines may be longer than the 37 * 4 = 148 bytes of
        // pixels. PNG is lossless, so the bytes must match exactly, alpha included.
        for (int y = 0; y < h; ++y)
            QVERIFY(memcmp(back.data[0] + y * back.linesize[0], &pixels[size_t(y * w) * 4], size_t(w) * 4) == 0);

        // A writer that fails makes the converter fail.
        CapturedPicture pic;
        pic.result = -1;
        QCOMPARE(ffmpeg_convert_and_save_frame(&f, "x.png", CaptureWriter, &pic), int(FFMPEG_ERR_WRITE));
        QCOMPARE(pic.calls, 1);
        // Formats it cannot convert, and empty frames, never reach the writer.
        obs_source_frame odd = f;
        odd.format = VIDEO_FORMAT_P010;
        QCOMPARE(ffmpeg_convert_and_save_frame(&odd, "x.png", CaptureWriter, &pic), int(FFMPEG_ERR_CONVERT));
        obs_source_frame empty = {};
        QCOMPARE(ffmpeg_convert_and_save_frame(&empty, "x.png", CaptureWriter, &pic), int(FFMPEG_ERR_ARGUMENT));
        // Still 1 after two more attempts: both were turned down before the writer was called.
        QCOMPARE(pic.calls, 1);
        av_frame_free(&holder);
    }

    void hostilePngFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("logged");
        const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        // A well-formed header that asks for far more memory than a still needs.
        auto header = [&](quint32 w, quint32 h) {
            QByteArray chunk("IHDR", 4);
            // PNG stores its numbers with the highest byte first, hence the shifts from 24 down to
            // 0.
            for (quint32 v : {w, h})
                for (int shift = 24; shift >= 0; shift -= 8)
                    chunk.append(char(v >> shift));
            // The rest of the header: 8 bits a channel, colour type 6 (RGBA), then zero for
            // compression, filter and interlace.
            chunk.append(QByteArray("\x08\x06\0\0\0", 5));
            QByteArray out = signature;
            auto append = [&](const QByteArray& body) {  // body = type + data
                // The length counts the data without the 4 bytes of the type, whereas the checksum
                // includes the type. For the header chunk that is 17 - 4 = 13.
                const quint32 length = quint32(body.size() - 4), crc = Crc32(body);
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.append(char(length >> shift));
                out.append(body);
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.append(char(crc >> shift));
            };
            append(chunk);
            append(QByteArray("IDAT\x78\x9c", 6));  // the start of a zlib stream, no more
            append(QByteArray("IEND", 4));
            return out;
        };
        QImage small(64, 64, QImage::Format_RGBA8888);
        small.fill(Qt::red);
        QByteArray good;
        {
            QBuffer buffer(&good);
            buffer.open(QIODevice::WriteOnly);
            small.save(&buffer, "PNG");
        }
        QTest::newRow("empty file") << QByteArray() << int(FFMPEG_ERR_FORMAT) << QString("cannot be read");
        QTest::newRow("garbage") << QByteArray(300, '\x5a') << int(FFMPEG_ERR_FORMAT) << QString("cannot be read");
        QTest::newRow("signature only") << signature << int(FFMPEG_ERR_FORMAT) << QString("cannot be read");
        // At 4 bytes a pixel this would be 40 GB, and the next row 324 MB, both from files of well
        // under 100 bytes. The reader must refuse on the header alone; the log text tells this
        // apart from a file that is merely broken.
        QTest::newRow("100000 x 100000") << header(100000, 100000) << int(FFMPEG_ERR_FORMAT) << QString("too large");
        QTest::newRow("9000 x 9000") << header(9000, 9000) << int(FFMPEG_ERR_FORMAT) << QString("too large");
        // Same builder with a harmless size: it passes the size limit and fails for want of pixel
        // data. This shows that the rows above are refused for their dimensions and not for their
        // stub of data.
        QTest::newRow("header without data") << header(64, 64) << int(FFMPEG_ERR_FORMAT) << QString("cannot be read");
        QTest::newRow("truncated") << good.left(good.size() / 2) << int(FFMPEG_ERR_FORMAT) << QString("cannot be read");
        QTest::newRow("a JPEG") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10) << int(FFMPEG_ERR_FORMAT)
                                << QString("cannot be read");
        QTest::newRow("good") << good << int(FFMPEG_OK) << QString();
    }

    // Checks the reader's promise to its caller: on failure the frame and the holder stay as they
    // were and the reason is logged, so the picture on show can remain.
    void hostilePngFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        QFETCH(QString, logged);
        const QString path = QDir(TestRoot()).filePath("hostile.png");
        WriteFile(path, bytes);
        LogCapture log;
        obs_source_frame frame = {};
        frame.width = 7;  // stands for the picture shown before
        AVFrame* holder = nullptr;
        QCOMPARE(ffmpeg_read_png_to_obs_frame(path.toUtf8().constData(), &frame, &holder), result);
        if (result == FFMPEG_OK) {
            QCOMPARE(frame.width, 64u);
            QVERIFY(holder);
        } else {
            QCOMPARE(frame.width, 7u);
            QCOMPARE(holder, nullptr);
            QVERIFY2(log.Contains(logged), qPrintable(log.Lines().join('\n')));
        }
        av_frame_free(&holder);
    }

    void muxerWritesAPlayableFile_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("withExtradata");
        QTest::newRow("h264, configuration from the first packet") << int(AV_CODEC_ID_H264) << false;
        QTest::newRow("h264, parameter sets kept by the decoder") << int(AV_CODEC_ID_H264) << true;
        QTest::newRow("hevc, parameter sets kept by the decoder") << int(AV_CODEC_ID_HEVC) << true;
    }

    // Feeds the muxer as a recorder would, joining a running stream in mid-group, then reads the
    // file back with plain FFmpeg to check streams, length and the first picture. Without
    // extradata the muxer has to find the configuration in the first key frame.
    void muxerWritesAPlayableFile()
    {
        QFETCH(int, codec);
        QFETCH(bool, withExtradata);
        constexpr int kFrames = 300;      // 12 s at 25 frames a second
        constexpr int kLead = 5;          // packets before the first key frame the recorder sees
        // 320 bytes at one byte a sample are 320 / 8000 s = 40 ms, the time of one video frame at
        // 25 a second. One audio packet for each video packet thus keeps both streams equally
        // long.
        constexpr int kAudioBytes = 320;  // 40 ms of A-law at 8000 Hz
        PatternEncoder enc(codec, 160, 96, 25, 10);
        QVERIFY(enc.IsOpen());

        // Parameters as the recorder gets them: video from the source's
        // "video_priv_set" (copied from the decoder), audio from the
        // hand-written "audio_priv_set".
        obs_data_t* videoSet = obs_data_create();
        AVCodecParameters* v = avcodec_parameters_alloc();
        if (withExtradata) {
            Decoder dec;
            QCOMPARE(ffmpeg_init_decoder(&dec.d, codec), 0);
            PatternEncoder other(codec, 160, 96, 25, 10);
            const QByteArray key = other.Encode(true).data;
            obs_source_frame f = {};
            QCOMPARE(ffmpeg_decode_frame(&f, reinterpret_cast<const uint8_t*>(key.constData()), key.size(), &dec.d), 0);
            // Copies the extradata along with the other values, so v stays valid when dec is
            // destroyed at the end of this block.
            QVERIFY(avcodec_parameters_from_context(v, dec.d.context) >= 0);
            QVERIFY(v->extradata_size > 0);
        } else {
            v->codec_type = AVMEDIA_TYPE_VIDEO;
            v->codec_id = AVCodecID(codec);
            v->width = 160;
            v->height = 96;
            v->format = AV_PIX_FMT_YUV420P;
        }
        ffmpeg_save_codec_parameters_to_obs_data(v, videoSet);
        avcodec_parameters_free(&v);
        v = ffmpeg_load_codec_parameters_from_obs_data(videoSet);
        obs_data_release(videoSet);
        obs_data_t* audioSet = obs_data_create_from_json(R"({"frame_size": 320, "codec_id": 65543,
            "codec_type": 1, "format": 1, "channel_layout": 4, "channels": 1, "sample_rate": 8000})");
        AVCodecParameters* a = ffmpeg_load_codec_parameters_from_obs_data(audioSet);
        obs_data_release(audioSet);
        QVERIFY(v && a);

        const QString path = QDir(TestRoot()).filePath("record.mov");
        ffmpeg_muxer muxer = {};
        // Set before ffmpeg_init_muxer, since the caller supplies packet indexes and no times: the
        // rate is what turns index 25 into one second.
        muxer.frame_rate_num = 25;
        muxer.frame_rate_den = 1;
        QCOMPARE(ffmpeg_init_muxer(&muxer, path.toUtf8().constData(), v, a), 0);
        QVERIFY(muxer.video_stream && muxer.audio_stream);

        std::vector<uint8_t> item;
        // Builds an item as the muxer expects it: 4 bytes of flags in the machine's byte order,
        // then the payload. The size passed on counts the payload alone, not the 4 bytes in front.
        auto write = [&](const QByteArray& payload, uint32_t flags, int64_t index, int kind) {
            item.resize(4 + size_t(payload.size()));
            memcpy(item.data(), &flags, 4);
            memcpy(item.data() + 4, payload.constData(), size_t(payload.size()));
            return ffmpeg_write_frame2(&muxer, item.data(), int(payload.size()), index, kind);
        };
        for (int i = 0; i < kLead; ++i)
            enc.Encode();  // the stream started before the recording
        for (int i = kLead; i < kLead + kFrames + 10; ++i) {
            const auto packet = enc.Encode();
            const uint32_t flags = PPCS_PACKET_DECODE | PPCS_PACKET_RECORDING |
                                   (packet.key ? PPCS_PACKET_KEY_FRAME : 0);
            QCOMPARE(write(packet.data, flags, i - kLead, FFMPEG_MUX_VIDEO), 0);
            // 0xD5 is silence in A-law. The write must succeed also for the items before the first
            // key frame, although they do not end up in the file.
            QCOMPARE(write(QByteArray(kAudioBytes, char(0xD5)), 0x0A, i - kLead, FFMPEG_MUX_AUDIO), 0);
        }
        // Nonsense is refused without touching the file.
        QVERIFY(write(QByteArray(10, 'x'), 0, 0, 7) < 0);
        QVERIFY(ffmpeg_write_frame2(&muxer, nullptr, 10, 0, FFMPEG_MUX_VIDEO) < 0);
        QVERIFY(write(QByteArray(), 0, 0, FFMPEG_MUX_AUDIO) < 0);
        // Closes the file, which has to happen before it is opened for reading below, and clears
        // the stream pointers in the record.
        ffmpeg_finish_muxer(&muxer);
        QCOMPARE(muxer.video_stream, nullptr);
        QCOMPARE(muxer.audio_stream, nullptr);
        // The parameters remain the caller's: the muxer neither frees them at the end nor takes
        // them over at set-up.
        avcodec_parameters_free(&v);
        avcodec_parameters_free(&a);

        AVFormatContext* fc = nullptr;
        QCOMPARE(avformat_open_input(&fc, path.toUtf8().constData(), nullptr, nullptr), 0);
        QVERIFY(avformat_find_stream_info(fc, nullptr) >= 0);
        QCOMPARE(int(fc->nb_streams), 2);
        int videoIndex = -1, audioIndex = -1;
        // Finds the streams by codec id, so the test does not depend on the order in which the
        // muxer created them.
        for (unsigned i = 0; i < fc->nb_streams; ++i) {
            if (fc->streams[i]->codecpar->codec_id == codec)
                videoIndex = int(i);
            if (fc->streams[i]->codecpar->codec_id == AV_CODEC_ID_PCM_ALAW)
                audioIndex = int(i);
        }
        QVERIFY(videoIndex >= 0 && audioIndex >= 0);
        QCOMPARE(fc->streams[videoIndex]->codecpar->width, 160);
        // FFmpeg gives the duration in units of 1 / AV_TIME_BASE seconds. 305 packets at 25 a
        // second make 12.2 s, inside the allowed 1.2 s around 12.
        const double seconds = double(fc->duration) / AV_TIME_BASE;
        QVERIFY2(std::abs(seconds - 12.0) < 1.2, qPrintable(QString::number(seconds)));

        // The first video packet is the key frame: with the configuration
        // the muxer derived from its parameter sets it decodes on its own.
        const AVCodec* videoCodec = avcodec_find_decoder(AVCodecID(codec));
        AVCodecContext* ctx = avcodec_alloc_context3(videoCodec);
        avcodec_parameters_to_context(ctx, fc->streams[videoIndex]->codecpar);
        QCOMPARE(avcodec_open2(ctx, videoCodec, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        int videoPackets = 0;
        int64_t audioBytes = 0;
        while (av_read_frame(fc, pkt) >= 0) {
            if (pkt->stream_index == videoIndex) {
                // Just the first packet is decoded; the increment in the condition counts them
                // all. The picture must come out after this single packet, with nothing before it
                // and no draining.
                if (videoPackets++ == 0) {
                    QVERIFY(pkt->flags & AV_PKT_FLAG_KEY);
                    QCOMPARE(avcodec_send_packet(ctx, pkt), 0);
                    QCOMPARE(avcodec_receive_frame(ctx, picture), 0);
                    QCOMPARE(picture->width, 160);
                    QCOMPARE(picture->height, 96);
                }
            } else {
                // Exactly two streams were found above, so whatever is not video is audio.
                audioBytes += pkt->size;
            }
            av_packet_unref(pkt);
        }
        av_frame_free(&picture);
        avcodec_free_context(&ctx);
        av_packet_free(&pkt);
        avformat_close_input(&fc);
        // The loop writes 310 packets, starting at encoder frame 5. With a key frame every 10
        // frames the first one seen is frame 10, so frames 5 to 9 are dropped: 310 - 5 = 305.
        QCOMPARE(videoPackets, kFrames + 10 - (10 - kLead));
        // Audio starts with the video: the 5 audio packets before the key frame are dropped too,
        // leaving 305 * 320 = 97600 bytes.
        QCOMPARE(audioBytes, int64_t(videoPackets) * kAudioBytes);
    }

    // Uses one muxer record for a series of failures, finishing it after each. A failed set-up
    // must leave it so that writing is refused, finishing is harmless and the next set-up can
    // succeed.
    void muxerFailuresLeaveARecordToFinish()
    {
        AVCodecParameters* v = avcodec_parameters_alloc();
        v->codec_type = AVMEDIA_TYPE_VIDEO;
        v->codec_id = AV_CODEC_ID_H264;
        v->width = 160;
        v->height = 96;
        ffmpeg_muxer muxer = {};
        LogCapture log;
        const QString missing = QDir(TestRoot()).filePath("no-such-folder/record.mov");
        QVERIFY(ffmpeg_init_muxer(&muxer, missing.toUtf8().constData(), v, nullptr) < 0);
        QVERIFY(log.Contains("cannot open"));
        QCOMPARE(muxer.video_stream, nullptr);
        const uint8_t item[8] = {0x20, 0, 0, 0, 0, 0, 0, 1};
        QVERIFY(ffmpeg_write_frame2(&muxer, item, 4, 0, FFMPEG_MUX_VIDEO) < 0);
        ffmpeg_finish_muxer(&muxer);
        QVERIFY(ffmpeg_init_muxer(&muxer, "x.mov", nullptr, nullptr) < 0);
        ffmpeg_finish_muxer(&muxer);
        AVCodecParameters* badAudio = avcodec_parameters_alloc();
        // The folder exists this time, so the path is not the obstacle. The audio parameters name
        // no sample rate and no channels, which makes set-up fail on the streams instead.
        badAudio->codec_type = AVMEDIA_TYPE_AUDIO;
        badAudio->codec_id = AV_CODEC_ID_PCM_ALAW;
        QVERIFY(ffmpeg_init_muxer(&muxer, qPrintable(QDir(TestRoot()).filePath("b.mov")), v, badAudio) < 0);
        ffmpeg_finish_muxer(&muxer);
        // The same record opens the next file; video only, then finished
        // without a single packet.
        const QString ok = QDir(TestRoot()).filePath("video-only.mov");
        QCOMPARE(ffmpeg_init_muxer(&muxer, ok.toUtf8().constData(), v, nullptr), 0);
        QVERIFY(muxer.video_stream && !muxer.audio_stream);
        ffmpeg_finish_muxer(&muxer);
        // Finishing twice, and finishing null, must do nothing, so callers may clean up without
        // tracking whether the file was already closed.
        ffmpeg_finish_muxer(&muxer);
        ffmpeg_finish_muxer(nullptr);
        avcodec_parameters_free(&v);
        avcodec_parameters_free(&badAudio);
    }

    // Separates the kinds of failure: no path at all is a bad argument, a path with nothing there
    // is a file error, and a folder, which exists but holds no picture, is a format error. The
    // holder stays null throughout.
    void pngPathsThatCannotBeRead()
    {
        obs_source_frame frame = {};
        AVFrame* holder = nullptr;
        QCOMPARE(ffmpeg_read_png_to_obs_frame(nullptr, &frame, &holder), int(FFMPEG_ERR_ARGUMENT));
        QCOMPARE(ffmpeg_read_png_to_obs_frame("", &frame, &holder), int(FFMPEG_ERR_ARGUMENT));
        QCOMPARE(ffmpeg_read_png_to_obs_frame(qPrintable(QDir(TestRoot()).filePath("missing.png")), &frame, &holder),
                 int(FFMPEG_ERR_FILE));
        QCOMPARE(ffmpeg_read_png_to_obs_frame(qPrintable(TestRoot()), &frame, &holder), int(FFMPEG_ERR_FORMAT));
        QCOMPARE(holder, nullptr);
    }
};

// Creates a QCoreApplication only, so the test needs no display. QImage works without a GUI
// application, which is enough for the PNG writing and pixel reading here.
QTEST_GUILESS_MAIN(ObsAdditionsTest)
#include "test_obs_additions.moc"
