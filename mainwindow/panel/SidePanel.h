// The live page's side panel under the device tree: two pages, the PTZ pad
// and the preset list, chosen by the tab buttons above them, and a fold
// button that opens the panel (400 px) or folds it to its tab row (50 px).
// Clicking a camera in the tree (or pressing on its tile) binds both pages
// to it. The panel's container stays hidden until the tree lists a device.
//
// GUI thread.
#pragma once

#include "widgets/SliderPage.h"

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>

#include <functional>

class PPCSDeviceObj;
class PresetViewList;
class PtzControl;
class QPushButton;
class QWidget;

class SidePanel : public QObject {
    Q_OBJECT
public:
    // container: widget_6 of the device column.
    SidePanel(QWidget* container, QObject* parent);

    void ShowPage(int page);  // 0 the PTZ pad, 1 the preset list
    void ToggleFold();
    bool Unfolded() const { return m_unfolded; }
    // Binds both pages to camera (null: none). A camera that is not
    // connected reports through presetDone nothing: the caller shows "cannot
    // read" itself. presetDone gets 0 (no answer), 1 (built) or 2 (no motor).
    void Bind(PPCSDeviceObj* camera, std::function<void(int)> presetDone);

    PtzControl* Ptz() const { return m_ptz; }
    PresetViewList* Presets() const { return m_presets; }
    SliderPage* Pages() const { return m_panel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_container;
    QPointer<SliderPage> m_panel;
    PtzControl* m_ptz = nullptr;
    PresetViewList* m_presets = nullptr;
    QPushButton* m_foldButton = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    bool m_unfolded = false;
};
