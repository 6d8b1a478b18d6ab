#include "playback/timeline/DraggablePixmapItem.h"

#include "playback/timeline/ScalableRectItem.h"

#include <QGraphicsSceneMouseEvent>

#include <algorithm>

DraggablePixmapItem::DraggablePixmapItem(const QPixmap& pixmap, QGraphicsItem* parent)
    : QGraphicsPixmapItem(pixmap, parent)
{}

QRectF DraggablePixmapItem::boundingRect() const
{
    QRectF r = QGraphicsPixmapItem::boundingRect();
    r.setTop(kTop);
    return r;
}

QVariant DraggablePixmapItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && scene())
        return QPointF(value.toPointF().x() - boundingRect().width() * 0.5, kTop);
    return QGraphicsPixmapItem::itemChange(change, value);
}

void DraggablePixmapItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressPos = mapToParent(event->pos());
        grabOffset = pressPos.x() - TipX();
        dragging = true;
    }
    QGraphicsPixmapItem::mousePressEvent(event);
}

// Moves the tip by the pointer's movement (the default move would re-centre
// the arrow on its left edge at every step), within the bar, and keeps the
// new place at zoom 0 so that a later zoom keeps the arrow at its second.
void DraggablePixmapItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!dragging || !(event->buttons() & Qt::LeftButton)) {
        QGraphicsPixmapItem::mouseMoveEvent(event);
        return;
    }
    auto* bar = parentItem() && parentItem()->type() == ScalableRectItem::Type
                    ? static_cast<ScalableRectItem*>(parentItem())
                    : nullptr;
    double tip = mapToParent(event->pos()).x() - grabOffset;
    if (bar) {
        tip = std::clamp(tip, 0.0, double(bar->width));
        if (bar->zoom0Rect.width() > 0 && bar->width > 0) {
            zoom0X = float(tip * bar->zoom0Rect.width() / double(bar->width));
            QRectF r = data(0).toRectF();
            r.moveLeft(double(zoom0X));
            setData(0, r);
        }
    }
    setPos(tip, kTop);
}

// The default release is not run: the scene ends the grab itself.
void DraggablePixmapItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging = false;
}
