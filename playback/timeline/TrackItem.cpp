/*
 * Paints a header cell from its public fields: the background rectangle first, then each entry of
 * lines in its own equal share of the height.
 */
#include "playback/timeline/TrackItem.h"

#include <QFont>
#include <QPainter>

TrackItem::TrackItem(const QString& text_) : lines{text_}, text(text_)
{
    setFlags(ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setZValue(999);
}

QRectF TrackItem::boundingRect() const
{
    return QRectF(0, 0, double(width), double(height));
}

void TrackItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(Qt::NoPen);
    painter->fillRect(QRect(0, 0, int(width), int(height)), fillColour);
    painter->setFont(QFont("Monaco", fontPointSize));
    painter->setPen(QColor(180, 180, 180));
    // A float count keeps the fraction until the final rounding: at height 15 with two lines, the
    // bands start at 0 and 7.
    const auto n = float(lines.size());
    // A name longer than the header ends in an ellipsis rather than being cut at both sides.
    for (int i = 0; i < lines.size(); ++i)
        painter->drawText(QRect(0, int(float(i) * height / n), int(width), int(height / n)), Qt::AlignCenter,
                          painter->fontMetrics().elidedText(lines[i], Qt::ElideRight, int(width)));
}
