#include "mainwindow/window/TitleBarDrag.h"

#include <QMouseEvent>
#include <QWidget>

namespace window {

void TitleBarDrag::Handle(QEvent* event, QWidget* window)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        m_startPos = press->globalPosition().toPoint();
        m_startTopLeft = window->frameGeometry().topLeft();
        return;
    }
    case QEvent::MouseMove:
        if (m_dragging)
            window->move(m_startTopLeft + static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_startPos);
        return;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_dragging = false;
        return;
    default: return;
    }
}

}  // namespace window
