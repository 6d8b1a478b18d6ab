// The time line's vertical marker under the pointer, shared by all bars.
#pragma once

#include <QGraphicsLineItem>

class HoverLine : public QGraphicsLineItem {
public:
    HoverLine();
};
