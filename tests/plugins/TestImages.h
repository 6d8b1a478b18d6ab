// Image files made by the tests: PNG and JPEG through Qt, and animated GIFs
// written here (Qt reads GIFs but does not write them).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QString>

#include <vector>

namespace testimages {

// A w x h picture of one colour, saved in the format the name's suffix says.
inline bool WriteSolid(const QString& path, int w, int h, QColor colour, const char* format = nullptr)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    QSaveFile file(path);  // written aside, then renamed over the old file
    return file.open(QIODevice::WriteOnly) && image.save(&file, format, 100) && file.commit();
}

struct GifFrame {
    int colour;    // index into the GIF's four colours: red, green, blue, white
    int delay_cs;  // hundredths of a second
};

// An animated, endlessly looping GIF of w x h frames, each filled with one
// colour of its table. Every frame covers only a fw x fh corner when given
// (so that many frames over a large screen stay a small file).
//
// The picture data is LZW with 3-bit codes: a clear code after every second
// pixel keeps the code table from growing past them.
inline QByteArray Gif(int w, int h, const std::vector<GifFrame>& frames, int fw = 0, int fh = 0)
{
    fw = fw ? fw : w;
    fh = fh ? fh : h;
    auto u16 = [](QByteArray& out, int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    QByteArray out("GIF89a");
    u16(out, w);
    u16(out, h);
    out.append(char(0xF1));  // global colour table of 4 entries (2^(1+1))
    out.append('\0');        // background
    out.append('\0');        // aspect
    const unsigned char table[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    out.append(reinterpret_cast<const char*>(table), 12);
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    for (const GifFrame& f : frames) {
        out.append("\x21\xF9\x04\x00", 4);  // graphic control: no disposal, no transparency
        u16(out, f.delay_cs);
        out.append("\x00\x00", 2);
        out.append(char(0x2C));  // image descriptor at 0,0
        u16(out, 0);
        u16(out, 0);
        u16(out, fw);
        u16(out, fh);
        out.append('\0');
        // LZW, minimum code size 2: clear = 4, end = 5.
        std::vector<bool> bits;
        auto put = [&bits](int code) {
            for (int i = 0; i < 3; ++i)
                bits.push_back((code >> i) & 1);
        };
        put(4);
        for (int i = 0, run = 0; i < fw * fh; ++i, ++run) {
            if (run == 2) {
                put(4);
                run = 0;
            }
            put(f.colour);
        }
        put(5);
        QByteArray data;
        for (size_t i = 0; i < bits.size(); i += 8) {
            int byte = 0;
            for (size_t j = 0; j < 8 && i + j < bits.size(); ++j)
                byte |= int(bits[i + j]) << j;
            data.append(char(byte));
        }
        out.append(char(2));
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const QByteArray block = data.mid(i, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append('\0');
    }
    out.append(char(0x3B));
    return out;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace testimages
