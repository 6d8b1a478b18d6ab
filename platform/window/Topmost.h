// A window's "keep above others" state, set or cleared after the window
// exists, without moving, sizing or activating it and without rebuilding its
// flags (on X11 a flag change recreates the native window, and whatever
// draws into the old one is lost).
//
// GUI thread only.
#pragma once

class QWidget;

// On X11 asks the window manager, with an EWMH _NET_WM_STATE client message
// to the root window, to add or remove _NET_WM_STATE_ABOVE on the widget's
// top-level window. Does nothing without X11 (the offscreen platform) or
// before the top-level window has its native window. Without a window
// manager nobody acts on the request.
void SetWindowTopmost(QWidget* window, bool topmost);
