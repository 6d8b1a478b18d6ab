// The menu a right click on a camera's tile opens: the camera's stream
// quality ("LD", "SD", "HD", "UHD"; the one the camera sends now is
// checked) and its picture full screen, on any monitor when there are
// several. Not offered on the custom scene.
//
// GUI thread.
#pragma once

#include "device/camera/CameraTypes.h"
#include "device/camera/PPCSDeviceObj.h"

#include <obs.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

class PictureMenu : public QObject {
    Q_OBJECT
public:
    struct Actions {
        // Whether the custom scene is shown (no picture menu there).
        std::function<bool()> customSceneShown;
        // The monitors' names, one per screen.
        std::function<QList<QString>()> monitors;
        std::function<void(QPointer<PPCSDeviceObj>, obs_source_t*, int monitor)> openFullscreen;
    };
    // The stream entries and their values (camera_control param 16).
    static constexpr const char* kStreamKeys[] = {"LD", "SD", "HD", "UHD"};
    static constexpr const char* kStreamValues[] = {"4", "2", "1", "100"};

    PictureMenu(QWidget* preview, Actions actions);
    ~PictureMenu() override;

    // A mouse event on a camera's tile: a right release opens the menu at
    // the pointer.
    void Show(QPointer<PPCSDeviceObj> camera, const PPCSourceFrontendMouseModifiers& event);
    // Sends the stream choice to the camera and keeps it as the camera's
    // preferred stream; only for an entry that became checked.
    static void SetStreamQuality(QPointer<PPCSDeviceObj> camera, const QString& value, bool checked);

    // The menu while it is open (for tests), else null.
    QMenu* OpenMenu() const { return m_open; }
    QMenu* StreamMenu() const { return m_streamMenu; }

private:
    Actions m_actions;
    QMenu* m_streamMenu;                      // child of the preview
    std::unique_ptr<QMenu> m_fullscreenMenu;  // one entry per monitor
    QAction* m_fullscreenAction = nullptr;    // the submenu's entry
    std::unique_ptr<QAction> m_singleFullscreenAction;
    QAction* m_streamEntries[4] = {};
    QMenu* m_open = nullptr;
};
