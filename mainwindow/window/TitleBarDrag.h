// Moves a frameless window by its title bar: a left press on the bar (not
// on its buttons, which take the press) starts, moves follow the pointer,
// the release ends. Works in every window state; a double click does
// nothing special.
//
// GUI thread.
#pragma once

#include <QPoint>

class QEvent;
class QWidget;

namespace window {

class TitleBarDrag {
public:
    // An event the title bar received; window is what moves.
    void Handle(QEvent* event, QWidget* window);
    bool Dragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_startPos;      // global pointer position at the press
    QPoint m_startTopLeft;  // the window frame's top-left at the press
};

}  // namespace window
