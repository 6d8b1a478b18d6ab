// A group box that reports a complete left click on itself: a left press on
// the box followed by a left release inside its rectangle (the border counts
// as inside). The power page puts one around each power-mode radio button.
#pragma once

#include <QGroupBox>

class ClickableGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit ClickableGroupBox(QWidget* parent = nullptr);

    // Whether a left press is waiting for its release.
    bool Pressed() const { return pressed; }

signals:
    void groupBoxClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed = false;
};
