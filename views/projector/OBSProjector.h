// A top-level window that shows one libobs source (a camera picture or a
// grid page's scene) full screen on a chosen monitor, or in a normal window,
// letterboxed in black. Its context menu moves it to another monitor, turns
// it into a normal window and back, fits a normal window to the picture,
// toggles always-on-top and closes it.
//
// A projector never takes itself out of its owner's list: Escape, the close
// button, the menu's "Close", the loss of its monitor and the end of its
// source all go through EscapeTriggered, which asks the owner.
//
// GUI thread, apart from RenderSource (libobs's graphics thread), which reads
// only the weak source reference and the ready flag.
#pragma once

#include "views/OBSQTDisplay.h"

#include <obs.hpp>

#include <QPointer>
#include <QRect>

#include <atomic>
#include <functional>

class ProjectorContrl;
class QScreen;

// What a projector shows; the two render alike and differ in their titles.
enum class ProjectorType : int {
    Source = 0,  // a camera picture: "SourceWindow" / "SourceProjector"
    Scene = 1,   // a grid page: "SceneWindow" / "SceneProjector"
};

// Where the picture goes in a window of cx x cy device pixels: the target
// size (tw x th) scaled by `scale`, its top left at x, y (integer halves), so
// that it fills the window in one direction with bars in the other.
struct ProjectorFit {
    int x = 0;
    int y = 0;
    double scale = 0.0;
};
ProjectorFit FitProjection(uint32_t tw, uint32_t th, int cx, int cy);

class OBSProjector : public OBSQTDisplay {
    Q_OBJECT

public:
    // A normal window of this size is what "Windowed" gives without an
    // earlier normal geometry, and what a monitor that is not there gives.
    static constexpr int kWindowedWidth = 480;
    static constexpr int kWindowedHeight = 270;

    // monitor: an index into the application's screen list (full screen
    // there); any other value opens a normal window, with a log line.
    // type: a ProjectorType value. Shows and activates the window.
    OBSProjector(QWidget* parent, obs_source_t* source, int monitor, int type, ProjectorContrl* owner,
                 std::function<void()> onClose);
    ~OBSProjector() override;

    // The monitor shown full screen, -1 in a normal window.
    int GetMonitor() const { return monitor; }
    bool IsAlwaysOnTop() const { return alwaysOnTop; }

public slots:
    // Asks the owner (when there is one) to remove this projector, then
    // calls the close function (when set).
    void EscapeTriggered();

private slots:
    void OpenFullScreenProjector();
    void ResizeToContent();
    void OpenWindowedProjector();
    void AlwaysOnTopToggled(bool alwaysOnTop);
    void ScreenRemoved(QScreen* screen_);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void MoveToMonitor(int monitor);
    void RefreshTitle(const QString& name);
    QString SourceName() const;
    static void RenderSource(void* data, uint32_t cx, uint32_t cy);
    static void OnSourceDestroy(void* data, calldata_t* params);

    OBSWeakSourceAutoRelease source;  // immutable after construction; read by the graphics thread
    OBSSignal destroyedSignal;        // "destroy" of the source, when there is one
    bool alwaysOnTop = true;
    int monitor = -1;
    int type = int(ProjectorType::Source);
    std::atomic<bool> ready{false};  // read by the graphics thread
    QRect prevGeometry;
    QPointer<QScreen> monitorScreen;   // "screen": the full-screen monitor; null in a normal window
    ProjectorContrl* owner = nullptr;  // not owned
    std::function<void()> onClose;
};
