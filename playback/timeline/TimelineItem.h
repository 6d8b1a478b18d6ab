// The ruler across the top of the time line: 24 hours, 42 px an hour at zoom
// 0 and 150 px at zoom 100, ticks every hour, 20 or 10 minutes by zoom. It
// follows whichever bar reported its zoom and offset last.
#pragma once

#include <QGraphicsObject>
#include <QRectF>
#include <QString>

class TimelineItem : public QGraphicsObject {
    Q_OBJECT

public:
    static constexpr int kHourWidthAtZoom0 = 42;     // px
    static constexpr int kHourWidthAtZoom100 = 150;  // px
    static constexpr int kHeight = 32;
    static constexpr int kBaselineInset = 20;  // px from the ruler's left edge to 0:00

    explicit TimelineItem(int hours = 24, bool drawDensityLabel = true);

    void SetZoom(int zoom);
    void SetAllowedRect(const QRectF& rect) { allowedRect = rect; }

    // Read by the row builders, the view and the tests.
    int Hours() const { return hours; }
    float BaseWidth() const { return baseWidth; }
    int RulerWidth() const { return rulerWidth; }
    int TicksPerHour() const { return ticksPerHour; }
    float TickSpacing() const { return tickSpacing; }
    int Zoom() const { return zoom; }
    QString DensityLabel() const { return densityLabel; }
    QRectF AllowedRect() const { return allowedRect; }
    // The x of tick i (0 .. ticks per hour x hours) in scene coordinates.
    int TickSceneX(int i) const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public slots:
    // kind 1: move to x = value; kind 2: zoom int(value); then the clamp again.
    void slotResetTrans(int kind, float value);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    int LeftMargin() const { return drawDensityLabel ? 80 : 0; }

    int hours;
    float tickSpacing = 0;
    int ticksPerHour = 1;
    QRectF allowedRect;
    float maximumZoom = 100;
    int rulerWidth = 0;
    float baseWidth;
    QString densityLabel;
    bool ticksBottomAligned = true;
    bool drawDensityLabel;
    int zoom = 0;
};
