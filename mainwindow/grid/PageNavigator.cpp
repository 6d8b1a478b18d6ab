#include "mainwindow/grid/PageNavigator.h"

#include "app/GlobalConfig.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/grid/PreviewRenderer.h"
#include "platform/obs-additions/obs-additions.h"

#include "app/Locale.h"
#include "app/Timing.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

using namespace std::chrono_literals;

namespace grid {

namespace {

constexpr auto kFirstLayoutDelay = 100ms;    // after the window shows
constexpr auto kPictureRefreshTick = 600ms;  // start-up picture refresh ticks
constexpr int kPictureRefreshTicks = 6;
// How long past its duration a page transition may take before the page is
// shown without its end.
constexpr auto kTransitionGrace = 2000ms;

}  // namespace

PageNavigator::PageNavigator(QWidget* pageControls, QWidget* layoutBar, CameraGrid* grid, PreviewRenderer* renderer,
                             bool obsReady, QObject* parent)
    : QObject(parent), m_grid(grid), m_renderer(renderer), m_obsReady(obsReady)
{
    AddLayoutButtons(layoutBar);
    AddPageControls(pageControls);
}

// The owner detaches the transition before it goes (see DetachTransition).
PageNavigator::~PageNavigator() = default;

void PageNavigator::AddLayoutButtons(QWidget* layoutBar)
{
    auto* row = new QHBoxLayout(layoutBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_layoutButtons = new QButtonGroup(this);
    m_layoutButtons->setExclusive(false);
    for (LayoutType type = 1; type <= kLayoutCount; ++type) {
        const int cells = CellCount(type);
        auto* button = new QPushButton(layoutBar);
        button->setObjectName(QString("pushButton_%1split").arg(cells));
        button->setCheckable(true);
        button->setFixedSize(27, 24);
        // Unchecked the layout's cells in grey, checked in the accent colour.
        const QString unchecked = type == 1 ? QString("shw1.png") : QString("%1split_grey.png").arg(cells);
        button->setStyleSheet(QString("QPushButton { border: none; background: transparent; image: url(:/imgs/%1); }"
                                      "QPushButton:checked { image: url(:/imgs/%2split.png); }")
                                  .arg(unchecked)
                                  .arg(cells));
        row->addWidget(button);
        m_layoutButtons->addButton(button);  // automatic id
        m_layoutButton[size_t(type)] = button;
    }
    connect(m_layoutButtons, &QButtonGroup::idClicked, this, &PageNavigator::OnLayoutButton, Qt::DirectConnection);
}

void PageNavigator::AddPageControls(QWidget* pageControls)
{
    const QString buttonStyle(
        "QPushButton { background-color: white; border: 1px solid #C2C6CE; border-radius: 3px; color: #1C1C28; }"
        "QPushButton:hover { border-color: #3DB3CC; color: #3DB3CC; }"
        "QPushButton:disabled { color: #C2C6CE; }");
    auto button = [&](const char* name, const QString& text, QRect geometry, const char* tipKey) {
        auto* b = new QPushButton(text, pageControls);
        b->setObjectName(name);
        b->setGeometry(geometry);
        b->setToolTip(TranslateKey(tipKey));
        b->setStyleSheet(buttonStyle);
        return b;
    };
    m_pageUpButton = button("pushButton_page_up", QString::fromUtf8("\u25B2"), {0, 10, 41, 31}, "prew.pageUp");
    m_pageDownButton = button("pushButton_page_down", QString::fromUtf8("\u25BC"), {50, 10, 41, 31}, "prew.pageDown");
    m_pageSpin = new QSpinBox(pageControls);
    m_pageSpin->setObjectName("spinBox_page_num");
    m_pageSpin->setGeometry(100, 10, 41, 31);
    QFont spinFont("Arial");
    spinFont.setPointSize(14);
    spinFont.setBold(true);
    m_pageSpin->setFont(spinFont);
    m_pageSpin->setButtonSymbols(QAbstractSpinBox::NoButtons);  // the page buttons step
    m_pageSpin->setAlignment(Qt::AlignCenter);
    m_pageSpin->setRange(1, 1);
    m_jumpToButton = button("pushButton_jump_to", QString::fromUtf8("\u2192"), {150, 10, 31, 31}, "prew.jumpPage");
    QFont jumpFont = m_jumpToButton->font();
    jumpFont.setPointSize(20);
    m_jumpToButton->setFont(jumpFont);

    connect(m_pageSpin, &QSpinBox::valueChanged, this, [this](int value) {
        // The jump is offered for any page but the one shown.
        const int type = m_currentLayout.load();
        const int shown = IsLayout(type) && m_grid ? m_grid->PageIndex(type) : -1;
        m_jumpToButton->setEnabled(value != shown + 1);
    });
    connect(m_pageUpButton, &QPushButton::clicked, this, [this] {
        if (m_grid)
            SwitchPage(m_grid->PageIndex(m_currentLayout.load()) - 1, "down");
    });
    connect(m_pageDownButton, &QPushButton::clicked, this, [this] {
        if (m_grid)
            SwitchPage(m_grid->PageIndex(m_currentLayout.load()) + 1, "up");
    });
    connect(m_jumpToButton, &QPushButton::clicked, this, [this] { JumpToPage(m_pageSpin->value() - 1); });
    // A transition whose end never comes (libobs stalled) must not leave
    // the page controls off for good.
    m_switchWatchdog = new QTimer(this);
    m_switchWatchdog->setSingleShot(true);
    connect(m_switchWatchdog, &QTimer::timeout, this, [this] {
        if (!m_switching)
            return;
        blog(LOG_WARNING, "The page transition did not end; showing the page");
        OnPageTransitionEnded();
    });
    SetNavigationEnabled(false);
}

void PageNavigator::AttachTransition()
{
    DetachTransition();
    m_attachedTransition = m_renderer->Transition();
    if (m_attachedTransition)
        signal_handler_connect(obs_source_get_signal_handler(m_attachedTransition), "transition_video_stop",
                               &PageNavigator::OnTransitionVideoStop, this);
}

void PageNavigator::DetachTransition()
{
    // Waits for a running call of the handler (libobs holds the signal's
    // lock while it calls).
    if (m_attachedTransition)
        signal_handler_disconnect(obs_source_get_signal_handler(m_attachedTransition), "transition_video_stop",
                                  &PageNavigator::OnTransitionVideoStop, this);
    m_attachedTransition = nullptr;
}

void PageNavigator::OnTransitionVideoStop(void* data, calldata_t*)
{
    // libobs's thread: the end is handled on the GUI thread.
    auto* self = static_cast<PageNavigator*>(data);
    QMetaObject::invokeMethod(
        self, [self] { self->OnPageTransitionEnded(); }, Qt::QueuedConnection);
}

void PageNavigator::OnPageTransitionEnded()
{
    if (!m_switching)
        return;  // a later layout choice ended the switch already
    m_switchWatchdog->stop();
    SetNavigationEnabled(true);
    emit pageShown();
    if (const int pending = std::exchange(m_pendingJump, -1); pending >= 0)
        JumpToPage(pending);
    if (!m_grid)
        return;
    // Free tiles of the new page show their still picture; bound tiles
    // show their camera.
    for (int n = 0; n < kSlotCount; ++n) {
        obs_source_t* slot = m_grid->Slot(n);
        if (slot && IsFreeSlotName(obs_source_get_name(slot)) && m_obsReady &&
            obs_source_user_func(slot, nullptr, 0, nullptr, nullptr) == OBS_USER_FUNC_CHANGED)
            m_grid->PlaceSourceInLayouts(slot);
    }
}

void PageNavigator::SwitchPage(int page, const char* direction)
{
    const int type = CurrentLayout();
    if (!m_grid || !IsLayout(type) || m_grid->PageIndex(type) < 0)
        return;
    m_grid->SetPageIndex(type, page);  // a page outside the layout keeps the page shown
    obs_scene_t* target = CurrentPageScene(type);
    if (!target)
        return;
    obs_source_t* transition = m_renderer->Transition();
    if (!transition) {
        // Without the slide (its plug-in missing) the page shows at once.
        m_switching = true;
        OnPageTransitionEnded();
        return;
    }
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "direction", direction);
    obs_source_update(transition, settings);
    obs_scene_t* shown = m_renderer->Scene();
    obs_transition_set(transition, shown ? obs_scene_get_source(shown) : nullptr);
    SetNavigationEnabled(false);
    const auto duration = ScaledMs(kPageTransitionDuration);
    obs_transition_start(transition, OBS_TRANSITION_MODE_AUTO, uint32_t(duration.count()),
                         obs_scene_get_source(target));
    m_switching = true;
    m_renderer->SetPageSwitching(true);
    m_switchWatchdog->start(duration + kTransitionGrace);
}

obs_scene_t* PageNavigator::CurrentPageScene(LayoutType type) const
{
    return m_grid ? m_grid->CurrentPageScene(type) : nullptr;
}

void PageNavigator::SetPageIndex(LayoutType type, int page)
{
    if (m_grid)
        m_grid->SetPageIndex(type, page);
}

void PageNavigator::UpdatePageControls(LayoutType type)
{
    const QSignalBlocker block(m_pageSpin);
    m_pageSpin->setRange(1, std::max(1, PageCount(type)));
    m_pageSpin->setValue(m_grid ? m_grid->PageIndex(type) + 1 : 1);
}

void PageNavigator::SetNavigationEnabled(bool enabled)
{
    const int type = m_currentLayout.load();
    if (enabled) {
        // The base scene stays shown when no layout is chosen.
        if (IsLayout(type))
            m_renderer->SetScene(CurrentPageScene(type));
        m_renderer->SetPageSwitching(false);
        m_switching = false;
    }
    // The callers set the range first; the value is the page shown.
    m_pageUpButton->setEnabled(enabled && m_pageSpin->value() != m_pageSpin->minimum());
    m_pageDownButton->setEnabled(enabled && m_pageSpin->value() != m_pageSpin->maximum());
    m_pageSpin->setEnabled(enabled);
    m_pageSpin->setValue(IsLayout(type) && m_grid ? m_grid->PageIndex(type) + 1 : 0);
    m_jumpToButton->setEnabled(false);
    // With the base scene shown, switching off leaves the layout buttons on.
    if (type != 0 || enabled)
        for (LayoutType t = 1; t <= kLayoutCount; ++t)
            m_layoutButton[size_t(t)]->setEnabled(enabled);
}

void PageNavigator::SetLayout(LayoutType type)
{
    m_pendingJump = -1;
    // The buttons are not exclusive: only the chosen one stays checked.
    for (LayoutType other = 1; other <= kLayoutCount; ++other)
        m_layoutButton[size_t(other)]->setChecked(other == type);
    if (IsLayout(type)) {
        QPushButton* button = m_layoutButton[size_t(type)];
        m_layoutButtonId = m_layoutButtons->id(button);
        m_currentLayout.store(type);
        m_renderer->SetScene(CurrentPageScene(type));
        UpdatePageControls(type);
    } else {
        m_currentLayout.store(0);
        m_renderer->SetScene(m_grid ? m_grid->BaseScene() : nullptr);
    }
    RefreshPictures();
    SetNavigationEnabled(true);
    emit pageShown();
}

void PageNavigator::OnLayoutButton(int id)
{
    m_pendingJump = -1;
    QAbstractButton* clicked = m_layoutButtons->button(id);
    if (clicked && clicked->isChecked() && id != m_layoutButtonId)
        if (QAbstractButton* previous = m_layoutButtons->button(m_layoutButtonId))
            previous->setChecked(false);
    m_layoutButtonId = id;

    LayoutType chosen = 0;
    for (LayoutType type = 1; type <= kLayoutCount && !chosen; ++type)
        if (m_layoutButton[size_t(type)]->isChecked())
            chosen = type;
    m_currentLayout.store(chosen);
    if (chosen) {
        m_renderer->SetScene(CurrentPageScene(chosen));
        UpdatePageControls(chosen);
    } else {
        m_renderer->SetScene(m_grid ? m_grid->BaseScene() : nullptr);
    }
    SetNavigationEnabled(chosen != 0);
    RefreshPictures();
    SaveLayout();
    emit pageShown();
    emit layoutClicked();
}

void PageNavigator::ShowCameraPage(QPointer<PPCSDeviceObj> camera)
{
    if (!camera)
        return;
    const int cells = CellCount(CurrentLayout());
    if (cells <= 0)
        return;
    JumpToPage(int(camera->SensorPositions() & 0xFF) / cells);
}

void PageNavigator::JumpToPage(int page)
{
    if (m_switching) {
        // A jump asked for while a page slides in (a device's page, a second
        // after its double click) follows when the slide has ended; starting
        // it now would restart the slide, and the first slide's end would
        // turn navigation on in the middle of the second.
        m_pendingJump = page;
        return;
    }
    const int type = CurrentLayout();
    if (!m_grid || !IsLayout(type) || page == m_grid->PageIndex(type))
        return;
    SwitchPage(page, "right");
}

void PageNavigator::SaveLayout()
{
    config_t* config = cfg::Application();
    if (!config)
        return;
    cfg::SetDefaultLayoutModel(uint64_t(m_currentLayout.load()), config);
    if (!SaveGlobalConfig(config))
        blog(LOG_WARNING, "Could not save the layout choice");
}

void PageNavigator::RefreshPictures()
{
    if (m_grid && m_obsReady)
        m_grid->RefreshPictures();
}

void PageNavigator::StartLayoutTimer()
{
    m_layoutTimer = new QTimer(this);
    config_t* config = cfg::Application();
    const uint64_t stored = config ? cfg::DefaultLayoutModel(config) : 0;
    const int layout = stored <= uint64_t(kLayoutCount) ? int(stored) : 0;
    connect(m_layoutTimer, &QTimer::timeout, this, [this] {
        if (m_layoutTicks >= kPictureRefreshTicks - 1)
            m_layoutTimer->stop();
        RefreshPictures();
        ++m_layoutTicks;
    });
    QTimer::singleShot(ScaledMs(kFirstLayoutDelay), this, [this, layout] {
        SetLayout(layout);
        m_layoutTimer->start(ScaledMs(kPictureRefreshTick));
    });
}

}  // namespace grid
