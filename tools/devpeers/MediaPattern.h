// A moving test picture and its encoder (libavcodec: H.264 through libx264,
// HEVC through libx265, Motion JPEG), so that a test knows what every pixel
// of every frame must look like after decoding. The simulated cameras stream
// it; tests draw the same picture to check what arrived.
//
// The picture: a cyan border one eighth of the width/height deep, four
// quadrants inside it (red top left, green top right, blue bottom left,
// white bottom right for sensor 0; each further sensor turns the four
// colours one place on) and a black square marker on the horizontal centre
// line whose x position moves with the frame index.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QString>

#include <memory>

namespace devpeers {

namespace pattern {
// The marker of frame n in a width x height picture.
QRect MarkerRect(int frameIndex, int width, int height);
// How many frames pass before the marker is back where it started.
int MarkerPeriod(int width, int height);
// The colour the pattern has at (x, y) of frame n of a sensor's picture.
QColor ColorAt(int frameIndex, int width, int height, int x, int y, int sensor = 0);
// Points well inside each region of frame n (away from edges), with their colours.
struct Probe {
    QPoint point;
    QColor color;
    const char* what;
};
QList<Probe> Probes(int frameIndex, int width, int height, int sensor = 0);
}  // namespace pattern

class PatternEncoder {
public:
    // codecId: FFmpeg codec ID (27 H.264, 173 HEVC, 7 MJPEG). pixelFormat:
    // the AVPixelFormat to encode in (-1: 4:2:0, full range for MJPEG).
    PatternEncoder(int codecId, int width, int height, int fps = 25, int keyInterval = 10, int pixelFormat = -1);
    ~PatternEncoder();
    PatternEncoder(const PatternEncoder&) = delete;
    PatternEncoder& operator=(const PatternEncoder&) = delete;

    bool IsOpen() const;
    // Adds a fixed (still) pseudo-random texture of +-amplitude luma steps to every
    // frame (0: flat pattern), so that streams carry bits as a camera's do.
    void SetTexture(int amplitude) { m_texture = amplitude; }
    // Draws the picture of this sensor (0..3) from now on.
    void SetSensor(int sensor) { m_sensor = sensor; }
    QString Error() const { return m_error; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    struct Packet {
        QByteArray data;  // annex B (H.264, HEVC) or a JPEG picture
        bool key = false;
        int frameIndex = -1;
    };
    // Encodes the pattern of the next frame index (0, 1, ...); forceKey asks
    // for a key frame with its parameter sets.
    Packet Encode(bool forceKey = false);
    // Encodes the pattern of frame index `frameIndex` (and continues from there).
    Packet EncodeFrame(int frameIndex, bool forceKey = false);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QString m_error;
    int m_width;
    int m_height;
    int m_next = 0;
    int m_texture = 0;
    int m_sensor = 0;
};

}  // namespace devpeers
