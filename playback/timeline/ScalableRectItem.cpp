/*
 * Draws and edits a day as a bar with segments on it, both of this one class: an item without a
 * parent is a bar, one inside a bar is a segment. Item data 0 of a segment or arrow holds its
 * rectangle at zoom 0, and its drawn place is worked out from that whenever the bar's width
 * changes. The wheel changes the zoom and so the width; an edge drag goes the other way and writes
 * the new place back to data 0. Bars report their offset as signal kind 1 and their zoom as kind
 * 2.
 */
#include "playback/timeline/ScalableRectItem.h"

#include "playback/timeline/DraggablePixmapItem.h"
#include "playback/timeline/HoverLine.h"
#include "playback/timeline/TimelineCamera.h"

#include "app/Locale.h"
#include "views/CustomTooltip.h"
#include "widgets/MenuStyle.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTime>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace {

// Goes by the item type, so that other children, such as the arrow, give null.
ScalableRectItem* AsRectItem(QGraphicsItem* item)
{
    return item && item->type() == ScalableRectItem::Type ? static_cast<ScalableRectItem*>(item) : nullptr;
}

// The zoom-0 rectangle kept in item data 0.
QRectF Zoom0Of(const QGraphicsItem* item)
{
    return item->data(0).toRectF();
}

}  // namespace

ScalableRectItem::ScalableRectItem(double x, double y, double w, double h, QGraphicsItem* parent)
    : QGraphicsObject(parent), width(float(w)), height(float(h))
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    if (!parent) {
        zoom0Rect = QRectF(x, y, w, h);
        setFlag(ItemUsesExtendedStyleOption);  // paints only the exposed part of its day
    } else if (const auto* bar = AsRectItem(parent)) {
        // A segment keeps its bar's zoom-0 rectangle here; its own is in data 0.
        zoom0Rect = bar->zoom0Rect;
        // The bar draws its segments (thousands of items drawn one by one
        // would not keep a frame); the segment still takes the pointer. A
        // segment has no use for its geometry notifications, which would
        // cost two calls for each of thousands of segments at every zoom.
        setFlag(ItemHasNoContents);
        setFlag(ItemSendsGeometryChanges, false);
    }
    // A new bar is in no scene yet, so itemChange does not clamp this first position.
    setPos(x, y);
}

ScalableRectItem::~ScalableRectItem() = default;

// r is in the bar's coordinates at zoom 0, whatever the zoom is now. It must be in data 0 before
// FitSegment, which reads it there. The bar owns the new segment.
ScalableRectItem* ScalableRectItem::AddSegment(ScalableRectItem* bar, const QRectF& r, const QColor& colour)
{
    auto* segment = new ScalableRectItem(r.x(), r.y(), r.width(), r.height(), bar);
    segment->setData(0, r);
    segment->colour = colour;
    bar->FitSegment(segment);
    return segment;
}

// Gives the x at zoom 0, not the drawn one: on a bar 864 wide at zoom 0, second 43200 is at 432.
float ScalableRectItem::SecondToX(int second) const
{
    return float(zoom0Rect.width() / double(kSecondsPerDay) * second);
}

// Grows evenly from the zoom-0 width to maximumWidth: with 1000 and 5000, half of maximumZoom
// gives 3000.
double ScalableRectItem::WidthAtZoom(float z) const
{
    return double(z / maximumZoom * (maximumWidth - float(zoom0Rect.width())) + float(zoom0Rect.width()));
}

// Uses the drawn width and place, so it holds at any zoom and offset. The result is not clamped:
// left of the bar it is negative.
double ScalableRectItem::SecondAtSceneX(double sceneX) const
{
    return (sceneX - scenePos().x()) / double(width) * secondsPerBar;
}

QList<ScalableRectItem*> ScalableRectItem::Segments() const
{
    QList<ScalableRectItem*> segments;
    const auto children = childItems();
    segments.reserve(children.size());
    for (QGraphicsItem* child : children)
        if (auto* s = AsRectItem(child))
            segments.append(s);
    return segments;
}

void ScalableRectItem::SetBarWidth(double value, bool relative)
{
    // The scene must hear of the change before width is set, as boundingRect depends on it.
    prepareGeometryChange();
    width = float(relative ? double(width) + value : value);
    for (ScalableRectItem* s : Segments())
        FitSegment(s);
    // The arrow is scaled from its zoom-0 x like a segment, so it stays at its second.
    if (arrow && zoom0Rect.width() > 0)
        arrow->setPos(double(width) / zoom0Rect.width() * Zoom0Of(arrow).x(), arrow->y());
    update();
}

// Scales from the zoom-0 rectangle and not from the present size, so that rounding does not add up
// over many zooms. With a bar of 1000 drawn 3000 wide, x 100 and width 20 become 300 and 60.
void ScalableRectItem::FitSegment(ScalableRectItem* segment)
{
    if (zoom0Rect.width() <= 0 || zoom0Rect.height() <= 0)
        return;
    const QRectF r = Zoom0Of(segment);
    const double kx = double(width) / zoom0Rect.width();
    const double ky = double(height) / zoom0Rect.height();
    segment->setPos(kx * r.x(), ky * r.y());
    const auto w = float(kx * r.width());
    const auto h = float(ky * r.height());
    // The scene is told only of a real change in size, which spares the work for segments that
    // keep theirs.
    if (w != segment->width || h != segment->height) {
        segment->prepareGeometryChange();
        segment->width = w;
        segment->height = h;
    }
    update();
}

// Changes the drawn width alone. The caller must bring data 0 into line, or the next FitSegment
// undoes it.
void ScalableRectItem::SetDrawnWidth(float w)
{
    prepareGeometryChange();
    width = w;
    update();
    if (parentItem())
        parentItem()->update();
}

void ScalableRectItem::SetEditable(bool on)
{
    menu = on;
    for (ScalableRectItem* s : Segments())
        s->edgeEditing = s->menu = on;
}

// Climbs to the outermost item; null if an ancestor is of another type.
ScalableRectItem* ScalableRectItem::TopBar()
{
    QGraphicsItem* item = this;
    while (item->parentItem()) {
        item = item->parentItem();
        if (!AsRectItem(item))
            return nullptr;
    }
    return AsRectItem(item);
}

void ScalableRectItem::ShowHoverTime()
{
    ScalableRectItem* bar = TopBar();
    if (!bar)
        return;
    bar->update();
    const double h = bar->hoverX;
    if (bar->hoverLine) {
        bar->hoverLine->show();
        // The line is in scene coordinates and runs from the scene's top down to the lower edge of
        // this bar.
        bar->hoverLine->setLine(bar->x() + h, 0, bar->x() + h, bar->y() + double(bar->height));
    }
    // The middle of the bar gives 43200 and "12:00"; the far right end gives 86400, which QTime
    // wraps to "00:00".
    const int seconds = bar->width > 0 ? int(float(kSecondsPerDay) * float(h / double(bar->width))) : 0;
    const QTime time = QTime(0, 0).addSecs(seconds);
    bar->hoverTimeText = QString("%1:%2").arg(time.hour(), 2, 10, QChar('0')).arg(time.minute(), 2, 10, QChar('0'));
    QToolTip::showText(bar->hoverScreenPos, bar->hoverTimeText);
}

QRectF ScalableRectItem::boundingRect() const
{
    // A segment shorter than a pixel (a few seconds at zoom 0) still shows.
    const double w = IsBar() ? double(width) : std::max(double(width), 1.0);
    return QRectF(0, 0, w, double(height));
}

void ScalableRectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    painter->setPen(Qt::NoPen);
    // A factor below 100 makes darker() lighten: an item that is not selected is drawn a little
    // lighter, a selected one in its own colour.
    painter->fillRect(boundingRect(), isSelected() ? colour.darker(100) : colour.darker(85));
    if (!IsBar())
        return;
    // The segments, left to right as they were added: neighbours of one
    // colour that touch or share a pixel are filled as one rectangle, and
    // only those in the exposed part are drawn.
    const QRectF exposed = option ? option->exposedRect : boundingRect();
    QRectF run;
    QColor runColour;
    QColor lastColour;
    bool lastSelected = false;
    QColor shade;
    for (QGraphicsItem* child : childItems()) {
        const ScalableRectItem* s = AsRectItem(child);
        if (!s || !s->isVisible())
            continue;
        // The same least width as in boundingRect, so that what is drawn is also what takes the
        // pointer.
        const QRectF r(s->x(), s->y(), std::max(double(s->width), 1.0), double(s->height));
        if (r.right() < exposed.left() || r.left() > exposed.right())
            continue;
        const bool selected = s->isSelected();
        // The shade is worked out again only when the colour or the selection differs from the
        // segment before, as long runs share both.
        if (!shade.isValid() || s->colour != lastColour || selected != lastSelected) {
            lastColour = s->colour;
            lastSelected = selected;
            shade = selected ? lastColour.darker(100) : lastColour.darker(85);
        }
        // After a run that ends at 120, a segment at 120.4 joins it and one at 121 starts a new
        // run. The first segment cannot match, as runColour is still invalid.
        if (shade == runColour && r.top() == run.top() && r.height() == run.height() && r.left() <= run.right() + 0.5) {
            // A segment that lies inside the run must not shorten it.
            run.setRight(std::max(run.right(), r.right()));
            continue;
        }
        if (run.isValid())
            painter->fillRect(run, runColour);
        run = r;
        runColour = shade;
    }
    if (run.isValid())
        painter->fillRect(run, runColour);
}

QVariant ScalableRectItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // A bar's segments follow its width only: moving the bar leaves their
    // fitted place unchanged, and a new segment is fitted as it is added
    // (AddSegment), so neither refits every segment.
    if (change == ItemPositionChange && IsBar() && scene()) {
        QPointF p = value.toPointF();
        const QRectF& home = homeRect;
        // The bar has to cover homeRect from edge to edge. With a home from 100 to 900 and a bar
        // 2000 wide, x stays between -1100 and 100.
        if (home.x() + home.width() > double(width) + p.x())
            p.setX(home.x() + home.width() - double(width));
        else if (p.x() > home.x())
            p.setX(home.x());
        // The row's y is fixed, so a drag moves the bar sideways only.
        p.setY(home.y());
        offset = float(p.x() - 20);
        emit sigChildItemChanged(1, offset);
        return p;
    }
    // A segment is drawn by its bar.
    if ((change == ItemSelectedHasChanged || change == ItemVisibleHasChanged) && parentItem())
        parentItem()->update();
    return QGraphicsObject::itemChange(change, value);
}

void ScalableRectItem::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    // An ignored event goes on to the bar below the segment, which does the zooming.
    if (!IsBar()) {
        event->ignore();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        setPos(x() + (event->delta() > 0 ? -1 : 1), y());
        event->accept();
        return;
    }
    // Zoom about the pointer: the second under it stays under it (as far as
    // the bar's clamp allows).
    const double anchorScene = event->scenePos().x();
    // Taken before the width changes. With the pointer at 250 of 1000 and scene x 350, a new width
    // of 1200 puts the bar at 350 - 0.25 * 1200 = 50, and the pointer is again at a quarter of the
    // day.
    const double fraction = width > 0 ? event->pos().x() / double(width) : 0;
    zoom = event->delta() > 0 ? std::min(zoom + kWheelZoomStep, maximumZoom) : std::max(zoom - kWheelZoomStep, 0.0f);
    SetBarWidth(WidthAtZoom(zoom), false);
    emit sigChildItemChanged(2, zoom);
    // The added 1 makes this a change of position even if x stays the same, so that itemChange
    // runs, clamps the bar to its new width and reports the offset; it also puts y back.
    setPos(anchorScene - fraction * double(width), y() + 1);
    event->accept();
}

void ScalableRectItem::SelectWithChildren()
{
    setSelected(true);
    for (QGraphicsItem* child : childItems())
        child->setSelected(true);
}

void ScalableRectItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        return;
    // The ruler serves all bars, so a press on a bar sends its zoom and offset again and the ruler
    // shows that bar's scale.
    emit sigChildItemChanged(2, zoom);
    emit sigChildItemChanged(1, offset);
    if (!IsBar()) {
        if (!edgeEditing) {
            event->ignore();
            return;
        }
        // In the bar's coordinates, which x() and the drawn width use too.
        const QPointF p = parentItem()->mapFromScene(event->scenePos());
        // The left edge is tested first, so on a segment too narrow for two grips it wins where
        // they overlap.
        if (p.x() < x() + kEdgeGrip) {
            resizing = true;
            grabbedEdge = 1;
        } else if (p.x() > double(width) + x() - kEdgeGrip) {
            resizing = true;
            grabbedEdge = 2;
        } else {
            resizing = false;
            grabbedEdge = 0;
        }
        pressPoint = p;
        // A press between the edges is left to the bar, so that dragging there moves the bar.
        if (!resizing) {
            event->ignore();
            return;
        }
    }
    // Selected before the default handling, which would clear the scene's selection for an item
    // not yet selected.
    if (!isSelected()) {
        SelectWithChildren();
        if (parentItem())
            parentItem()->setSelected(true);
    }
    QGraphicsObject::mousePressEvent(event);
}

// An edge drag: the grabbed edge follows the pointer, the segment stays
// inside its bar and at least kEdgeGrip wide; once the pointer passes the
// other edge the drag goes on with that edge.
void ScalableRectItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    auto* bar = AsRectItem(parentItem());
    if (!edgeEditing || !resizing || !bar) {
        QGraphicsObject::mouseMoveEvent(event);
        return;
    }
    // From the scene position: the event's item position was mapped before
    // the previous step moved the segment.
    const QPointF p = bar->mapFromScene(event->scenePos());
    // The pointer's movement since the last step, not since the press: pressPoint is moved on
    // below.
    const double d = p.x() - pressPoint.x();
    const double k = bar->zoom0Rect.width() > 0 ? double(bar->width) / bar->zoom0Rect.width() : 1;
    const double left = x();
    const double right = x() + double(width);
    QRectF r = Zoom0Of(this);
    prepareGeometryChange();
    if (grabbedEdge == 1) {
        const double newLeft = std::clamp(left + d, 0.0, right - kEdgeGrip);
        setPos(newLeft, y());
        width = float(right - newLeft);
        if (p.x() > right - kEdgeGrip)
            grabbedEdge = 2;
    } else if (grabbedEdge == 2) {
        const double newRight = std::clamp(right + d, left + kEdgeGrip, double(bar->width));
        width = float(newRight - left);
        if (p.x() < left + kEdgeGrip)
            grabbedEdge = 1;
    }
    // Stores the new place for zoom 0: drawn three times as wide, 300 and 60 become 100 and 20.
    // QRectF::setX keeps the right edge and so alters the width, which is therefore set after it.
    r.setX(x() / k);
    r.setWidth(double(width) / k);
    setData(0, r);
    pressPoint = p;
    bar->update();
}

void ScalableRectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (edgeEditing)
        resizing = false;
    // The default release may drop the selection of other items, children included, so they are
    // selected again after it.
    QGraphicsObject::mouseReleaseEvent(event);
    if (isSelected())
        SelectWithChildren();
}

void ScalableRectItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsObject::mouseDoubleClickEvent(event);
    // The second under the click itself: the last hover move may be older
    // (moves that come in quick succession reach the scene as fewer events).
    hoverX = event->pos().x();
    if (width > 0)
        emit sigDoubleClicked(int(hoverX / double(width) * secondsPerBar));
}

void ScalableRectItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    if (!IsBar())
        event->ignore();
}

void ScalableRectItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    hovering = true;
    hoverX = event->pos().x();
    hoverScreenPos = event->screenPos();
    if (IsBar()) {
        ShowHoverTime();
        return;
    }
    auto* bar = AsRectItem(parentItem());
    if (!bar)
        return;
    const QPointF own = event->pos();
    // The bar gets the event in its own coordinates, so that line and time are right above a
    // segment too; the position is then put back.
    event->setPos(mapToParent(own));
    bar->hoverMoveEvent(event);
    event->setPos(own);
    if (edgeEditing) {
        const double px = mapToParent(own).x();
        // The same grip zones as in mousePressEvent, so the cursor shows where a press would take
        // an edge.
        const bool nearEdge = px < x() + kEdgeGrip || px > double(width) + x() - kEdgeGrip;
        setCursor(nearEdge ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
}

void ScalableRectItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    hovering = false;
    if (hoverLine) {
        hoverLine->setVisible(true);
        update();
    }
}

// Adds an editable period of kAddedSeconds at the drawn x, cut at the bar's end; null if no width
// is left. At twice the zoom-0 width, x 300 and a drawn width of 20 are stored as 150 and 10.
ScalableRectItem* ScalableRectItem::AddSegmentAt(double x)
{
    if (!IsBar() || zoom0Rect.width() <= 0)
        return nullptr;
    const auto w0 = float(zoom0Rect.width() / kSecondsPerDay * kAddedSeconds);
    const double k = double(width) / zoom0Rect.width();
    double w = double(w0) * k;
    if (x + w >= double(width))
        w = double(width) - x;
    if (w <= 0)
        return nullptr;
    auto* segment = AddSegment(this, QRectF(x / k, 0, w / k, zoom0Rect.height()), SegmentColour());
    segment->edgeEditing = segment->menu = true;
    return segment;
}

void ScalableRectItem::RemoveFromBar()
{
    if (IsBar())
        return;
    // Hidden while it still has its parent, so that itemChange makes the bar repaint without it.
    hide();
    setParentItem(nullptr);
    if (scene())
        scene()->removeItem(this);
    // Deleted later, because the call comes from this item's own contextMenuEvent, which is still
    // running.
    deleteLater();
}

void ScalableRectItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    if (!menu)
        return;
    QMenu popup;
    popup.setStyleSheet(kMenuStyle);
    const double x = event->pos().x();
    QAction* chosen = nullptr;
    if (!IsBar()) {
        QAction* remove = popup.addAction(TranslateKey("Remove"));
        chosen = popup.exec(event->screenPos());
        if (chosen == remove)
            RemoveFromBar();
        return;
    }
    // No period can be added so close to the end of the day.
    if (double(width) - x < kEdgeGrip)
        return;
    QAction* add = popup.addAction(TranslateKey("Add"));
    chosen = popup.exec(event->screenPos());
    if (chosen == add)
        AddSegmentAt(x);
}

// Puts the arrow at a second: the zoom-0 x goes to data 0 for later zooms, the drawn x to setPos.
// On a bar of 1000 drawn 3000 wide, second 43200 is stored as 500 and drawn at 1500. The x is the
// tip's; the arrow's itemChange takes off half its width.
void ScalableRectItem::SlotArrowProgressUpdate(int dayofsec)
{
    if (!arrow)
        return;
    const auto x0 = float(zoom0Rect.width() / kSecondsPerDay * std::clamp(dayofsec, 0, kSecondsPerDay));
    // Keeps the arrow above segments that are added later.
    arrow->setZValue(9999);
    const QRectF b = arrow->boundingRect();
    arrow->setData(0, QRectF(double(x0), -5, b.width(), b.height()));
    arrow->show();
    arrow->setPos(double(x0) * double(width) / zoom0Rect.width(), -5);
}

// Moves the arrow at each timeout while a recording plays; otherwise it stays where it was put
// last. The timer belongs to the bar and goes with it.
void ScalableRectItem::StartProgressPoll(TimelineCamera* camera, int ms)
{
    if (!pollTimer)
        pollTimer = new QTimer(this);
    device = camera;
    connect(pollTimer, &QTimer::timeout, this, [this] {
        if (device && device->IsRecordPlaying())
            SlotArrowProgressUpdate(device->RecordPlaySecond());
    });
    pollTimer->start(ms);
}
