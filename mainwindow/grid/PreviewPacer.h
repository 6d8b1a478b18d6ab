// When the preview's libobs display draws. Drawn on every libobs frame, the
// grid costs a core of a machine without a graphics card even when nothing
// in it moves; the pacer lets it draw only while something may change what
// it shows:
//
// - while anything shown changes: a picture or colour handed to a source, a
//   source created, updated, shown, hidden, activated or renamed, an item of
//   any scene added, removed, moved, shown, hidden or reordered, a page
//   transition running;
// - while the user acts: input anywhere in the program, a window shown,
//   resized, exposed or changing state, and the display's own window
//   uncovered (DrawNow: without a compositor it must be drawn again);
// - and for a second after the last of these, so that what follows from them
//   (a hover frame, a picture decoded a moment later) is drawn too.
//
// Asleep, it still lets one frame through every second, so that a change
// none of the above announces is on the screen within that time. A hidden
// preview (another page shown) never draws.
//
// The libobs signals come on any thread and only raise a flag; the rest runs
// on the GUI thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <obs.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace grid {

// How long the pacer stays awake after a change, and how far apart its
// frames are while asleep.
struct PacerTiming {
    std::chrono::milliseconds awake{1000};
    std::chrono::milliseconds pulse{1000};
};

class PreviewPacer : public QObject {
public:
    static constexpr std::chrono::milliseconds kLook{30};  // how often the flags are looked at
    using Timing = PacerTiming;

    // `root` is the scene the display shows (private scenes inside it are
    // found from it); `renders` counts the frames the display's draw
    // callback drew; `busy` tells whether something runs that changes the
    // picture by itself (a page transition).
    PreviewPacer(obs_display_t* display, std::function<obs_scene_t*()> root, std::function<std::uint64_t()> renders,
                 std::function<bool()> busy, QObject* parent = nullptr, Timing timing = {});
    ~PreviewPacer() override;
    PreviewPacer(const PreviewPacer&) = delete;
    PreviewPacer& operator=(const PreviewPacer&) = delete;

    // The preview's page shown or not.
    void SetShown(bool shown);
    // Something changed that the preview shows (callers that know).
    void Wake();
    // As Wake, and drawn on the next frame (the preview was uncovered).
    void DrawNow();
    bool Drawing() const { return m_drawing; }
    // How often it has looked at what changed so far.
    std::uint64_t Looks() const { return m_looks; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;
    void Look();
    void Draw(bool on);
    static void Changed(void* data, calldata_t* calldata);
    static void SourceCreated(void* data, calldata_t* calldata);
    // The scene's signals, its items' sources' updates, and the same for
    // the scenes inside it (libobs refuses a scene inside itself; the depth
    // is bounded all the same).
    static void ConnectScene(obs_source_t* scene, int depth);
    static constexpr int kMaxSceneDepth = 8;

    obs_display_t* const m_display;
    const std::function<obs_scene_t*()> m_root;
    const std::function<std::uint64_t()> m_renders;
    const std::function<bool()> m_busy;
    const Timing m_timing;
    QTimer m_look;
    bool m_shown = true;
    bool m_drawing = true;
    Clock::time_point m_awakeUntil;
    Clock::time_point m_nextPulse;
    bool m_pulsing = false;
    std::uint64_t m_rendersAtPulse = 0;
    std::uint64_t m_userFuncsSeen = 0;
    std::uint64_t m_looks = 0;
};

}  // namespace grid
