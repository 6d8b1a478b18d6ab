// Shows one of several pages at a time: the pages lie side by side in a strip
// inside a viewport, tab buttons sit above, and an indicator line slides under
// the current tab. Only the current page is shown (the pages it passes, too,
// while it slides), so the others take no focus.
#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QVBoxLayout;

class SliderPage : public QWidget {
public:
    explicit SliderPage(QWidget* parent = nullptr);

    // Exactly one of the two forms, then the pages.
    void SetupPanelUi();  // the main window's
    void SetupLoginUi();  // the login dialog's
    void AddPage(QWidget* page, QWidget* tabButton);
    void SlideTo(int index);
    void InitAnimation();

    int PageCount() const { return m_pageCount; }
    int CurrentIndex() const { return m_currentIndex; }
    QFrame* Viewport() const { return m_viewport; }
    QFrame* ContentStrip() const { return m_strip; }
    QFrame* Indicator() const { return m_indicator; }
    QWidget* IndicatorTrack() const { return m_track; }
    QFrame* TabRow() const { return m_tabRow; }
    QParallelAnimationGroup* Animation() const { return m_group; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetupCommon();
    // Shows the pages from..to (in either order) and hides the others.
    void ShowPages(int from, int to);

    QVBoxLayout* m_topLayout = nullptr;
    QVBoxLayout* m_headerLayout = nullptr;
    QFrame* m_tabRow = nullptr;
    QHBoxLayout* m_tabLayout = nullptr;
    QWidget* m_track = nullptr;
    QWidget* m_header = nullptr;
    QFrame* m_indicator = nullptr;
    QFrame* m_viewport = nullptr;
    QFrame* m_strip = nullptr;
    QHBoxLayout* m_contentLayout = nullptr;
    int m_pageCount = 0;
    int m_currentIndex = 0;
    QPropertyAnimation* m_stripAnimation = nullptr;
    QPropertyAnimation* m_indicatorAnimation = nullptr;
    QParallelAnimationGroup* m_group = nullptr;
};
