// Frame times of the one-day time line with many recordings on a row, and of
// the same view with an empty row as the baseline, measured in one run: a
// frame is one step of the scene (a slide of the zoomed bar, or a wheel
// zoom) and the synchronous repaint of the view on the X display. Prints
// median and worst frame of each and their ratio; the target is no frame
// over 16 ms.
#include "FakeTimelineCamera.h"

#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimeViewContainer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <tuple>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Frames {
    std::vector<double> ms;
    double Median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double P95() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() * 95 / 100];
    }
};

struct Run2 {
    Frames zoom;   // a wheel step: every segment refitted
    Frames slide;  // the zoomed bar moved 25 px
};

// A view with one camera row, as a window.
struct TimelineWindow {
    TimelineWindow()
    {
        view.resize(1120, 110);
        view.SetCameraLookup([this](const QString&) { return QPointer<TimelineCamera>(&camera); });
        view.recordTypeFilter = {0, 1, 2, 9};
    }
    bool AddRowAndShow()
    {
        view.AddDeviceTrack("A", "20260329");
        if (view.rowBars.isEmpty())
            return false;
        ScalableRectItem* bar = view.rowBars.first();
        QElapsedTimer limit;
        limit.start();
        while (bar->fillTimer && bar->fillTimer->isActive() && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        view.show();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return view.isVisible();
    }
    QPoint ViewPoint(QPointF scene) const { return view.mapFromScene(scene); }

    FakeCamera camera;
    TimeViewContainer view;
};

void Wheel(TimeViewContainer& view, QPoint at, int delta)
{
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
}

// Zooms in and out step by step, then slides the fully zoomed bar across
// the day and back, repainting after every step.
Run2 Run(TimelineWindow& w)
{
    Run2 run;
    Frames* frames = &run.zoom;
    ScalableRectItem* bar = w.view.rowBars.first();
    const QPoint at = w.ViewPoint(QPointF(600, bar->y() + 5));
    QElapsedTimer clock;
    auto frame = [&](const std::function<void()>& step) {
        clock.start();
        step();
        w.view.viewport()->repaint();
        QCoreApplication::processEvents();
        frames->ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i)
            frame([&] { Wheel(w.view, at, 120); });
        for (int i = 0; i < 10; ++i)
            frame([&] { Wheel(w.view, at, -120); });
    }
    for (int i = 0; i < 10; ++i)
        Wheel(w.view, at, 120);
    frames = &run.slide;
    for (int dir : {-1, 1})
        for (int i = 0; i < 120; ++i)
            frame([&] { bar->setPos(bar->x() + dir * 25, bar->y()); });
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int segments = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    TimelineWindow empty;
    empty.camera.UseIndex({{0, 0, 1, "only"}});
    TimelineWindow full;
    QList<TimelineRecord> index;
    for (int i = 0; i < segments; ++i) {
        const int start = int(qint64(i) * 86400 / segments);
        index.append({i % 3, start, start + std::max(1, 86400 / segments - 2), QString::number(i)});
    }
    full.camera.UseIndex(index);
    QElapsedTimer fill;
    fill.start();
    if (!full.AddRowAndShow() || !empty.AddRowAndShow()) {
        std::fprintf(stderr, "bench_timeline: the views did not come up\n");
        return 1;
    }
    const qint64 fillMs = fill.elapsed();
    if (full.view.rowBars.first()->Segments().size() != segments) {
        std::fprintf(stderr, "bench_timeline: %lld of %d segments drawn\n",
                     (long long)full.view.rowBars.first()->Segments().size(), segments);
        return 1;
    }
    Run(empty);  // warm-up of both, then the measured runs
    Run(full);
    const Run2 base = Run(empty);
    const Run2 many = Run(full);
    std::printf("time line, %d segments: fill %lld ms; %zu zoom and %zu slide frames\n", segments, (long long)fillMs,
                many.zoom.ms.size(), many.slide.ms.size());
    bool met = true;
    for (const auto& [what, b, m] :
         {std::tuple{"zoom ", &base.zoom, &many.zoom}, {"slide", &base.slide, &many.slide}}) {
        std::printf("  %s empty row : median %.2f ms, p95 %.2f ms, worst %.2f ms\n", what, b->Median(), b->P95(),
                    b->Worst());
        std::printf("  %s %5d segs: median %.2f ms, p95 %.2f ms, worst %.2f ms\n", what, segments, m->Median(),
                    m->P95(), m->Worst());
        std::printf("  %s ratio     : median %.2fx, p95 %.2fx, worst %.2fx\n", what,
                    m->Median() / std::max(b->Median(), 1e-3), m->P95() / std::max(b->P95(), 1e-3),
                    m->Worst() / std::max(b->Worst(), 1e-3));
        met = met && m->Worst() <= 16.0;
    }
    std::printf("  target: no frame over 16 ms: %s\n", met ? "met" : "NOT met");
    return 0;
}
