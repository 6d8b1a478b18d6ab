/*
 * Keeps the open projector windows and decides when they are destroyed. Open is the one place that
 * adds to the list, so the entries are OBSProjector objects and the casts hold. A projector that
 * closes asks for Remove, which defers the deletion; the destructor deletes at once.
 */
#include "mainwindow/projectors/ProjectorList.h"

#include "device/protocol/CommandIds.h"
#include "playback/page/VideoRecordedReplayPage.h"
#include "views/projector/OBSProjector.h"

#include <obs.hpp>

#include <algorithm>

namespace projectors {

namespace {

constexpr char kFullscreenStream[] = "2";

}  // namespace

void ProjectorList::ShareWithPlaybackPage()
{
    VideoRecordedReplayPage::SetProjectorFactory(
        {[](obs_source_t* source, int monitor, int type, ProjectorContrl* owner) -> QObject* {
             // The owner is the one the page passes in, so this window is not put in a
             // ProjectorList here.
             return new OBSProjector(nullptr, source, monitor, type, owner, {});
         },
         [](QObject* projector) { return static_cast<OBSProjector*>(projector)->GetMonitor(); }});
}

ProjectorList::~ProjectorList()
{
    // The window goes after the event loop: nothing deletes later any more.
    const std::vector<QObject*> open = std::move(m_projectors);
    // The move left m_projectors empty, so a Remove that comes in during a delete finds nothing
    // and can't change the vector being walked.
    for (QObject* projector : open)
        delete projector;
}

void ProjectorList::Remove(QObject* projector)
{
    const auto it = std::find(m_projectors.begin(), m_projectors.end(), projector);
    if (it == m_projectors.end())
        return;
    // The request may come from the projector's own code, which must return before the object
    // goes.
    projector->deleteLater();
    m_projectors.erase(it);
}

OBSProjector* ProjectorList::Open(obs_source_t* source, int monitor, int type, std::function<void()> onClose)
{
    if (monitor >= 0) {
        // Each replaced projector takes itself out of the list (and runs its
        // close function): walk from the end so the indices stay good.
        for (size_t i = m_projectors.size(); i-- > 0;) {
            // A close function may take out more than one entry: if three shrink to one after i =
            // 2, index 1 is past the end.
            if (i >= m_projectors.size())
                continue;
            auto* projector = static_cast<OBSProjector*>(m_projectors[i]);
            if (projector->GetMonitor() == monitor)
                projector->EscapeTriggered();
        }
    }
    auto* projector = new OBSProjector(nullptr, source, monitor, type, this, std::move(onClose));
    m_projectors.push_back(projector);
    return projector;
}

void ProjectorList::OpenCameraFullscreen(QPointer<PPCSDeviceObj> camera, obs_source_t* source, int monitor)
{
    if (!camera)
        return;
    camera->SendCmd(kCmdSetStreamQuality, kFullscreenStream, 0);
    // Counted before Open: when this camera's own picture on that screen is replaced, the count
    // goes 1, 2, 1 and the old window's close function doesn't send the preferred stream.
    camera->AddFullscreenCount(1);
    Open(source, monitor, kSourceProjector, [camera] {
        // The camera may have left the account meanwhile.
        if (camera && camera->AddFullscreenCount(-1) <= 0)
            camera->SendCmd(kCmdSetStreamQuality, camera->PreferredStream(), 0);
    });
}

void ProjectorList::OpenScene(obs_scene_t* scene)
{
    if (!scene)
        return;
    // Holds a reference for the length of the call; null if the source is already going away.
    OBSSourceAutoRelease shown = obs_source_get_ref(obs_scene_get_source(scene));
    if (shown)
        Open(shown, 0, kSceneProjector, {});
}

}  // namespace projectors
