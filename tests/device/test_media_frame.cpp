// The media frame header as bytes from a camera: the fields at their offsets,
// too few bytes, and hostile headers (wrong start code, lengths over the
// limit, negative and out-of-range sensors, types of no kind), with what the
// live view makes of each.
#include "device/protocol/MediaFrame.h"

#include <QByteArray>
#include <QTest>

#include <cstring>

Q_DECLARE_METATYPE(LiveFrameUse)

namespace {

// A header put together byte by byte at the documented offsets (not with
// WriteMediaFrameHeader, so that the parser is checked against the layout).
struct Fields {
    std::uint32_t start = kMediaStartCode;
    int type = kFrameH264Key;
    std::uint32_t timestamp = 1700000000;
    std::uint32_t counter = 42;
    std::uint32_t length = 4000;
    int sensor = 0;
    int adpcmSample = 0;
    int adpcmIndex = 0;
};

void Put(QByteArray& b, int at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(std::uint8_t(v >> (8 * i)));
}

QByteArray Bytes(const Fields& f)
{
    QByteArray b(kMediaHeaderSize, '\0');
    Put(b, 0, f.start, 4);
    b[4] = char(f.type);
    Put(b, 8, f.timestamp, 4);
    Put(b, 12, f.counter, 4);
    Put(b, 16, f.length, 4);
    b[26] = char(f.sensor);
    Put(b, 28, std::uint32_t(f.adpcmSample), 2);
    Put(b, 30, std::uint32_t(f.adpcmIndex), 2);
    return b;
}

Fields With(void (*change)(Fields&))
{
    Fields f;
    change(f);
    return f;
}

}  // namespace

class MediaFrameTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: the bytes as they arrived, whether they hold a header, and if
    // so what it reads as and what the live view does with it.
    void parseAndClassify_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<LiveFrameUse>("use");
        QTest::addColumn<int>("type");
        QTest::addColumn<uint>("length");
        QTest::addColumn<int>("sensor");      // as read
        QTest::addColumn<int>("tileSensor");  // the sensor whose tile shows it

        auto row = [](const char* name, const Fields& f, LiveFrameUse use, int tileSensor) {
            QTest::newRow(name) << Bytes(f) << true << use << f.type << uint(f.length) << f.sensor << tileSensor;
        };
        row("H.264 key frame", Fields{}, LiveFrameUse::Video, 0);
        row("HEVC frame, sensor 3", With([](Fields& f) {
                f.type = kFrameH265;
                f.sensor = 3;
            }),
            LiveFrameUse::Video, 3);
        row("MJPEG, sensor 100 shown as 0", With([](Fields& f) {
                f.type = kFrameMjpeg;
                f.sensor = 100;
            }),
            LiveFrameUse::Video, 0);
        row("sensor 4 shown as 0", With([](Fields& f) { f.sensor = 4; }), LiveFrameUse::Video, 0);
        row("sensor 127 shown as 0", With([](Fields& f) { f.sensor = 127; }), LiveFrameUse::Video, 0);
        row("A-law audio", With([](Fields& f) { f.type = 7; }), LiveFrameUse::Audio, 0);
        row("length at the limit", With([](Fields& f) { f.length = kMaxMediaPayload; }), LiveFrameUse::Video, 0);
        row("length of one byte", With([](Fields& f) { f.length = 1; }), LiveFrameUse::Video, 0);
        row("no payload", With([](Fields& f) { f.length = 0; }), LiveFrameUse::Empty, 0);
        // Hostile.
        row("length one over the limit", With([](Fields& f) { f.length = kMaxMediaPayload + 1; }),
            LiveFrameUse::Invalid, 0);
        row("length 0x80000000 (negative as int)", With([](Fields& f) { f.length = 0x80000000u; }),
            LiveFrameUse::Invalid, 0);
        row("length 0xFFFFFFFF", With([](Fields& f) { f.length = 0xFFFFFFFFu; }), LiveFrameUse::Invalid, 0);
        row("wrong start code", With([](Fields& f) { f.start = 0x12345678; }), LiveFrameUse::Invalid, 0);
        row("start code byte-swapped", With([](Fields& f) { f.start = 0x55AA15A8; }), LiveFrameUse::Invalid, 0);
        row("start code zero, no payload", With([](Fields& f) {
                f.start = 0;
                f.length = 0;
            }),
            LiveFrameUse::Invalid, 0);
        row("sensor -1", With([](Fields& f) { f.sensor = -1; }), LiveFrameUse::Hidden, -1);
        row("sensor -128, audio", With([](Fields& f) {
                f.sensor = -128;
                f.type = 7;
            }),
            LiveFrameUse::Hidden, -128);
        row("sensor -1, no payload", With([](Fields& f) {
                f.sensor = -1;
                f.length = 0;
            }),
            LiveFrameUse::Empty, -1);
        row("type 11", With([](Fields& f) { f.type = 11; }), LiveFrameUse::Unknown, 0);
        row("type 2", With([](Fields& f) { f.type = 2; }), LiveFrameUse::Unknown, 0);
        row("type 5", With([](Fields& f) { f.type = 5; }), LiveFrameUse::Unknown, 0);
        row("type -1", With([](Fields& f) { f.type = -1; }), LiveFrameUse::Unknown, 0);
        row("type 127", With([](Fields& f) { f.type = 127; }), LiveFrameUse::Unknown, 0);
        row("record start marker", With([](Fields& f) { f.type = kFrameRecordStart; }), LiveFrameUse::Unknown, 0);
        row("type 11, sensor 9", With([](Fields& f) {
                f.type = 11;
                f.sensor = 9;
            }),
            LiveFrameUse::Unknown, 0);

        // A header followed by payload bytes: only the first 32 count.
        QTest::newRow("header with payload behind it")
            << Bytes(Fields{}) + QByteArray(100, char(0xFF)) << true << LiveFrameUse::Video << 0 << 4000u << 0 << 0;
        // Garbage: every byte 0xA5 (type -91, sensor -91, a length over the limit).
        QTest::newRow("garbage") << QByteArray(kMediaHeaderSize, char(0xA5)) << true << LiveFrameUse::Invalid << -91
                                 << 0xA5A5A5A5u << -91 << 0;
        // Too few bytes: no header at all.
        QTest::newRow("31 bytes") << Bytes(Fields{}).left(31) << false << LiveFrameUse::Invalid << 0 << 0u << 0 << 0;
        QTest::newRow("4 bytes (start code only)")
            << Bytes(Fields{}).left(4) << false << LiveFrameUse::Invalid << 0 << 0u << 0 << 0;
        QTest::newRow("empty") << QByteArray() << false << LiveFrameUse::Invalid << 0 << 0u << 0 << 0;
    }
    void parseAndClassify()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, parses);
        QFETCH(LiveFrameUse, use);
        QFETCH(int, type);
        QFETCH(uint, length);
        QFETCH(int, sensor);
        QFETCH(int, tileSensor);

        // The parser gets a copy of exactly the bytes that arrived, so that
        // AddressSanitizer sees any read past them.
        auto* copy = new std::uint8_t[size_t(std::max<qsizetype>(bytes.size(), 1))];
        std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
        MediaFrameHeader header;
        header.counter = 0xDEADBEEF;
        const bool parsed = ParseMediaFrameHeader(copy, size_t(bytes.size()), &header);
        delete[] copy;
        QCOMPARE(parsed, parses);
        if (!parses) {
            QCOMPARE(header.counter, 0xDEADBEEFu);  // untouched
            return;
        }
        QCOMPARE(int(header.type), type);
        QCOMPARE(uint(header.length), length);
        QCOMPARE(int(header.sensor), sensor);
        QCOMPARE(ClassifyLiveFrame(header), use);
        if (use != LiveFrameUse::Hidden && use != LiveFrameUse::Invalid)
            QCOMPARE(LiveFrameSensor(header), tileSensor);
        if (use == LiveFrameUse::Video) {
            QVERIFY(CodecIdForFrameType(header.type) != 0);
            QVERIFY(header.length <= kMaxMediaPayload);
        }
    }

    // Every field at its offset, with the signed ones read as signed, and
    // writing gives back the same 32 bytes.
    void fieldsAndRoundTrip()
    {
        Fields f;
        f.type = kFrameH265Key;
        f.timestamp = 0xF1E2D3C4;
        f.counter = 0x01020304;
        f.length = 0x000ABCDE;
        f.sensor = -2;
        f.adpcmSample = -1234;
        f.adpcmIndex = 88;
        const QByteArray bytes = Bytes(f);
        MediaFrameHeader h;
        QVERIFY(
            ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()), &h));
        QCOMPARE(h.startCode, kMediaStartCode);
        QCOMPARE(int(h.type), int(kFrameH265Key));
        QCOMPARE(h.timestamp, 0xF1E2D3C4u);
        QCOMPARE(h.counter, 0x01020304u);
        QCOMPARE(h.length, 0x000ABCDEu);
        QCOMPARE(int(h.sensor), -2);
        QCOMPARE(int(h.adpcmSample), -1234);
        QCOMPARE(int(h.adpcmIndex), 88);

        QByteArray written(kMediaHeaderSize, char(0x77));  // stale bytes are overwritten
        WriteMediaFrameHeader(h, reinterpret_cast<std::uint8_t*>(written.data()));
        QCOMPARE(written.toHex(), bytes.toHex());
    }

    // Every one of the 256 type bytes: the kinds, key frames and codecs.
    void typeTable()
    {
        for (int type = -128; type < 128; ++type) {
            const bool video = type == 0 || type == 1 || type == 3 || type == 16 || type == 17;
            const bool audio = (type >= 6 && type <= 10) || (type >= 12 && type <= 15);
            const int codec = type == 0 || type == 1 ? 27 : type == 16 || type == 17 ? 173 : type == 3 ? 7 : 0;
            const QByteArray what = QByteArray::number(type);
            QVERIFY2(IsVideoFrameType(type) == video, what.constData());
            QVERIFY2(IsAudioFrameType(type) == audio, what.constData());
            QVERIFY2(IsKeyFrameType(type) == (type == 0 || type == 16), what.constData());
            QVERIFY2(CodecIdForFrameType(type) == codec, what.constData());
        }
    }
};

QTEST_GUILESS_MAIN(MediaFrameTest)

#include "test_media_frame.moc"
