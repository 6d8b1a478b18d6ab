#include "SliderPage.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kSlideMs = 200;
}  // namespace

SliderPage::SliderPage(QWidget* parent) : QWidget(parent) {}

void SliderPage::SetupCommon()
{
    if (objectName().isEmpty())
        setObjectName("SliderPage");
    resize(600, 548);

    m_topLayout = new QVBoxLayout(this);
    m_topLayout->setObjectName("verticalLayout");
    m_topLayout->setSpacing(6);

    m_tabRow = new QFrame();
    m_tabRow->setObjectName("frame");
    m_tabRow->setMaximumHeight(50);
    m_tabRow->setFrameShape(QFrame::StyledPanel);
    m_tabRow->setFrameShadow(QFrame::Raised);
    m_tabLayout = new QHBoxLayout(m_tabRow);
    m_tabLayout->setObjectName("horizontalLayout");
    m_tabLayout->setSpacing(6);

    m_track = new QWidget();
    m_track->setObjectName("widget");
    m_indicator = new QFrame(m_track);
    m_indicator->setObjectName("line");
    m_indicator->setFrameShape(QFrame::HLine);
    m_indicator->setFrameShadow(QFrame::Plain);
    m_indicator->setLineWidth(3);
    m_indicator->setMidLineWidth(0);
    QFont font = m_indicator->font();
    font.setPointSize(11);
    m_indicator->setFont(font);

    m_viewport = new QFrame();
    m_viewport->setObjectName("frame_2");
    m_viewport->setFrameShape(QFrame::StyledPanel);
    m_viewport->setFrameShadow(QFrame::Raised);
    m_strip = new QFrame(m_viewport);
    m_strip->setObjectName("content_frame");
    m_strip->setFrameShape(QFrame::StyledPanel);
    m_strip->setFrameShadow(QFrame::Raised);
    m_strip->setAutoFillBackground(false);
    m_strip->setStyleSheet(QString());
    m_contentLayout = new QHBoxLayout(m_strip);
    m_contentLayout->setObjectName("horizontalLayout_2");
    m_contentLayout->setSpacing(6);
    m_contentLayout->setContentsMargins(3, 2, 11, 11);
}

void SliderPage::SetupPanelUi()
{
    SetupCommon();
    m_topLayout->setContentsMargins(1, 1, 11, 11);

    m_header = new QWidget(this);
    m_header->setObjectName("widget_2");
    m_header->setMinimumHeight(60);
    // The tab row stays at the top: the panel's container may show only
    // this much of the panel when it is folded.
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_headerLayout = new QVBoxLayout(m_header);
    m_headerLayout->setObjectName("verticalLayout_2");
    m_headerLayout->setSpacing(0);
    m_headerLayout->setContentsMargins(0, 0, 0, 2);
    m_headerLayout->setSizeConstraint(QLayout::SetMinimumSize);

    m_tabRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_tabRow->setStyleSheet("background-color:rgb(70, 188, 213)");
    m_tabLayout->setContentsMargins(1, 1, 1, 0);
    m_track->setFixedHeight(4);
    m_track->setStyleSheet("background-color:rgb(70, 188, 213)");
    m_indicator->setGeometry(0, 0, 118, 3);
    m_indicator->setMinimumSize(80, 3);
    m_indicator->setMaximumHeight(4);
    m_indicator->setStyleSheet("color:rgb(255,255,255)");
    m_headerLayout->addWidget(m_tabRow);
    m_headerLayout->addWidget(m_track);
    m_topLayout->addWidget(m_header);

    // The strip is placed by hand, never by a layout of the viewport: it is
    // as wide as all pages together, and a layout would make that the
    // viewport's minimum width, which grows the window on every resize.
    m_viewport->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_topLayout->addWidget(m_viewport);
    InitAnimation();
}

void SliderPage::SetupLoginUi()
{
    SetupCommon();
    m_topLayout->setContentsMargins(11, 11, 11, 11);
    m_tabLayout->setContentsMargins(11, 11, 11, 0);
    m_track->setFixedHeight(2);
    m_track->setStyleSheet("background-color:rgb(200, 200, 200)");
    m_indicator->setGeometry(0, 0, 118, 4);
    m_indicator->setFixedHeight(4);
    m_indicator->setStyleSheet("color:rgb(74, 200, 235)");
    m_topLayout->addWidget(m_tabRow);
    m_topLayout->addWidget(m_track);
    m_strip->setGeometry(30, 30, 521, 431);
    m_topLayout->addWidget(m_viewport);
    // The login dialog is one white panel: its tab row and page area draw no
    // panel frames of their own. (The page area also reaches past the
    // dialog's lower edge, where a frame would show cut off.)
    for (QFrame* frame : {m_tabRow, m_viewport, m_strip})
        frame->setFrameShape(QFrame::NoFrame);
    InitAnimation();
}

void SliderPage::AddPage(QWidget* page, QWidget* tabButton)
{
    if (tabButton) {
        tabButton->setParent(m_tabRow);
        m_tabLayout->addWidget(tabButton);
    }
    if (page) {
        page->setParent(m_strip);
        // Hidden pages keep their place in the strip.
        QSizePolicy policy = page->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        page->setSizePolicy(policy);
        m_contentLayout->addWidget(page);
        page->setVisible(m_contentLayout->count() - 1 == m_currentIndex);
    }
    m_pageCount = m_contentLayout->count();
}

void SliderPage::ShowPages(int from, int to)
{
    // Only the pages in view are shown: a page outside the viewport is merely
    // clipped, and its buttons would still take the focus (Tab) and keys.
    for (int i = 0; i < m_contentLayout->count(); ++i) {
        if (QWidget* page = m_contentLayout->itemAt(i)->widget())
            page->setVisible(i >= qMin(from, to) && i <= qMax(from, to));
    }
}

void SliderPage::InitAnimation()
{
    m_pageCount = m_contentLayout->count();
    QRect strip = m_strip->geometry();
    strip.setLeft(0);
    strip.setTop(0);
    strip.setHeight(m_viewport->height());
    m_strip->setGeometry(strip);

    m_group = new QParallelAnimationGroup(this);
    connect(m_group, &QAbstractAnimation::finished, this, [this] { ShowPages(m_currentIndex, m_currentIndex); });
    m_stripAnimation = new QPropertyAnimation(m_strip, "pos", this);
    m_indicatorAnimation = new QPropertyAnimation(m_indicator, "pos", this);
    for (QPropertyAnimation* animation : {m_stripAnimation, m_indicatorAnimation}) {
        animation->setDuration(kSlideMs);
        animation->setEasingCurve(QEasingCurve::InCubic);
        m_group->addAnimation(animation);
    }
}

void SliderPage::SlideTo(int index)
{
    if (index < 0 || index >= m_pageCount)
        return;
    // The pages the strip passes on its way are in view while it slides.
    const int viewportWidth = qMax(1, m_viewport->width());
    const int shownNow = qBound(0, -m_strip->x() / viewportWidth, m_pageCount - 1);
    ShowPages(std::min({shownNow, m_currentIndex, index}), std::max({shownNow, m_currentIndex, index}));
    m_currentIndex = index;
    m_stripAnimation->setStartValue(m_strip->pos());
    m_stripAnimation->setEndValue(QPoint(-(index * m_viewport->width()), 0));

    int x = index * m_indicator->width();
    if (m_tabLayout->count() > 0) {
        if (QLayoutItem* item = m_tabLayout->itemAt(qMin(index, m_tabLayout->count() - 1)))
            x = item->geometry().center().x() - m_indicator->width() / 2;
    }
    m_indicatorAnimation->setStartValue(m_indicator->pos());
    m_indicatorAnimation->setEndValue(QPoint(x, 0));
    if (m_group->state() != QAbstractAnimation::Running)
        m_group->start();
}

void SliderPage::resizeEvent(QResizeEvent* event)
{
    const int items = m_contentLayout ? m_contentLayout->count() : 0;
    if (m_strip && m_viewport) {
        const int width = m_viewport->width();
        const int height = m_viewport->height();
        m_strip->setFixedSize(items * width, height);
        m_strip->setGeometry(-(width * m_currentIndex), 0, m_strip->width(), m_strip->height());
    }
    // With no page yet there is nothing to divide the track by.
    if (m_indicator && m_track && m_pageCount > 0) {
        const int w = m_track->width() / m_pageCount;
        m_indicator->resize(w, m_track->height() - 1);
        m_indicator->move(m_currentIndex * w, 0);
    }
    QWidget::resizeEvent(event);
}
