#include "mainwindow/grid/PageNavigator.h"

#include "app/GlobalConfig.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/grid/PreviewRenderer.h"

#include "app/Locale.h"
#include "app/Timing.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace grid {

namespace {

constexpr auto kFirstLayoutDelay = 100ms;    // after the window shows
constexpr auto kPictureRefreshTick = 600ms;  // start-up picture refresh ticks
constexpr int kPictureRefreshTicks = 6;

}  // namespace

PageNavigator::PageNavigator(QHBoxLayout* bar, CameraGrid* grid, PreviewRenderer* renderer, bool obsReady,
                             QObject* parent)
    : QObject(parent), m_grid(grid), m_renderer(renderer), m_obsReady(obsReady)
{
    AddLayoutButtons(bar);
    AddPageControls(bar);
}

void PageNavigator::AddLayoutButtons(QHBoxLayout* bar)
{
    QWidget* owner = bar->parentWidget();
    m_layoutButtons = new QButtonGroup(this);
    m_layoutButtons->setExclusive(false);
    for (LayoutType type = 1; type <= kLayoutCount; ++type) {
        const int cells = CellCount(type);
        auto* button = new QPushButton(QString::number(cells), owner);
        button->setObjectName(QString("pushButton_%1split").arg(cells));
        button->setCheckable(true);
        button->setFixedSize(32, 32);
        bar->addWidget(button);
        m_layoutButtons->addButton(button);  // automatic id
        m_layoutButton[size_t(type)] = button;
    }
    connect(m_layoutButtons, &QButtonGroup::idClicked, this, &PageNavigator::OnLayoutButton, Qt::DirectConnection);
    bar->addStretch();
}

void PageNavigator::AddPageControls(QHBoxLayout* bar)
{
    QWidget* owner = bar->parentWidget();
    m_pageUpButton = new QPushButton("<", owner);
    m_pageUpButton->setObjectName("pushButton_page_up");
    m_pageUpButton->setToolTip(TranslateKey("prew.pageUp"));
    m_pageSpin = new QSpinBox(owner);
    m_pageSpin->setObjectName("spinBox_page_num");
    m_pageDownButton = new QPushButton(">", owner);
    m_pageDownButton->setObjectName("pushButton_page_down");
    m_pageDownButton->setToolTip(TranslateKey("prew.pageDown"));
    m_jumpToButton = new QPushButton(owner);
    m_jumpToButton->setObjectName("pushButton_jump_to");
    m_jumpToButton->setToolTip(TranslateKey("prew.jumpPage"));
    for (QWidget* w : {static_cast<QWidget*>(m_pageUpButton), static_cast<QWidget*>(m_pageSpin),
                       static_cast<QWidget*>(m_pageDownButton), static_cast<QWidget*>(m_jumpToButton)})
        bar->addWidget(w);
    m_pageSpin->setRange(1, 1);

    // Plain page changes; the animated page switch comes with the page transition.
    connect(m_pageSpin, &QSpinBox::valueChanged, this, [this](int value) {
        const int type = m_currentLayout.load();
        if (!IsLayout(type))
            return;
        SetPageIndex(type, value - 1);
        m_renderer->SetScene(CurrentPageScene(type));
    });
    connect(m_pageUpButton, &QPushButton::clicked, this, [this] { m_pageSpin->setValue(m_pageSpin->value() - 1); });
    connect(m_pageDownButton, &QPushButton::clicked, this, [this] { m_pageSpin->setValue(m_pageSpin->value() + 1); });
    SetNavigationEnabled(false);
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
    for (QWidget* w : {static_cast<QWidget*>(m_pageUpButton), static_cast<QWidget*>(m_pageSpin),
                       static_cast<QWidget*>(m_pageDownButton), static_cast<QWidget*>(m_jumpToButton)})
        w->setEnabled(enabled);
}

void PageNavigator::SetLayout(LayoutType type)
{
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
}

void PageNavigator::OnLayoutButton(int id)
{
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
    emit layoutClicked();
}

void PageNavigator::JumpToPage(int page)
{
    const int type = CurrentLayout();
    if (!m_grid || !IsLayout(type) || !m_grid->SetPageIndex(type, page))
        return;
    m_renderer->SetScene(CurrentPageScene(type));
    UpdatePageControls(type);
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
