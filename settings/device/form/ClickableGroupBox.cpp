/*
 * Turns a left press and release into groupBoxClicked: the press sets a flag, the release emits if
 * it falls inside the box and then clears the flag, and both events still reach QGroupBox.
 */
#include "settings/device/form/ClickableGroupBox.h"

#include <QMouseEvent>

ClickableGroupBox::ClickableGroupBox(QWidget* parent) : QGroupBox(parent) {}

void ClickableGroupBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed = true;
    QGroupBox::mousePressEvent(event);
}

void ClickableGroupBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed) {
        // QRect::contains takes the edge pixels as inside.
        if (rect().contains(event->position().toPoint()))
            emit groupBoxClicked();
        pressed = false;
    }
    QGroupBox::mouseReleaseEvent(event);
}
