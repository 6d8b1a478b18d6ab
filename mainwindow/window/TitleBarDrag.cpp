#include "mainwindow/window/TitleBarDrag.h"

#include <QMouseEvent>
#include <QWidget>

namespace window {

void TitleBarDrag::Handle(QEvent* event, QWidget* window)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) {
            m_dragging = false;
            return;
        }
        m_dragging = true;
        m_startPos = press->globalPosition().toPoint();
        m_startTopLeft = window->frameGeometry().topLeft();
        return;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        // A drag goes on only while the left button is held: a release the
        // window manager kept for itself must not leave the window stuck to
        // the pointer (or to a drag with another button).
        if (m_dragging && !(move->buttons() & Qt::LeftButton))
            m_dragging = false;
        if (m_dragging)
            window->move(m_startTopLeft + move->globalPosition().toPoint() - m_startPos);
        return;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_dragging = false;
        return;
    default: return;
    }
}

}  // namespace window
