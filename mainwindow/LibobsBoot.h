// Bringing libobs up for the main window: its core in the configured
// language, the canvas video and the program's plug-ins. None of it touches
// a widget, so the program runs it on a thread of its own once the user
// begins to sign in (BeginEarly), and then makes the live grid's scenes
// there too: by "Login ok" the graphics are set up and the window only
// takes the results (LibobsSession, which reports failures on the GUI
// thread, and TakeEarlyGrid). Without an early start the window runs it
// itself.
//
// BeginEarly, TakeEarly, TakeEarlyGrid and AwaitEarly: GUI thread only.
// Run: any thread, once per process.
#pragma once

#include "mainwindow/grid/PreparedGrid.h"

#include <obs.h>
#include <util/config-file.h>

#include <QString>
#include <QStringList>

#include <string>

struct LibobsBootResult {
    enum class Failure {
        None,
        Core,   // obs_startup refused (or no X display)
        Video,  // obs_reset_video failed; videoResult says how
    };
    Failure failure = Failure::None;
    int videoResult = OBS_VIDEO_SUCCESS;
    QStringList failedModules;
};

class LibobsBoot {
public:
    // What the boot needs of the configuration and of Qt, read on the GUI thread.
    struct Settings {
        std::string language;  // empty: en-US
        std::string graphics;  // the configured graphics module, empty for the default
        QString programFolder;
        void* display = nullptr;  // Qt's X display
        float pixelRatio = 1.0f;  // the primary screen's, for the grid lines
    };
    static Settings Read(config_t* config);
    static LibobsBootResult Run(const Settings& settings);

    // Starts Run on a thread of its own, once; when libobs came up, that
    // thread then prepares the live grid.
    static void BeginEarly(config_t* config);
    // The early start's result, once its thread has ended (waiting for it);
    // false when there was no early start or its result was taken.
    static bool TakeEarly(LibobsBootResult* result);
    // The grid the early start prepared (empty when it made none), after TakeEarly.
    static grid::PreparedGrid TakeEarlyGrid();
    // Waits for an early start still running and frees a grid no window took
    // (the program ending at its login dialog): libobs may shut down only after it.
    static void AwaitEarly();
};
