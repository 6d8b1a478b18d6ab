// The camera source of the image-source plug-in under real libobs: packets
// encoded from a known moving pattern go in through obs_source_user_func,
// the rendered picture is read back and checked frame after frame.
#include "platform/obs-additions/obs-additions.h"
#include "support/LogCapture.h"
#include "support/MediaPattern.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <obs.hpp>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kH264 = AV_CODEC_ID_H264;    // 27
constexpr int kHevc = AV_CODEC_ID_HEVC;    // 173
constexpr int kMjpeg = AV_CODEC_ID_MJPEG;  // 7
constexpr int kTolerance = 48;             // per channel, after 4:2:0 and lossy coding

const QString kStills = QStringLiteral(STILLS_DIR);

bool Near(const QColor& a, const QColor& b, int tolerance = kTolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString Describe(const QColor& c)
{
    return QString("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Centred crop as the digital zoom defines it: percent of width and height
// cut away, even offsets and sizes.
QRect CropRect(int width, int height, int percent)
{
    if (percent <= 0)
        return QRect(0, 0, width, height);
    const int cw = (width * (100 - percent) / 100) & ~1;
    const int ch = (height * (100 - percent) / 100) & ~1;
    return QRect(((width - cw) / 2) & ~1, ((height - ch) / 2) & ~1, cw, ch);
}

// Empty when the image shows frame n of the pattern (cropped as given);
// else what differs.
QString Mismatch(const QImage& image, int frameIndex, int width, int height, int cropPercent = 0, int sensor = 0)
{
    const QRect crop = CropRect(width, height, cropPercent);
    if (image.size() != crop.size())
        return QString("image is %1x%2, want %3x%4")
            .arg(image.width())
            .arg(image.height())
            .arg(crop.width())
            .arg(crop.height());
    QString errors;
    int checked = 0;
    for (const auto& probe : pattern::Probes(frameIndex, width, height, sensor)) {
        if (!crop.adjusted(4, 4, -4, -4).contains(probe.point))
            continue;
        const QPoint at = probe.point - crop.topLeft();
        const QColor got = image.pixelColor(at);
        ++checked;
        if (!Near(got, probe.color) || got.alpha() != 255)
            errors += QString("%1 at (%2,%3): got %4 want %5; ")
                          .arg(probe.what)
                          .arg(at.x())
                          .arg(at.y())
                          .arg(Describe(got))
                          .arg(Describe(probe.color));
    }
    if (checked < 3)
        errors += "too few probes inside the picture";
    return errors;
}

struct MouseCall {
    void* obj = nullptr;
    obs_source_t* source = nullptr;
    int x = 0, y = 0;
    uint32_t modifiers = 0;
    int32_t type = -1;
    bool mouseUp = false;
    uint32_t clicks = 0;
    int count = 0;
};
MouseCall g_mouse;

void RecordClick(void* obj, obs_source_t* source, const obs_mouse_event* event, int32_t type, bool mouseUp,
                 uint32_t clicks)
{
    g_mouse.obj = obj;
    g_mouse.source = source;
    g_mouse.x = event->x;
    g_mouse.y = event->y;
    g_mouse.modifiers = event->modifiers;
    g_mouse.type = type;
    g_mouse.mouseUp = mouseUp;
    g_mouse.clicks = clicks;
    ++g_mouse.count;
}

// A camera source with its settings, fed like the live task feeds it.
class Camera {
public:
    // onOutput: drawn by libobs's video thread every frame, as a tile of the
    // grid in view is; otherwise drawn only by the test's own renders.
    explicit Camera(const char* name, int decodeId, const QString& still = {}, bool onOutput = true)
    {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "decode_id", decodeId);
        if (!still.isEmpty())
            obs_data_set_string(settings, "currentFrame", still.toUtf8().constData());
        m_source = obs_source_create("ppcs_source", name, settings, nullptr);
        if (onOutput)
            obs_set_output_source(0, m_source);
        m_onOutput = onOutput;
    }
    ~Camera()
    {
        if (m_onOutput)
            obs_set_output_source(0, nullptr);
        obs_source_release(m_source);
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Stands for "this camera's own device object" in Feed and ShowStill.
    static inline void* const kDevice = reinterpret_cast<void*>(uintptr_t(1));

    obs_source_t* Source() const { return m_source; }
    OBSDataAutoRelease SettingsRef() const { return obs_source_get_settings(m_source); }
    void Set(const char* key, int64_t value) const
    {
        OBSDataAutoRelease s = obs_source_get_settings(m_source);
        obs_data_set_int(s, key, value);
    }
    void SetString(const char* key, const QString& value) const
    {
        OBSDataAutoRelease s = obs_source_get_settings(m_source);
        obs_data_set_string(s, key, value.toUtf8().constData());
    }
    int64_t Get(const char* key) const
    {
        OBSDataAutoRelease s = obs_source_get_settings(m_source);
        return obs_data_get_int(s, key);
    }

    // Hands one packet over: flags word in front, size = packet bytes only.
    int Feed(const QByteArray& packet, uint32_t flags = PPCS_PACKET_DECODE, uint32_t* flagsOut = nullptr,
             void* obj = kDevice, PPCSourceMouseCallback cb = RecordClick)
    {
        if (obj == kDevice)
            obj = &m_device;
        // Exactly the word and the packet, as the live task's buffer ends
        // where the payload ends: reading past it shows under the sanitizer.
        auto* buf = static_cast<int32_t*>(::operator new(sizeof(int32_t) + size_t(packet.size())));
        buf[0] = int32_t(flags);
        memcpy(buf + 1, packet.constData(), size_t(packet.size()));
        const int rc = obs_source_user_func(m_source, buf, int(packet.size()), cb, obj);
        if (flagsOut)
            *flagsOut = uint32_t(buf[0]);
        ::operator delete(buf);
        return rc;
    }
    int ShowStill(void* obj = kDevice, PPCSourceMouseCallback cb = RecordClick)
    {
        if (obj == kDevice)
            obj = &m_device;
        return obs_source_user_func(m_source, nullptr, 0, cb, obj);
    }
    void* Device() { return &m_device; }
    // Pictures the source's renders have drawn so far.
    long long FramesDrawn() const
    {
        calldata_t cd = {};
        long long frames = -1;
        if (proc_handler_call(obs_source_get_proc_handler(m_source), "get_frames_drawn", &cd))
            frames = calldata_int(&cd, "frames");
        calldata_free(&cd);
        return frames;
    }

private:
    obs_source_t* m_source = nullptr;
    bool m_onOutput = true;
    int m_device = 0;  // stands for the camera object bound to the tile
};

}  // namespace

class PpcsSourceTest : public QObject {
    Q_OBJECT
    ObsFixture m_obs;

    // Waits until the rendered picture shows frame n of the pattern.
    QString WaitForFrame(Camera& cam, int frameIndex, int width, int height, int crop = 0, int sensor = 0)
    {
        const QRect view = CropRect(width, height, crop);
        QString last;
        const bool shown = WaitFor([&] {
            last = Mismatch(m_obs.Render(cam.Source(), uint32_t(view.width()), uint32_t(view.height())), frameIndex,
                            width, height, crop, sensor);
            return last.isEmpty();
        });
        return shown ? QString() : QString("frame %1: %2").arg(frameIndex).arg(last);
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(320, 180, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        QVERIFY(m_obs.LoadTransitions());
    }

    void moduleRegistersCameraSource()
    {
        obs_module_t* module = obs_get_module("image-source");
        QVERIFY(module);
        QCOMPARE(QString(obs_get_module_description(module)), QString("Image/color/slideshow/ppcs sources"));
        // Display texts come from the module's locale file.
        QCOMPARE(QString(obs_source_get_display_name("ppcs_source")), QString("Camera"));
        obs_properties_t* props = obs_get_source_properties("ppcs_source");
        QVERIFY(props);
        QCOMPARE(QString(obs_property_description(obs_properties_get(props, "unload"))),
                 QString("Unload the picture while it is not shown"));
        QVERIFY(obs_properties_get(props, "linear_alpha"));
        obs_properties_destroy(props);
        QCOMPARE(obs_get_source_output_flags("ppcs_source"), uint32_t(0xA5));
        // Only our module and Debian's obs-transitions are loaded.
        QStringList modules;
        obs_enum_modules(
            [](void* list, obs_module_t* m) {
                static_cast<QStringList*>(list)->append(QString(obs_get_module_file_name(m)));
            },
            &modules);
        modules.sort();
        QCOMPARE(modules, QStringList({"image-source.so", "obs-transitions.so"}));

        // A source type without a user function keeps what the caller passed.
        OBSSourceAutoRelease fade = obs_source_create_private("fade_transition", "fade", nullptr);
        QVERIFY(fade);
        int32_t word = PPCS_PACKET_DECODE;
        QCOMPARE(obs_source_user_func(fade, &word, 0, nullptr, nullptr), int(OBS_USER_FUNC_UNSUPPORTED));
        QCOMPARE(obs_source_get_obj(fade), nullptr);
        QCOMPARE(obs_source_user_func(nullptr, nullptr, 0, nullptr, nullptr), int(OBS_USER_FUNC_UNSUPPORTED));
    }

    void streamsPatternFrameAfterFrame_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("pixelFormat");  // -1: 4:2:0
        QTest::addColumn<int>("obsFormat");
        QTest::newRow("h264") << kH264 << -1 << int(VIDEO_FORMAT_I420);
        QTest::newRow("hevc") << kHevc << -1 << int(VIDEO_FORMAT_I420);
        QTest::newRow("mjpeg") << kMjpeg << -1 << int(VIDEO_FORMAT_I420);
        QTest::newRow("mjpeg 4:2:2") << kMjpeg << int(AV_PIX_FMT_YUVJ422P) << int(VIDEO_FORMAT_I422);
    }

    void streamsPatternFrameAfterFrame()
    {
        QFETCH(int, codec);
        QFETCH(int, pixelFormat);
        QFETCH(int, obsFormat);
        constexpr int kW = 320, kH = 180, kFrames = 12;
        PatternEncoder enc(codec, kW, kH, 25, 10, pixelFormat);
        QVERIFY2(enc.IsOpen(), qPrintable(enc.Error()));
        Camera cam(QTest::currentDataTag(), codec, kStills + "/loaddingFrame.png");
        QCOMPARE(cam.Get("width"), 800);  // the loading picture was shown at create

        for (int n = 0; n < kFrames; ++n) {
            const auto packet = enc.Encode();
            QVERIFY(!packet.data.isEmpty());
            uint32_t flags = PPCS_PACKET_DECODE | (packet.key ? PPCS_PACKET_KEY_FRAME : 0);
            const int rc = cam.Feed(packet.data, flags, &flags);
            // The first picture differs in size from the still: reported once.
            QCOMPARE(rc, n == 0 ? int(OBS_USER_FUNC_CHANGED) : int(OBS_USER_FUNC_UNCHANGED));
            QCOMPARE(flags, PPCS_PACKET_DECODE | (packet.key ? uint32_t(PPCS_PACKET_KEY_FRAME) : 0u));
            const QString mismatch = WaitForFrame(cam, n, kW, kH);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
        QCOMPARE(cam.Get("width"), kW);
        QCOMPARE(cam.Get("height"), kH);
        QCOMPARE(cam.Get("pixelformat"), obsFormat);
        QCOMPARE(obs_source_get_obj(cam.Source()), cam.Device());
    }

    void sizeChangeMidStreamIsReported()
    {
        Camera cam("resize", kH264);
        PatternEncoder small(kH264, 320, 180), large(kH264, 480, 272);
        QVERIFY(small.IsOpen() && large.IsOpen());
        for (int n = 0; n < 3; ++n)
            QCOMPARE(cam.Feed(small.Encode().data), n == 0 ? 1 : 0);
        const QString first = WaitForFrame(cam, 2, 320, 180);
        QVERIFY2(first.isEmpty(), qPrintable(first));

        // The camera switches resolution: new parameter sets with a key frame.
        QCOMPARE(cam.Feed(large.EncodeFrame(3, true).data), int(OBS_USER_FUNC_CHANGED));
        QCOMPARE(cam.Get("width"), 480);
        QCOMPARE(cam.Get("height"), 272);
        QString mismatch = WaitForFrame(cam, 3, 480, 272);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(cam.Feed(large.Encode().data), int(OBS_USER_FUNC_UNCHANGED));
        mismatch = WaitForFrame(cam, 4, 480, 272);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void codecSwitchKeepsPicturesComing()
    {
        Camera cam("switch", kH264);
        int n = 0;
        for (int codec : {kH264, kHevc, kMjpeg, kH264}) {
            PatternEncoder enc(codec, 320, 180);
            QVERIFY2(enc.IsOpen(), qPrintable(enc.Error()));
            cam.Set("decode_id", codec);
            for (int i = 0; i < 3; ++i, ++n)
                QVERIFY(cam.Feed(enc.EncodeFrame(n, i == 0).data) >= 0);
            const QString mismatch = WaitForFrame(cam, n - 1, 320, 180);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QString("codec %1: %2").arg(codec).arg(mismatch)));
        }
    }

    // The live task names each frame's codec in the word's upper half: the
    // tile decodes with it whatever its "decode_id" setting still says.
    void codecInTheWordWinsOverTheSetting()
    {
        Camera cam("word-codec", kH264);
        int n = 0;
        for (int codec : {kHevc, kMjpeg, kH264, kHevc}) {
            PatternEncoder enc(codec, 320, 180);
            QVERIFY2(enc.IsOpen(), qPrintable(enc.Error()));
            const uint32_t word = ppcs_packet_with_codec(PPCS_PACKET_DECODE, uint32_t(codec));
            QCOMPARE(ppcs_packet_codec(word), uint32_t(codec));
            for (int i = 0; i < 3; ++i, ++n)
                QVERIFY(cam.Feed(enc.EncodeFrame(n, i == 0).data, word) >= 0);
            const QString mismatch = WaitForFrame(cam, n - 1, 320, 180);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QString("codec %1: %2").arg(codec).arg(mismatch)));
            QCOMPARE(cam.Get("decode_id"), int64_t(kH264));  // the setting was never touched
        }
    }

    void zoomCropShowsTheCentre()
    {
        Camera cam("zoom", kH264);
        PatternEncoder enc(kH264, 320, 180);
        QCOMPARE(cam.Feed(enc.Encode().data), int(OBS_USER_FUNC_CHANGED));

        cam.Set("croped_per", 50);
        QCOMPARE(cam.Feed(enc.Encode().data), int(OBS_USER_FUNC_CHANGED));
        QCOMPARE(cam.Get("width"), 160);
        QCOMPARE(cam.Get("height"), 90);
        QString mismatch = WaitForFrame(cam, 1, 320, 180, 50);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // The border is cut away: the corners show the quadrants.
        const QImage view = m_obs.Render(cam.Source(), 160, 90);
        QVERIFY2(Near(view.pixelColor(3, 3), QColor(200, 30, 30)), qPrintable(Describe(view.pixelColor(3, 3))));
        QVERIFY2(Near(view.pixelColor(156, 86), QColor(235, 235, 235)), qPrintable(Describe(view.pixelColor(156, 86))));

        // The zoom in effect stays: later packets are not "changed".
        for (int n = 2; n < 5; ++n)
            QCOMPARE(cam.Feed(enc.Encode().data), int(OBS_USER_FUNC_UNCHANGED));
        mismatch = WaitForFrame(cam, 4, 320, 180, 50);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        cam.Set("croped_per", 0);
        QCOMPARE(cam.Feed(enc.Encode().data), int(OBS_USER_FUNC_CHANGED));
        QCOMPARE(cam.Get("width"), 320);
        mismatch = WaitForFrame(cam, 5, 320, 180);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void pngSnapshotMatchesTheFrame_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("crop");
        QTest::newRow("h264") << kH264 << 0;
        QTest::newRow("mjpeg full range") << kMjpeg << 0;
        QTest::newRow("h264 zoomed") << kH264 << 20;
    }

    void pngSnapshotMatchesTheFrame()
    {
        QFETCH(int, codec);
        QFETCH(int, crop);
        Camera cam("snapshot", codec);
        cam.Set("croped_per", crop);
        PatternEncoder enc(codec, 320, 180);
        QVERIFY(cam.Feed(enc.Encode().data) >= 0);

        const QString path = QDir(TestRoot()).filePath("snapshot.png");
        QFile::remove(path);
        QByteArray pathBytes = path.toUtf8();
        uint32_t flags = PPCS_PACKET_DECODE | PPCS_PACKET_SAVE_PNG | PPCS_PACKET_KEY_FRAME;
        QCOMPARE(cam.Feed(enc.Encode().data, flags, &flags, pathBytes.data(), nullptr), 0);
        QCOMPARE(flags, uint32_t(PPCS_PACKET_DECODE | PPCS_PACKET_KEY_FRAME));
        // The snapshot call's path is not taken as the bound object.
        QCOMPARE(obs_source_get_obj(cam.Source()), cam.Device());

        QImage png(path);
        QVERIFY2(!png.isNull(), qPrintable(path));
        QVERIFY(png.hasAlphaChannel());
        png = png.convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(png.size(), CropRect(320, 180, crop).size());
        const QString mismatch = Mismatch(png, 1, 320, 180, crop);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void failedSnapshotKeepsItsBit()
    {
        Camera cam("snapshot-fail", kH264);
        PatternEncoder enc(kH264, 320, 180);
        LogCapture log;
        QByteArray path = QDir(TestRoot()).filePath("no-such-folder/snap.png").toUtf8();
        uint32_t flags = PPCS_PACKET_DECODE | PPCS_PACKET_SAVE_PNG | PPCS_PACKET_STORE_CODEC_PARAMS;
        QCOMPARE(cam.Feed(enc.Encode().data, flags, &flags, path.data(), nullptr), 1);
        // The picture is shown; bit 6 stays set so that the caller learns of
        // the failure; bit 2 was handled.
        QCOMPARE(flags, uint32_t(PPCS_PACKET_DECODE | PPCS_PACKET_SAVE_PNG));
        QVERIFY(log.Contains("[ppcs_source: 'snapshot-fail'] Failed to open file for writing: " + QString(path)));
        QVERIFY(!QFileInfo::exists(QString(path)));
    }

    void codecParametersOnRequest()
    {
        Camera cam("params", kH264);
        PatternEncoder enc(kH264, 320, 180);
        uint32_t flags = PPCS_PACKET_DECODE | PPCS_PACKET_KEY_FRAME | PPCS_PACKET_STORE_CODEC_PARAMS |
                         PPCS_PACKET_RECORDING;
        QCOMPARE(cam.Feed(enc.Encode().data, flags, &flags), 1);
        // Only bit 2 is cleared; the caller's own bits stay.
        QCOMPARE(flags, uint32_t(PPCS_PACKET_DECODE | PPCS_PACKET_KEY_FRAME | PPCS_PACKET_RECORDING));

        OBSDataAutoRelease settings = cam.SettingsRef();
        OBSDataAutoRelease stored = obs_data_get_obj(settings, "video_priv_set");
        QVERIFY(stored);
        AVCodecParameters* params = ffmpeg_load_codec_parameters_from_obs_data(stored);
        QVERIFY(params);
        QCOMPARE(int(params->codec_id), kH264);
        QCOMPARE(params->codec_type, AVMEDIA_TYPE_VIDEO);
        QCOMPARE(params->width, 320);
        QCOMPARE(params->height, 180);
        // The stream's parameter sets (sent in-band) come with them: SPS, then PPS.
        QVERIFY(params->extradata_size > 8);
        const QByteArray extradata(reinterpret_cast<const char*>(params->extradata), params->extradata_size);
        QVERIFY2(extradata.startsWith(QByteArray("\0\0\0\1\x67", 5)), extradata.toHex().constData());
        QVERIFY(extradata.contains(QByteArray("\0\0\0\1\x68", 5)));
        avcodec_parameters_free(&params);

        // A second request updates the same object in place.
        flags = PPCS_PACKET_DECODE | PPCS_PACKET_STORE_CODEC_PARAMS;
        obs_data_set_int(stored, "marker", 7);
        QCOMPARE(cam.Feed(enc.Encode().data, flags, &flags), 0);
        QCOMPARE(flags, uint32_t(PPCS_PACKET_DECODE));
        OBSDataAutoRelease again = obs_data_get_obj(settings, "video_priv_set");
        QCOMPARE(obs_data_get_int(again, "marker"), 7);
        QCOMPARE(obs_data_get_int(again, "codec_id"), kH264);
    }

    void hostilePacketsFailAndTheNextKeyFrameRecovers_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("kind");
        for (int codec : {kH264, kHevc, kMjpeg}) {
            const char* name = codec == kH264 ? "h264" : codec == kHevc ? "hevc" : "mjpeg";
            for (const char* kind : {"garbage", "truncated", "one byte", "corrupt", "zero size", "no decode"})
                QTest::newRow(qPrintable(QString("%1 %2").arg(name, kind))) << codec << QString(kind);
        }
    }

    void hostilePacketsFailAndTheNextKeyFrameRecovers()
    {
        QFETCH(int, codec);
        QFETCH(QString, kind);
        Camera cam("hostile", codec);
        PatternEncoder enc(codec, 320, 180);
        QVERIFY(enc.IsOpen());

        QByteArray bad;
        uint32_t flags = PPCS_PACKET_DECODE;
        if (kind == "garbage") {
            bad.resize(4096);
            uint32_t x = 0x2545F491;
            for (char& c : bad) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = char(x);
            }
        } else if (kind == "truncated") {
            bad = enc.EncodeFrame(0, true).data.left(40);
        } else if (kind == "one byte") {
            bad = QByteArray(1, '\0');
        } else if (kind == "corrupt") {
            bad = enc.EncodeFrame(0, true).data;
            for (int i = 16; i < bad.size(); i += 3)
                bad[i] = char(bad[i] ^ 0x5A);
        } else if (kind == "zero size") {
            bad = QByteArray();
        } else if (kind == "no decode") {
            // A first packet without the decode bit: nothing to show yet.
            bad = enc.EncodeFrame(0, true).data;
            flags = 0;
        }
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            uint32_t out = flags | PPCS_PACKET_STORE_CODEC_PARAMS | PPCS_PACKET_SAVE_PNG;
            QByteArray path = QDir(TestRoot()).filePath("never.png").toUtf8();
            QCOMPARE(cam.Feed(bad, out, &out, path.data(), nullptr), int(OBS_USER_FUNC_FAILED));
            // A failed call leaves the caller's word as it was.
            QCOMPARE(out, flags | PPCS_PACKET_STORE_CODEC_PARAMS | PPCS_PACKET_SAVE_PNG);
            QVERIFY(!QFileInfo::exists(QString(path)));
        }
        if (kind != "zero size" && kind != "no decode")
            QVERIFY2(log.Contains("gave no picture"), qPrintable(log.Lines().join('\n')));

        // The next good key frame brings the picture.
        QCOMPARE(cam.Feed(enc.EncodeFrame(5, true).data, PPCS_PACKET_DECODE | PPCS_PACKET_KEY_FRAME),
                 int(OBS_USER_FUNC_CHANGED));
        QCOMPARE(cam.Feed(enc.Encode().data), int(OBS_USER_FUNC_UNCHANGED));
        const QString mismatch = WaitForFrame(cam, 6, 320, 180);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void decoderRebuildNeverShowsItsOldPicture()
    {
        Camera cam("rebuild", kH264);
        PatternEncoder enc(kH264, 320, 180);
        QCOMPARE(cam.Feed(enc.Encode().data), 1);
        QCOMPARE(cam.Feed(enc.Encode().data, 0), 0);  // bit 0 clear: the last picture again
        // The camera now says MJPEG but the packet is not decoded: the old
        // decoder (and its picture) is gone, nothing is shown.
        cam.Set("decode_id", kMjpeg);
        QCOMPARE(cam.Feed(enc.Encode().data, 0), int(OBS_USER_FUNC_FAILED));
        // An unknown codec: set-up fails.
        cam.Set("decode_id", 99999);
        QCOMPARE(cam.Feed(enc.Encode().data, 0), int(OBS_USER_FUNC_FAILED));
        QCOMPARE(cam.Feed(enc.Encode().data), int(OBS_USER_FUNC_FAILED));
        // decode_id 0 keeps whatever decoder there is.
        cam.Set("decode_id", kH264);
        QCOMPARE(cam.Feed(enc.EncodeFrame(9, true).data), 0);
        cam.Set("decode_id", 0);
        QCOMPARE(cam.Feed(enc.Encode().data), 0);
        const QString mismatch = WaitForFrame(cam, 10, 320, 180);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A tile that shows a still and then gets another stream mid-way (a tile
    // swap, a new binding): the pictures before that stream's next key frame
    // would be built on the old stream's pictures, so none is shown and the
    // still stays; the key frame brings the new stream. Motion JPEG pictures
    // stand alone and are shown at once.
    // Pictures wait for the render that draws them: four handed over between
    // two renders are all drawn, one render after the other and in order; a
    // fifth replaces the oldest. So a burst from the network loses nothing,
    // and a tile that nothing drew for a while (a page out of view) shows
    // its newest pictures when it is drawn again.
    void picturesWaitForTheRenderThatDrawsThem()
    {
        Camera cam("waiting", kH264, {}, false);
        PatternEncoder enc(kH264, 320, 180, 25, 10);
        for (int n = 0; n <= 4; ++n)
            QVERIFY(cam.Feed(enc.Encode().data) >= 0);
        QCOMPARE(cam.FramesDrawn(), 0);
        for (int n : {1, 2, 3, 4, 4}) {
            const QString mismatch = Mismatch(m_obs.Render(cam.Source(), 320, 180), n, 320, 180);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QString("render showing frame %1: %2").arg(n).arg(mismatch)));
        }
        QCOMPARE(cam.FramesDrawn(), 4);
        QCOMPARE(obs_source_get_width(cam.Source()), 320u);
        QCOMPARE(obs_source_get_height(cam.Source()), 180u);
    }

    void streamJoinedAfterAStillStartsAtItsKeyFrame_data()
    {
        QTest::addColumn<int>("codec");
        QTest::newRow("H.264") << kH264;
        QTest::newRow("HEVC") << kHevc;
        QTest::newRow("MJPEG") << kMjpeg;
    }
    void streamJoinedAfterAStillStartsAtItsKeyFrame()
    {
        QFETCH(int, codec);
        const QColor background(32, 34, 38);
        Camera cam(QTest::currentDataTag(), codec);
        PatternEncoder first(codec, 320, 180, 25, 10);
        for (int n = 0; n <= 5; ++n)
            QVERIFY(cam.Feed(first.Encode().data) >= 0);
        QString mismatch = WaitForFrame(cam, 5, 320, 180);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        // The other stream (another sensor's picture), already under way.
        PatternEncoder other(codec, 320, 180, 25, 10);
        other.SetSensor(1);
        std::vector<PatternEncoder::Packet> packets;
        for (int n = 0; n <= 10; ++n)
            packets.push_back(other.Encode(n == 10));
        QVERIFY(packets[10].key);

        cam.SetString("currentFrame", kStills + "/loaddingFrame.png");
        QCOMPARE(cam.ShowStill(), int(OBS_USER_FUNC_CHANGED));
        LogCapture log;
        if (codec == kMjpeg) {
            QCOMPARE(cam.Feed(packets[6].data), int(OBS_USER_FUNC_CHANGED));
            mismatch = WaitForFrame(cam, 6, 320, 180, 0, 1);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            return;
        }
        for (int n = 6; n <= 9; ++n) {
            QVERIFY(!packets[size_t(n)].key);
            QCOMPARE(cam.Feed(packets[size_t(n)].data), int(OBS_USER_FUNC_FAILED));
        }
        QImage image;
        QVERIFY2(WaitFor([&] {
                     image = m_obs.Render(cam.Source(), 800, 450);
                     return Near(image.pixelColor(20, 20), background, 2);
                 }),
                 qPrintable(Describe(image.pixelColor(20, 20))));
        QCOMPARE(cam.Get("width"), 800);
        // Waiting for the key frame is no decoding failure.
        QVERIFY2(!log.Contains("gave no picture"), qPrintable(log.Lines().join('\n')));

        QCOMPARE(cam.Feed(packets[10].data, PPCS_PACKET_DECODE | PPCS_PACKET_KEY_FRAME), int(OBS_USER_FUNC_CHANGED));
        mismatch = WaitForFrame(cam, 10, 320, 180, 0, 1);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(cam.Feed(other.Encode().data), int(OBS_USER_FUNC_UNCHANGED));
        mismatch = WaitForFrame(cam, 11, 320, 180, 0, 1);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void idleTileShowsItsStillPicture()
    {
        const QColor background(32, 34, 38);
        Camera cam("idle", 0, kStills + "/emptySource800x450.png");
        QCOMPARE(cam.Get("width"), 800);
        QCOMPARE(cam.Get("height"), 450);
        QCOMPARE(cam.Get("pixelformat"), int(VIDEO_FORMAT_RGBA));
        QImage image;
        QVERIFY(WaitFor([&] {
            image = m_obs.Render(cam.Source(), 800, 450);
            return Near(image.pixelColor(20, 20), background, 2) && image.pixelColor(20, 20).alpha() == 255;
        }));
        // The plus sign in the middle.
        QVERIFY2(Near(image.pixelColor(400, 225), QColor(110, 114, 120), 2),
                 qPrintable(Describe(image.pixelColor(400, 225))));
        QVERIFY(Near(image.pixelColor(400, 150), background, 2));

        // Bound: a live picture of another size replaces it.
        PatternEncoder enc(kH264, 320, 180);
        cam.Set("decode_id", kH264);
        QCOMPARE(cam.Feed(enc.Encode().data), 1);
        QVERIFY(WaitForFrame(cam, 0, 320, 180).isEmpty());

        // Disconnected: the disconnect picture (same size as the still before: 1, then 0).
        cam.SetString("currentFrame", kStills + "/disconnectFrame.png");
        QCOMPARE(cam.ShowStill(), int(OBS_USER_FUNC_CHANGED));
        QCOMPARE(cam.ShowStill(), int(OBS_USER_FUNC_UNCHANGED));
        QVERIFY(WaitFor([&] {
            image = m_obs.Render(cam.Source(), 800, 450);
            return Near(image.pixelColor(300, 225), QColor(214, 72, 64), 2);
        }));

        // Released: null pair, the empty picture again.
        cam.SetString("currentFrame", kStills + "/emptySource800x450.png");
        QCOMPARE(obs_source_user_func(cam.Source(), nullptr, 0, nullptr, nullptr), 0);
        QCOMPARE(obs_source_get_obj(cam.Source()), nullptr);
        QVERIFY(WaitFor([&] {
            image = m_obs.Render(cam.Source(), 800, 450);
            return Near(image.pixelColor(400, 225), QColor(110, 114, 120), 2) &&
                   Near(image.pixelColor(300, 225), background, 2);
        }));

        // No picture named, or one that does not load: -1, the last picture stays.
        cam.SetString("currentFrame", "");
        QCOMPARE(cam.ShowStill(nullptr, nullptr), int(OBS_USER_FUNC_FAILED));
        const QString junk = QDir(TestRoot()).filePath("junk.png");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x40\0", 20);
        f.close();
        cam.SetString("currentFrame", junk);
        QCOMPARE(cam.ShowStill(nullptr, nullptr), int(OBS_USER_FUNC_FAILED));
        cam.SetString("currentFrame", QDir(TestRoot()).filePath("missing.png"));
        QCOMPARE(cam.ShowStill(nullptr, nullptr), int(OBS_USER_FUNC_FAILED));
        image = m_obs.Render(cam.Source(), 800, 450);
        QVERIFY(Near(image.pixelColor(400, 225), QColor(110, 114, 120), 2));
        QCOMPARE(cam.Get("width"), 800);
    }

    // Tiles showing the same still hold one decoded copy between them; each
    // tile still draws its own picture, and the copy goes with its last tile.
    // A file written anew is read anew (tiles already showing the old one
    // keep it).
    void tilesShareTheirStillPictures()
    {
        const QString empty = kStills + "/emptySource800x450.png";
        const QString cut = kStills + "/disconnectFrame.png";
        // Earlier tests' tiles are gone (libobs may free a source a little later).
        QVERIFY(WaitFor([] { return ffmpeg_shared_png_count() == 0; }));
        {
            Camera a("share-a", 0, empty);
            Camera b("share-b", 0, empty);
            Camera c("share-c", 0, cut);
            QCOMPARE(ffmpeg_shared_png_holders(qPrintable(empty)), 2);
            QCOMPARE(ffmpeg_shared_png_holders(qPrintable(cut)), 1);
            QCOMPARE(ffmpeg_shared_png_count(), 2);

            // Each tile shows its own picture: the plus sign on the empty
            // ones, the red mark on the disconnected one.
            const QColor plus(110, 114, 120), red(214, 72, 64), ground(32, 34, 38);
            auto showsEmpty = [&](const QImage& image) {
                return Near(image.pixelColor(400, 225), plus, 2) && Near(image.pixelColor(300, 225), ground, 2);
            };
            auto showsCut = [&](const QImage& image) { return Near(image.pixelColor(300, 225), red, 2); };
            // Each on the output in turn, as a tile on the shown page is,
            // its still shown again there (libobs lets go of a picture that
            // came while nothing drew the source).
            auto shows = [&](Camera& cam, auto check) {
                obs_set_output_source(0, cam.Source());
                if (cam.ShowStill() < 0)
                    return false;
                QImage image;
                const bool ok = WaitFor([&] { return check(image = m_obs.Render(cam.Source(), 800, 450)); });
                if (!ok)
                    qWarning("%s shows %s at the centre, %s left of it", obs_source_get_name(cam.Source()),
                             qPrintable(Describe(image.pixelColor(400, 225))),
                             qPrintable(Describe(image.pixelColor(300, 225))));
                return ok;
            };
            QVERIFY(shows(a, showsEmpty));
            QVERIFY(shows(b, showsEmpty));
            QVERIFY(shows(c, showsCut));

            // b switches to the other still: the counts follow.
            b.SetString("currentFrame", cut);
            QCOMPARE(b.ShowStill(), int(OBS_USER_FUNC_UNCHANGED));
            QCOMPARE(ffmpeg_shared_png_holders(qPrintable(empty)), 1);
            QCOMPARE(ffmpeg_shared_png_holders(qPrintable(cut)), 2);
            QVERIFY(shows(b, showsCut));
            QVERIFY(shows(a, showsEmpty));

            // A decoded picture replaces the still: the tile lets go of it
            // only when it shows another still or goes (the still's planes
            // are what libobs took; nothing more is held).
            PatternEncoder enc(kH264, 320, 180);
            a.Set("decode_id", kH264);
            obs_set_output_source(0, a.Source());
            QCOMPARE(a.Feed(enc.Encode().data), 1);
            QVERIFY(WaitForFrame(a, 0, 320, 180).isEmpty());

            // A still written anew under another name is read on its own.
            const QString copy = QDir(TestRoot()).filePath("shared-copy.png");
            QFile::remove(copy);
            QVERIFY(QFile::copy(empty, copy));
            c.SetString("currentFrame", copy);
            QCOMPARE(c.ShowStill(), int(OBS_USER_FUNC_UNCHANGED));
            QCOMPARE(ffmpeg_shared_png_holders(qPrintable(copy)), 1);
            QCOMPARE(ffmpeg_shared_png_holders(qPrintable(cut)), 1);
        }
        // Every tile gone: every picture freed.
        QVERIFY(WaitFor([] { return ffmpeg_shared_png_count() == 0; }));
    }

    void clicksReachTheBoundObject()
    {
        Camera cam("clicks", kH264);
        PatternEncoder enc(kH264, 320, 180);
        QCOMPARE(cam.Feed(enc.Encode().data), 1);
        QCOMPARE(obs_source_get_obj(cam.Source()), cam.Device());

        g_mouse = {};
        obs_mouse_event event = {};
        event.modifiers = INTERACT_SHIFT_KEY;
        event.x = 123;
        event.y = 45;
        obs_source_send_mouse_click(cam.Source(), &event, MOUSE_LEFT, false, 2);
        QCOMPARE(g_mouse.count, 1);
        QCOMPARE(g_mouse.obj, cam.Device());
        QCOMPARE(g_mouse.source, cam.Source());
        QCOMPARE(g_mouse.x, 123);
        QCOMPARE(g_mouse.y, 45);
        QCOMPARE(g_mouse.modifiers, uint32_t(INTERACT_SHIFT_KEY));
        QCOMPARE(g_mouse.type, int32_t(MOUSE_LEFT));
        QCOMPARE(g_mouse.mouseUp, false);
        QCOMPARE(g_mouse.clicks, 2u);

        // Unbound: the click is logged and reaches nobody.
        cam.SetString("currentFrame", kStills + "/emptySource800x450.png");
        QCOMPARE(obs_source_user_func(cam.Source(), nullptr, 0, nullptr, nullptr), 1);
        LogCapture log;
        obs_source_send_mouse_click(cam.Source(), &event, MOUSE_LEFT, true, 1);
        QCOMPARE(g_mouse.count, 1);
        QVERIFY(log.Contains("[ppcs_source: 'clicks'] ppcs_obj or cb is null!"));
    }

    // The live task feeds from its own thread while the GUI thread asks for
    // the bound object, clicks into the tile and libobs renders it.
    void liveThreadAndGuiThreadTogether()
    {
        Camera cam("together", kH264);
        PatternEncoder enc(kH264, 320, 180);
        std::vector<QByteArray> packets;
        for (int n = 0; n < 40; ++n)
            packets.push_back(enc.Encode().data);
        std::atomic<int> fed{0}, failed{0};
        std::thread live([&] {
            for (const QByteArray& p : packets) {
                if (cam.Feed(p) < 0)
                    ++failed;
                ++fed;
            }
        });
        g_mouse = {};
        obs_mouse_event event = {};
        int bound = 0, clicks = 0;
        while (fed.load() < int(packets.size())) {
            if (obs_source_get_obj(cam.Source()) == cam.Device())
                ++bound;
            obs_source_send_mouse_click(cam.Source(), &event, MOUSE_LEFT, false, 1);
            ++clicks;
            m_obs.Render(cam.Source(), 320, 180);
        }
        live.join();
        QCOMPARE(failed.load(), 0);
        // Clicks before the first packet bound the tile reach nobody.
        QVERIFY(g_mouse.count <= clicks && g_mouse.count <= bound + 1);
        QCOMPARE(obs_source_get_obj(cam.Source()), cam.Device());
        const int before = g_mouse.count;
        obs_source_send_mouse_click(cam.Source(), &event, MOUSE_LEFT, true, 1);
        QCOMPARE(g_mouse.count, before + 1);
        const QString mismatch = WaitForFrame(cam, 39, 320, 180);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void cleanupTestCase()
    {
        m_obs.Stop();
        // libobs counts its allocations: every one of ours was given back.
        QCOMPARE(bnum_allocs(), 0L);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    PpcsSourceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ppcs_source.moc"
