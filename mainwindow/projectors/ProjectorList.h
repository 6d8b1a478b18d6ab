// The main window's projector windows: the list in opening order, opening
// (a projector on a screen that shows one already replaces it), removal on
// a projector's request (the list is the projectors' ProjectorContrl), the
// projector button's projector of the scene shown, and the cameras'
// full-screen pictures, which ask the camera for its main stream ("2")
// while any of them is open and give the user's stream choice back when the
// last one closes. The playback page opens the same projector windows for
// its tiles (ShareWithPlaybackPage).
//
// GUI thread.
#pragma once

#include "device/camera/PPCSDeviceObj.h"
#include "views/projector/ProjectorContrl.h"

#include <obs.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class OBSProjector;

namespace projectors {

// Projector types.
enum ProjectorType { kSourceProjector = 0, kSceneProjector = 1 };

class ProjectorList : public ProjectorContrl {
public:
    ProjectorList() = default;
    // Closes what is still open (before libobs ends).
    ~ProjectorList() override;
    ProjectorList(const ProjectorList&) = delete;
    ProjectorList& operator=(const ProjectorList&) = delete;

    // Has the playback page open its tiles' projectors as OBSProjector windows.
    static void ShareWithPlaybackPage();

    // A projector that is not in the list is ignored.
    void Remove(QObject* projector);
    void removeProjector(QObject* projector) override { Remove(projector); }
    // monitor -1: a window; 0 and above: full screen on that screen.
    OBSProjector* Open(obs_source_t* source, int monitor, int type, std::function<void()> onClose);
    void OpenCameraFullscreen(QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor);
    // The scene (null: nothing), full screen on screen 0.
    void OpenScene(obs_scene_t* scene);
    const std::vector<QObject*>& Projectors() const { return m_projectors; }

private:
    std::vector<QObject*> m_projectors;
};

}  // namespace projectors
