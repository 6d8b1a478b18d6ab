// The play-position arrow on a playback bar: centred on its x, 5 px above
// the bar's top. It can be dragged along its bar; the second under it stays
// under the pointer while it is dragged.
#pragma once

#include <QGraphicsPixmapItem>

class DraggablePixmapItem : public QGraphicsPixmapItem {
public:
    static constexpr double kTop = -5;

    explicit DraggablePixmapItem(const QPixmap& pixmap, QGraphicsItem* parent = nullptr);

    // The x the arrow points at, in its bar's coordinates.
    double TipX() const { return x() + boundingRect().width() * 0.5; }

    QRectF boundingRect() const override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    QPointF pressPos;       // parent coordinates
    double grabOffset = 0;  // pointer x minus tip x at the press
    float zoom0X = 0;
    bool dragging = false;
};
