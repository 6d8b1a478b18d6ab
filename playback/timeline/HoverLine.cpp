/*
 * Draws a thin, half-transparent grey line whose place other code sets.
 */
#include "playback/timeline/HoverLine.h"

#include <QPen>

HoverLine::HoverLine()
{
    setPen(QPen(QColor(177, 177, 177, 126), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}
