// A bar of the time line (no parent item: the 86400 seconds of one day) or a
// segment on a bar (parent item: the bar). Every bar and segment keeps its
// rectangle at zoom 0 (item data 0) and is drawn at the bar's zoom: a bar is
// 1008 px wide at zoom 0 and 3600 px at zoom 100. Bars zoom with the wheel
// (about the pointer), slide when zoomed, report their zoom and offset to the
// ruler, show the time under the pointer and report a double click as a
// second of the day; segments of the record plan are edited by their edges
// and through a context menu. GUI thread only.
#pragma once

#include "playback/timeline/TrackFill.h"

#include <QColor>
#include <QGraphicsObject>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>

class CustomTooltip;
class DraggablePixmapItem;
class HoverLine;
class QTimer;
class TimelineCamera;

class ScalableRectItem : public QGraphicsObject {
    Q_OBJECT

public:
    static constexpr int kSecondsPerDay = 86400;
    static constexpr double kEdgeGrip = 6;       // px: edge grips, and the narrowest segment
    static constexpr float kWheelZoomStep = 10;  // zoom per wheel step
    static constexpr int kAddedSeconds = 300;    // length of a segment made with "Add"
    static QColor SegmentColour() { return {70, 188, 213}; }

    enum { Type = UserType + 1 };

    ScalableRectItem(double x, double y, double w, double h, QGraphicsItem* parent = nullptr);
    ~ScalableRectItem() override;
    int type() const override { return Type; }

    // A segment on bar with the zoom-0 rectangle r (bar coordinates at zoom 0),
    // fitted to the bar's zoom at once.
    static ScalableRectItem* AddSegment(ScalableRectItem* bar, const QRectF& r, const QColor& colour);

    bool IsBar() const { return parentItem() == nullptr; }
    float SecondToX(int second) const;
    void SetBarWidth(double value, bool relative);
    void FitSegment(ScalableRectItem* segment);
    void SetEditable(bool on);
    // The drawn width, with the geometry change announced.
    void SetDrawnWidth(float w);
    void ShowHoverTime();
    void StartProgressPoll(TimelineCamera* device, int ms);
    // The zoom law: drawn width at a zoom.
    double WidthAtZoom(float zoom) const;
    // The second of the day under a scene x (bars).
    double SecondAtSceneX(double sceneX) const;
    // The bar's segments, in the order they were added.
    QList<ScalableRectItem*> Segments() const;
    // The context menu's two actions, as the menu runs them.
    ScalableRectItem* AddSegmentAt(double x);
    void RemoveFromBar();
    QString HoverTimeText() const { return hoverTimeText; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void sigChildItemChanged(int c_type, float val);
    void sigDoubleClicked(int secondsSinceDayStart);

public slots:
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void SlotArrowProgressUpdate(int dayofsec);

private slots:
    void resetClickCount() { clickCount = 0; }
    bool isNearLeftEdge(QPointF pos_) { return pos_.x() < x() + kEdgeGrip; }
    bool isNearRightEdge(QPointF pos_) { return pos_.x() > x() + double(width) - kEdgeGrip; }

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

public:
    // Set by the row builders and read by the pages, as the time line's
    // members; b: bars, s: segments.
    QRectF homeRect;                         // b: where the bar rests; clamp and row y
    QRectF zoom0Rect;                        // b: the bar at zoom 0; s: a copy of its bar's
    float maximumWidth = 0;                  // b: drawn width at the maximum zoom
    bool edgeEditing = false;                // s: edges may be dragged
    bool menu = false;                       // b, s: the context menu is offered
    QTimer* fillTimer = nullptr;             // b: playback fill (child of the bar)
    CustomTooltip* progressTip = nullptr;    // b: fill progress (child of the view)
    QMetaObject::Connection fillConnection;  // b
    TrackFill fill;                          // b: this row's own fill state
    bool hovering = false;
    double hoverX = 0;                     // last hover x, own coordinates
    QPoint hoverScreenPos;                 // last hover position on the screen
    HoverLine* hoverLine = nullptr;        // b
    DraggablePixmapItem* arrow = nullptr;  // b: play position
    QPointer<QTimer> pollTimer;            // b
    QPointer<TimelineCamera> device;       // b: camera of a playback row
    int clickCount = 0;
    int secondsPerBar = kSecondsPerDay;
    bool resizing = false;  // s: an edge drag is under way
    int grabbedEdge = 0;    // s: 0 none, 1 left, 2 right
    QPointF pressPoint;     // s: bar coordinates
    float width;
    float height;
    float zoom = 0;           // b: 0..100
    float offset = 0;         // b: last reported bar x - 20
    float maximumZoom = 100;  // b
    QColor colour{Qt::lightGray};

private:
    ScalableRectItem* TopBar();
    void SelectWithChildren();
    QString hoverTimeText;
};
