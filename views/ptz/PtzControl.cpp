/*
 * Builds the panel's widgets and turns their signals into calls on the bound camera. The wheel
 * supplies sector numbers, which a table maps to move commands, while the zoom buttons change a
 * level kept here and pass the whole new level on. The camera pointer is read when a signal
 * arrives, so binding another camera needs no reconnecting. BuildForm has to run before the wheel
 * is connected, because it creates the wheel.
 */
#include "views/ptz/PtzControl.h"

#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "views/ptz/CircularWidget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <array>

namespace {

// The move command of each sector, counter-clockwise from "right".
constexpr std::array<int, 8> kSectorCommands = {
    kCmdPtzRight, kCmdPtzUpRight, kCmdPtzUp, kCmdPtzUpLeft, kCmdPtzLeft, kCmdPtzDownLeft, kCmdPtzDown, kCmdPtzDownRight,
};

constexpr char kZoomButtonStyle[] = "QPushButton { background-color: #E8E8E8; color: #A1A1A1; border: none; }"
                                    "QPushButton:hover { background-color: #C9FFFB; color: #A1A1A1; }"
                                    "QPushButton:pressed { background-color: #46BCD5; color: white; }";

// Looks the key up in the "PtzControl" translation context. Qt returns the key itself when there
// is no translation, so a missing entry shows as its key.
QString FormText(const char* key)
{
    return QCoreApplication::translate("PtzControl", key);
}

QPushButton* ZoomButton(const char* name, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(35, 35);
    QFont font = button->font();
    font.setPointSize(15);
    font.setKerning(false);
    button->setFont(font);
    button->setFlat(false);
    // One press is one zoom step: holding the button down does not repeat it.
    button->setAutoRepeat(false);
    button->setStyleSheet(kZoomButtonStyle);
    return button;
}

}  // namespace

PtzControl::PtzControl(QWidget* parent) : QWidget(parent)
{
    BuildForm();
    connect(m_wheel, &CircularWidget::sectorPressed, this, &PtzControl::SendDirection);
    connect(m_wheel, &CircularWidget::innerCirclePressed, this, [this] {
        if (m_camera)
            m_camera->SendCmd(kCmdPtzCentre, QString(), 0);
    });
    // Sectors 0..7 started a movement, so their release stops it. Element 8, the inner circle,
    // sent the centre command, and no stop follows that.
    connect(m_wheel, &CircularWidget::holdPressedUp, this, [this](int element) {
        if (m_camera && element < CircularWidget::kInnerCircle)
            m_camera->SendCmd(kCmdPtzStop, QString(), 0);
    });
}

void PtzControl::BuildForm()
{
    setObjectName("PtzControl");
    setWindowTitle(FormText("PtzControl"));
    setFixedSize(250, 350);

    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    grid->setSpacing(6);
    // Only the top and bottom margins are replaced; left and right stay as the widget style gives
    // them.
    const QMargins style = grid->contentsMargins();
    grid->setContentsMargins(style.left(), 2, style.right(), 19);

    auto* wheelFrame = new QFrame(this);
    wheelFrame->setObjectName("frame_4");
    wheelFrame->setFrameShape(QFrame::StyledPanel);
    wheelFrame->setFrameShadow(QFrame::Raised);
    auto* wheelLayout = new QGridLayout(wheelFrame);
    wheelLayout->setObjectName("gridLayout_frame_4");
    wheelLayout->setSpacing(1);
    wheelLayout->setContentsMargins(1, 1, 1, 1);
    m_wheel = new CircularWidget(wheelFrame);
    m_wheel->setObjectName("circularWidget");
    wheelLayout->addWidget(m_wheel, 0, 0);
    grid->addWidget(wheelFrame, 0, 0, 1, 2);

    auto* zoomFrame = new QFrame(this);
    zoomFrame->setObjectName("frame_zoom");
    zoomFrame->setFrameShape(QFrame::StyledPanel);
    zoomFrame->setFrameShadow(QFrame::Raised);
    zoomFrame->setMaximumHeight(40);
    auto* row = new QHBoxLayout(zoomFrame);
    row->setObjectName("horizontalLayout_3");
    row->setSpacing(6);
    const QMargins rowStyle = row->contentsMargins();
    row->setContentsMargins(rowStyle.left(), 1, rowStyle.right(), 1);
    auto* icon = new QLabel(zoomFrame);
    icon->setObjectName("label_5");
    icon->setMinimumHeight(35);
    icon->setStyleSheet("image:url(:/imgs/zoom.png);");
    row->addWidget(icon);
    auto* label = new QLabel(FormText("PtzZoom"), zoomFrame);
    label->setObjectName("label_6");
    label->setMinimumHeight(35);
    row->addWidget(label);
    QPushButton* minus = ZoomButton("pushButton_14", "-", zoomFrame);
    row->addWidget(minus);
    QPushButton* plus = ZoomButton("pushButton_15", "+", zoomFrame);
    row->addWidget(plus);
    auto* reset = new QPushButton(zoomFrame);
    reset->setObjectName("pushButton_reset_fouc_2");
    reset->setMaximumSize(25, 24);
    reset->setStyleSheet("image:url(:/imgs/ptz_reset.png);");
    row->addWidget(reset);
    grid->addWidget(zoomFrame, 1, 0, 1, 2);

    auto* tips = new QLabel(this);
    tips->setObjectName("label_tips");
    tips->setMaximumHeight(20);
    grid->addWidget(tips, 2, 0, 1, 2);

    // On press, not on click: the zoom follows the finger going down.
    connect(minus, &QPushButton::pressed, this, &PtzControl::ZoomOut);
    connect(plus, &QPushButton::pressed, this, &PtzControl::ZoomIn);
    connect(reset, &QPushButton::clicked, this, &PtzControl::ZoomReset);
}

// The range test guards the table lookup, since the method is public and can be called with
// numbers that did not come from the wheel. Sector 2, for example, sends kCmdPtzUp.
void PtzControl::SendDirection(int sector)
{
    if (!m_camera || sector < 0 || sector >= int(kSectorCommands.size()))
        return;
    m_camera->SendCmd(kSectorCommands[size_t(sector)], QString(), 0);
}

// Lowers the level by one step and stops at 0: from 4, 4 - 5 gives -1, which becomes 0. Without a
// camera the level itself stays unchanged too, so the panel never runs ahead of a picture it does
// not control.
void PtzControl::ZoomOut()
{
    if (!m_camera)
        return;
    m_zoomLevel = std::max(0, m_zoomLevel - kZoomStep);
    m_camera->SetCropPercent(m_zoomLevel);
}

// Raises the level by one step and stops at kZoomMax. From 95 the sum is 100, which is cut to 99;
// zooming out from there goes 94, 89 and so on, no longer in multiples of 5.
void PtzControl::ZoomIn()
{
    if (!m_camera)
        return;
    m_zoomLevel += kZoomStep;
    if (m_zoomLevel > kZoomMax)
        m_zoomLevel = kZoomMax;
    m_camera->SetCropPercent(m_zoomLevel);
}

// Sends 0 even when the level is already 0, which brings a newly bound camera in line with the
// panel.
void PtzControl::ZoomReset()
{
    if (!m_camera)
        return;
    m_zoomLevel = 0;
    m_camera->SetCropPercent(0);
}
