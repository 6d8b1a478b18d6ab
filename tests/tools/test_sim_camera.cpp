// The simulated cameras of the development peers, spoken to as the program
// speaks to a camera: through the own engine's API and through the PPCS
// function set, over real sessions on loopback inside the test's own network
// namespace. The formats are pinned with bytes written out by hand here; the
// pictures are decoded with FFmpeg and compared with the test pattern.
#include "p2p/engine/HlApi.h"
#include "platform/ppcs/PPCS_API.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/MediaPattern.h"
#include "tools/devpeers/WakeupPeer.h"

#include "device/wakeup/WakeupClient.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <cmath>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;
using devpeers::CameraPeers;
using devpeers::Hostile;
using devpeers::SimCamera;
using devpeers::SimCameraConfig;

namespace {

// The most that Client::Read asks for in one call. A longer read is split: 0x100001 bytes take at
// least 33 calls, 32 of 0x8000 and one for the last byte.
constexpr int kChunk = 0x8000;

// Low byte first, keeping the low 16 bits: 640 is 0x0280 and gives the bytes 80 02.
QByteArray Le16(int v)
{
    // The first operand has to be a QByteArray; two plain chars joined by + would be added as
    // integers instead of being put side by side.
    return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}

// Unsigned and low byte first: the bytes 1E 71 give 0x711E. Both at and at + 1 must lie inside d.
int U16(const QByteArray& d, int at)
{
    // The casts matter where char is signed: a byte such as 0xD1 would otherwise widen to a
    // negative int and set the upper bits of the result.
    return std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8;
}

quint32 U32(const QByteArray& d, int at)
{
    // Each half is widened to quint32 before it is shifted, so a top half such as 0xA815 does not
    // run into an int's sign bit. The bytes 55 AA 15 A8 give 0xA815AA55.
    return quint32(U16(d, at)) | quint32(U16(d, at + 2)) << 16;
}

// A request frame as the program writes it: 01 0A, code 0, LE length, 0.
QByteArray Request(const QByteArray& text)
{
    // The length counts the text alone, not the 8 header bytes, and has 16 bits to fit in. An
    // empty text still gives a whole 8-byte frame, which replyFrames sends.
    return QByteArray::fromHex("010a0000") + Le16(int(text.size())) + QByteArray(2, '\0') + text;
}

// The media frame header, read at its offsets.
struct Media {
    // Kept as it was read and not checked here, so that a test can look at a frame with a wrong
    // start code; the regular value is 0xA815AA55.
    quint32 start = 0;
    // The values the tests meet: 0 and 1 for H.264 (key frame, other), 16 and 17 for HEVC, 3 for
    // MJPEG, 6 for ADPCM, 7 for A-law and 10 for AAC.
    int type = 0;
    // The timestamp is in whole seconds since the epoch. The sequence starts at 0 and counts
    // separately for each sensor. The length is that of the payload, without the 32 header bytes.
    quint32 timestamp = 0, sequence = 0, length = 0;
    // Signed, so that a byte of 0xFF shows up as sensor -1, which the bad sensor case expects.
    int sensor = 0;
    // The ADPCM decoder's starting state, which Adpcm() takes from here.
    int predicted = 0, step = 0;
    // What really arrived: shorter than length when the session ended inside the frame.
    QByteArray payload;
};

// A client session through one of the two function sets.
class Client {
public:
    // Connect hands out clients as pointers to this base, so without a virtual destructor the
    // derived class would not get to close its session.
    virtual ~Client() = default;
    // Gives the function set's own result: the number of bytes taken, header included, or a
    // negative error.
    virtual int Write(int channel, const QByteArray& data) = 0;
    // Lets a test notice the end of a session without reading from a channel.
    virtual bool Alive() const = 0;
    // Exactly n bytes within the time: 0, -3 after the time-out, or the session's error.
    int Read(int channel, QByteArray* out, int n, std::chrono::milliseconds timeout)
    {
        // Filled piece by piece, so after an error it still holds the bytes of the earlier rounds.
        // The truncated reply and truncated frame cases compare exactly those.
        out->clear();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // With n = 0 the loop is not entered and the result is 0, so a frame with an empty body
        // needs no call to the session.
        while (out->size() < n) {
            // Asks for no more than is still missing, because bytes taken beyond n would be lost
            // to the read of the next frame.
            QByteArray chunk(std::min(kChunk, n - int(out->size())), '\0');
            // Goes in as the room in the chunk and comes back as the number of bytes delivered.
            int size = int(chunk.size());
            // Waits 100 ms at most, which is what lets the deadline below be looked at while
            // nothing arrives.
            const int rc = ReadSome(channel, chunk.data(), &size);
            // Here -3 means only that this one short wait ran out, possibly with part of the bytes
            // delivered, so the loop goes on. Other codes, such as -12 for an ended session, are
            // passed up at once.
            if (rc != 0 && rc != -3)
                return rc;
            // Also reached after -3, so bytes that came before the short time-out are kept rather
            // than read as a gap in the frame.
            out->append(chunk.constData(), size);
            // Checked after the append and only while bytes are missing: a read that completes
            // late still counts as success, and even a zero time-out makes one attempt.
            if (out->size() < n && std::chrono::steady_clock::now() > deadline)
                return -3;
        }
        return 0;
    }
    // One reply frame: the 8-byte header and the body.
    int ReadReply(QByteArray* frame, std::chrono::milliseconds timeout = testsupport::kPatience)
    {
        // The two reads have the full time-out each, so a slow reply may take up to about twice
        // the time given.
        QByteArray head, body;
        int rc = Read(0, &head, 8, timeout);
        if (rc != 0)
            return rc;
        // The header's own length decides how much is read. On an error here the caller still gets
        // the header and the part of the body that came, whereas a failed header read leaves its
        // frame untouched.
        rc = Read(0, &body, U16(head, 4), timeout);
        *frame = head + body;
        return rc;
    }
    // Pairs request and reply by order alone; the client mark is not looked at. A test that has
    // left an earlier reply unread must read it first, or it will be taken for this command's.
    int Command(const QByteArray& text, QByteArray* frame)
    {
        if (Write(0, Request(text)) < 0)
            return -1;
        return ReadReply(frame);
    }
    // The next frame on channel 1.
    int ReadMedia(Media* m, std::chrono::milliseconds timeout = testsupport::kPatience)
    {
        // The frames carry a 32-byte header in front of the payload, and the two reads have the
        // full time-out each. On an error in the header the caller's Media keeps its old values.
        QByteArray head;
        int rc = Read(1, &head, 32, timeout);
        if (rc != 0)
            return rc;
        m->start = U32(head, 0);
        // The cast to a signed byte turns 0xFF into -1 whatever the sign of char on the platform;
        // the sensor is read the same way.
        m->type = std::int8_t(head[4]);
        m->timestamp = U32(head, 8);
        m->sequence = U32(head, 12);
        m->length = U32(head, 16);
        m->sensor = std::int8_t(head[26]);
        // Sixteen bits in two's complement: the bytes FF FF mean -1, not 65535.
        m->predicted = std::int16_t(U16(head, 28));
        m->step = std::int16_t(U16(head, 30));
        // Neither the start code nor a limit on the length is applied here, since the hostile
        // cases need a frame of 0x100001 bytes read whole. Judging the header is left to the
        // caller.
        return Read(1, &m->payload, int(m->length), timeout);
    }

protected:
    // The contract Read builds on: *size goes in as the room in out and comes back as the bytes
    // delivered; the result is 0, -3 when the short wait ran out, or the code of a failed session.
    virtual int ReadSome(int channel, char* out, int* size) = 0;
};

// Owns the session number it is given: the session lasts as long as the object does.
class HlClient : public Client {
public:
    explicit HlClient(int session) : m_session(session) {}
    // A failing QVERIFY or QCOMPARE returns from the test function at once, and closing here ends
    // the session on that way out too.
    ~HlClient() override { hl::HlForceClose(m_session); }
    int Write(int channel, const QByteArray& data) override
    {
        return hl::HlWrite(m_session, std::uint8_t(channel), data.constData(), int(data.size()));
    }
    bool Alive() const override
    {
        // The details are asked for because the call takes them; the result code alone decides.
        hl::HlSessionInfo info{};
        return hl::HlCheck(m_session, &info) == 0;
    }
    // For talkback, which asks the engine about its buffers directly.
    int Session() const { return m_session; }

protected:
    int ReadSome(int channel, char* out, int* size) override { return hl::HlRead(m_session, channel, out, size, 100); }

private:
    int m_session;
};

// The same contract over the other function set. Both report a time-out as -3 and an ended session
// as -12, which is why the tests can compare one set of numbers for either family.
class PpcsClient : public Client {
public:
    explicit PpcsClient(int session) : m_session(session) {}
    ~PpcsClient() override { PPCS_ForceClose(m_session); }
    int Write(int channel, const QByteArray& data) override
    {
        return PPCS_Write(m_session, std::uint8_t(channel), data.constData(), int(data.size()));
    }
    bool Alive() const override
    {
        PpcsSessionInfo info{};
        return PPCS_Check(m_session, &info) == 0;
    }

protected:
    int ReadSome(int channel, char* out, int* size) override
    {
        return PPCS_Read(m_session, std::uint8_t(channel), out, size, 100);
    }

private:
    int m_session;
};

// Connects through the function set of the camera's family; null with the code in *rc.
std::unique_ptr<Client> Connect(const devpeers::SimulatedCamera& camera, int* rc = nullptr)
{
    // Stands in when the caller does not want the code, so the rest can write to result without
    // asking.
    int dummy;
    int& result = rc ? *rc : dummy;
    if (camera.ppcs) {
        result = PPCS_ConnectByServer(camera.did.c_str(), 126, 0, camera.initString.c_str());
        // On success *rc holds the session number and not 0, so callers test the pointer for
        // success and read the code only after a null.
        return result >= 0 ? std::make_unique<PpcsClient>(result) : nullptr;
    }
    result = hl::HlConnectByServer(camera.did.c_str(), 1, camera.initString.c_str());
    return result >= 0 ? std::make_unique<HlClient>(result) : nullptr;
}

// The reply text's key/value lines, read the plain way.
QMap<QString, QString> Values(const QByteArray& frame)
{
    QMap<QString, QString> map;
    // The 8 header bytes are skipped, since they are not text. Splitting at line ends also leaves
    // an empty last piece, which falls out below for want of an equals sign.
    for (QString line : QString::fromUtf8(frame.mid(8)).split('\n')) {
        line = line.trimmed();
        // Replies mix two forms, "var result=0;" and "record_size[0]=1000;", and dropping the
        // prefix gives both plain keys.
        if (line.startsWith("var "))
            line = line.mid(4);
        if (line.endsWith(';'))
            line.chop(1);
        const qsizetype eq = line.indexOf('=');
        // A line without an equals sign gives -1 and one with an empty key gives 0; both are
        // skipped. Since the first equals sign is taken, later ones stay in the value.
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        // A lone quote both starts and ends with a quote, hence the size check. Quoted and bare
        // values come out alike: client_mark="5" gives 5, and result=0 gives 0.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // A key that comes twice keeps its last value.
        map.insert(line.left(eq), value);
    }
    return map;
}

// A command's reply (kept in frame) as its key/value lines, or "error" with
// the client's result when none came.
QMap<QString, QString> Ask(Client& client, const QByteArray& text, QByteArray* frame)
{
    // Cleared first because Command leaves the frame alone when the write or the header read
    // fails; the reply of an earlier command would otherwise pass for this one.
    frame->clear();
    const int rc = client.Command(text, frame);
    // The failure map has no "result" key, so a test that asks it for one gets an empty string and
    // its comparison fails. The key "error" then tells why.
    return rc == 0 ? Values(*frame) : QMap<QString, QString>{{"error", QString::number(rc)}};
}

// Puts the login fields after a command's own, so head must end in "?" or "&". The password goes
// into loginpas alone; the pwd field stays the same.
QByteArray Cgi(const QByteArray& head, const QByteArray& password = "admin", int mark = 0)
{
    QByteArray text = head + "loginuse=admin&loginpas=" + password + "&user=admin&pwd=472915&";
    // A mark of 0 leaves the field out altogether. The text ends in "&" either way, so a test can
    // append more parameters to the result.
    if (mark)
        text += "client_mark=" + QByteArray::number(mark) + "&";
    return text;
}

// One decoder of the test's own, with the picture's colour at a point.
class Decoder {
public:
    // Takes FFmpeg's own codec numbers, which the camera configuration uses as well: 7 is MJPEG,
    // 27 H.264 and 173 HEVC.
    explicit Decoder(int codecId)
    {
        const AVCodec* codec = avcodec_find_decoder(AVCodecID(codecId));
        m_ctx = avcodec_alloc_context3(codec);
        // With frame threads the decoder would hold pictures back by several packets, and Decode
        // expects the picture of the packet it has just sent.
        m_ctx->thread_count = 1;
        m_ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(m_ctx, codec, nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~Decoder()
    {
        // FFmpeg's free functions take the address of the pointer, accept null and set it to null.
        // The context goes last, after the packet and the frame used with it.
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_ctx);
    }
    // True when the packet gave a picture.
    bool Decode(const QByteArray& data)
    {
        // FFmpeg's bit readers may run past the end of the data and require zeroed padding there.
        // The packet's size below leaves the padding out, so it is not decoded.
        QByteArray padded = data + QByteArray(AV_INPUT_BUFFER_PADDING_SIZE, '\0');
        // The packet merely points into padded and holds no reference of its own. For such packets
        // avcodec_send_packet makes a copy, so padded may go when this function returns.
        m_packet->data = reinterpret_cast<std::uint8_t*>(padded.data());
        m_packet->size = int(data.size());
        if (avcodec_send_packet(m_ctx, m_packet) < 0)
            return false;
        // Asks for one picture a packet. A decoder that first wants more input gives false here,
        // so the callers also prove that the streams come without reordering delay.
        return avcodec_receive_frame(m_ctx, m_frame) == 0;
    }
    // The size of the last decoded picture, so it means something only after a Decode that
    // returned true.
    int Width() const { return m_frame->width; }
    int Height() const { return m_frame->height; }
    // Needs a decoded picture and a point inside it. In 4:2:0 one chroma sample covers two by two
    // pixels, so point (101, 50) takes its luma there and its chroma at (50, 25).
    QColor At(int x, int y) const
    {
        // Rows are linesize bytes apart, which may be more than the width because FFmpeg pads
        // them.
        const double Y = m_frame->data[0][y * m_frame->linesize[0] + x];
        const double U = m_frame->data[1][(y / 2) * m_frame->linesize[1] + x / 2] - 128.0;
        const double V = m_frame->data[2][(y / 2) * m_frame->linesize[2] + x / 2] - 128.0;
        double r, g, b;
        // JPEG pictures use all 256 levels and other colour weights than the video streams.
        // Treating one as the other would shift the colours before they are compared.
        if (m_frame->format == AV_PIX_FMT_YUVJ420P || m_frame->color_range == AVCOL_RANGE_JPEG) {
            const double l = Y, cb = U, cr = V;  // BT.601, full range
            r = l + 1.402 * cr;
            g = l - 0.344136 * cb - 0.714136 * cr;
            b = l + 1.772 * cb;
        } else {
            // Studio range puts black at 16 and white at 235, so luma is stretched by 255/219: 235
            // gives 255, and 126 gives about 128. Chroma spans 224 levels around its middle.
            const double l = (Y - 16) * 255 / 219, cb = U * 255 / 224, cr = V * 255 / 224;  // BT.709, studio range
            r = l + 1.5748 * cr;
            g = l - 0.1873 * cb - 0.4681 * cr;
            b = l + 1.8556 * cb;
        }
        // Rounding in the compressed picture can push a channel a little outside 0 to 255, which
        // QColor does not accept. The limits are long because lround returns long.
        auto c = [](double v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
        return QColor(c(r), c(g), c(b));
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

// Where the picture differs from pattern frame n of a sensor ("" when it matches).
QString PictureMismatch(const Decoder& d, int n, int sensor)
{
    // Looks at the pattern's probe points, placed for the decoded size. A picture of the wrong
    // size could therefore still match, so tests that care about the size compare it separately.
    for (const auto& probe : devpeers::pattern::Probes(n, d.Width(), d.Height(), sensor)) {
        const QColor got = d.At(probe.point.x(), probe.point.y());
        // Leaves room for lossy compression and the colour conversion: where 200 is wanted, 160 to
        // 240 passes in each channel.
        if (std::abs(got.red() - probe.color.red()) > 40 || std::abs(got.green() - probe.color.green()) > 40 ||
            std::abs(got.blue() - probe.color.blue()) > 40)
            return QString("frame %1 sensor %2 %3: got %4 want %5")
                .arg(n)
                .arg(sensor)
                .arg(probe.what)
                .arg(got.name(), probe.color.name());
    }
    return {};
}

// G.711 A-law expansion, as the standard gives it.
std::int16_t Alaw(std::uint8_t code)
{
    // A-law is sent with its even bits inverted. Undoing that first gives sign, segment and
    // mantissa: code 0xD5 becomes 0x80, which is segment 0, mantissa 0, and ends as +8.
    code ^= 0x55;
    const int segment = (code >> 4) & 7;
    int value = (code & 0x0F) << 4;
    // The 8 places the value in the middle of its interval. Segments above 0 also have an implied
    // leading bit, 0x100.
    value += segment == 0 ? 8 : 0x108;
    // Each segment after the first doubles the interval. Code 0xAA becomes 0xFF: segment 7,
    // mantissa 15, so (240 + 264) << 6 = 32256, and the set top bit makes it positive.
    if (segment > 1)
        value <<= segment - 1;
    return std::int16_t((code & 0x80) ? value : -value);
}

// IMA ADPCM decoding from a frame's state (high nibble first).
std::vector<std::int16_t> Adpcm(const Media& m)
{
    // How far a nibble moves the step index, by its magnitude: small differences lower it by one,
    // large ones raise it by up to 8 so that the decoder follows loud sound.
    static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    static const int steps[89] = {
        7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
        31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
        130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
        544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
        2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
        9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    // Starting from the header's state makes a frame decodable without the ones before it. The
    // index comes from the wire and is clamped, since it selects from a table of 89 entries.
    int predicted = m.predicted, index = std::clamp(m.step, 0, 88);
    std::vector<std::int16_t> out;
    for (char byte : m.payload)
        for (int nibble : {(std::uint8_t(byte) >> 4) & 0xF, std::uint8_t(byte) & 0xF}) {
            const int step = steps[index];
            // In whole numbers: at index 0 the step is 7, so nibble 4 gives 7 * 4 / 4 + 7 / 8 = 7,
            // and nibble 7 gives 49 / 4 + 0 = 12. Bit 3 is the sign.
            const int diff = step * (nibble & 7) / 4 + step / 8;
            predicted = std::int16_t(std::uint16_t(predicted + ((nibble & 8) ? -diff : diff)));
            out.push_back(std::int16_t(predicted));
            // Moved after the sample is out, so the new step applies to the next nibble: from
            // index 0, nibble 4 leads to index 2.
            index = std::clamp(index + adjust[nibble & 7], 0, 88);
        }
    return out;
}

// Sign changes per second and the peak of a stretch of 8 kHz samples.
std::pair<double, int> ToneOf(const std::vector<std::int16_t>& pcm)
{
    int crossings = 0, peak = 0;
    for (std::size_t i = 1; i < pcm.size(); ++i) {
        // Zero counts as positive, so 5, 0, -5 is one change and not two.
        if ((pcm[i - 1] < 0) != (pcm[i] < 0))
            ++crossings;
        peak = std::max(peak, std::abs(int(pcm[i])));
    }
    // 100 changes in 800 samples give 1000 a second, which is a 500 Hz tone. Fewer than two
    // samples give 0 instead of a division by zero.
    return {pcm.size() > 1 ? crossings * 8000.0 / double(pcm.size()) : 0, peak};
}

// Tests rely on these numbers: liveVideo on the loop of 60 frames and the pace of 15 a second, and
// hostileMedia on the same size and rate for the loop it compares with.
SimCameraConfig SmallPicture(int codec = devpeers::kCodecH264, int sensors = 1)
{
    SimCameraConfig config;
    config.codecId = codec;
    config.sensors = sensors;
    config.width = 320;
    config.height = 180;
    config.fps = 15;
    return config;
}

}  // namespace

// Qt Test runs the private slots in the order they stand here, with initTestCase before and
// cleanupTestCase after them. Tests with cameras in this process build their own CameraPeers, so
// passwords and settings do not carry over. The two function sets and the environment variables
// belong to the whole process and are shared.
class SimCameraTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class. The tests send broadcasts and take fixed
        // wake-up ports, which should not happen on a machine's real network.
        if (!testsupport::OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The engine's LAN connect is a broadcast: on loopback it needs a route.
        QVERIFY(testsupport::RouteBroadcastToLoopback());
        qputenv("ORVALIS_HL_NO_SETTLE", "1");
        // PPCS connects to cameras that answer never time out on a busy machine.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(testsupport::kPatience.count())));
        qputenv("ORVALIS_TIME_SCALE", "0.1");
        qputenv("ORVALIS_WAKEUP_HOST", "127.0.0.1");
        // These cameras exist just to supply an init string and are gone when this function
        // returns; the function sets stay initialised for the tests.
        CameraPeers any(1);
        const std::string init = any.Cameras()[0].initString;
        QCOMPARE(hl::HlInitialize(init.c_str()), 0);
        QCOMPARE(PPCS_Initialize(init.c_str()), 0);
    }

    void cleanupTestCase()
    {
        // In the reverse order of the initialisation.
        PPCS_DeInitialize();
        hl::HlDeInitialize();
    }

    // A request frame gives exactly this reply frame, through both function sets.
    void replyFrames_data()
    {
        // The columns have to match the order of the << values below and the names fetched in
        // replyFrames.
        QTest::addColumn<bool>("ppcs");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QByteArray>("reply");
        for (bool ppcs : {false, true}) {
            const char* family = ppcs ? "ppcs" : "own";
            // The reply header counts its text: 14 bytes for the result line, 21 for the mark and
            // 24 for the setting make 59, or 0x3B. The bytes 1E 71 are the reply code 0x711E.
            QTest::addRow("%s: tip sound, mark echoed", family)
                << ppcs
                << Request("get_tip_sound_conf.cgi?loginuse=admin&loginpas=admin&user=admin&pwd=472915&"
                           "client_mark=5&")
                << true
                << QByteArray::fromHex("010a1e713b000000") +
                       "var result=0;\nvar client_mark=\"5\";\nvar tipsoundenable=\"1\";\n";
            // A refused login keeps the command's reply code and the mark, but gives no setting:
            // 15 + 22 = 37 bytes, or 0x25.
            QTest::addRow("%s: wrong password", family)
                << ppcs
                << Request("get_tip_sound_conf.cgi?loginuse=admin&loginpas=nope&user=admin&pwd=472915&"
                           "client_mark=77&")
                << true << QByteArray::fromHex("010a1e7125000000") + "var result=-1;\nvar client_mark=\"77\";\n";
        }
        // A mark of 0 is present in the request and still treated as none: 14 + 24 = 38 bytes, or
        // 0x26.
        QTest::newRow("mark 0 is not echoed")
            << false
            << Request("get_tip_sound_conf.cgi?loginuse=admin&loginpas=admin&user=admin&pwd=472915&"
                       "client_mark=0&")
            << true << QByteArray::fromHex("010a1e7126000000") + "var result=0;\nvar tipsoundenable=\"1\";\n";
        // The same bytes as the row above for another reason: the request has a real mark, and the
        // camera has been told not to echo.
        QTest::newRow("echo switched off")
            << false
            << Request("get_tip_sound_conf.cgi?loginuse=admin&loginpas=admin&user=admin&pwd=472915&"
                       "client_mark=9&")
            << false << QByteArray::fromHex("010a1e7126000000") + "var result=0;\nvar tipsoundenable=\"1\";\n";
        // Code 0x6010, with nothing but the result and the mark in the text.
        QTest::newRow("other commands: neutral code")
            << false
            << Request("set_ir_light.cgi?value=1&loginuse=admin&loginpas=admin&user=admin&"
                       "pwd=472915&client_mark=12&")
            << true << QByteArray::fromHex("010a106024000000") + "var result=0;\nvar client_mark=\"12\";\n";
        QTest::newRow("decoder_control: 0x6019 with the head's result")
            << false
            << Request("decoder_control.cgi?command=0&onestep=0&loginuse=admin&loginpas=admin&user=admin&"
                       "pwd=472915&client_mark=12&")
            << true << QByteArray::fromHex("010a196024000000") + "var result=0;\nvar client_mark=\"12\";\n";
        // The request carries no mark here, so the refusal is the result line alone, 15 bytes or
        // 0x0F.
        QTest::newRow("decoder_control: a command the head does not know")
            << false
            << Request("decoder_control.cgi?command=78&onestep=0&loginuse=admin&loginpas=admin&user=admin&"
                       "pwd=472915&")
            << true << QByteArray::fromHex("010a19600f000000") + "var result=-1;\n";
        // The "GET /" in front and the empty first parameter do not disturb the reading. The reply
        // names cmd and command again before its values, 144 bytes or 0x90 in total, and its code
        // is 0x60D1.
        QTest::newRow("GET prefix and ?&, trans command 2138")
            << true
            << Request("GET /trans_cmd_string.cgi?&cmd=2138&command=0&loginuse=admin&loginpas=admin&"
                       "user=admin&pwd=472915&client_mark=3&")
            << true
            << QByteArray::fromHex("010ad16090000000") +
                   "var result=0;\nvar client_mark=\"3\";\nvar cmd=\"2138\";\nvar command=\"0\";\n"
                   "var iccid=\"89860000000000000001\";\nvar operator=\"SimMobile\";\nvar signal=\"4\";\n";
    }
    void replyFrames()
    {
        QFETCH(bool, ppcs);
        QFETCH(QByteArray, request);
        QFETCH(bool, echo);
        QFETCH(QByteArray, reply);
        // One camera of each family: index 0 is spoken to through the own engine and index 1
        // through PPCS.
        CameraPeers peers(CameraPeers::Options{1, 1});
        QVERIFY(peers.Listening());
        peers.Camera(ppcs ? 1 : 0).SetEchoClientMark(echo);
        int rc = 0;
        auto client = Connect(peers.Cameras()[ppcs ? 1 : 0], &rc);
        QVERIFY2(client, qPrintable(QString::number(rc)));
        QCOMPARE(client->Write(0, request), int(request.size()));
        QByteArray frame;
        QCOMPARE(client->ReadReply(&frame), 0);
        // The whole frame is compared, header included, so a wrong code or length fails here even
        // when the text is right.
        QCOMPARE(frame, reply);
        // An empty frame is taken and not answered; the camera keeps every text.
        QCOMPARE(client->Write(0, Request("")), 8);
        // The write may return before the camera has taken the frame, so the request list is
        // compared only after this wait.
        QVERIFY(peers.Camera(ppcs ? 1 : 0).WaitForRequest("", 1, testsupport::kPatience));
        QCOMPARE(peers.Camera(ppcs ? 1 : 0).Requests(), (QStringList{QString::fromUtf8(request.mid(8)), ""}));
        // One byte is enough to notice an unwanted reply. The code tells silence, -3, from a
        // session that ended, which would be -12.
        QCOMPARE(client->Read(0, &frame, 1, 300ms), -3);
    }

    // What set commands change, get commands read back; a factory reset
    // brings the password "472915" and the first values back.
    void setThenGet()
    {
        CameraPeers peers(1);
        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        QByteArray frame;
        // The replies share one frame, so a check of U16(frame, 2) is about the latest ask and
        // must stand right after it.
        auto ask = [&](const QByteArray& text) { return Ask(*client, text, &frame); };

        QCOMPARE(ask(Cgi("set_misc.cgi?osdenable=0&", "admin", 4)).value("result"), QString("0"));
        QCOMPARE(U16(frame, 2), 0x6010);
        QCOMPARE(ask(Cgi("get_params.cgi?")).value("osdenable"), QString("0"));
        QCOMPARE(U16(frame, 2), 0x6002);

        // An hour ahead, so a camera that ignored the setting would be 3600 seconds off. The check
        // after the read allows 2 seconds for the clock running on in between.
        const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
        ask(Cgi("set_datetime.cgi?tz=18000&ntp_enable=1&ntp_svr=pool.example&now=" + QByteArray::number(later) + "&",
                "admin", 8));
        QCOMPARE(U16(frame, 2), 0x6013);
        const auto params = ask(Cgi("get_params.cgi?"));
        QCOMPARE(params.value("tz"), QString("18000"));
        QCOMPARE(params.value("ntp_svr"), QString("pool.example"));
        QVERIFY(qAbs(params.value("now").toLongLong() - later) <= 2);

        ask(Cgi("camera_control.cgi?param=5&value=3&"));
        QCOMPARE(ask(Cgi("get_camera_params.cgi?")).value("flip"), QString("3"));
        QCOMPARE(U16(frame, 2), 0x6003);

        // What the command number means depends on cmd: 2109 is set with 0 and read with 2, while
        // 2106 is set with 2 and read with 1.
        ask(Cgi("trans_cmd_string.cgi?cmd=2109&command=0&light=1&"));
        const auto lights = ask(Cgi("trans_cmd_string.cgi?cmd=2109&command=2&"));
        QCOMPARE(lights.value("lightstatus"), QString("1"));
        QCOMPARE(lights.value("cmd"), QString("2109"));
        ask(Cgi("trans_cmd_string.cgi?cmd=2106&command=2&cloudvideoduration=30&"));
        QCOMPARE(ask(Cgi("trans_cmd_string.cgi?cmd=2106&command=1&")).value("cloudvideoduration"), QString("30"));

        ask(Cgi("set_recordsch.cgi?record_timer=5&"));
        QCOMPARE(ask(Cgi("get_record.cgi?")).value("record_timer"), QString("5"));
        QCOMPARE(U16(frame, 2), 0x6006);
        ask(Cgi("set_tip_sound_conf.cgi?tipSoundEnable=0&"));
        QCOMPARE(ask(Cgi("get_tip_sound_conf.cgi?")).value("tipsoundenable"), QString("0"));

        // A new password: the old one is refused from then on.
        QCOMPARE(ask(Cgi("set_users.cgi?pwd_change_realtime=1&pwd3=n3w&", "admin", 6)).value("result"), QString("0"));
        // The change itself was still sent, and accepted, with the old password.
        QCOMPARE(U16(frame, 2), 0x600E);
        QCOMPARE(cam.Password(), QString("n3w"));
        QCOMPARE(ask(Cgi("get_params.cgi?", "admin", 2)).value("result"), QString("-1"));
        QCOMPARE(ask(Cgi("get_params.cgi?", "n3w")).value("result"), QString("0"));

        // Needs the new password to be accepted; from the reset on, the requests have to use the
        // restored one.
        ask(Cgi("restore_factory.cgi?", "n3w", 9));
        QCOMPARE(cam.FactoryResets(), 1);
        QCOMPARE(cam.Password(), QString("472915"));
        const auto fresh = ask(Cgi("get_params.cgi?", "472915"));
        QCOMPARE(fresh.value("result"), QString("0"));
        QCOMPARE(fresh.value("osdenable"), QString("1"));
        QCOMPARE(fresh.value("tz"), QString("-28800"));
        // The five are the reads of osdenable and of the time, the refused one, the one with the
        // new password and the one after the reset. A refused request is counted too.
        QCOMPARE(cam.CountRequests("get_params.cgi"), 5);
    }

    // The record plans: a saved plan is what a later query returns (the
    // motion switch is set as motion_record_plan_enable and read as
    // motion_record_enable); a failing request is answered with its result
    // and not carried out; formatting empties the record store.
    void recordPlansAndFormatting()
    {
        CameraPeers peers(1);
        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        QByteArray frame;
        auto ask = [&](const QByteArray& text) { return Ask(*client, text, &frame); };
        const QByteArray query = "trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=3&";
        const auto fresh = ask(Cgi(query));
        // The same reply code as for command 2138 in replyFrames: it belongs to
        // trans_cmd_string.cgi and not to one cmd.
        QCOMPARE(U16(frame, 2), 0x60D1);
        QCOMPARE(fresh.value("record_plan_enable"), QString("0"));
        QCOMPARE(fresh.value("motion_record_enable"), QString("0"));
        // An unused slot reads -1, the same value that a client sends to leave a slot empty.
        for (int i = 1; i <= 21; ++i)
            QCOMPARE(fresh.value(QString("record_plan%1").arg(i)), QString("-1"));

        // Monday 08:00-18:30 in slot 1.
        const QByteArray monday = QByteArray::number((1 << 25) | (1110 << 12) | 480);
        // A plan is one number: the start minute in the low bits, the end minute from bit 12 and
        // the day's mark above. 08:00 is minute 480, 18:30 is 1110, and bit 25 is Monday, which
        // makes 38101472.
        QCOMPARE(ask(Cgi("trans_cmd_string.cgi?cmd=2017&record_plan_enable=1&command=3&record_plan1=" + monday +
                         "&record_plan2=-1&mark=212&"))
                     .value("result"),
                 QString("0"));
        ask(Cgi("trans_cmd_string.cgi?cmd=2017&motion_record_plan_enable=1&command=1&mark=212&"));
        const auto stored = ask(Cgi("trans_cmd_string.cgi?cmd=2017&command=11&mark=212&type=1&"));
        QCOMPARE(stored.value("record_plan_enable"), QString("1"));
        QCOMPARE(stored.value("record_plan1"), QString::fromLatin1(monday));
        QCOMPARE(stored.value("motion_record_enable"), QString("1"));
        QVERIFY(!stored.contains("motion_record_plan_enable"));

        // The request below contains this text as it stands, with the parameters in this order.
        // Whoever reorders them there must change the text here too.
        cam.SetFailingText("record_plan_enable=0&command=3", -3);
        const auto refused = ask(Cgi("trans_cmd_string.cgi?cmd=2017&record_plan_enable=0&command=3&mark=212&"));
        QCOMPARE(refused.value("result"), QString("-3"));
        QVERIFY(!refused.contains("record_plan1"));
        // Asked of the camera itself and not through another request: the stored switch is still 1
        // from the plan saved before.
        QCOMPARE(cam.TransCmdValues(2017).value("record_plan_enable"), QString("1"));
        // Lifts the failure, so the schedule and format requests that follow are judged on their
        // own.
        cam.SetFailingText("record_plan_enable=0&command=3", 0);

        // The all-day schedule switch is read back as 24-hour recording.
        ask(Cgi("set_recordsch.cgi?record_cover=1&record_timer=5&time_schedule_enable=0&record_audio=1&"));
        // Another pair of names: the switch is written as time_schedule_enable and read as
        // record_time_enable.
        QCOMPARE(ask(Cgi("get_record.cgi?")).value("record_time_enable"), QString("0"));

        // The store has to hold something first, or its being empty after the format would prove
        // nothing.
        QVERIFY(!cam.Records().isEmpty());
        cam.SetFailingText("set_formatsd.cgi", -1);
        QCOMPARE(ask(Cgi("set_formatsd.cgi?", "admin", 5)).value("result"), QString("-1"));
        QVERIFY(!cam.Records().isEmpty());
        cam.SetFailingText(QString(), 0);
        // Total and free differ on purpose, so that sdfree reading 30000 afterwards shows that
        // formatting gave the space back.
        cam.SetRecordValue("sdtotal", "30000");
        cam.SetRecordValue("sdfree", "12000");
        const auto formatted = ask(Cgi("set_formatsd.cgi?", "admin", 6));
        QCOMPARE(formatted.value("result"), QString("0"));
        QCOMPARE(formatted.value("client_mark"), QString("6"));
        QVERIFY(cam.Records().isEmpty());
        const auto status = ask(Cgi("get_status.cgi?"));
        QCOMPARE(status.value("sdfree"), QString("30000"));
        QCOMPARE(status.value("record_sd_status"), QString("1"));
    }

    // The status reply's keys follow the configuration and the test's changes;
    // the authentication command is accepted for the right account only.
    void statusAndAuthentication()
    {
        SimCameraConfig config;
        config.sensors = 3;
        config.support4g = 1;
        config.lowPower = true;
        config.dualAuthentication = true;
        // There is only a PPCS camera here, so it has index 0 and not 1 as in replyFrames.
        CameraPeers peers(CameraPeers::Options{0, 1, CameraPeers::kDefaultLanPort, config});
        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        QByteArray frame;
        QCOMPARE(client->Command(Cgi("GET /get_status.cgi?", "admin", 11), &frame), 0);
        QCOMPARE(U16(frame, 2), 0x6001);
        auto status = Values(frame);
        QCOMPARE(status.value("client_mark"), QString("11"));
        QCOMPARE(status.value("sys_ver"), QString(devpeers::kSimSysVer));
        QCOMPARE(status.value("support_mutil_sensor_stream"), QString("3"));
        QCOMPARE(status.value("support_4g_module"), QString("1"));
        QCOMPARE(status.value("support_low_power"), QString("1"));
        QVERIFY(status.contains("dualauthentication"));
        QCOMPARE(status.value("deviceid"), cam.Did());

        // The three kinds of change: an existing key gets another value, an empty string takes a
        // key out of the reply, and an unknown key is added to it.
        cam.SetStatusValue("support_4g_module", "0");
        cam.SetStatusValue("dualauthentication", QString());
        cam.SetStatusValue("extra_key", "x y");
        QCOMPARE(client->Command(Cgi("GET /get_status.cgi?"), &frame), 0);
        status = Values(frame);
        QCOMPARE(status.value("support_4g_module"), QString("0"));
        QVERIFY(!status.contains("dualauthentication"));
        QCOMPARE(status.value("extra_key"), QString("x y"));

        cam.SetAuthentication("7", "tok");
        const QByteArray auth = "Vaxo_authentication.cgi?loginAccount=7&loginToken=";
        QCOMPARE(client->Command(Cgi(auth + "bad&"), &frame), 0);
        // A wrong token gives result 1, not the -1 of a refused login. The code is 0x7108 and the
        // text 14 bytes, 0x0E.
        QCOMPARE(frame, QByteArray::fromHex("010a08710e000000") + "var result=1;\n");
        QCOMPARE(client->Command(Cgi(auth + "tok&"), &frame), 0);
        QCOMPARE(frame, QByteArray::fromHex("010a08710e000000") + "var result=0;\n");
    }

    // Date list, file lists (whole and paged: names before the page
    // counters) and the binary record index with its entries.
    void recordLists()
    {
        CameraPeers peers(1);
        SimCamera& cam = peers.Camera(0);
        // In UTC, so the names and dates below do not depend on the machine's time zone.
        const QDateTime day(QDate(2024, 3, 9), QTime(0, 0), Qt::UTC);
        // Start, seconds, kind and size. The kinds 0, 1 and 2 end the names in _100, _010 and
        // _011. The fourth file starts at 23:59:30 and runs 60 seconds, so it ends on the next day
        // but is listed under the day it began.
        cam.SetRecords({{day.addSecs(8 * 3600), 60, 0, 1000},
                        {day.addSecs(9 * 3600), 60, 1, 2000},
                        {day.addSecs(10 * 3600), 30, 2, 3000},
                        {day.addSecs(86400 - 30), 60, 0, 4000},
                        {day.addDays(1).addSecs(3600), 60, 0, 5000}});
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        QByteArray frame;
        QCOMPARE(client->Command(Cgi("get_record_file.cgi?", "admin", 3) + "GetType=date&", &frame), 0);
        QCOMPARE(frame.mid(8), QByteArray("var result=0;\nvar client_mark=\"3\";\nrecord_date[0]=\"20240309\";\n"
                                          "record_date[1]=\"20240310\";\n"));
        QCOMPARE(U16(frame, 2), 0x6007);

        QCOMPARE(client->Command(Cgi("get_record_file.cgi?") + "GetType=file&dirname=20240310&", &frame), 0);
        QCOMPARE(frame.mid(8), QByteArray("var result=0;\nvar record_filenum=1;\n"
                                          "record_name[0]=\"20240310010000_100\";\nrecord_size[0]=5000;\n"));
        // A day without files is a good reply with a count of 0, not an error.
        QCOMPARE(client->Command(Cgi("get_record_file.cgi?") + "GetType=file&dirname=20240101&", &frame), 0);
        QCOMPARE(frame.mid(8), QByteArray("var result=0;\nvar record_filenum=0;\n"));

        // Four files in pages of three: two replies, names first.
        QVERIFY(client->Write(0, Request(Cgi("get_record_file.cgi?") + "GetType=file&dirname=20240309&PageSize=3&")) >
                0);
        // One request brings both pages as separate replies, so the test writes once and reads
        // twice instead of using Command.
        QCOMPARE(client->ReadReply(&frame), 0);
        QCOMPARE(frame.mid(8),
                 QByteArray("var result=0;\n"
                            "record_name[0]=\"20240309080000_100\";\nrecord_size[0]=1000;\n"
                            "record_name[1]=\"20240309090000_010\";\nrecord_size[1]=2000;\n"
                            "record_name[2]=\"20240309100000_011\";\nrecord_size[2]=3000;\n"
                            "var pagecount=2;\nvar pageindex=1;\nvar totol_page=2;\nvar current_page=1;\n"));
        // The files keep their number in the whole list, so the second page begins with 3 and not
        // with 0.
        QCOMPARE(client->ReadReply(&frame), 0);
        QCOMPARE(frame.mid(8),
                 QByteArray("var result=0;\n"
                            "record_name[3]=\"20240309235930_100\";\nrecord_size[3]=4000;\n"
                            "var pagecount=2;\nvar pageindex=2;\nvar totol_page=2;\nvar current_page=2;\n"));
        // One page asked for counts from 0; the reply's counters from 1.
        const QByteArray secondPage("var result=0;\n"
                                    "record_name[3]=\"20240309235930_100\";\nrecord_size[3]=4000;\n"
                                    "var pagecount=2;\nvar pageindex=2;\nvar totol_page=2;\nvar current_page=2;\n");
        // Index 1 is the second page, counted from 0. Index 7 lies past the end and gives the last
        // page, which is the same one.
        for (const char* index : {"1", "7"}) {
            QCOMPARE(client->Command(Cgi("get_record_file.cgi?") +
                                         "GetType=file&dirname=20240309&PageSize=3&PageIndex=" + index + "&",
                                     &frame),
                     0);
            QCOMPARE(frame.mid(8), secondPage);
        }

        // A camera whose file names carry the dates: the date list tells
        // only how many pages the whole card's list takes; that list, one
        // page at a time, names the files with the date in front.
        cam.SetRecordListing(2, true);
        QCOMPARE(client->Command(Cgi("get_record_file.cgi?") + "GetType=date&", &frame), 0);
        QCOMPARE(frame.mid(8), QByteArray("var result=0;\nvar record_filenum=5;\nvar totol_page=3;\n"
                                          "var current_page=0;\n"));
        // Page index 2 with two files a page starts at file 4, the last of the five; the counters
        // call it page 3 of 3.
        QCOMPARE(client->Command(Cgi("get_record_file.cgi?") + "GetType=file&PageSize=2&PageIndex=2&", &frame), 0);
        QCOMPARE(frame.mid(8), QByteArray("var result=0;\n"
                                          "record_name0[4]=\"20240310010000_100\";\nrecord_size0[4]=5000;\n"
                                          "var pagecount=3;\nvar pageindex=3;\nvar totol_page=3;\n"
                                          "var current_page=3;\n"));
        // Back to lists by day, so the queries that follow do not meet the other listing.
        cam.SetRecordListing(0, false);

        // The index: 12 bytes, then begin record, items, end record per file.
        const quint32 t8 = quint32(day.addSecs(8 * 3600).toSecsSinceEpoch());
        const quint32 t9 = quint32(day.addSecs(9 * 3600).toSecsSinceEpoch());
        QCOMPARE(client->Command(Cgi("get_record_idx.cgi?", "admin", 4) + "dirname=20240309&offset=0&", &frame), 0);
        QCOMPARE(U16(frame, 2), 0x6101);
        const QByteArray body = frame.mid(8);
        QCOMPARE(U16(frame, 4), int(body.size()));
        QCOMPARE(U32(body, 0), 4u);
        // The files take 16 bytes each, 8 for the begin record and 8 for the end, and one item
        // adds 9: 12 + 64 + 9 = 85.
        QCOMPARE(body.size(), 12 + 4 * 16 + 9);
        // Starts from a QByteArray for the same reason as Le16: the following chars are then
        // appended, not added up.
        auto le32 = [](quint32 v) { return QByteArray(1, char(v)) + char(v >> 8) + char(v >> 16) + char(v >> 24); };
        // A record is a flag byte, the time in 4 bytes, a 2-byte number and a text closed by a
        // zero byte. An empty text makes that 8 bytes.
        const QByteArray first = QByteArray(1, '\x00') + le32(t8) + Le16(0) + '\0' + '\x02' + le32(t8 + 60) + Le16(0) +
                                 '\0';
        QCOMPARE(body.mid(12, 16).toHex(), first.toHex());
        // This file has the one item, two seconds after its start, with the text "-" and so 9
        // bytes long. With the begin and end records it takes 25 bytes, from offset 28 = 12 + 16.
        const QByteArray second = QByteArray(1, '\x04') + le32(t9) + Le16(2) + '\0' + '\x01' + le32(t9 + 2) + Le16(0) +
                                  '-' + '\0' + '\x06' + le32(t9 + 60) + Le16(2) + '\0';
        QCOMPARE(body.mid(28, 25).toHex(), second.toHex());
        // The last one ends past midnight.
        QCOMPARE(U32(body, int(body.size()) - 7) - U32(body, int(body.size()) - 15), 60u);
        // The last record is 8 bytes long with its time after the flag byte, so the time sits 7
        // bytes from the end; that of the begin record is another 8 bytes before it.
        QCOMPARE(U32(body, int(body.size()) - 7), quint32(day.addDays(1).addSecs(30).toSecsSinceEpoch()));

        // Hostile: a junk head byte in front and the tail cut.
        cam.SetHostile(Hostile::GarbageReply, 1);
        QCOMPARE(client->Command(Cgi("get_record_idx.cgi?") + "dirname=20240309&offset=0&", &frame), 0);
        QCOMPARE(frame.mid(8, 13), body.left(12) + '\x01');
        // One byte put in and five cut off: 8 + 85 + 1 - 5 = 89. Command could read the frame
        // whole, so the header's length was adjusted to it.
        QCOMPARE(frame.size(), 8 + body.size() + 1 - 5);
        // The mode was set for one reply, so the same request now gives the regular index again.
        QCOMPARE(client->Command(Cgi("get_record_idx.cgi?") + "dirname=20240309&offset=0&", &frame), 0);
        QCOMPARE(frame.mid(8), body);
    }

    // A snapshot is a JPEG of the picture of the asked sensor.
    void snapshot()
    {
        // Two sensors, and sensor 1 is asked for: a camera that ignored the parameter would show
        // the other sensor's picture and fail the comparison.
        CameraPeers peers(CameraPeers::Options{1, 0, CameraPeers::kDefaultLanPort, SmallPicture(27, 2)});
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        QByteArray frame;
        QCOMPARE(client->Command(Cgi("snapshot.cgi?", "admin") + "res=2&sensor=1&", &frame), 0);
        QCOMPARE(U16(frame, 2), 0x6015);
        // FF D8 is the marker that opens a JPEG file.
        QVERIFY(frame.mid(8).startsWith("\xFF\xD8"));
        Decoder jpeg(AV_CODEC_ID_MJPEG);
        QVERIFY(jpeg.Decode(frame.mid(8)));
        QCOMPARE(jpeg.Width(), 320);
        QCOMPARE(jpeg.Height(), 180);
        QCOMPARE(PictureMismatch(jpeg, 0, 1), QString());
    }

    // Live video: valid headers, one stream per sensor, each decodable and
    // showing its own picture frame after frame, paced at the frame rate; a
    // repeated start leaves the stream alone, streamid=16 stops it.
    void liveVideo_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("sensors");
        QTest::addColumn<int>("keyType");
        QTest::addColumn<int>("otherType");
        QTest::newRow("H.264, two sensors") << 27 << 2 << 0 << 1;
        QTest::newRow("HEVC") << 173 << 1 << 16 << 17;
        // MJPEG frames stand alone, so the key frames and the others share one type.
        QTest::newRow("MJPEG") << 7 << 1 << 3 << 3;
    }
    void liveVideo()
    {
        QFETCH(int, codec);
        QFETCH(int, sensors);
        QFETCH(int, keyType);
        QFETCH(int, otherType);
        CameraPeers peers(CameraPeers::Options{1, 0, CameraPeers::kDefaultLanPort, SmallPicture(codec, sensors)});
        SimCamera& cam = peers.Camera(0);
        // Encoding the pictures may take a while on a slow machine; the wait keeps it out of the
        // time-outs and the pace measured below.
        QVERIFY(peers.WaitMediaReady(120s));
        const int loop = cam.VideoLoopFrames();
        // Four seconds at 15 frames a second, after which the pictures repeat while the sequence
        // number runs on.
        QCOMPARE(loop, 60);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        const QByteArray start = Request(Cgi("GET /livestream.cgi?streamid=10&substream=4&userId=7&"));
        const qint64 asked = QDateTime::currentSecsSinceEpoch();
        QVERIFY(client->Write(0, start) > 0);

        std::vector<std::unique_ptr<Decoder>> decoders;
        // Frames between key frames build on the earlier pictures of their own sensor, so one
        // decoder fed with both streams would mix them up.
        for (int s = 0; s < sensors; ++s)
            decoders.push_back(std::make_unique<Decoder>(codec));
        std::vector<int> seen(std::size_t(sensors), 0);
        std::vector<quint32> lastSequence(std::size_t(sensors), 0);
        const int frames = 20;
        QElapsedTimer clock;
        for (int i = 0; i < frames * sensors; ++i) {
            Media m;
            QCOMPARE(client->ReadMedia(&m), 0);
            // Started by the first frame, so the time the camera needs to begin is not counted as
            // pace.
            if (i == 0)
                clock.start();
            QCOMPARE(m.start, 0xA815AA55u);
            QVERIFY2(m.sensor >= 0 && m.sensor < sensors, qPrintable(QString::number(m.sensor)));
            QVERIFY(m.length > 0 && m.length <= 0x100000);
            // The sending moment's second (read later, when the reader lags).
            QVERIFY(qint64(m.timestamp) >= asked && qint64(m.timestamp) <= QDateTime::currentSecsSinceEpoch());
            const auto s = std::size_t(m.sensor);
            // A sensor's stream has to open with a key frame, because the decoder has nothing
            // earlier to build on.
            if (seen[s] == 0) {
                QCOMPARE(m.type, keyType);
                QCOMPARE(m.sequence, 0u);
                // H.264 and HEVC units come with a start code in front; JPEG data has none.
                if (codec != 7)
                    QVERIFY(m.payload.startsWith(QByteArray::fromHex("00000001")));
            } else {
                QCOMPARE(m.sequence, lastSequence[s] + 1);  // the repeated start did not restart it
                QVERIFY(m.type == keyType || m.type == otherType);
            }
            lastSequence[s] = m.sequence;
            QVERIFY2(decoders[s]->Decode(m.payload), qPrintable(QString("frame %1").arg(m.sequence)));
            // The sequence number modulo the loop tells which pattern frame to expect, so a frame
            // that was dropped, repeated or swapped between sensors shows as a wrong picture.
            QCOMPARE(PictureMismatch(*decoders[s], int(m.sequence % quint32(loop)), m.sensor), QString());
            // The increment counts every frame, while the condition holds once: after the fifth
            // frame of sensor 0.
            if (++seen[s] == 5 && s == 0)
                QVERIFY(client->Write(0, start) > 0);  // the client's keep-alive, mid-GOP
        }
        // 19 frame periods at 15 fps: about 1.27 s, never much less (a busy
        // machine may make it more).
        QVERIFY2(clock.elapsed() > 900, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(cam.Streaming());
        // The start and its repetition; the stop request has not been sent yet.
        QCOMPARE(cam.CountRequests("livestream.cgi"), 2);

        QVERIFY(client->Write(0, Request(Cgi("GET /livestream.cgi?streamid=16&substream=0&"))) > 0);
        QVERIFY(testsupport::WaitFor([&] { return !cam.Streaming(); }));
        // Taken after the stream has stopped. At 15 frames a second a running stream would add
        // about four in the 300 ms.
        const int sent = cam.VideoFramesSent();
        QTest::qWait(300);
        QCOMPARE(cam.VideoFramesSent(), sent);
    }

    // A new picture format reaches a running stream from a key frame.
    void formatChange()
    {
        CameraPeers peers(CameraPeers::Options{1, 0, CameraPeers::kDefaultLanPort, SmallPicture()});
        SimCamera& cam = peers.Camera(0);
        QVERIFY(peers.WaitMediaReady(120s));
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        QVERIFY(client->Write(0, Request(Cgi("GET /livestream.cgi?streamid=10&substream=4&"))) > 0);
        Media m;
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(client->ReadMedia(&m), 0);
            QVERIFY(m.type == 0 || m.type == 1);
        }
        cam.SetVideoFormat(173, 480, 272, 15);
        // Frames of the old format may still be on their way, so they are read past. The long
        // time-out leaves room for encoding the new pictures.
        do
            QCOMPARE(client->ReadMedia(&m, 60s), 0);
        while (m.type == 0 || m.type == 1);
        QCOMPARE(m.type, 16);
        // The new format starts its count again, so a new decoder can begin with this frame.
        QCOMPARE(m.sequence, 0u);
        Decoder hevc(173);
        QVERIFY(hevc.Decode(m.payload));
        QCOMPARE(hevc.Width(), 480);
        QCOMPARE(hevc.Height(), 272);
        QCOMPARE(PictureMismatch(hevc, 0, 0), QString());
        QCOMPARE(client->ReadMedia(&m), 0);
        QCOMPARE(m.type, 17);
        QVERIFY(hevc.Decode(m.payload));
        QCOMPARE(PictureMismatch(hevc, 1, 0), QString());
        // The record settings report the format's frame rate as well.
        QCOMPARE(cam.RecordSettings().value("enc_framerate"), QString("15"));
    }

    // Audio after audiostream streamid=7, in real time, stopped by streamid=16.
    void liveAudio_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("A-law") << 7;
        QTest::newRow("IMA ADPCM") << 6;
        QTest::newRow("AAC with ADTS") << 10;
    }
    void liveAudio()
    {
        QFETCH(int, type);
        SimCameraConfig config;
        config.audioType = type;
        CameraPeers peers(CameraPeers::Options{1, 0, CameraPeers::kDefaultLanPort, config});
        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        // From before the request: the camera sends frame i no earlier than
        // i periods after the start, however late this reader reads it.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(client->Write(0, Request(Cgi("audiostream.cgi?streamid=7&"))) > 0);
        std::vector<std::int16_t> pcm;
        // Set up for all three rows to keep the loop simple, but only AAC frames go through it.
        const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
        AVCodecContext* ctx = avcodec_alloc_context3(aac);
        QCOMPARE(avcodec_open2(ctx, aac, nullptr), 0);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Enough sound to measure the tone: 25 frames of 320 samples are 1 second, and 10 AAC
        // frames of 1024 samples are 1.28 seconds.
        const int frames = type == 10 ? 10 : 25;
        // 320 samples at 8 kHz last 40 ms, and the 1024 samples of an AAC frame last 128 ms.
        const int periodMs = type == 10 ? 128 : 40;
        for (int i = 0; i < frames; ++i) {
            Media m;
            QCOMPARE(client->ReadMedia(&m), 0);
            QCOMPARE(m.start, 0xA815AA55u);
            QCOMPARE(m.type, type);
            QCOMPARE(m.sensor, 0);
            QCOMPARE(m.sequence, quint32(i));
            if (type == 7) {
                QCOMPARE(m.length, 320u);
                for (char c : m.payload)
                    pcm.push_back(Alaw(std::uint8_t(c)));
            } else if (type == 6) {
                QCOMPARE(m.length, 160u);
                const auto part = Adpcm(m);
                pcm.insert(pcm.end(), part.begin(), part.end());
            } else {
                // ADTS: sync word, AAC LC, 8000 Hz, mono, the frame's own length.
                QCOMPARE(U16(m.payload, 0) & 0xF6FF, 0xF0FF);
                // Four bits of the third byte hold the sampling rate as an index, and 11 stands
                // for 8000 Hz.
                QCOMPARE((std::uint8_t(m.payload[2]) >> 2) & 0xF, 11);
                // The frame length has 13 bits spread over three bytes: 2, 8 and 3. It includes
                // the ADTS header, so 200 is stored as 0, 25, 0 and equals the whole payload.
                QCOMPARE(int((std::uint8_t(m.payload[3]) & 3) << 11 | std::uint8_t(m.payload[4]) << 3 |
                             std::uint8_t(m.payload[5]) >> 5),
                         int(m.length));
                packet->data = reinterpret_cast<std::uint8_t*>(m.payload.data());
                packet->size = int(m.payload.size());
                QCOMPARE(avcodec_send_packet(ctx, packet), 0);
                // A packet may give no sound while the decoder starts up, so its output is drained
                // in a loop and not expected once a packet. FFmpeg's AAC decoder gives floats
                // around -1 to 1, scaled here to 16 bits.
                while (avcodec_receive_frame(ctx, frame) == 0)
                    for (int k = 0; k < frame->nb_samples; ++k)
                        pcm.push_back(std::int16_t(reinterpret_cast<const float*>(frame->data[0])[k] * 32767));
            }
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
        // Real time: 24 frames of 40 ms, or 9 of 128 ms, after the first (a
        // busy machine may make it more, never less).
        QVERIFY2(clock.elapsed() >= (frames - 1) * periodMs * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        // The camera's tone: two sign changes a period (AAC: after the decoder's start-up).
        const std::vector<std::int16_t> steady(pcm.begin() + qsizetype(pcm.size() / 3), pcm.end());
        const auto [crossings, peak] = ToneOf(steady);
        // A tone changes sign twice a period, so the count should be near twice kToneHz; ten
        // percent either way is allowed.
        QVERIFY2(crossings > 1.8 * devpeers::kToneHz && crossings < 2.2 * devpeers::kToneHz,
                 qPrintable(QString::number(crossings)));
        // Near silence can also change sign at the right rate, so the loudness is checked as well.
        QVERIFY2(peak > 4000, qPrintable(QString::number(peak)));

        QVERIFY(cam.AudioStreaming());
        QVERIFY(client->Write(0, Request(Cgi("audiostream.cgi?streamid=16&"))) > 0);
        QVERIFY(testsupport::WaitFor([&] { return !cam.AudioStreaming(); }));
    }

    // Channel 3: the camera keeps what arrives; while it stops reading, the
    // client's backlog on that channel grows.
    void talkback()
    {
        CameraPeers peers(1);
        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        // Talkback frames have the same 32-byte header with the length at offset 16; with 640
        // bytes of sound a frame is 672 bytes. Each n gets its own letter, so lost or swapped
        // frames show in the comparison.
        auto frame = [](int n) {
            QByteArray head(32, '\0');
            head[4] = 8;
            head[5] = 1;
            head.replace(16, 2, Le16(640));
            head[27] = 7;
            return head + QByteArray(640, char('a' + n));
        };
        for (int n = 0; n < 5; ++n)
            QCOMPARE(client->Write(3, frame(n)), 672);
        // The writes return before the camera has the frames, so the payload is compared after
        // this wait.
        QVERIFY(testsupport::WaitFor([&] { return cam.TalkbackFramesReceived() == 5; }));
        QByteArray expected;
        for (int n = 0; n < 5; ++n)
            expected += QByteArray(640, char('a' + n));
        QCOMPARE(cam.TalkbackPayload(), expected);

        cam.SetTalkbackReading(false);
        // The cast holds because CameraPeers(1) gives a camera of the own engine, for which
        // Connect makes an HlClient.
        const int session = static_cast<HlClient&>(*client).Session();
        QByteArray big = frame(1).left(32) + QByteArray(0x8000, 'z');
        // All four length bytes are replaced, low byte first: 00 80 00 00 is 0x8000, the size of
        // the payload.
        big.replace(16, 4, QByteArray::fromHex("00800000"));
        // The client's writes then pile up, until the engine refuses more.
        std::uint32_t readable = 0, backlog = 0;
        int rc = 0, written = 0;
        // Each round writes one more frame of 32800 bytes. Either sign of a blocked channel ends
        // the wait: the engine refuses a write, or more than 1 MiB is waiting, which takes some 32
        // frames.
        QVERIFY2(testsupport::WaitFor([&] {
                     rc = client->Write(3, big);
                     written += rc > 0 ? 1 : 0;
                     hl::HlCheckBuffer(session, 3, &readable, &backlog);
                     return rc < 0 || backlog > 0x100000;
                 }),
                 qPrintable(QString("rc %1 backlog %2 written %3").arg(rc).arg(backlog).arg(written)));
        QCOMPARE(cam.TalkbackFramesReceived(), 5);
        cam.SetTalkbackReading(true);
        // What had piled up was held and not thrown away: it arrives once the camera reads again.
        QVERIFY(testsupport::WaitFor([&] { return cam.TalkbackFramesReceived() > 5; }));
    }

    // Each hostile reply mode does what it claims, for as many replies as asked.
    void hostileReplies_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("oversized") << int(Hostile::OversizedReply);
        QTest::newRow("truncated") << int(Hostile::TruncatedReply);
        QTest::newRow("garbage") << int(Hostile::GarbageReply);
        QTest::newRow("bad start code") << int(Hostile::BadStartCode);
    }
    void hostileReplies()
    {
        QFETCH(int, mode);
        CameraPeers peers(1);
        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        const QByteArray ask = Request(Cgi("get_tip_sound_conf.cgi?"));
        const QByteArray normal = QByteArray::fromHex("010a1e7126000000") +
                                  "var result=0;\nvar tipsoundenable=\"1\";\n";
        cam.SetHostile(Hostile(mode), 1);
        QVERIFY(client->Write(0, ask) > 0);
        QByteArray head, body;
        // Header and body are read by hand and not with ReadReply, because the header itself is
        // what some modes falsify.
        QCOMPARE(client->Read(0, &head, 8, testsupport::kPatience), 0);
        switch (Hostile(mode)) {
        case Hostile::OversizedReply:
            // The header claims 0xFFFF bytes, and as many really follow, starting with the normal
            // text.
            QCOMPARE(head, QByteArray::fromHex("010a1e71ffff0000"));
            QCOMPARE(client->Read(0, &body, 0xFFFF, testsupport::kPatience), 0);
            QVERIFY(body.startsWith(normal.mid(8)));
            break;
        case Hostile::TruncatedReply: {
            QCOMPARE(head, normal.left(8));
            // The header promises 0x26 bytes and half of them, 0x13, arrive. Read leaves that half
            // in body although it fails.
            const int rc = client->Read(0, &body, 0x26, testsupport::kPatience);
            QCOMPARE(body, normal.mid(8, 0x13));
            QCOMPARE(rc, -12);  // the session ended mid-body
            QVERIFY(testsupport::WaitFor([&] { return cam.OpenSessions() == 0; }));
            // There is no session left for the check that the next reply is normal.
            return;
        }
        case Hostile::GarbageReply:
            QCOMPARE(head.left(4), normal.left(4));
            QCOMPARE(client->Read(0, &body, U16(head, 4), testsupport::kPatience), 0);
            // Three things a reader of replies has to survive: a line without an equals sign, a
            // zero byte inside the text, and a last line with neither semicolon nor line end.
            QVERIFY(body.contains("noequals"));
            QVERIFY(body.contains('\0'));
            QVERIFY(body.endsWith("var result=-7"));
            break;
        case Hostile::BadStartCode:
            // Only the first two bytes differ from the normal reply; the code, the length and the
            // text are right.
            QCOMPARE(head, QByteArray::fromHex("0a0b1e7126000000"));
            QCOMPARE(client->Read(0, &body, 0x26, testsupport::kPatience), 0);
            QCOMPARE(body, normal.mid(8));
            break;
        default: QFAIL("no such mode");
        }
        // Once only: the next reply is the normal one.
        QByteArray frame;
        QCOMPARE(client->Command(Cgi("get_tip_sound_conf.cgi?"), &frame), 0);
        QCOMPARE(frame, normal);
    }

    // Each hostile media mode puts its frame into the live stream, which
    // goes on in step after it.
    void hostileMedia_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("oversized") << int(Hostile::MediaOversized);
        QTest::newRow("bad start code") << int(Hostile::MediaBadStartCode);
        QTest::newRow("bad sensor") << int(Hostile::MediaBadSensor);
        QTest::newRow("unknown type") << int(Hostile::MediaUnknownType);
        QTest::newRow("huge audio") << int(Hostile::MediaHugeAudio);
        QTest::newRow("corrupt payload") << int(Hostile::MediaCorruptPayload);
        QTest::newRow("truncated frame") << int(Hostile::MediaTruncatedFrame);
    }
    void hostileMedia()
    {
        QFETCH(int, mode);
        CameraPeers peers(CameraPeers::Options{1, 0, CameraPeers::kDefaultLanPort, SmallPicture()});
        SimCamera& cam = peers.Camera(0);
        QVERIFY(peers.WaitMediaReady(120s));
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        // The frames the camera streams, from the same shared loop.
        devpeers::MediaLibrary media;
        // These numbers repeat SmallPicture(): H.264, 320 by 180, 15 frames a second, sensor 0. If
        // that configuration changes and this does not, no frame matches and the whole stream
        // counts as odd.
        const auto loop = media.Video({27, 320, 180, 15, 15, 0, 0});
        QVERIFY(loop && loop->frames.size() == 60);
        // Set before the stream is asked for, so the bad frame falls among the frames read below.
        cam.SetHostile(Hostile(mode), 1);
        QVERIFY(client->Write(0, Request(Cgi("GET /livestream.cgi?streamid=10&substream=4&"))) > 0);
        QList<Media> odd;
        int good = 0;
        QElapsedTimer clock;
        clock.start();
        // Goes on until a bad frame has been seen and 20 good ones have come, so a stream that
        // stops after the bad frame fails by running out of time.
        while (clock.elapsed() < testsupport::kPatience.count() && (odd.isEmpty() || good < 20)) {
            Media m;
            const int rc = client->ReadMedia(&m);
            if (Hostile(mode) == Hostile::MediaTruncatedFrame && rc != 0) {
                // The session ended inside a frame whose header promised more.
                QCOMPARE(rc, -12);
                QVERIFY2(m.payload.size() > 0 && m.payload.size() < qsizetype(m.length),
                         qPrintable(QString("%1 of %2").arg(m.payload.size()).arg(m.length)));
                // The cut comes well inside a running stream and not at its start.
                QVERIFY(good >= 10);
                QVERIFY(testsupport::WaitFor([&] { return cam.OpenSessions() == 0; }));
                return;
            }
            QCOMPARE(rc, 0);
            // A frame is good if its header is regular and its payload equals, byte for byte, the
            // loop frame its sequence number points to. Whatever else arrives is kept as odd.
            if (m.start == 0xA815AA55u && (m.type == 0 || m.type == 1) && m.sensor == 0 && m.length <= 0x100000 &&
                m.payload == loop->frames[m.sequence % 60].data) {
                ++good;
                continue;
            }
            odd.append(m);
        }
        QVERIFY2(!odd.isEmpty() && good >= 20, qPrintable(QString("%1 odd, %2 good").arg(odd.size()).arg(good)));
        switch (Hostile(mode)) {
        case Hostile::MediaOversized:
            QCOMPARE(odd.size(), 1);
            // One byte more than the largest length that counts as good above.
            QCOMPARE(odd[0].length, 0x100001u);
            QCOMPARE(odd[0].payload.size(), 0x100001);
            break;
        case Hostile::MediaBadStartCode:
            QCOMPARE(odd.size(), 1);
            QCOMPARE(odd[0].start, 0x12345678u);
            QCOMPARE(odd[0].length, 64u);
            break;
        case Hostile::MediaBadSensor:
            // This one mode sends two frames, one below and one above the sensors there are.
            QCOMPARE(odd.size(), 2);
            QCOMPARE(odd[0].sensor, -1);
            QCOMPARE(odd[1].sensor, 100);
            QCOMPARE(odd[0].type, 0);
            break;
        case Hostile::MediaUnknownType:
            QCOMPARE(odd.size(), 1);
            QCOMPARE(odd[0].type, 11);
            break;
        case Hostile::MediaHugeAudio:
            QCOMPARE(odd.size(), 1);
            QCOMPARE(odd[0].type, 7);
            // Exactly the limit, so it is the type that keeps this frame out of the good ones: a
            // sound frame in a stream that was asked for video alone.
            QCOMPARE(odd[0].length, 0x100000u);
            break;
        case Hostile::MediaCorruptPayload: {
            // One frame in its place, as long as the real one, with other bytes.
            QCOMPARE(odd.size(), 1);
            // The corrupt frame keeps the sequence number of the frame it replaces, which leads to
            // the real data.
            const QByteArray& real = loop->frames[odd[0].sequence % 60].data;
            QCOMPARE(odd[0].payload.size(), real.size());
            QVERIFY(odd[0].payload != real);
            break;
        }
        default: QFAIL("no such mode");
        }
    }

    // Dropped sessions end the client's reads with -12; a silent camera
    // answers nothing until it speaks again; a reboot ends the session and
    // the camera answers again after its pause.
    void sessionControl()
    {
        CameraPeers peers(CameraPeers::Options{1, 1});
        // Once through each function set, to hold both to the same code for a dropped session.
        for (int i : {0, 1}) {
            SimCamera& cam = peers.Camera(i);
            auto client = Connect(peers.Cameras()[std::size_t(i)]);
            QVERIFY(client);
            // The camera may count the session a little after the client has it; dropped too
            // early, there would be nothing to drop.
            QVERIFY(testsupport::WaitFor([&] { return cam.OpenSessions() == 1; }));
            cam.DropSessions();
            QCOMPARE(cam.OpenSessions(), 0);
            QByteArray got;
            QCOMPARE(client->Read(0, &got, 8, testsupport::kPatience), -12);
        }

        SimCamera& cam = peers.Camera(0);
        auto client = Connect(peers.Cameras()[0]);
        QVERIFY(client);
        cam.SetSilent(true);
        QVERIFY(client->Write(0, Request(Cgi("get_params.cgi?"))) > 0);
        QByteArray frame;
        QCOMPARE(client->ReadReply(&frame, 500ms), -3);
        // The silent camera has not even taken the request. It lies waiting, and the read after
        // SetSilent(false) gets its reply without a second write.
        QCOMPARE(cam.CountRequests("get_params.cgi"), 0);
        cam.SetSilent(false);
        QCOMPARE(client->ReadReply(&frame), 0);
        QCOMPARE(U16(frame, 2), 0x6002);

        // Unanswered commands are kept but get nothing.
        cam.SetUnanswered("get_params.cgi", true);
        QVERIFY(client->Write(0, Request(Cgi("get_params.cgi?"))) > 0);
        // The second of its kind: the one from the silent phase was the first.
        QVERIFY(cam.WaitForRequest("get_params.cgi", 2, testsupport::kPatience));
        QCOMPARE(client->ReadReply(&frame, 300ms), -3);
        cam.SetUnanswered("get_params.cgi", false);

        // Held commands wait unread: a password change sent meanwhile is
        // not carried out, and what follows it is still taken with the old
        // password once the camera reads on, in order.
        cam.SetCommandReading(false);
        // The list already holds earlier requests, so the checks below compare with this count.
        const int before = int(cam.Requests().size());
        QVERIFY(client->Write(0, Request(Cgi("set_users.cgi?pwd3=changed&"))) > 0);
        QVERIFY(client->Write(0, Request(Cgi("get_tip_sound_conf.cgi?"))) > 0);
        QCOMPARE(client->ReadReply(&frame, 500ms), -3);
        QCOMPARE(int(cam.Requests().size()), before);
        QCOMPARE(cam.Password(), QString("admin"));
        cam.SetCommandReading(true);
        QCOMPARE(client->ReadReply(&frame), 0);
        // The reply to the password change, which was sent with the password valid at that time.
        QCOMPARE(Values(frame).value("result"), QString("0"));
        QCOMPARE(client->ReadReply(&frame), 0);
        QCOMPARE(Values(frame).value("result"), QString("-1"));  // the password has changed by now
        QCOMPARE(cam.Password(), QString("changed"));
        QCOMPARE(int(cam.Requests().size()), before + 2);
        // Back to the password Cgi() uses when none is given, for the rest of the test.
        cam.SetPassword("admin");

        // Reboot: the answer, then the session ends; connects work again later.
        QCOMPARE(client->Command(Cgi("reboot.cgi?&"), &frame), 0);
        QCOMPARE(frame, QByteArray::fromHex("010a10600e000000") + "var result=0;\n");
        QCOMPARE(client->Read(0, &frame, 8, testsupport::kPatience), -12);
        // Taken after the old session has ended, so the new connect must raise it by exactly one.
        const int accepted = cam.SessionsAccepted();
        auto again = Connect(peers.Cameras()[0]);
        QVERIFY(again);
        QVERIFY(testsupport::WaitFor([&] { return cam.SessionsAccepted() == accepted + 1; }));
        QCOMPARE(again->Command(Cgi("get_params.cgi?"), &frame), 0);
    }

    // An asleep camera answers no connect (-3 through the PPCS set) until the
    // wake-up service, asked by the program's wake-up client, wakes it.
    void asleepUntilWoken()
    {
        devpeers::WakeupPeer wakeup;
        // The ports are the wake-up client's own constants, and initTestCase has pointed its host
        // at loopback, so the program's client finds this service.
        QVERIFY(wakeup.Start(QHostAddress::LocalHost, DeviceWakeUpServer::kWifiPort, DeviceWakeUpServer::kMobilePort));
        wakeup.SetWakeDelay(200ms);
        CameraPeers peers(CameraPeers::Options{1, 1});
        peers.Camera(0).SetAsleep(true);
        peers.Camera(1).SetAsleep(true);
        peers.RegisterWith(wakeup);
        // The list follows the order of the cameras: entry 1 is the PPCS camera.
        QCOMPARE(peers.Describe().at(1).toObject().value("asleep").toBool(), true);

        int rc = 0;
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", "800");  // it answers nothing: the time-out ends it
        QVERIFY(!Connect(peers.Cameras()[1], &rc));
        QCOMPARE(rc, -3);
        // The variable holds for the whole process. Left at 800 ms, it could make the connects to
        // the woken cameras fail on a busy machine.
        qputenv("ORVALIS_PPCS_CONNECT_TIMEOUT_MS", QByteArray::number(qint64(testsupport::kPatience.count())));
        QVERIFY(!Connect(peers.Cameras()[0], &rc));  // the own engine searches the LAN and gives up
        QVERIFY(rc < 0);
        // The failed connects have to fail because the camera stays silent, not because a session
        // was opened and lost again.
        QCOMPARE(peers.Camera(0).SessionsAccepted() + peers.Camera(1).SessionsAccepted(), 0);

        for (int i : {0, 1})
            DeviceWakeUpServer::instance()->wakeUp(peers.Camera(i).Did());
        QVERIFY(testsupport::WaitFor([&] { return !peers.Camera(0).Asleep() && !peers.Camera(1).Asleep(); }));
        // At least one, since the client may repeat its request.
        QVERIFY(wakeup.Count(devpeers::WakeupPeer::kWifi, true, "toDevice", peers.Camera(1).Did()) >= 1);
        QCOMPARE(wakeup.BadSignatures(), 0);
        for (int i : {0, 1}) {
            auto client = Connect(peers.Cameras()[std::size_t(i)], &rc);
            QVERIFY2(client, qPrintable(QString::number(rc)));
            QByteArray frame;
            QCOMPARE(client->Command(Cgi("GET /get_status.cgi?"), &frame), 0);
        }
    }

    // The devpeers program's battery cameras and complete upgrades, from its
    // command line: the first camera reports a battery, the second mains;
    // the upgrade the firmware service offers runs to its end, and the
    // camera comes back after its restart with the offered version.
    void programBatteryCamerasAndUpgrades()
    {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(testsupport::BinDir() + "/devpeers", {"--cameras", "2", "--low-power", "1", "--upgrades",
                                                            "--codec", "mjpeg", "--size", "160x96", "--fps", "5"});
        QVERIFY(program.waitForStarted());
        // Also runs when a check fails and the test returns early, so the program is not left
        // behind.
        auto stop = qScopeGuard([&] {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            program.waitForFinished(int(testsupport::kPatience.count()));
        });
        // The program's first line describes its cameras, and nothing can be connected before it
        // has been printed.
        QVERIFY(testsupport::WaitFor([&] { return program.canReadLine(); }, testsupport::kProgramStart));
        const QJsonObject line = QJsonDocument::fromJson(program.readLine()).object();
        const QJsonArray listed = line.value("cameras").toArray();
        QCOMPARE(listed.size(), 2);
        // The option takes a count: with 1 of 2 cameras on battery, the first is the one.
        QCOMPARE(listed[0].toObject().value("lowPower").toBool(), true);
        QCOMPARE(listed[1].toObject().value("lowPower").toBool(), false);
        // Rebuilds from the printed line what Connect needs, in place of the list a CameraPeers in
        // this process would give.
        auto camera = [&](int i) {
            const QJsonObject entry = listed[i].toObject();
            devpeers::SimulatedCamera sim;
            sim.did = entry.value("did").toString().toStdString();
            sim.initString = entry.value("initString").toString().toStdString();
            return sim;
        };
        // Tries again with a new session until a full status has come, because a camera that is
        // just starting or restarting may refuse the connect or break it off. An empty map is left
        // when the time runs out.
        auto status = [&](int i) {
            QMap<QString, QString> values;
            testsupport::WaitFor([&] {
                const auto client = Connect(camera(i));
                QByteArray frame;
                values = client ? Ask(*client, Cgi("GET /get_status.cgi?"), &frame) : QMap<QString, QString>{};
                return values.contains("sys_ver");
            });
            return values;
        };
        const QMap<QString, QString> battery = status(0);
        QCOMPARE(battery.value("support_low_power"), QString("1"));
        QVERIFY(!battery.value("batteryrate").isEmpty());
        QCOMPARE(status(1).value("support_low_power"), QString("0"));

        // What the firmware service offers for the camera's version.
        const QString version = battery.value("sys_ver");
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(
            QNetworkRequest(QUrl(line.value("cloud").toString() + "/firmware/" + version + "/cn")));
        // The network reply arrives through events, so the test has to run an event loop until it
        // is finished.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject offer = QJsonDocument::fromJson(reply->readAll()).object();
        delete reply;
        const QString next = offer.value("name").toString();
        // An offer equal to the present version would make the comparison after the upgrade
        // meaningless.
        QVERIFY2(!next.isEmpty() && next != version, qPrintable(next));

        {
            // In a block of its own, so that this session is closed before status() connects
            // again.
            const auto client = Connect(camera(0));
            QVERIFY(client);
            QByteArray frame;
            const QMap<QString, QString> asked = Ask(
                *client,
                Cgi("GET /auto_download_file.cgi?server=" + offer.value("download_server").toString().toUtf8() +
                    "&file=" + offer.value("download_file").toString().toUtf8() + "&"),
                &frame);
            QCOMPARE(asked.value("result"), QString("0"));
            // The restart ends the session.
            QVERIFY(testsupport::WaitFor([&] { return !client->Alive(); }));
        }
        QCOMPARE(status(0).value("sys_ver"), next);
        // The other camera of the same program was not asked to upgrade and must keep its version.
        QCOMPARE(status(1).value("sys_ver"), version);
    }
};

int main(int argc, char** argv)
{
    // Has to exist before the tests run, because the event loop, the network manager and the child
    // process depend on it.
    QCoreApplication app(argc, argv);
    SimCameraTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_sim_camera.moc"
