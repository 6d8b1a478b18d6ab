/*
 * Shows a timed message in its own window and fades it out. Both show methods set text and size,
 * then call Rearm, which resets the opacity and leaves a hold time pending. The next paint starts
 * hideTimer with it, the timeout runs StartFade, and the animation repaints through setOpacity
 * until its end hides the label.
 */
#include "views/CustomTooltip.h"

#include "app/Timing.h"
#include "platform/window/Compositing.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace {
constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap;
constexpr int kTextInset = 4;     // text rectangle inside the widget, each side
constexpr int kParentTopGap = 5;  // ShowInParent: below the parent's top edge
constexpr qreal kCornerRadius = 3;
const QColor kFill(170, 245, 255);
constexpr char kStyle[] = "background-color:rgb(243, 245, 251);  padding: 4px;  color: black;  font: 12px; ";
}  // namespace

CustomTooltip::CustomTooltip(const QString& text, QWidget* parent)
    : QLabel(text, parent), hideTimer(new QTimer(this)), fadeAnimation(new QPropertyAnimation(this, "opacity"))
{
    opacity = 1.0;
    fadeAnimation->setDuration(int(ScaledMs(kFadeDuration).count()));
    fadeAnimation->setStartValue(1.0);
    fadeAnimation->setEndValue(0.0);
    connect(fadeAnimation.get(), &QPropertyAnimation::finished, this, &QWidget::hide);

    // These flags make the label a top-level window even with a parent, so move() takes global
    // coordinates.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(kStyle);

    hideTimer->setSingleShot(true);
    connect(hideTimer, &QTimer::timeout, this, &CustomTooltip::StartFade);
    adjustSize();
}

CustomTooltip::~CustomTooltip()
{
    // The animation has no parent and drives this label: stop it first.
    fadeAnimation->stop();
}

void CustomTooltip::setOpacity(double x)
{
    if (x == opacity)  // a NaN on either side never compares equal
        return;
    opacity = x;
    update();
}

// Starting from the current opacity avoids a jump when setOpacity has lowered it.
void CustomTooltip::StartFade()
{
    fadeAnimation->stop();
    fadeAnimation->setStartValue(opacity);
    fadeAnimation->setEndValue(0.0);
    fadeAnimation->start();
}

// A running fade would overwrite the opacity at its next step, and an earlier timeout would cut
// the new message short, so both stop here. Negative times become 0, as -1 means nothing is
// pending.
void CustomTooltip::Rearm(int msec)
{
    fadeAnimation->stop();
    opaqueOnly = !ScreenCompositing::Active();
    setOpacity(1.0);
    hideTimer->stop();
    // The opaque time runs from the paint that puts the message on the
    // screen (update(): a label shown already is painted anew too).
    holdPending = ScaledMs(std::chrono::milliseconds(std::max(msec, 0)));
    update();
}

void CustomTooltip::ShowAt(const QPoint& globalPos, const QString& text, int msec)
{
    setText(text);
    adjustSize();
    move(globalPos);
    show();
    Rearm(msec);
}

void CustomTooltip::ShowInParent(const QString& text, int msec)
{
    setText(text);
    adjustSize();
    if (QWidget* parent = parentWidget()) {
        const int textWidth = fontMetrics().horizontalAdvance(text);
        // In a parent 400 wide, a text 100 wide puts the label's left edge at 150.
        move(parent->mapToGlobal(QPoint(parent->width() / 2 - textWidth / 2, kParentTopGap)));
    }
    show();
    Rearm(msec);
}

// adjustSize() asks here, so the text must be set before it. A text measuring 100 by 15 gives 120
// by 35.
QSize CustomTooltip::sizeHint() const
{
    const QRect text = fontMetrics().boundingRect(QRect(0, 0, kWrapWidth, 0), Qt::TextWordWrap, this->text());
    return text.size() + QSize(kMargin, kMargin);
}

void CustomTooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kFill);
    if (opaqueOnly) {
        painter.setPen(Qt::NoPen);
        painter.drawRect(rect());
    } else {
        // Applies to what is painted after it, so the text fades with the box.
        painter.setOpacity(opacity);
        painter.setPen(Qt::white);
        painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
    }
    painter.setPen(Qt::black);
    painter.drawText(rect().adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset), kTextFlags, text());
    // The exchange leaves -1, so repaints during the fade don't restart the timer; isVisible()
    // keeps a grab() of the hidden label from using up the hold.
    if (holdPending.count() >= 0 && isVisible())
        hideTimer->start(std::exchange(holdPending, std::chrono::milliseconds(-1)));
}
