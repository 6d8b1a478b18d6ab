// The slideshow: a list of image files (or folders of them) shown one after
// another through a transition of the obs-transitions module, on a timer or
// by hand, as controllable media. Each file is shown through a private
// image source.
#include "plugins/image-source/sources.h"

#include <obs-module.h>
#include <obs.hpp>
#include <util/platform.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Update turns the settings into a list of picture sources and one transition and swaps both in;
// playback is then an index into that list, moved by the tick's timer or by the media controls. A
// change of slide goes through ShowCurrent, which hands the picked source to the transition and
// emits slide_changed, while video, audio and colour space are passed on from the transition. One
// lock orders the playback state; a second, taken inside it, guards the swap, so the render and
// audio callbacks need not take the playback lock. Create runs the first update itself, once the
// signal is declared.
#define SLIDESHOW_LOG(level, format, ...)                                                                              \
    blog(level, "[slideshow: '%s'] " format, obs_source_get_name(s->source), ##__VA_ARGS__)

namespace {

// Loading stops once the loaded images take this much: 400 MiB.
constexpr uint64_t kMemoryLimit = 419430400;
// Shortest slide period with the cut transition, which needs no time to run.
constexpr uint32_t kMinCutSlideMs = 50;
// With the other transitions a slide lasts at least the transition's length plus this, so one
// change can finish before the next is due.
constexpr uint32_t kMinSlideMsBeyondTransition = 100;
// One hour. This bounds the slide time in the properties only; update applies no upper limit to
// it.
constexpr int kMaxSlideMs = 3600000;
// One hour. Besides bounding the properties' field, it is the upper end of the clamp in update, so
// a transition length from the settings always fits the 32-bit field.
constexpr int kMaxTransitionMs = 3600000;
constexpr int kStepMs = 50;
// Two aspect ratios closer than this count as equal, so rounding in the division does not change a
// size that already fits.
constexpr double kRatioTolerance = 0.0001;

// What happens when the source becomes active or inactive: the first restarts the show at each
// activation, the second freezes the timer while inactive, and the third lets it run on
// regardless.
enum Behavior { kStopRestart = 0, kPauseUnpause = 1, kAlwaysPlay = 2 };

// One slide. The path is the key by which AddFile finds a source to reuse, and the source member
// owns one reference, so two entries with the same path can share one image source.
struct SlideFile {
    std::string path;
    OBSSourceAutoRelease source;
};

// The state of one slideshow. The file list and the transition are replaced only in update, which
// holds both locks while it does so; code holding either lock may therefore read them.
struct slideshow_data {
    obs_source_t* source = nullptr;

    // -- the playback state: written and read under play_lock (tick, update,
    //    media controls, activation and hotkeys come from several threads;
    //    recursive because the tick asks libobs for "next", which comes back)
    std::recursive_mutex play_lock;
    bool randomize = false, loop = true;
    // Both are requests left by activate and deactivate for the tick, which does the restart or
    // holds the timer.
    bool restart_on_activate = false, pause_on_deactivate = false;
    // While manual is set the timer stands still and the next and previous hotkeys work. use_cut
    // lasts for one change: the tick clears it after the restart that follows an activation.
    bool manual = false, hide = false, use_cut = false;
    // A paused show keeps its slide, while a stopped one has gone back to index 0 and starts again
    // from there on play. Either flag holds the timer.
    bool paused = false, stopped = false;
    // Zero until the first update, and the tick does nothing while it is.
    float slide_time = 0.0f;  // seconds
    uint32_t tr_speed = 0;    // ms
    // Points at one of the literals returned by TransitionId, so it needs no copy and is not
    // freed. Null means no update has run yet.
    const char* tr_name = nullptr;
    // Reused for each slide_changed signal rather than built anew; destroy frees it.
    calldata_t cd = {};
    // Seconds the timer has counted for the current slide; it stands still while the show is
    // paused, stopped or manual.
    float elapsed = 0.0f;
    // Index into files. It stays 0 for an empty list, so check the size before using it.
    size_t cur_item = 0;
    Behavior behavior = kAlwaysPlay;
    std::minstd_rand random{uint32_t(os_gettime_ns())};

    // -- read by any thread (size queries, procedures, media state)
    std::atomic<uint32_t> cx{0}, cy{0};
    std::atomic<uint64_t> mem_usage{0};
    std::atomic<int> current_index{0}, total_files{0};
    std::atomic<obs_media_state> state{OBS_MEDIA_STATE_NONE};

    // -- the file list and the transition pointer: swapped by update under
    //    mutex; render, audio, enumeration, colour space and the properties
    //    take what they need under it. play_lock, when held, comes first.
    pthread_mutex_t mutex;
    OBSSourceAutoRelease transition;
    std::vector<SlideFile> files;

    obs_hotkey_id play_pause_hotkey = OBS_INVALID_HOTKEY_ID, restart_hotkey = OBS_INVALID_HOTKEY_ID,
                  stop_hotkey = OBS_INVALID_HOTKEY_ID, next_hotkey = OBS_INVALID_HOTKEY_ID,
                  prev_hotkey = OBS_INVALID_HOTKEY_ID;

    // Old paths handed to the missing-file fix-ups (kept for the source's life).
    std::list<std::string> missing_paths;
};

// Maps the short name in the settings to a libobs source id. Unknown or empty names give the fade,
// so the result is never null, and since it is a literal the caller may keep the pointer.
const char* TransitionId(const char* name)
{
    if (strcmp(name, "cut") == 0)
        return "cut_transition";
    if (strcmp(name, "swipe") == 0)
        return "swipe_transition";
    if (strcmp(name, "slide") == 0)
        return "slide_transition";
    return "fade_transition";
}

// Decides by the extension alone, without opening the file, and ignores case: "A.JPG" passes as
// ".jpg". It filters only what is found inside a folder; files listed by name do not go through
// it.
bool AcceptedExtension(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* ok : {".bmp", ".tga", ".png", ".jpeg", ".jpg", ".jxr", ".gif"})
        if (ext == ok)
            return true;
    return false;
}

// Takes a counted reference under the mutex, so the caller can go on using the transition after
// the unlock even if update swaps it out meanwhile. The result may be empty, which callers check.
OBSSourceAutoRelease TransitionRef(slideshow_data* s)
{
    pthread_mutex_lock(&s->mutex);
    OBSSourceAutoRelease tr = obs_source_get_ref(s->transition);
    pthread_mutex_unlock(&s->mutex);
    return tr;
}

// -- playback (play_lock held) ------------------------------------------------

void PublishIndex(slideshow_data* s)
{
    // Copies the index into an atomic, so that the current_index procedure can answer without
    // waiting for play_lock, which update holds while pictures load.
    s->current_index = int(s->cur_item);
}

void SetState(slideshow_data* s, obs_media_state state)
{
    s->state = state;
}

// Draws an index other than the current one, so a random change always shows another entry: with
// three files and index 1 the result is 0 or 2.
size_t PickRandom(slideshow_data* s)
{
    const size_t count = s->files.size();
    // With one file the loop below would never end, and with none the modulo would divide by zero.
    if (count < 2)
        return s->cur_item;
    size_t next;
    do
        next = size_t(s->random() % count);
    while (next == s->cur_item);
    return next;
}

// Sends the transition to the current slide, or to nothing when to_null is set or the index is not
// valid. Callers hold play_lock and set cur_item first. Going to nothing also sets the ended
// state, so a caller that wants another state must set it afterwards.
void ShowCurrent(slideshow_data* s, bool to_null)
{
    obs_source_t* tr = s->transition;
    if (!tr)
        return;
    const bool valid = !s->files.empty() && s->cur_item < s->files.size();
    PublishIndex(s);
    if (valid && s->use_cut) {
        // Puts the picture in place at once, without running the transition, so a restart on
        // activation does not fade over from the slide that was left there.
        obs_transition_set(tr, s->files[s->cur_item].source);
    } else if (valid && !to_null) {
        obs_transition_start(tr, OBS_TRANSITION_MODE_AUTO, s->tr_speed, s->files[s->cur_item].source);
    } else {
        // A null target makes the picture transition out to nothing, over the same time as a
        // change of slide.
        obs_transition_start(tr, OBS_TRANSITION_MODE_AUTO, s->tr_speed, nullptr);
        SetState(s, OBS_MEDIA_STATE_ENDED);
        obs_source_media_ended(s->source);
    }
    // Listeners hear only of real slides; going to nothing emits no slide_changed.
    if (valid && !to_null) {
        calldata_set_int(&s->cd, "index", int64_t(s->cur_item));
        calldata_set_string(&s->cd, "path", s->files[s->cur_item].path.c_str());
        signal_handler_signal(obs_source_get_signal_handler(s->source), "slide_changed", &s->cd);
    }
}

// The transition's time runs from 0 to 1, so anything below 1 means it is still under way. Callers
// make sure beforehand that there is a transition.
bool TransitionRunning(slideshow_data* s)
{
    return obs_transition_get_time(s->transition) < 1.0f;
}

// -- media controls ------------------------------------------------------------

void slideshow_play_pause(void* data, bool pause)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    if (s->stopped) {
        s->stopped = false;
        s->paused = false;
        ShowCurrent(s, false);
    } else {
        s->paused = pause;
        // Pausing also switches to manual, which lets the next and previous hotkeys step through
        // the slides while the timer is held.
        s->manual = pause;
    }
    SetState(s, s->paused ? OBS_MEDIA_STATE_PAUSED : OBS_MEDIA_STATE_PLAYING);
}

void slideshow_restart(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    s->elapsed = 0.0f;
    s->cur_item = 0;
    s->paused = false;
    s->stopped = false;
    ShowCurrent(s, false);
    // Set after ShowCurrent, which leaves the ended state behind when there is no file to show.
    SetState(s, OBS_MEDIA_STATE_PLAYING);
}

// Rewinds before going to nothing, so a later play starts with the first slide.
void slideshow_stop(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    s->elapsed = 0.0f;
    s->cur_item = 0;
    ShowCurrent(s, true);
    s->stopped = true;
    s->paused = false;
    // Must follow ShowCurrent, whose ended state it replaces.
    SetState(s, OBS_MEDIA_STATE_STOPPED);
}

// Steps forward and wraps at the end whatever the loop setting is: with three files, index 2
// becomes 3 and then 0. A request made while a transition runs is dropped, not queued.
void slideshow_next(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    if (s->files.empty() || !s->transition || TransitionRunning(s))
        return;
    if (s->randomize)
        s->cur_item = PickRandom(s);
    else if (++s->cur_item >= s->files.size())
        s->cur_item = 0;
    ShowCurrent(s, false);
}

void slideshow_previous(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    if (s->files.empty() || !s->transition || TransitionRunning(s))
        return;
    // Random mode keeps no history, so going back draws a new slide just as going forward does.
    if (s->randomize)
        s->cur_item = PickRandom(s);
    else if (s->cur_item == 0)
        s->cur_item = s->files.size() - 1;
    else
        --s->cur_item;
    ShowCurrent(s, false);
}

obs_media_state slideshow_get_state(void* data)
{
    return static_cast<slideshow_data*>(data)->state;
}

// -- hotkeys and procedures --------------------------------------------------------

bool ShowingSlideshow(slideshow_data* s, bool pressed)
{
    return pressed && obs_source_showing(s->source);
}

// Toggles by asking for the opposite of the current flag. A stopped show has paused false and so
// asks for a pause, but play_pause ignores the argument in that state and starts the show.
void PlayPauseHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed)
{
    auto* s = static_cast<slideshow_data*>(data);
    if (!ShowingSlideshow(s, pressed))
        return;
    bool paused;
    {
        // The lock covers only the read and is released before the call into libobs.
        std::lock_guard lock(s->play_lock);
        paused = s->paused;
    }
    obs_source_media_play_pause(s->source, !paused);
}

void RestartHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed)
{
    auto* s = static_cast<slideshow_data*>(data);
    if (ShowingSlideshow(s, pressed))
        obs_source_media_restart(s->source);
}

void StopHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed)
{
    auto* s = static_cast<slideshow_data*>(data);
    if (ShowingSlideshow(s, pressed))
        obs_source_media_stop(s->source);
}

bool Manual(slideshow_data* s)
{
    std::lock_guard lock(s->play_lock);
    return s->manual;
}

// Works only in manual mode or while paused, as pausing sets manual too; the media controls
// themselves have no such condition.
void NextHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed)
{
    auto* s = static_cast<slideshow_data*>(data);
    if (ShowingSlideshow(s, pressed) && Manual(s))
        obs_source_media_next(s->source);
}

void PreviousHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed)
{
    auto* s = static_cast<slideshow_data*>(data);
    if (ShowingSlideshow(s, pressed) && Manual(s))
        obs_source_media_previous(s->source);
}

void CurrentIndexProc(void* data, calldata_t* cd)
{
    calldata_set_int(cd, "current_index", static_cast<slideshow_data*>(data)->current_index);
}

void TotalFilesProc(void* data, calldata_t* cd)
{
    calldata_set_int(cd, "total_files", static_cast<slideshow_data*>(data)->total_files);
}

// -- update -------------------------------------------------------------------------

// Adds one file to the new list: the image source of the current list or of
// the new list with the same path is reused, else a private one is made.
void AddFile(slideshow_data* s, std::vector<SlideFile>& list, const std::string& path, uint32_t& cx, uint32_t& cy,
             uint64_t& mem)
{
    OBSSourceAutoRelease source;
    // The mutex is not recursive, so AddFile must not be called with it held.
    pthread_mutex_lock(&s->mutex);
    for (const SlideFile& f : s->files)
        if (f.path == path) {
            source = obs_source_get_ref(f.source);
            break;
        }
    pthread_mutex_unlock(&s->mutex);
    if (!source)
        for (const SlideFile& f : list)
            if (f.path == path) {
                source = obs_source_get_ref(f.source);
                break;
            }
    if (!source) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "file", path.c_str());
        // Keeps the picture loaded while its slide is not the one on show, so a change of slide
        // need not read the file again.
        obs_data_set_bool(settings, "unload", false);
        source = obs_source_create_private("image_source", nullptr, settings);
    }
    // A file whose source cannot be created gets no entry, so the list may be shorter than the
    // settings' array.
    if (!source)
        return;
    // The move below empties the smart pointer; this plain pointer stays valid because the list
    // entry now holds the reference.
    obs_source_t* added = source;
    list.push_back({path, std::move(source)});
    cx = std::max(cx, obs_source_get_width(added));
    cy = std::max(cy, obs_source_get_height(added));
    mem += image_source_memory_use(added);
}

// The output size from "use_custom_size" and the largest image size.
// A ratio with a term that is not positive, or a size that is not, counts as
// no choice; the aspect fit is skipped while the largest size has a zero side.
void CustomSize(const char* text, uint32_t& cx, uint32_t& cy)
{
    if (!text || strcmp(text, obs_module_text("SlideShow.CustomSize.Auto")) == 0)
        return;
    int a = 0, b = 0;
    // For "16:9" this reads the 16, fails on the x and returns 1, so the text goes on to the ratio
    // test.
    if (sscanf(text, "%dx%d", &a, &b) == 2) {
        if (a > 0 && b > 0) {
            cx = uint32_t(a);
            cy = uint32_t(b);
        }
        return;
    }
    if (sscanf(text, "%d:%d", &a, &b) == 2) {
        if (a <= 0 || b <= 0 || cx == 0 || cy == 0)
            return;
        const double want = double(a) / double(b);
        const double have = double(cx) / double(cy);
        if (std::fabs(want - have) <= kRatioTolerance)
            return;
        // The wanted shape is wider than the largest size, so the width grows; otherwise the
        // height does. Neither side shrinks below the largest picture's.
        if (want > have)
            cx = uint32_t(double(cy) * want);
        else
            cy = uint32_t(double(cx) / want);
    }
}

// Builds the new list and transition in locals while the old ones stay in use, then swaps them in.
// play_lock is held throughout, so ticks and media controls wait until the pictures are loaded,
// whereas users of the mutex alone wait only for short steps.
void slideshow_update(void* data, obs_data_t* settings)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);

    const char* behavior = obs_data_get_string(settings, "playback_behavior");
    if (strcmp(behavior, "pause_unpause") == 0)
        s->behavior = kPauseUnpause;
    else if (strcmp(behavior, "always_play") == 0)
        s->behavior = kAlwaysPlay;
    else
        s->behavior = kStopRestart;
    s->manual = strcmp(obs_data_get_string(settings, "slide_mode"), "mode_manual") == 0;
    const char* tr_name = TransitionId(obs_data_get_string(settings, "transition"));
    s->randomize = obs_data_get_bool(settings, "randomize");
    s->loop = obs_data_get_bool(settings, "loop");
    s->hide = obs_data_get_bool(settings, "hide");

    OBSSourceAutoRelease new_tr;
    // The running transition is kept while its id stays the same, so changing other settings does
    // not replace it.
    if (!s->tr_name || strcmp(tr_name, s->tr_name) != 0) {
        new_tr = obs_source_create_private(tr_name, nullptr, nullptr);
        if (!new_tr)
            SLIDESHOW_LOG(LOG_WARNING, "no transition '%s' (is obs-transitions loaded?)", tr_name);
    }

    // Negative times become 0 here, which makes the later cast to unsigned sound; the minimum
    // period is applied further down.
    const int64_t slide_ms = std::max<int64_t>(obs_data_get_int(settings, "slide_time"), 0);
    const uint32_t speed = uint32_t(
        std::clamp<int64_t>(obs_data_get_int(settings, "transition_speed"), 0, kMaxTransitionMs));

    std::vector<SlideFile> list;
    uint32_t cx = 0, cy = 0;
    uint64_t mem = 0;
    OBSDataArrayAutoRelease array = obs_data_get_array(settings, "files");
    const size_t count = obs_data_array_count(array);
    // The limit is tested before each entry, not against the size of the next file, so the last
    // picture loaded can take the total past it.
    for (size_t i = 0; i < count && mem < kMemoryLimit; ++i) {
        // The text is copied because the item that owns it is released at the end of this
        // statement.
        const std::string value = obs_data_get_string(OBSDataAutoRelease(obs_data_array_item(array, i)), "value");
        if (value.empty())
            continue;
        std::error_code ec;
        // With the error code form a path that cannot be examined counts as no folder and goes on
        // to AddFile as a file.
        if (std::filesystem::is_directory(value, ec)) {
            std::vector<std::string> names;
            // Looks at the folder's own files only; subfolders are skipped.
            for (const auto& entry : std::filesystem::directory_iterator(value, ec))
                if (!entry.is_directory(ec) && AcceptedExtension(entry.path()))
                    names.push_back(entry.path().filename().string());
            // Directory iteration has no defined order, so sorting gives the slides the same order
            // at each update.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                AddFile(s, list, value + "/" + name, cx, cy, mem);
                if (mem >= kMemoryLimit)
                    break;
            }
        } else {
            AddFile(s, list, value, cx, cy, mem);
        }
    }
    if (mem >= kMemoryLimit)
        SLIDESHOW_LOG(LOG_WARNING, "the images reach the memory limit (%llu bytes); the rest are not loaded",
                      static_cast<unsigned long long>(kMemoryLimit));
    s->mem_usage = mem;

    // The old transition and files leave under the mutex and are released
    // after it.
    obs_source_t* added_tr = new_tr;
    OBSSourceAutoRelease old_tr;
    std::vector<SlideFile> old_files;
    pthread_mutex_lock(&s->mutex);
    // After the two swaps old_files holds the previous list and list is empty. Sources reused by
    // AddFile have a reference in both lists and so survive the clearing of the old one.
    old_files.swap(s->files);
    s->files.swap(list);
    if (new_tr) {
        old_tr = std::move(s->transition);
        s->transition = std::move(new_tr);
    }
    pthread_mutex_unlock(&s->mutex);

    const bool cut = strcmp(tr_name, "cut_transition") == 0;
    // With a 700 ms fade the minimum is 800 ms, so a slide time of 500 ms becomes 0.8 s while 8000
    // ms stays 8 s. The sum is 64-bit, as is the comparison.
    const uint64_t min_ms = cut ? kMinCutSlideMs : kMinSlideMsBeyondTransition + uint64_t(speed);
    s->slide_time = float(std::max<uint64_t>(uint64_t(slide_ms), min_ms)) / 1000.0f;
    s->tr_speed = speed;
    s->tr_name = tr_name;
    s->total_files = int(s->files.size());

    if (old_tr) {
        // The old transition leaves the source's active children while old_tr still holds a
        // reference to it.
        obs_source_remove_active_child(s->source, old_tr);
        old_tr = nullptr;
    }
    old_files.clear();

    CustomSize(obs_data_get_string(settings, "use_custom_size"), cx, cy);
    s->cx = cx;
    s->cy = cy;
    // The old index may lie beyond the end of the new list.
    s->cur_item = 0;
    s->elapsed = 0.0f;
    if (s->transition) {
        obs_transition_set_size(s->transition, cx, cy);
        obs_transition_set_alignment(s->transition, OBS_ALIGN_CENTER);
        obs_transition_set_scale_type(s->transition, OBS_TRANSITION_SCALE_ASPECT);
    }
    if (s->randomize && !s->files.empty())
        s->cur_item = PickRandom(s);
    if (added_tr)
        obs_source_add_active_child(s->source, added_tr);
    // ShowCurrent publishes the index too, but it is not called when the list is empty or there is
    // no transition.
    PublishIndex(s);
    if (!s->files.empty() && s->transition) {
        ShowCurrent(s, false);
        // A manual show reports itself as paused, since no timer moves it.
        SetState(s, s->manual ? OBS_MEDIA_STATE_PAUSED : OBS_MEDIA_STATE_PLAYING);
        obs_source_media_started(s->source);
    }
}

// -- the rest of libobs's callbacks ---------------------------------------------------

const char* slideshow_get_name(void*)
{
    return obs_module_text("SlideShow");
}

// Takes no lock, so no other callback may still be running. The sources are released while the
// rest of the state still exists, and the mutex and the call data need their own calls because
// delete does not clean them up.
void slideshow_destroy(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    s->transition = nullptr;
    s->files.clear();
    pthread_mutex_destroy(&s->mutex);
    calldata_free(&s->cd);
    delete s;
}

void* slideshow_create(obs_data_t* settings, obs_source_t* source)
{
    auto* s = new slideshow_data;
    // Set first, as the log macro, the hotkeys and the first update all use it.
    s->source = source;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
        SLIDESHOW_LOG(LOG_ERROR, "the file list's mutex cannot be set up");
        // Deleted directly, because destroy would also destroy a mutex that was never set up.
        delete s;
        return nullptr;
    }
    s->play_pause_hotkey = obs_hotkey_register_source(source, "SlideShow.PlayPause",
                                                      obs_module_text("SlideShow.PlayPause"), PlayPauseHotkey, s);
    s->restart_hotkey = obs_hotkey_register_source(source, "SlideShow.Restart", obs_module_text("SlideShow.Restart"),
                                                   RestartHotkey, s);
    s->stop_hotkey = obs_hotkey_register_source(source, "SlideShow.Stop", obs_module_text("SlideShow.Stop"), StopHotkey,
                                                s);
    s->next_hotkey = obs_hotkey_register_source(source, "SlideShow.NextSlide", obs_module_text("SlideShow.NextSlide"),
                                                NextHotkey, s);
    s->prev_hotkey = obs_hotkey_register_source(source, "SlideShow.PreviousSlide",
                                                obs_module_text("SlideShow.PreviousSlide"), PreviousHotkey, s);
    proc_handler_t* ph = obs_source_get_proc_handler(source);
    proc_handler_add(ph, "void current_index(out int current_index)", CurrentIndexProc, s);
    proc_handler_add(ph, "void total_files(out int total_files)", TotalFilesProc, s);
    // Declared before the update below, which may already emit it for the first slide.
    signal_handler_add(obs_source_get_signal_handler(source), "void slide_changed(int index, string path)");
    // Taken at once: through obs_source_update the settings would be read on
    // the video thread in its next tick, while the owner, who has the new
    // source in hand, may already be changing them on its own thread.
    slideshow_update(s, settings);
    return s;
}

// Reports 0 while there is no transition, as nothing can be drawn then. The mutex covers only the
// pointer test; the size itself is atomic.
uint32_t slideshow_width(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    pthread_mutex_lock(&s->mutex);
    const bool has = s->transition != nullptr;
    pthread_mutex_unlock(&s->mutex);
    return has ? s->cx.load() : 0;
}

uint32_t slideshow_height(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    pthread_mutex_lock(&s->mutex);
    const bool has = s->transition != nullptr;
    pthread_mutex_unlock(&s->mutex);
    return has ? s->cy.load() : 0;
}

// Randomize and hide have no default here and so read as false.
void slideshow_defaults(obs_data_t* settings)
{
    obs_data_set_default_string(settings, "transition", "fade");
    obs_data_set_default_int(settings, "slide_time", 8000);
    obs_data_set_default_int(settings, "transition_speed", 700);
    obs_data_set_default_string(settings, "use_custom_size", obs_module_text("SlideShow.CustomSize.Auto"));
    obs_data_set_default_string(settings, "playback_behavior", "always_play");
    obs_data_set_default_string(settings, "slide_mode", "mode_auto");
    obs_data_set_default_bool(settings, "loop", true);
}

// Keeps the last slash: "C:\pics\a.png" gives "C:/pics/". A bare file name gives an empty string,
// which the properties turn into no start folder.
std::string FolderOf(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The second string of each choice is what gets stored, and update compares against it, so the two
// must change together. The data pointer may be null, when properties are asked for without a
// source.
obs_properties_t* slideshow_properties(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    obs_properties_t* props = obs_properties_create();

    obs_property_t* p = obs_properties_add_list(props, "playback_behavior",
                                                obs_module_text("SlideShow.PlaybackBehavior"), OBS_COMBO_TYPE_LIST,
                                                OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(p, obs_module_text("SlideShow.PlaybackBehavior.AlwaysPlay"), "always_play");
    obs_property_list_add_string(p, obs_module_text("SlideShow.PlaybackBehavior.StopRestart"), "stop_restart");
    obs_property_list_add_string(p, obs_module_text("SlideShow.PlaybackBehavior.PauseUnpause"), "pause_unpause");

    p = obs_properties_add_list(props, "slide_mode", obs_module_text("SlideShow.SlideMode"), OBS_COMBO_TYPE_LIST,
                                OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(p, obs_module_text("SlideShow.SlideMode.Auto"), "mode_auto");
    obs_property_list_add_string(p, obs_module_text("SlideShow.SlideMode.Manual"), "mode_manual");

    p = obs_properties_add_list(props, "transition", obs_module_text("SlideShow.Transition"), OBS_COMBO_TYPE_LIST,
                                OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(p, obs_module_text("SlideShow.Transition.Cut"), "cut");
    obs_property_list_add_string(p, obs_module_text("SlideShow.Transition.Fade"), "fade");
    obs_property_list_add_string(p, obs_module_text("SlideShow.Transition.Swipe"), "swipe");
    obs_property_list_add_string(p, obs_module_text("SlideShow.Transition.Slide"), "slide");

    p = obs_properties_add_int(props, "slide_time", obs_module_text("SlideShow.SlideTime"), kStepMs, kMaxSlideMs,
                               kStepMs);
    obs_property_int_set_suffix(p, " ms");
    p = obs_properties_add_int(props, "transition_speed", obs_module_text("SlideShow.TransitionSpeed"), 0,
                               kMaxTransitionMs, kStepMs);
    obs_property_int_set_suffix(p, " ms");
    obs_properties_add_bool(props, "loop", obs_module_text("SlideShow.Loop"));
    obs_properties_add_bool(props, "hide", obs_module_text("SlideShow.HideWhenDone"));
    obs_properties_add_bool(props, "randomize", obs_module_text("SlideShow.Randomize"));

    p = obs_properties_add_list(props, "use_custom_size", obs_module_text("SlideShow.CustomSize"),
                                OBS_COMBO_TYPE_EDITABLE, OBS_COMBO_FORMAT_STRING);
    // The translated text is itself the stored value, and CustomSize compares with the same
    // translation.
    const char* auto_text = obs_module_text("SlideShow.CustomSize.Auto");
    obs_property_list_add_string(p, auto_text, auto_text);
    for (const char* ratio : {"16:9", "16:10", "4:3", "1:1"})
        obs_property_list_add_string(p, ratio, ratio);
    obs_video_info ovi = {};
    // The canvas size is offered only when video is set up. Two 32-bit numbers, the x and the
    // terminator need at most 22 characters, so the buffer is large enough.
    if (obs_get_video_info(&ovi)) {
        char canvas[32];
        snprintf(canvas, sizeof canvas, "%ux%u", ovi.base_width, ovi.base_height);
        obs_property_list_add_string(p, canvas, canvas);
    }

    std::string folder;
    if (s) {
        pthread_mutex_lock(&s->mutex);
        // The file dialog starts in the folder of the last loaded picture; for a folder entry that
        // is the folder itself.
        if (!s->files.empty())
            folder = FolderOf(s->files.back().path);
        pthread_mutex_unlock(&s->mutex);
    }
    obs_properties_add_editable_list(props, "files", obs_module_text("SlideShow.Files"), OBS_EDITABLE_LIST_TYPE_FILES,
                                     "Image files (*.bmp *.tga *.png *.jpeg *.jpg *.jxr *.gif *.webp)",
                                     folder.empty() ? nullptr : folder.c_str());
    return props;
}

// Only leaves flags and a state; the restart itself happens in the next tick, which also picks the
// slide.
void slideshow_activate(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    if (s->behavior == kStopRestart) {
        s->restart_on_activate = true;
        s->use_cut = true;
        SetState(s, OBS_MEDIA_STATE_PLAYING);
    } else if (s->behavior == kPauseUnpause) {
        s->pause_on_deactivate = false;
        SetState(s, OBS_MEDIA_STATE_PLAYING);
    }
}

void slideshow_deactivate(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    if (s->behavior == kPauseUnpause) {
        s->pause_on_deactivate = true;
        SetState(s, OBS_MEDIA_STATE_PAUSED);
    }
}

// Drives the timer. A restart asked for by activate comes first, even if the show is manual,
// paused or stopped; after that any of those states holds the time.
void slideshow_tick(void* data, float seconds)
{
    auto* s = static_cast<slideshow_data*>(data);
    std::lock_guard lock(s->play_lock);
    if (!s->transition || s->slide_time <= 0.0f)
        return;
    if (s->restart_on_activate && s->use_cut) {
        s->elapsed = 0.0f;
        s->cur_item = s->randomize ? PickRandom(s) : 0;
        ShowCurrent(s, false);
        // Cleared only now, since ShowCurrent has just read use_cut. The return keeps this tick's
        // time out of the new slide's count.
        s->restart_on_activate = false;
        s->use_cut = false;
        s->stopped = false;
        return;
    }
    if (s->pause_on_deactivate || s->manual || s->stopped || s->paused)
        return;
    // An update to an empty list starts no transition, so the old picture is still in place and is
    // sent away here.
    if (s->files.empty()) {
        // The call returns a counted reference, so it is wrapped to be released once it has been
        // compared.
        const bool showing = OBSSourceAutoRelease(obs_transition_get_active_source(s->transition)) != nullptr;
        if (showing)
            ShowCurrent(s, true);
    }
    s->elapsed += seconds;
    // A slide's time is up, but the fade to it still runs (its clock started
    // when the slide was shown, which can be well after the tick's frame
    // time when that tick loaded the pictures): the change waits for the
    // fade's end, as next would ignore it and the slide would stay for
    // another whole period.
    if (s->elapsed > s->slide_time && !TransitionRunning(s)) {
        // Subtracting instead of zeroing carries the excess over: at 8.012 s of an 8 s slide the
        // next one starts at 0.012 s, so the period does not drift with the frame rate.
        s->elapsed -= s->slide_time;
        // Without loop the last entry is the end: it is shown again, or goes to nothing when hide
        // is set.
        if (!s->loop && !s->files.empty() && s->cur_item == s->files.size() - 1)
            ShowCurrent(s, s->hide);
        else
            obs_source_media_next(s->source);
    }
}

void slideshow_render(void* data, gs_effect_t*)
{
    auto* s = static_cast<slideshow_data*>(data);
    if (OBSSourceAutoRelease tr = TransitionRef(s))
        obs_source_video_render(tr);
}

// The callback runs with the mutex held, so nothing it leads to may take that mutex again.
void slideshow_enum_sources(void* data, obs_source_enum_proc_t cb, void* param)
{
    auto* s = static_cast<slideshow_data*>(data);
    pthread_mutex_lock(&s->mutex);
    if (s->transition)
        cb(s->source, s->transition, param);
    pthread_mutex_unlock(&s->mutex);
}

// Passes on the transition's mixed audio. Returning false means there is none for this round,
// either because the transition is still pending or because its timestamp is 0.
bool slideshow_audio_render(void* data, uint64_t* ts_out, obs_source_audio_mix* audio_output, uint32_t mixers,
                            size_t channels, size_t)
{
    auto* s = static_cast<slideshow_data*>(data);
    OBSSourceAutoRelease tr = TransitionRef(s);
    if (!tr)
        return false;
    const uint64_t ts = obs_source_audio_pending(tr) ? 0 : obs_source_get_audio_timestamp(tr);
    if (!ts)
        return false;
    obs_source_audio_mix child = {};
    obs_source_get_audio_mix(tr, &child);
    for (size_t mix = 0; mix < MAX_AUDIO_MIXES; ++mix) {
        // One bit per mix: a mask of 5 selects mixes 0 and 2, and the others are left untouched.
        if ((mixers & (1u << mix)) == 0)
            continue;
        for (size_t ch = 0; ch < channels; ++ch)
            if (audio_output->output[mix].data[ch] && child.output[mix].data[ch])
                memcpy(audio_output->output[mix].data[ch], child.output[mix].data[ch],
                       AUDIO_OUTPUT_FRAMES * sizeof(float));
    }
    *ts_out = ts;
    return true;
}

// The fix-up of a missing entry (libobs hands it the source's private data
// and the old path): a new path replaces the entry, an empty one removes it.
void MissingFileFixed(void* src, const char* new_path, void* data)
{
    obs_source_t* source = static_cast<slideshow_data*>(src)->source;
    const char* old_path = static_cast<const char*>(data);
    // These are the source's own settings, not a copy, so editing the array here changes what is
    // saved as well as what the update reads.
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    OBSDataArrayAutoRelease files = obs_data_get_array(settings, "files");
    const size_t count = obs_data_array_count(files);
    for (size_t i = 0; i < count; ++i) {
        OBSDataAutoRelease item = obs_data_array_item(files, i);
        if (strcmp(obs_data_get_string(item, "value"), old_path) != 0)
            continue;
        if (new_path && *new_path)
            obs_data_set_string(item, "value", new_path);
        else
            obs_data_array_erase(files, i);
        // One call mends one entry. A path listed twice is reported twice, so each call finds the
        // next match; stopping here also avoids walking on with a count that an erase has made
        // stale.
        break;
    }
    obs_source_update(source, settings);
}

// Checks the settings rather than the loaded list, so it sees entries as the user listed them.
// Empty ones are skipped, as they are in update.
obs_missing_files_t* slideshow_missing_files(void* data)
{
    auto* s = static_cast<slideshow_data*>(data);
    obs_missing_files_t* missing = obs_missing_files_create();
    OBSDataAutoRelease settings = obs_source_get_settings(s->source);
    OBSDataArrayAutoRelease files = obs_data_get_array(settings, "files");
    const size_t count = obs_data_array_count(files);
    std::lock_guard lock(s->play_lock);
    for (size_t i = 0; i < count; ++i) {
        OBSDataAutoRelease item = obs_data_array_item(files, i);
        const char* path = obs_data_get_string(item, "value");
        if (*path && !os_file_exists(path)) {
            // A list never moves its elements, so the pointer given to the fix-up stays valid as
            // more paths are added.
            s->missing_paths.emplace_back(path);
            obs_missing_files_add_file(missing, obs_missing_file_create(path, MissingFileFixed, OBS_MISSING_FILE_SOURCE,
                                                                        s->source, s->missing_paths.back().data()));
        }
    }
    return missing;
}

gs_color_space slideshow_color_space(void* data, size_t count, const gs_color_space* preferred)
{
    auto* s = static_cast<slideshow_data*>(data);
    OBSSourceAutoRelease tr = TransitionRef(s);
    // Plain sRGB is the answer while there is no transition to ask.
    return tr ? obs_source_get_color_space(tr, count, preferred) : GS_CS_SRGB;
}

}  // namespace

// Fills in the callback table; callbacks not named here stay null through the empty initialiser.
// The id is stored with saved sources, so changing it would leave them without their type.
void RegisterSlideshow()
{
    obs_source_info info = {};
    info.id = "slideshow";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // The composite flag goes with the audio_render and enum_active_sources callbacks: the source
    // shows and mixes a child instead of producing its own output. Custom draw lets the transition
    // choose its effects.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_COMPOSITE |
                        OBS_SOURCE_CONTROLLABLE_MEDIA;
    info.icon_type = OBS_ICON_TYPE_SLIDESHOW;
    info.get_name = slideshow_get_name;
    info.create = slideshow_create;
    info.destroy = slideshow_destroy;
    info.get_width = slideshow_width;
    info.get_height = slideshow_height;
    info.get_defaults = slideshow_defaults;
    info.get_properties = slideshow_properties;
    info.update = slideshow_update;
    info.activate = slideshow_activate;
    info.deactivate = slideshow_deactivate;
    info.video_tick = slideshow_tick;
    info.video_render = slideshow_render;
    info.enum_active_sources = slideshow_enum_sources;
    info.audio_render = slideshow_audio_render;
    info.media_play_pause = slideshow_play_pause;
    info.media_restart = slideshow_restart;
    info.media_stop = slideshow_stop;
    info.media_next = slideshow_next;
    info.media_previous = slideshow_previous;
    info.media_get_state = slideshow_get_state;
    info.missing_files = slideshow_missing_files;
    info.video_get_color_space = slideshow_color_space;
    obs_register_source(&info);
}
