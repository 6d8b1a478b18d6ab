// Screenshots of the real program's grid: where the canvas is on the screen
// and whether the tiles of its first page show live, moving pictures of the
// development peers' cameras (their frame colour fills a live tile).
#pragma once

#include "support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <vector>

namespace testsupport {

// The pattern's frame colour (around its four quadrants): only a live tile shows it.
bool IsFrameColour(QRgb c);
// The empty tile's dark ground.
bool IsStillGround(QRgb c);
// The canvas on the screen: the rows and columns in which many pixels are
// either a live tile's frame colour or an empty tile's ground.
QRect CanvasBounds(const QImage& shot);
int DifferingPixels(const QImage& a, const QImage& b, const QRect& area);
// The cells of a page of side x side tiles.
std::vector<QRect> GridCells(const QRect& canvas, int side);
// The share of a cell's pixels in the frame colour (sampled).
double FrameShare(const QImage& shot, const QRect& cell);
QImage GrabScreen();

// The red frame around the tiles of the camera selected in the device tree.
inline const QColor kHighlightRed(255, 55, 55);
// Whether each of the four borders of rect shows colour (within 14 per
// channel) at three points of its length, away from its middle, thirds and
// quarters, where other borders meet it and handles sit (within 3 pixels
// across it), in a band no wider than maxBand pixels. Empty when so; else
// which border failed where.
QString Framed(const QImage& shot, const QRect& rect, const QColor& want, int maxBand);

// Empty once the first `live` cells of a side x side page show live
// pictures that move (two screenshots apart differ in each); else what was
// seen when the wait gave up (timeout: a safety net, never a measure).
QString TilesMoving(int side, int live, std::chrono::milliseconds timeout = kPatience);

}  // namespace testsupport
