#include "DarkOverlay.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>

DarkOverlay::DarkOverlay(QWidget* parent, QDialog* child) : QDialog(parent), m_child(child)
{
    if (!parent) {
        // Nothing to darken (no owner window yet, or no more): the child is
        // centred on the screen and runs without a backdrop.
        m_backdrop = false;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            child->setGeometry(area.x() + (area.width() - child->width()) / 2,
                               area.y() + (area.height() - child->height()) / 2, child->width(), child->height());
        }
        return;
    }

    QSize size = parent->size();
    // A top-level owner's title bar and frame are covered as well.
    if (QWindow* window = parent->windowHandle())
        size.setHeight(size.height() + window->frameGeometry().height() - window->geometry().height());
    setFixedSize(size);
    move(parent->pos());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStyleSheet("background-color: rgba(10, 10, 10, 150);");
    setWindowOpacity(0.7);
    // A translucent owner (a frameless dialog with rounded corners) is
    // darkened in its own shape: a square backdrop would stick out past its
    // corners.
    if (parent->testAttribute(Qt::WA_TranslucentBackground) && parent->isVisible()) {
        QImage shape = parent->grab().toImage();
        if (!shape.isNull()) {
            if (shape.size() != parent->size())
                shape = shape.scaled(parent->size());
            setMask(QBitmap::fromImage(shape.createAlphaMask()));
        }
    }

    const int childX = x() + (width() - child->width()) / 2;
    const int childY = y() + (height() - child->height()) / 2;
    child->setGeometry(childX, childY, child->width(), child->height());
    connect(child, SIGNAL(finished(int)), this, SLOT(close()));
}

DarkOverlay::~DarkOverlay() = default;

int DarkOverlay::ExecDialog()
{
    if (m_backdrop)
        show();
    return m_child->exec();
}
