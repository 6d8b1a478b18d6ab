// The PTZ pad's direction wheel: eight pie sectors around a small inner
// circle. It reports presses and releases as signals and knows nothing about
// cameras. Sector k (0..7) is centred on 45k degrees counter-clockwise from
// the 3 o'clock direction; element 8 is the inner circle, -1 none. GUI thread.
#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

class CircularWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInnerCircle = 8;
    static constexpr int kNone = -1;

    explicit CircularWidget(QWidget* parent = nullptr);

    // 8 for the inner circle, 0..7 for a sector, -1 for neither (exactly on
    // the inner circle's rim, or beyond the outer radius). Uses the centre of
    // the last paint.
    int HitTest(QPoint pos) const;

    // The wheel's radii for the current size: R = (min(w, h) - 2) / 2, r = R / 3.
    int OuterRadius() const;
    int InnerRadius() const;
    int ElementIndex() const { return m_element; }
    bool IsPressed() const { return m_pressed; }

signals:
    void sectorPressed(int index);
    void innerCirclePressed();
    void holdPressedUp(int btn_idx);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const QColor m_outline{172, 172, 172};
    const QColor m_normal{255, 255, 255};
    const QColor m_hover{200, 230, 255};
    const QColor m_pressedFill{70, 188, 213};
    QColor m_innerFill{255, 255, 255};
    QColor m_sectorFill{255, 255, 255};
    bool m_pressed = false;
    int m_element = kNone;
    QPoint m_centre{0, 0};
};
