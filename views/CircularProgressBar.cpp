/*
 * Paints a ring gauge with its percentage in the middle. The setters filter and store their input,
 * then request a repaint. paintEvent works out the scale, arc and text afresh from the stored
 * numbers each time.
 */
#include "views/CircularProgressBar.h"

#include "app/Locale.h"

#include <QPainter>

#include <algorithm>

namespace {
const QColor kArcColor(70, 188, 213);
constexpr int kTextPointSize = 12;
constexpr int kSixteenthsPerDegree = 16;
constexpr int kTwelveOClock = 90 * kSixteenthsPerDegree;
constexpr qreal kRingBox = 100.0;  // the ring's box in the painter's scaled units
}  // namespace

CircularProgressBar::CircularProgressBar(QWidget* parent) : QWidget(parent) {}

void CircularProgressBar::SetMaximum(int m)
{
    // paintEvent divides by maximum, so zero must be kept out.
    if (m <= 0 || m == maximum)
        return;
    maximum = m;
    update();
}

void CircularProgressBar::SetValue(int v)
{
    if (v < 0 || v == value)
        return;
    value = v;
    update();
}

void CircularProgressBar::paintEvent(QPaintEvent*)
{
    const int w = width() - 2 * ringWidth;
    const int h = height() - 2 * ringWidth;
    const int m = std::min(w, h);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In a 114 by 114 widget m is 100 and the scale is 1, so the ring spans 7 to 107.
    painter.translate(w / 2, h / 2);
    painter.scale(m / kRingBox, m / kRingBox);

    const QRectF ring(ringWidth - kRingBox / 2, ringWidth - kRingBox / 2, kRingBox, kRingBox);
    QPen pen(Qt::lightGray, ringWidth);
    painter.setPen(pen);
    painter.drawEllipse(ring);

    pen.setColor(kArcColor);
    painter.setPen(pen);
    // Clockwise; a value above the maximum wraps round. Kept within int range
    // for absurd values.
    const double span = std::clamp(value * 360.0 / maximum * -kSixteenthsPerDegree, -1e9, 1e9);
    // Negative spans run clockwise in Qt: 25 of 100 gives -1440 sixteenths, a quarter turn.
    painter.drawArc(ring, kTwelveOClock, int(span));

    QFont font = painter.font();
    font.setPointSize(kTextPointSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    // Widened first, as value * 100 could overflow int; the division truncates, so 2 of 3 shows
    // 66%.
    const QString percent = QString::number(qint64(value) * 100 / maximum) + "%";
    const QString used = TranslateKey("Used");
    // The ring's centre is (ringWidth, ringWidth) in these units; y is the text's baseline.
    painter.drawText(QPoint(ringWidth - metrics.horizontalAdvance(percent) / 2, ringWidth - metrics.height() / 4),
                     percent);
    painter.drawText(QPoint(ringWidth - metrics.horizontalAdvance(used) / 2, ringWidth + metrics.height() / 2), used);
}
