/*
 * Judges screenshots by pixel colour, so tests can tell whether a grid of video tiles is moving
 * and whether a rectangle has a border of a given colour. TilesMoving polls the screen: each grab
 * goes through CanvasBounds, GridCells and FrameShare, and DifferingPixels then compares it with
 * an earlier grab. Framed works alone on a shot the caller supplies. Both report success as an
 * empty string and failure as text saying what was seen.
 */
#include "support/GridShots.h"

#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

namespace testsupport {

bool IsFrameColour(QRgb c)
{
    return qRed(c) < 40 && qGreen(c) > 170 && qBlue(c) > 170;
}

bool IsStillGround(QRgb c)
{
    return std::abs(qRed(c) - 33) < 10 && std::abs(qGreen(c) - 34) < 10 && std::abs(qBlue(c) - 38) < 10;
}

// Counts matching pixels per column and per row, then spans the first to the last line that
// reaches kMinimum, so gaps between tiles do no harm. Scan lines are read as QRgb, so the shot
// must be in a 32-bit format, as GrabScreen returns.
QRect CanvasBounds(const QImage& shot)
{
    // The window around the canvas is light and its text too thin to count.
    constexpr int kMinimum = 150;
    std::vector<int> columns(size_t(shot.width()), 0), rows(size_t(shot.height()), 0);
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            if (IsFrameColour(line[x]) || IsStillGround(line[x])) {
                ++columns[size_t(x)];
                ++rows[size_t(y)];
            }
    }
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < shot.width(); ++x)
        if (columns[size_t(x)] >= kMinimum) {
            if (left < 0)
                left = x;
            right = x;
        }
    for (int y = 0; y < shot.height(); ++y)
        if (rows[size_t(y)] >= kMinimum) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    // A null rectangle has width 0, which TilesMoving takes as no canvas.
    return left < 0 || top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The area must lie inside both images; its bottom and right edges are included.
int DifferingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

std::vector<QRect> GridCells(const QRect& canvas, int side)
{
    std::vector<QRect> cells;
    // Division drops the remainder: a canvas 1000 wide with side 3 gives cells of 333 and leaves
    // the last column uncovered.
    const int w = canvas.width() / side, h = canvas.height() / side;
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column)
            cells.emplace_back(canvas.left() + column * w, canvas.top() + row * h, w, h);
    return cells;
}

double FrameShare(const QImage& shot, const QRect& cell)
{
    int frame = 0, all = 0;
    // Samples every fourth pixel, away from the cell's edges. A cell 8 wide yields no samples,
    // hence the zero check below.
    for (int y = cell.top() + 4; y < cell.bottom() - 4; y += 4)
        for (int x = cell.left() + 4; x < cell.right() - 4; x += 4, ++all)
            frame += IsFrameColour(shot.pixel(x, y));
    return all ? double(frame) / all : 0.0;
}

QImage GrabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Cells are taken row by row from the top left, so live must not exceed side * side.
QString TilesMoving(int side, int live, std::chrono::milliseconds timeout)
{
    QString seen = "no screenshot";
    QImage first;
    std::vector<QRect> cells;
    const bool ok = WaitFor(
        [&] {
            const QImage shot = GrabScreen();
            const QRect canvas = CanvasBounds(shot);
            if (canvas.width() < 200) {
                seen = "no canvas on the screen";
                first = QImage();
                return false;
            }
            const std::vector<QRect> now = GridCells(canvas, side);
            seen = "frame shares";
            bool all = true;
            for (int c = 0; c < live; ++c) {
                const double share = FrameShare(shot, now[size_t(c)]);
                seen += QString(" %1").arg(share);
                all = all && share > 0.2;
            }
            // The reference shot is kept only while every live cell shows frames and the layout
            // holds; after a shift, the same coordinates would compare different content.
            // Otherwise it stays the same across polls, so slow movement can add up.
            if (!all || first.isNull() || now != cells) {
                first = all ? shot : QImage();
                cells = now;
                return false;
            }
            seen += ", differing";
            bool moved = true;
            for (int c = 0; c < live; ++c) {
                const int differing = DifferingPixels(first, shot, now[size_t(c)].adjusted(6, 6, -6, -6));
                seen += QString(" %1").arg(differing);
                moved = moved && differing > 100;
            }
            return moved;
        },
        timeout);
    return ok ? QString() : seen;
}

QString Framed(const QImage& shot, const QRect& rect, const QColor& want, int maxBand)
{
    constexpr int kTolerance = 14;  // per channel
    constexpr int kSearch = 3;      // display pixels either side of a border where its band may lie
    auto near = [&](QRgb c) {
        return std::abs(qRed(c) - want.red()) <= kTolerance && std::abs(qGreen(c) - want.green()) <= kTolerance &&
               std::abs(qBlue(c) - want.blue()) <= kTolerance;
    };
    struct Border {
        const char* name;
        bool vertical;  // runs top to bottom
        int at;         // its x (vertical) or y
    };
    const Border borders[] = {{"left", true, rect.left()},
                              {"right", true, rect.right()},
                              {"top", false, rect.top()},
                              {"bottom", false, rect.bottom()}};
    for (const Border& b : borders)
        for (double along : {0.2, 0.45, 0.8}) {
            int band = 0;
            // Reaches maxBand past the search range so that an overly wide band is counted as
            // such: with maxBand 2, d runs from -5 to 5.
            for (int d = -kSearch - maxBand; d <= kSearch + maxBand; ++d) {
                const QPoint p = b.vertical ? QPoint(b.at + d, rect.top() + int(rect.height() * along))
                                            : QPoint(rect.left() + int(rect.width() * along), b.at + d);
                if (!shot.rect().contains(p))
                    continue;
                // Counts matches without requiring them to be adjacent.
                band += near(shot.pixel(p));
            }
            if (band == 0)
                return QString("%1 border at %2 of its length: no such colour").arg(b.name).arg(along);
            if (band > maxBand)
                return QString("%1 border at %2 of its length: band %3 pixels wide").arg(b.name).arg(along).arg(band);
        }
    return {};
}

}  // namespace testsupport
