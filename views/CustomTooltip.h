// A borderless message label that pops up and fades away by itself: it stays
// fully opaque for the time the caller gives, counted from when it is first
// painted after the show (on a busy machine a window may reach the screen
// late, and the message must still be seen whole), then fades to nothing
// over kFadeDuration and hides. Showing it again during the fade makes it
// opaque at once and starts the wait anew. On a desktop without a
// compositing manager (asked at each show) a translucent window shows black
// where it is see-through: there the label is drawn square and fully opaque
// all along, and hides when the fade ends. GUI thread only.
#pragma once

#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

#include <chrono>
#include <memory>

class CustomTooltip : public QLabel {
    Q_OBJECT
    Q_PROPERTY(double opacity MEMBER opacity WRITE setOpacity)

public:
    static constexpr auto kFadeDuration = std::chrono::milliseconds(2500);
    // Text is laid out with word wrap in this width; the hint adds the margin.
    static constexpr int kWrapWidth = 300;
    static constexpr int kMargin = 20;

    CustomTooltip(const QString& text, QWidget* parent);
    ~CustomTooltip() override;

    void setOpacity(double x);
    double Opacity() const { return opacity; }

    // At a global screen position.
    void ShowAt(const QPoint& globalPos, const QString& text, int msec);
    // Centred on the parent by the text's width, 5 pixels below its top edge.
    void ShowInParent(const QString& text, int msec);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void StartFade();
    void Rearm(int msec);

    QTimer* hideTimer;                                  // child of this label, single-shot; its timeout starts the fade
    std::unique_ptr<QPropertyAnimation> fadeAnimation;  // on "opacity", 1.0 -> 0.0, no parent
    double opacity = 1.0;
    bool opaqueOnly = false;                    // no compositing at the last show: never see-through
    std::chrono::milliseconds holdPending{-1};  // the opaque time to start at the next paint (-1: none)
};
