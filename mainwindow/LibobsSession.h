// libobs for the main window: bringing it up (the canvas video, the
// program's plug-ins) and, at the end, waiting until the camera tiles are
// really destroyed before libobs may shut down.
//
// GUI thread only.
#pragma once

#include <obs.h>
#include <obs.hpp>

#include <util/config-file.h>

#include <vector>

class LibobsSession {
public:
    // Starts libobs with the configured language and graphics module, sets
    // the canvas video up and loads the plug-ins. On failure an error box
    // shows and the program ends once the event loop runs. False then.
    bool Start(config_t* config);
    bool Ready() const { return m_ready; }

    // Waits (bounded) until every tile of the list is destroyed: libobs
    // destroys sources on its own thread once the last reference is gone, and
    // a reference can still be held for a moment by its video thread or by a
    // scene whose own destruction is queued. Then the graphics libraries stay
    // loaded until the process ends.
    static void AwaitDestroyed(const std::vector<OBSWeakSourceAutoRelease>& tiles);

private:
    bool m_ready = false;
    obs_video_info m_videoInfo = {};
};
