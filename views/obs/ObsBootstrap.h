// Bringing libobs up for the main window on Linux: the X11/EGL platform on
// Qt's X display, the OpenGL graphics module, and the program's own plug-ins
// opened one by one (never libobs's default module folders, which hold
// modules of the same source ids and Qt 5 front-end modules).
#pragma once

#include <obs.h>

#include <QString>
#include <QStringList>

namespace obsboot {

// The graphics module for a configured General/GraphicsAPI value: this build
// has only OpenGL, whatever the value names.
const char* GraphicsModuleFor(const char* configured);

// Sets the nix platform and display, then obs_startup with the given
// language. False when there is no X display or libobs refuses to start.
// libobs gets an X connection of its own to Qt's display: it reads and
// throws away the events of the connection it draws on with every frame it
// shows, which on Qt's connection were the program's own (a window mapped,
// exposed or given the keyboard that Qt never heard of).
bool Startup(const char* locale);

// The video settings of the grid canvas.
obs_video_info CanvasVideoInfo(const char* graphicsModule, uint32_t width, uint32_t height);

struct ModuleFile {
    QString file;
    QString dataFolder;
};
// The modules the program loads: image-source and obs-text next to the
// program (<programFolder>/../plugins/<name>/...) and Debian's obs-transitions.
QList<ModuleFile> ProgramModules(const QString& programFolder);
// Opens and initialises each; returns the files that failed.
QStringList LoadModules(const QList<ModuleFile>& modules);

}  // namespace obsboot
