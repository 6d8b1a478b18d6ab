// A time line view as a real window on the test's display, with cameras of
// plain values.
#pragma once

#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimeViewContainer.h"
#include "FakeTimelineCamera.h"
#include "playback/timeline/TimelineItem.h"

#include "support/TestSupport.h"

#include <QMap>
#include <QTimer>
#include <QPair>
#include <QPointer>
#include <QTest>

#include <memory>

struct TimelineWindow {
    explicit TimelineWindow(QSize size = {1120, 110})
    {
        view.resize(size);
        view.SetCameraLookup([this](const QString& did) {
            return cameras.contains(did) ? QPointer<TimelineCamera>(cameras[did].get()) : QPointer<TimelineCamera>();
        });
        view.recordTypeFilter = {0, 1, 2, 9};
    }
    FakeCamera& Camera(const QString& did)
    {
        auto& c = cameras[did];
        if (!c) {
            c = std::make_shared<FakeCamera>();
            c->name = did;
        }
        return *c;
    }
    bool Show()
    {
        view.show();
        return QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count()));
    }
    // Adds the camera's row and waits until its fill has ended.
    ScalableRectItem* AddRow(const QString& did, const QString& date = "20260329")
    {
        const int before = int(view.rowBars.size());
        view.AddDeviceTrack(did, date);
        if (view.rowBars.size() != before + 1)
            return nullptr;
        ScalableRectItem* bar = view.rowBars.last();
        return WaitForFill(bar) ? bar : nullptr;
    }
    static bool WaitForFill(ScalableRectItem* bar)
    {
        return testsupport::WaitFor([bar] { return !bar->fillTimer || !bar->fillTimer->isActive(); });
    }

    QPoint ViewPoint(QPointF scene) const { return view.mapFromScene(scene); }
    QPoint Global(QPointF scene) const { return view.viewport()->mapToGlobal(ViewPoint(scene)); }

    // Cameras outlive the view.
    QMap<QString, std::shared_ptr<FakeCamera>> cameras;
    TimeViewContainer view;
};

// The drawn width of a bar at a zoom, from the zoom law (not from the code).
inline double BarWidthAt(double zoom)
{
    return 1008 + zoom / 100 * (3600 - 1008);
}
