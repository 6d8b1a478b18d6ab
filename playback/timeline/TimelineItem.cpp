/*
 * Draws an hour scale whose tick density and width follow a zoom value. SetZoom derives the
 * spacing and ruler width that painting, bounds and tick positions share. Once the item is in a
 * scene, itemChange limits x and holds y for each move, whether from a drag, the slot or a zoom.
 */
#include "playback/timeline/TimelineItem.h"

#include <QFont>
#include <QPainter>

TimelineItem::TimelineItem(int hours_, bool drawDensityLabel_)
    : hours(hours_), baseWidth(float(hours_ * kHourWidthAtZoom0)), drawDensityLabel(drawDensityLabel_)
{
    setFlags(ItemIsMovable | ItemSendsGeometryChanges);
    SetZoom(0);
    // Comes after SetZoom, which sets rulerWidth: without the density label, 0 + 1008 + 20 = 1028
    // px.
    allowedRect = QRectF(100, 0, LeftMargin() + rulerWidth + kBaselineInset, kHeight);
}

void TimelineItem::SetZoom(int zoom_)
{
    const float m = maximumZoom;
    const auto z = float(zoom_);
    if (z <= m / 3) {
        ticksPerHour = 1;
        densityLabel = "whole";
    } else if (z <= 2 * m / 3) {
        ticksPerHour = 3;
        densityLabel = "1/3";
    } else if (z <= m) {
        ticksPerHour = 6;
        densityLabel = "1/6";
    }
    zoom = zoom_;
    const auto t = float(ticksPerHour);
    // Linear between the two hour widths: at zoom 50 with 3 ticks an hour, (50 - 14) * 0.5 + 14 =
    // 32 px, so 72 intervals give 2304 px.
    tickSpacing = (float(kHourWidthAtZoom100) / t - float(kHourWidthAtZoom0) / t) * (z / m) +
                  float(kHourWidthAtZoom0) / t;
    // Must come before rulerWidth changes, since boundingRect depends on it.
    prepareGeometryChange();
    rulerWidth = int(t * float(hours) * tickSpacing);
    // setPos ignores an unchanged position; the extra 1 in y forces itemChange to run and refit x
    // to the new width.
    setPos(pos().x(), pos().y() + 1);  // the clamp keeps y
}

void TimelineItem::slotResetTrans(int kind, float value)
{
    if (kind == 1)
        setPos(double(value), pos().y());
    else if (kind == 2)
        SetZoom(int(value));
    setPos(pos().x(), pos().y() + 1);
    update();
}

int TimelineItem::TickSceneX(int i) const
{
    // Truncates the tick offset as paint does, so both agree on the pixel.
    return int(x()) + int(float(LeftMargin() + kBaselineInset) + float(i) * tickSpacing);
}

QRectF TimelineItem::boundingRect() const
{
    return QRectF(0, 0, rulerWidth + LeftMargin() + kBaselineInset, kHeight);
}

QVariant TimelineItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && scene()) {
        QPointF p = value.toPointF();
        const QRectF& a = allowedRect;
        const double w = boundingRect().width();
        // The ruler must cover the allowed rectangle. With 81 to 1109 allowed and a width of 3620
        // at zoom 100, x stays within -2511 and 81; at zoom 0 only 81 fits.
        if (a.x() + a.width() > w + p.x())
            p.setX(a.x() + a.width() - w);
        else if (p.x() > a.x())
            p.setX(a.x());
        p.setY(pos().y());
        return p;
    }
    return QGraphicsObject::itemChange(change, value);
}

void TimelineItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const int left = LeftMargin();
    const int t = ticksPerHour;
    const float s = tickSpacing;
    for (int i = 0; i <= t * hours; ++i) {
        painter->setPen(QColor(160, 160, 160));
        int length = i % t == 0 ? 15 : 4;
        if (t == 6 && i % 2 == 0 && i % t != 0) {
            // At six ticks an hour, tick 8 gives 8 / 6 = 1 and 8 % 6 = 2, hence "1:20". The 40 px
            // box centres the label on its tick, 20 px in.
            const QString label = QString("%1:%2").arg(i / t).arg(i % 6 == 2 ? "20" : "40");
            painter->drawText(QRectF(double(float(i) * s + float(left)), 1, 40, 15), Qt::AlignCenter, label);
            length = int(4 * 2.35);
        }
        if (i % t == 0)
            painter->drawText(QRectF(double(float(i) * s + float(left)), 1, 40, 15), Qt::AlignCenter,
                              QString("%1:00").arg(i / t));
        const int x = int(float(left + kBaselineInset) + float(i) * s);
        if (ticksBottomAligned)
            painter->drawLine(x, 30 - length, x, 30);
        else
            painter->drawLine(x, 16, x, 16 + length);
    }
    if (drawDensityLabel) {
        painter->setFont(QFont("Monaco", 8));
        painter->setPen(QColor(160, 160, 160));
        painter->drawText(QRectF(0, 10, 100, 15), Qt::AlignCenter, densityLabel);
    }
    painter->setPen(QPen(QColor(45, 45, 45), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawLine(left + kBaselineInset, 31, rulerWidth + left + kBaselineInset, 31);
}
