#include "views/obs/ObsBootstrap.h"

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <util/base.h>

#include <QFileInfo>
#include <QGuiApplication>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <string>

namespace obsboot {

namespace {
constexpr char kOpenGlModule[] = "libobs-opengl";
constexpr char kSystemModuleFolder[] = "/usr/lib/x86_64-linux-gnu/obs-plugins";
constexpr char kSystemModuleData[] = "/usr/share/obs/obs-plugins";

// One connection for the life of the process (libobs may be started more
// than once in it), opened again only for another display. Its event queue
// is XCB's, as on Qt's connection: Xlib never reads the events that libobs
// throws away.
Display* LibobsDisplay(Display* qtDisplay)
{
    static Display* own = nullptr;
    static std::string openedFor;
    const std::string name = DisplayString(qtDisplay);
    if (own && openedFor == name)
        return own;
    Display* opened = XOpenDisplay(name.c_str());
    if (!opened) {
        blog(LOG_WARNING,
             "libobs draws on the program's own X connection: a connection of its own to '%s' did "
             "not open",
             name.c_str());
        return qtDisplay;
    }
    XSetEventQueueOwner(opened, XCBOwnsEventQueue);
    own = opened;  // an earlier one stays open: libobs may still hold it
    openedFor = name;
    return own;
}

}  // namespace

const char* GraphicsModuleFor(const char* configured)
{
    (void)configured;  // "libobs-d3d11.dll" and the like exist only on Windows
    return kOpenGlModule;
}

bool Startup(const char* locale)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return false;
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(LibobsDisplay(x11->display()));
    // Modules load their texts in this language (falling back to en-US).
    return obs_startup(locale && *locale ? locale : "en-US", nullptr, nullptr);
}

obs_video_info CanvasVideoInfo(const char* graphicsModule, uint32_t width, uint32_t height)
{
    obs_video_info ovi = {};
    ovi.graphics_module = graphicsModule;
    ovi.fps_num = 30;
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = width;
    ovi.base_height = ovi.output_height = height;
    ovi.output_format = VIDEO_FORMAT_I420;
    ovi.adapter = 0;
    ovi.gpu_conversion = true;
    ovi.colorspace = VIDEO_CS_601;
    ovi.range = VIDEO_RANGE_PARTIAL;
    ovi.scale_type = OBS_SCALE_BILINEAR;
    return ovi;
}

QList<ModuleFile> ProgramModules(const QString& programFolder)
{
    // Our own modules in <programFolder>/../plugins/<name>/{bin/64bit,data}.
    auto own = [&programFolder](const QString& name) {
        const QString folder = programFolder + "/../plugins/" + name;
        return ModuleFile{QFileInfo(folder + "/bin/64bit/" + name + ".so").absoluteFilePath(),
                          QFileInfo(folder + "/data").absoluteFilePath()};
    };
    return {
        own("image-source"),
        own("obs-text"),
        {QString(kSystemModuleFolder) + "/obs-transitions.so", QString(kSystemModuleData) + "/obs-transitions"},
    };
}

QStringList LoadModules(const QList<ModuleFile>& modules)
{
    QStringList failed;
    for (const ModuleFile& m : modules) {
        obs_module_t* module = nullptr;
        const int rc = obs_open_module(&module, m.file.toUtf8().constData(), m.dataFolder.toUtf8().constData());
        if (rc != MODULE_SUCCESS || !obs_init_module(module)) {
            blog(LOG_WARNING, "Module '%s' did not load (%d)", m.file.toUtf8().constData(), rc);
            failed.append(m.file);
        }
    }
    return failed;
}

}  // namespace obsboot
