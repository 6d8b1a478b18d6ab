#include "mainwindow/grid/PreviewPacer.h"

#include "platform/obs-additions/obs-additions.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <utility>
#include <vector>

namespace grid {

namespace {

// Raised by libobs's signals on whatever thread sends them; taken by Look.
std::atomic<bool> g_changed{false};
// Raised where a scene may have got a scene inside it: the scenes are walked
// again on the GUI thread (not inside the signal, which may hold a scene's lock).
std::atomic<bool> g_itemsAdded{false};

constexpr const char* kGlobalSignals[] = {"source_create",           "source_destroy",        "source_remove",
                                          "source_update",           "source_show",           "source_hide",
                                          "source_activate",         "source_deactivate",     "source_rename",
                                          "source_transition_start", "source_transition_stop"};
constexpr const char* kSceneSignals[] = {"item_add",       "item_remove", "item_visible",
                                         "item_transform", "reorder",     "refresh"};

void ItemAdded(void*, calldata_t*)
{
    g_itemsAdded.store(true, std::memory_order_relaxed);
    g_changed.store(true, std::memory_order_relaxed);
}

}  // namespace

PreviewPacer::PreviewPacer(obs_display_t* display, std::function<obs_scene_t*()> root,
                           std::function<std::uint64_t()> renders, std::function<bool()> busy, QObject* parent,
                           Timing timing)
    : QObject(parent), m_display(display), m_root(std::move(root)), m_renders(std::move(renders)),
      m_busy(std::move(busy)), m_timing(timing)
{
    signal_handler_t* global = obs_get_signal_handler();
    for (const char* name : kGlobalSignals)
        signal_handler_connect(global, name, &PreviewPacer::Changed, nullptr);
    signal_handler_connect(global, "source_create", &PreviewPacer::SourceCreated, nullptr);
    g_itemsAdded.store(true);  // the scenes made before the pacer
    m_userFuncsSeen = obs_source_user_funcs_done();
    m_awakeUntil = Clock::now() + m_timing.awake;
    m_nextPulse = m_awakeUntil + m_timing.pulse;
    Draw(true);
    qApp->installEventFilter(this);
    connect(&m_look, &QTimer::timeout, this, &PreviewPacer::Look);
    m_look.start(kLook);
}

PreviewPacer::~PreviewPacer()
{
    qApp->removeEventFilter(this);
    signal_handler_t* global = obs_get_signal_handler();
    for (const char* name : kGlobalSignals)
        signal_handler_disconnect(global, name, &PreviewPacer::Changed, nullptr);
    signal_handler_disconnect(global, "source_create", &PreviewPacer::SourceCreated, nullptr);
    // The scenes' connections stay: they only raise the flags, and go with
    // their scenes.
}

void PreviewPacer::SetShown(bool shown)
{
    m_shown = shown;
    Wake();
    Look();
}

void PreviewPacer::Wake()
{
    m_awakeUntil = Clock::now() + m_timing.awake;
}

void PreviewPacer::DrawNow()
{
    Wake();
    if (m_shown)
        Draw(true);
}

bool PreviewPacer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint:
        // Qt hands a window that is exposed again (uncovered) a paint event
        // of its own; a widget's paint events are the program's own drawing.
        if (!watched->isWindowType())
            break;
        [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::DragMove:
    case QEvent::Drop:
        // At once: a press or an uncovered window is drawn on the next frame.
        DrawNow();
        break;
    default: break;
    }
    return false;
}

void PreviewPacer::Changed(void*, calldata_t*)
{
    g_changed.store(true, std::memory_order_relaxed);
}

void PreviewPacer::SourceCreated(void*, calldata_t* calldata)
{
    if (obs_source_t* source = static_cast<obs_source_t*>(calldata_ptr(calldata, "source")))
        if (obs_source_is_scene(source))
            g_itemsAdded.store(true, std::memory_order_relaxed);
}

void PreviewPacer::ConnectScene(obs_source_t* scene, int depth)
{
    signal_handler_t* handler = obs_source_get_signal_handler(scene);
    for (const char* name : kSceneSignals)
        signal_handler_connect(handler, name, &PreviewPacer::Changed, nullptr);
    signal_handler_connect(handler, "item_add", &ItemAdded, nullptr);
    // Collected first: nothing is connected while libobs holds the scene's lock.
    std::vector<OBSSource> sources;
    obs_scene_enum_items(
        obs_scene_from_source(scene),
        [](obs_scene_t*, obs_sceneitem_t* item, void* list) {
            static_cast<std::vector<OBSSource>*>(list)->emplace_back(obs_sceneitem_get_source(item));
            return true;
        },
        &sources);
    for (const OBSSource& source : sources) {
        // Private sources (labels) send no global signal: their own update counts.
        signal_handler_connect(obs_source_get_signal_handler(source), "update", &PreviewPacer::Changed, nullptr);
        if (obs_source_is_scene(source) && depth < kMaxSceneDepth)
            ConnectScene(source, depth + 1);
    }
}

void PreviewPacer::Look()
{
    ++m_looks;
    const auto now = Clock::now();
    if (g_itemsAdded.exchange(false)) {
        // Every scene libobs lists, and the private ones inside them; libobs
        // keeps one connection per callback, so walking again adds none.
        std::vector<OBSSource> scenes;
        obs_enum_scenes(
            [](void* list, obs_source_t* scene) {
                static_cast<std::vector<OBSSource>*>(list)->emplace_back(scene);
                return true;
            },
            &scenes);
        if (obs_scene_t* root = m_root ? m_root() : nullptr)
            scenes.emplace_back(obs_scene_get_source(root));
        for (const OBSSource& scene : scenes)
            ConnectScene(scene, 0);
    }
    const std::uint64_t userFuncs = obs_source_user_funcs_done();
    const bool changed = g_changed.exchange(false) || userFuncs != m_userFuncsSeen || (m_busy && m_busy());
    m_userFuncsSeen = userFuncs;
    if (changed)
        m_awakeUntil = now + m_timing.awake;

    if (!m_shown) {
        Draw(false);
        return;
    }
    if (now < m_awakeUntil) {
        m_pulsing = false;
        m_nextPulse = m_awakeUntil + m_timing.pulse;
        Draw(true);
        return;
    }
    // Asleep: one frame every pulse, held until the display has drawn it.
    if (m_pulsing) {
        if (m_renders() != m_rendersAtPulse) {
            m_pulsing = false;
            m_nextPulse = now + m_timing.pulse;
            Draw(false);
        }
        return;
    }
    if (now >= m_nextPulse) {
        m_pulsing = true;
        m_rendersAtPulse = m_renders();
        Draw(true);
        return;
    }
    Draw(false);
}

void PreviewPacer::Draw(bool on)
{
    if (m_drawing == on)
        return;
    m_drawing = on;
    if (m_display)
        obs_display_set_enabled(m_display, on);
}

}  // namespace grid
