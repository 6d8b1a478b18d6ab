/*
 * Draws a wheel of eight pie sectors with a small circle on top, and turns mouse positions over it
 * into element numbers. Painting comes first in the cycle: it stores the centre that HitTest
 * measures from. A press picks the element and emits its signal, and a release reports the same
 * element once more. The mouse handlers only change the chosen element, the fill colours and the
 * pressed flag, then ask for a repaint.
 */
#include "views/ptz/CircularWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

constexpr double kSectorDegrees = 45.0;
constexpr double kHalfSector = 22.5;

double Radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

}  // namespace

CircularWidget::CircularWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(181, 181);
    setCursor(Qt::ArrowCursor);
}

// The 2 pixels taken off leave room for the outline. At the minimum size, 181 x 181, this gives
// 179 / 2 = 89, and an inner radius of 29.
int CircularWidget::OuterRadius() const
{
    const int d = std::min(width(), height()) - 2;
    return d / 2;
}

int CircularWidget::InnerRadius() const
{
    return OuterRadius() / 3;
}

int CircularWidget::HitTest(QPoint pos) const
{
    const int outer = OuterRadius();
    const int inner = InnerRadius();
    const double dx = pos.x() - m_centre.x();
    const double dy = pos.y() - m_centre.y();
    const double dist = std::sqrt(dx * dx + dy * dy);
    if (dist < inner)
        return kInnerCircle;
    if (dist > inner && dist <= outer) {
        double angle = std::atan2(-dy, dx) * 180.0 / std::numbers::pi;
        if (angle < 0)
            angle += 360.0;
        // Adding half a sector moves the borders onto multiples of 45, so each sector is centred
        // on its direction. Straight up is 90: 112.5 / 45 gives 2. An angle of 350 becomes 372.5,
        // wraps to 12.5 and gives 0.
        angle = std::fmod(angle + kHalfSector, 360.0);
        return int(angle / kSectorDegrees);
    }
    return kNone;
}

void CircularWidget::paintEvent(QPaintEvent* event)
{
    m_centre = QPoint(width() / 2, height() / 2);
    const int outer = OuterRadius();
    const int inner = InnerRadius();
    const QPointF c(m_centre);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(QPen(m_outline, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF box(c.x() - outer, c.y() - outer, 2.0 * outer, 2.0 * outer);
    for (int k = 0; k < 8; ++k) {
        QPainterPath sector;
        sector.moveTo(c);
        sector.arcTo(box, k * kSectorDegrees - kHalfSector, kSectorDegrees);
        sector.lineTo(c);
        p.fillPath(sector, k == m_element ? m_sectorFill : m_normal);
        p.drawPath(sector);
    }
    // Drawn after the sectors so that its fill covers their tips.
    p.setBrush(m_element == kInnerCircle ? m_innerFill : m_normal);
    p.drawEllipse(c, inner, inner);

    const QPixmap arrow(":/imgs/ptz_right.png");
    const double middle = inner + (outer - inner) * 0.5;
    for (int k = 0; k < 8; ++k) {
        const double a = k * kSectorDegrees;
        // Turned clockwise on the screen (y down); the eight places and
        // directions are the same set either way round.
        p.resetTransform();
        // Move first, then rotate: the other way round, the offset itself would be turned. The
        // radius used is halfway between the two circles, 59 for radii 29 and 89.
        p.translate(int(c.x() + std::cos(Radians(a)) * middle), int(c.y() + std::sin(Radians(a)) * middle));
        p.rotate(a);
        p.drawPixmap(-arrow.width() / 2, -arrow.height() / 2, arrow);
    }
    p.resetTransform();
    const QPixmap centre(":/imgs/ptz_reset.png");
    p.drawPixmap(m_centre.x() - centre.width() / 2, m_centre.y() - centre.height() / 2, centre);
    p.end();
    QWidget::paintEvent(event);
}

void CircularWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int hit = HitTest(event->position().toPoint());
    if (hit == kInnerCircle) {
        emit innerCirclePressed();
        m_element = kInnerCircle;
        m_innerFill = m_pressedFill;
    } else if (hit == kNone) {
        m_element = kNone;
        QWidget::mousePressEvent(event);
        return;
    } else {
        m_element = hit;
        emit sectorPressed(hit);
        m_innerFill = m_normal;
        m_sectorFill = m_pressedFill;
    }
    // From here until the release, moves leave m_element alone, so the release reports the element
    // that was pressed even if the pointer has slid off it.
    m_pressed = true;
    update();
}

void CircularWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const int hit = HitTest(event->position().toPoint());
    if (hit == kNone)
        return;
    if (hit == kInnerCircle) {
        m_innerFill = m_hover;
    } else {
        m_innerFill = m_normal;
        m_sectorFill = m_hover;
    }
    m_element = hit;
    update();
}

// m_element keeps its value, so the element stays highlighted, now in the hover colour.
void CircularWidget::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    m_innerFill = m_hover;
    m_sectorFill = m_hover;
    if (m_element >= 0 && m_element <= kInnerCircle)
        emit holdPressedUp(m_element);
    update();
    QWidget::mouseReleaseEvent(event);
}
