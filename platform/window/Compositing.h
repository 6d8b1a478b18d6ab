// Whether the desktop composites windows: on X11 a compositing manager
// owns the screen's _NET_WM_CM_S<n> selection. Without one, a translucent
// window is not blended with what lies behind it (its see-through parts
// show black), so a window that wants to look see-through has to draw what
// is behind it itself.
//
// Asked anew each time (a compositor may start or stop while the program
// runs); one round trip to the X server. GUI thread only.
#pragma once

class ScreenCompositing {
public:
    // True while the screen Qt's windows are made on has a compositing
    // manager. On other platforms (Wayland, which always composites; the
    // offscreen platform, which draws no screen) true: nothing to stand in
    // for there.
    static bool Active();
};
