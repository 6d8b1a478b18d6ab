// A frameless, semi-transparent dark window laid over an owner window while a
// modal dialog runs centred over it; over a translucent owner it takes the
// owner's shape. A desktop without a compositing manager does not blend a
// translucent window with what lies behind it (it would show black): there
// the backdrop is a picture of the screen under it, taken as the prompt
// opens and darkened by the same amount, so it looks the same on either.
#pragma once

#include <QPixmap>
#include <QDialog>

class DarkOverlay : public QDialog {
public:
    // The backdrop's darkness: its shade laid over what is behind it with
    // this opacity.
    static constexpr int kShade = 10;
    static constexpr double kOpacity = 0.7;

    // Build the child completely first: its size is read here. The window
    // the owner is in (the owner itself, or the window of a page or widget
    // that asks) is darkened. Without an owner the child is centred on the
    // screen and no backdrop is shown.
    DarkOverlay(QWidget* owner, QDialog* child);
    ~DarkOverlay() override;

    // Shows the backdrop, then runs the child modally; the child's result.
    int ExecDialog();

    // What the screen shows in `area` darkened as the translucent backdrop
    // darkens it (null when the screen cannot be read).
    static QPixmap DarkenedPicture(const QRect& area);

private:
    QDialog* m_child;  // not owned
    bool m_backdrop = true;
};
