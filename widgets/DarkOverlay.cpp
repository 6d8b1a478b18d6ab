#include "DarkOverlay.h"

#include "platform/window/Compositing.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>

namespace {

// Three frames of the camera canvas (30 fps).
constexpr std::chrono::milliseconds kTilesRedrawn{100};

}  // namespace

DarkOverlay::DarkOverlay(QWidget* owner, QDialog* child) : QDialog(owner ? owner->window() : nullptr), m_child(child)
{
    // The window the owner is in is darkened, whichever widget of it asked.
    QWidget* const parent = parentWidget();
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
    const bool composites = ScreenCompositing::Active();
    if (composites) {
        setStyleSheet("background-color: rgba(10, 10, 10, 150);");
        setWindowOpacity(kOpacity);
    } else {
        // Taken before the backdrop is shown: what the owner shows now.
        const QPixmap picture = DarkenedPicture(QRect(pos(), this->size()));
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, picture.isNull() ? QBrush(QColor(kShade, kShade, kShade)) : QBrush(picture));
        setPalette(palette);
        setAutoFillBackground(true);
    }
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

    // A translucent child (a rounded prompt) would show black outside its
    // corners: cut to its painted shape instead.
    if (!composites && child->testAttribute(Qt::WA_TranslucentBackground)) {
        const QImage shape = child->grab().toImage();
        if (!shape.isNull() && shape.size() == child->size())
            child->setMask(QBitmap::fromImage(shape.createAlphaMask()));
    }

    const int childX = x() + (width() - child->width()) / 2;
    const int childY = y() + (height() - child->height()) / 2;
    child->setGeometry(childX, childY, child->width(), child->height());
    connect(child, SIGNAL(finished(int)), this, SLOT(close()));
}

DarkOverlay::~DarkOverlay() = default;

QPixmap DarkOverlay::DarkenedPicture(const QRect& area)
{
    QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || area.isEmpty())
        return {};
    // A menu that closed to open the prompt leaves its area to be drawn
    // anew by the windows under it: the window system's exposures are dealt
    // with (a round trip), and the paints they asked for done, before the
    // screen is read. The camera tiles are drawn by the graphics thread at
    // the canvas's rate, not by these paints: they get a few of its frames
    // (no input is taken meanwhile).
    QGuiApplication::sync();
    QCoreApplication::sendPostedEvents();
    {
        QEventLoop settle;
        QTimer::singleShot(kTilesRedrawn, &settle, &QEventLoop::quit);
        settle.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Screen coordinates of the whole desktop (window 0: the root).
    const QRect geometry = screen->geometry();
    QPixmap picture = screen->grabWindow(0, area.x() - geometry.x(), area.y() - geometry.y(), area.width(),
                                         area.height());
    if (picture.isNull())
        return {};
    picture.setDevicePixelRatio(1);
    if (picture.size() != area.size())
        picture = picture.scaled(area.size());
    QPainter painter(&picture);
    painter.setOpacity(kOpacity);
    painter.fillRect(picture.rect(), QColor(kShade, kShade, kShade));
    return picture;
}

int DarkOverlay::ExecDialog()
{
    if (m_backdrop)
        show();
    const QPointer<QWidget> darkened = parentWidget();
    const int result = m_child->exec();
    // The darkened window takes the focus back as the prompt goes. Without a
    // window manager nobody else gives it: the X server hands the focus to
    // the root window, and typed keys then go to whatever window is under
    // the pointer.
    if (m_backdrop && darkened && darkened->isVisible())
        darkened->activateWindow();
    return result;
}
