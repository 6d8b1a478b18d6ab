/*
 * Runs libobs for a test and turns a source into a QImage. Start must succeed before modules are
 * loaded or pictures rendered. Render hands a job on its own stack to the graphics thread through
 * a draw callback, waits for it, then copies the texture back through a staging surface. The job's
 * mutex and condition variable carry the result between the two threads.
 */
#include "ObsFixture.h"

#include "platform/Libraries.h"
#include "support/TestSupport.h"
#include "views/obs/ObsBootstrap.h"

#include <graphics/graphics.h>

#include <QGuiApplication>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace testsupport {

ObsFixture::~ObsFixture()
{
    Stop();
}

bool ObsFixture::Start(uint32_t width, uint32_t height, QString* why)
{
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // libobs as the program starts it, with the program's video settings
    // over a canvas of the size asked for.
    if (!obsboot::Startup("en-US"))
        return fail("no X11 display, or obs_startup failed");
    // Set before the video reset, so that Stop also shuts libobs down when that reset fails.
    m_started = true;

    obs_video_info ovi = obsboot::CanvasVideoInfo(obsboot::GraphicsModuleFor(nullptr), width, height);
    int rc = obs_reset_video(&ovi);
    if (rc != OBS_VIDEO_SUCCESS)
        return fail(QString("obs_reset_video failed: %1").arg(rc));
    return true;
}

void ObsFixture::Stop()
{
    if (m_started) {
        platform::PinGraphicsLibraries();
        obs_shutdown();
    }
    m_started = false;
}

bool ObsFixture::LoadModule(const QString& file, const QString& dataFolder)
{
    return obsboot::LoadModules({{file, dataFolder}}).isEmpty();
}

bool ObsFixture::LoadTransitions()
{
    // The program's own choice of Debian's module.
    for (const obsboot::ModuleFile& module : obsboot::ProgramModules(QString()))
        if (module.file.endsWith("/obs-transitions.so"))
            return obsboot::LoadModules({module}).isEmpty();
    return false;
}

namespace {

// One picture to draw on libobs's graphics thread, between two ticks of the
// sources: drawing from another thread could run into a tick that is setting
// up the source's textures and lose the picture in between.
struct RenderJob {
    obs_source_t* source = nullptr;
    uint32_t width = 0, height = 0;
    gs_texrender_t* texrender = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
    uint64_t frameTime = 0;
};

void DrawJob(void* param, uint32_t, uint32_t)
{
    auto* job = static_cast<RenderJob*>(param);
    std::lock_guard g(job->mu);
    // The callback runs at every frame while registered; only the first one draws, so a later
    // frame cannot replace the picture.
    if (job->done)
        return;
    gs_texrender_reset(job->texrender);
    if (gs_texrender_begin(job->texrender, job->width, job->height)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        // One unit is one pixel: a source 640 wide drawn into a width of 320 shows its left half,
        // not a scaled picture.
        gs_ortho(0.0f, float(job->width), 0.0f, float(job->height), -100.0f, 100.0f);
        gs_blend_state_push();
        // Copies colour and alpha as they are, unless the source sets its own blending; mixing by
        // alpha would darken half-transparent pixels over the empty ground.
        gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
        obs_source_video_render(job->source);
        gs_blend_state_pop();
        gs_texrender_end(job->texrender);
        job->ok = true;
        job->frameTime = obs_get_video_frame_time();
    }
    // Set even when drawing could not begin, so that Render stops waiting; ok tells the two cases
    // apart.
    job->done = true;
    job->cv.notify_all();
}

}  // namespace

QImage ObsFixture::Render(obs_source_t* source, uint32_t width, uint32_t height, uint64_t* frameTime)
{
    QImage image(int(width), int(height), QImage::Format_RGBA8888);
    // What the caller gets if nothing is drawn in time or the read-back fails.
    image.fill(Qt::transparent);

    RenderJob job;
    job.source = source;
    job.width = width;
    job.height = height;
    obs_enter_graphics();
    job.texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    // The graphics context must be free during the wait, or the graphics thread could not draw.
    obs_leave_graphics();
    obs_add_main_render_callback(DrawJob, &job);
    {
        // The lock ends with this block: removing the callback while holding it could deadlock
        // with a draw that wants the same mutex.
        std::unique_lock lk(job.mu);
        job.cv.wait_for(lk, kPatience, [&] { return job.done; });
    }
    obs_remove_main_render_callback(DrawJob, &job);  // waits for a draw under way

    obs_enter_graphics();
    if (job.ok) {
        gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
        gs_stage_texture(stage, gs_texrender_get_texture(job.texrender));
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) {
            // Copied row by row because the surface's rows may be padded: a width of 100 needs 400
            // bytes, while linesize may be larger.
            for (uint32_t y = 0; y < height; ++y)
                memcpy(image.scanLine(int(y)), data + size_t(y) * linesize, size_t(width) * 4);
            gs_stagesurface_unmap(stage);
        }
        gs_stagesurface_destroy(stage);
    }
    gs_texrender_destroy(job.texrender);
    obs_leave_graphics();
    // Stays 0 when no picture was drawn.
    if (frameTime)
        *frameTime = job.frameTime;
    return image;
}

}  // namespace testsupport
