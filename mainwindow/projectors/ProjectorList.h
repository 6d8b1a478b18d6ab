// The main window's projector windows: the list in opening order, opening
// (a projector on a screen that shows one already replaces it), removal on
// a projector's request, and the cameras' full-screen pictures, which ask
// the camera for its main stream ("2") while any of them is open and give
// the user's stream choice back when the last one closes.
//
// GUI thread.
#pragma once

#include "device/camera/PPCSDeviceObj.h"

#include <obs.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class OBSProjector;
class ProjectorContrl;

namespace projectors {

// Projector types.
enum ProjectorType { kSourceProjector = 0, kSceneProjector = 1 };

class ProjectorList {
public:
    // owner: what the projectors ask to remove them (the window).
    explicit ProjectorList(ProjectorContrl* owner) : m_owner(owner) {}
    // Closes what is still open (before libobs ends).
    ~ProjectorList();

    // A projector that is not in the list is ignored.
    void Remove(QObject* projector);
    // monitor -1: a window; 0 and above: full screen on that screen.
    OBSProjector* Open(obs_source_t* source, int monitor, int type, std::function<void()> onClose);
    void OpenCameraFullscreen(QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor);
    const std::vector<QObject*>& Projectors() const { return m_projectors; }

private:
    ProjectorContrl* m_owner;
    std::vector<QObject*> m_projectors;
};

}  // namespace projectors
