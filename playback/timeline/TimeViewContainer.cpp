/*
 * Builds the fixed frame of the time line (hover line, white corner, ruler, spacer) in a scene the
 * view owns, and fits the scene rectangle to the rows. The constructor's order matters: the
 * corner's width places the ruler, the corner's and spacer's heights place the first row, and the
 * scene rectangle needs both. Hiding stores the scroll position and showing puts it back.
 */
#include "playback/timeline/TimeViewContainer.h"

#include "playback/timeline/HoverLine.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimelineItem.h"
#include "playback/timeline/TrackItem.h"

#include "app/Locale.h"

#include <QScrollBar>

#include <algorithm>
#include <QTimer>

TimeViewContainer::TimeViewContainer(QWidget* parent) : QGraphicsView(parent)
{
    setScene(&scene);
    // Bars slide and zoom all the time, with thousands of segments on them:
    // a spatial index would be rebuilt at every step.
    scene.setItemIndexMethod(QGraphicsScene::NoIndex);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet("QScrollBar:horizontal { height: 0px; }\n\t\t\t\t\tQScrollBar:vertical { width: 0px; "
                  "}\n\t\t\t\t\tQGraphicsView { border: none; }");

    hoverLine = new HoverLine;
    hoverLine->hide();
    hoverLine->setZValue(998);
    scene.addItem(hoverLine);

    auto* corner = new TrackItem(QString());
    corner->setPos(0, 0);
    corner->width = kCornerWidth;
    corner->fillColour = QColor(255, 255, 255);
    scene.addItem(corner);

    auto* spacer = new TrackItem(QString());
    spacer->fillColour = QColor(255, 255, 255);
    spacer->height = 17;

    ruler = new TimelineItem(24, false);
    ruler->setZValue(0);
    // The ruler's home begins 1 px right of the 80 px corner: x 81, width 1028, so it ends at
    // 1109.
    ruler->SetAllowedRect(
        QRectF(double(corner->width) + 1, 0, ruler->AllowedRect().width(), ruler->AllowedRect().height()));
    ruler->setPos(double(corner->width), 0);
    scene.addItem(ruler);
    scene.addItem(spacer);
    spacer->setPos(0, double(corner->height));

    firstRowPos = QPointF(0, double(spacer->height) + spacer->y() + 1);
    UpdateSceneRect();
    for (const char* key : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
        weekdayNames.append(TranslateKey(key));
}

TimeViewContainer::~TimeViewContainer()
{
    // The scene goes before the view's base; stop fills and polls first.
    for (const auto& bar : rowBars)
        if (bar && bar->fillTimer)
            bar->fillTimer->stop();
    // Deletes the ruler and hover line too; their pointers are not valid after this.
    scene.clear();
}

void TimeViewContainer::UpdateSceneRect()
{
    // Without rows the scene ends where the first row would start. Headers already deleted read as
    // null and are skipped.
    double bottom = firstRowPos.y();
    for (const auto& header : rowHeaders)
        if (header)
            bottom = std::max(bottom, header->y() + double(header->height));
    const QRectF allowed = ruler->AllowedRect();
    scene.setSceneRect(0, 0, allowed.x() + allowed.width(), bottom);
}

QPointer<TimelineCamera> TimeViewContainer::FindCamera(const QString& did) const
{
    // Calling an empty std::function throws, so without an installed look-up the answer is null.
    return cameraLookup ? cameraLookup(did) : QPointer<TimelineCamera>();
}

void TimeViewContainer::resizeEvent(QResizeEvent*)
{
    // The identity transform keeps one scene unit at one pixel at any window size.
    resetTransform();
}

void TimeViewContainer::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    // setValue limits a saved position to the bar's present range, in case the scene has shrunk.
    horizontalScrollBar()->setValue(savedHorizontal);
    verticalScrollBar()->setValue(savedVertical);
}

void TimeViewContainer::hideEvent(QHideEvent* event)
{
    savedHorizontal = horizontalScrollBar()->value();
    savedVertical = verticalScrollBar()->value();
    QGraphicsView::hideEvent(event);
}
