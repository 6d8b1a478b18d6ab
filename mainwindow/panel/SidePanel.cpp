/*
 * Builds the tabbed pages inside the container and keeps them fitted to it. Folding animates only
 * the container's minimum height; the panel keeps its fixed height, so the container decides how
 * much of it shows. Resizes of the container reach eventFilter, which sets the panel's width. Bind
 * passes a camera on to both pages, whichever one is in front.
 */
#include "mainwindow/panel/SidePanel.h"

#include "app/Locale.h"
#include "device/camera/PPCSDeviceObj.h"
#include "views/presets/PresetViewList.h"
#include "views/ptz/PtzControl.h"
#include "widgets/SliderPage.h"

#include <QButtonGroup>
#include <QEvent>
#include <QLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr int kPanelWidth = 280;
constexpr int kPanelHeight = 410;
constexpr int kPanelMargin = 11;  // right and bottom, around the pages
// Both heights are values for the container's minimumHeight, not for the panel, which stays at
// kPanelHeight.
constexpr int kFoldedHeight = 50;
constexpr int kUnfoldedHeight = 400;
constexpr auto kFoldDuration = 200ms;
constexpr char kTabStyle[] =
    "QPushButton { border: none; font-size:12px;height:40px;} QPushButton { color: rgb(255,255,255); }";
constexpr char kUpStyle[] = "image:url(:/imgs/up_slider.png);width:24px;height:17px;border: none;";
constexpr char kDownStyle[] = "image:url(:/imgs/down_slider.png);width:24px;height:17px;border: none;";

}  // namespace

SidePanel::SidePanel(QWidget* container, QObject* parent) : QObject(parent), m_container(container)
{
    // The panel is the container's child and can go before this object, hence the QPointer that
    // the later methods test.
    m_panel = new SliderPage(container);
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);
    m_panel->SetupPanelUi();
    auto* group = new QButtonGroup(this);

    auto* ptzButton = new QPushButton(TranslateKey("PtzContrl"));
    ptzButton->setObjectName("btn_PtzCtl");
    ptzButton->setCheckable(true);
    ptzButton->setStyleSheet(kTabStyle);
    ptzButton->setChecked(true);
    group->addButton(ptzButton);
    m_ptz = new PtzControl();
    m_presets = new PresetViewList();
    auto* presetButton = new QPushButton(TranslateKey("ViewingPosition"));
    presetButton->setObjectName("btn_PreViewPos");
    presetButton->setCheckable(true);
    presetButton->setStyleSheet(kTabStyle);
    group->addButton(presetButton);
    connect(ptzButton, &QPushButton::clicked, this, [this] { ShowPage(0); });
    connect(presetButton, &QPushButton::clicked, this, [this] { ShowPage(1); });

    m_foldButton = new QPushButton(" ");
    m_foldButton->setObjectName("btn_slider_switch");
    // Matches m_unfolded, which starts false: the first click unfolds.
    m_foldButton->setStyleSheet(kUpStyle);
    m_foldButton->setFixedSize(24, 17);
    connect(m_foldButton, &QPushButton::clicked, this, &SidePanel::ToggleFold);

    group->setExclusive(true);
    // The pages are added in the order of ShowPage's numbers, 0 the pad and 1 the presets.
    m_panel->AddPage(m_ptz, ptzButton);
    m_panel->AddPage(m_presets, presetButton);
    // No page belongs to this button; it only takes a place in the tab row.
    m_panel->AddPage(nullptr, m_foldButton);
    m_panel->setGeometry(1, 1, m_panel->width(), m_panel->height());
    // The device column may be narrower than the panel: the panel follows
    // it, so that the fold button at the tab row's end stays in sight.
    container->installEventFilter(this);
    // Runs from the event loop once the constructor has returned, and is dropped if this object is
    // destroyed first.
    QTimer::singleShot(10ms, this, [this] { ShowPage(0); });
    container->hide();
}

bool SidePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_container && event->type() == QEvent::Resize && m_panel) {
        // The panel sits at x = 1, so 2 px are left for both edges. A container 200 px wide gives
        // 198 and the small right margin; from 282 px on it is 280 and the full margin; the lower
        // limit of 1 covers a container with no width yet.
        const int width = std::clamp(m_container->width() - 2, 1, kPanelWidth);
        m_panel->setFixedWidth(width);
        // In a narrow column the panel gives up its right margin before
        // the pad's 250 px are cut.
        if (QLayout* layout = m_panel->layout())
            layout->setContentsMargins(1, 1, width < kPanelWidth ? 1 : kPanelMargin, kPanelMargin);
    }
    // The event is not consumed: the container still handles its own resize.
    return QObject::eventFilter(watched, event);
}

void SidePanel::ShowPage(int page)
{
    if (m_panel)
        m_panel->SlideTo(page);
}

void SidePanel::ToggleFold()
{
    // Made on the first click and reused afterwards.
    if (!m_animation) {
        m_animation = new QPropertyAnimation(m_container, "minimumHeight", this);
        m_animation->setDuration(int(kFoldDuration.count()));
        m_animation->setEasingCurve(QEasingCurve::Linear);
    }
    m_animation->stop();
    // The flag turns at the click, not when the animation ends, so a second click within the 200
    // ms already goes the other way.
    if (m_unfolded) {
        m_animation->setStartValue(kUnfoldedHeight);
        m_animation->setEndValue(kFoldedHeight);
        m_unfolded = false;
        m_foldButton->setStyleSheet(kUpStyle);
    } else {
        m_animation->setStartValue(kFoldedHeight);
        m_animation->setEndValue(kUnfoldedHeight);
        m_unfolded = true;
        m_foldButton->setStyleSheet(kDownStyle);
    }
    if (m_panel)
        m_panel->setGeometry(1, 1, m_panel->width(), m_panel->height());
    m_animation->start();
}

void SidePanel::Bind(PPCSDeviceObj* camera, std::function<void(int)> presetDone)
{
    m_ptz->SetCurrentPObj(camera);
    // An empty function keeps the preset list from reporting on a camera that can't answer. A null
    // camera takes the other branch and keeps its callback.
    if (camera && !camera->IsConnected())
        m_presets->SetCurrentPObj(camera, {});
    else
        m_presets->SetCurrentPObj(camera, std::move(presetDone));
}
