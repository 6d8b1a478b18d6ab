// The time line fed by a real camera object: a simulated camera of the
// development peers answers the record-index request over the P2P engine,
// the camera object parses it, and a playback row shows one segment per
// recording at its time, in its type's colour; a double click at 10:30 asks
// the camera for that second.
#include "playback/timeline/RecordType.h"
#include "playback/timeline/ScalableRectItem.h"
#include "playback/timeline/TimeViewContainer.h"
#include "playback/timeline/TrackItem.h"

#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/record/RecordIndex.h"

#include "app/UserInfo.h"
#include "p2p/P2PIface.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using devpeers::SimCamera;
using testsupport::OnlyLoopback;
using testsupport::SignedInPeers;
using testsupport::WaitFor;

namespace {

// What the camera side gives the time line, over a camera object. The
// simulated camera's status does not announce time line support, so this
// adapter announces it once the camera holds a record index.
class CameraTimeline : public TimelineCamera {
public:
    explicit CameraTimeline(PPCSDeviceObj* camera) : m_camera(camera) {}

    QString Name() const override { return m_camera->GetCGICmdParams()[CGICmdParams::kName]; }
    QString GetParam(const QString& key, int table, bool* found) const override
    {
        if (key == "support_time_line" && table == 0)
            return m_camera->RecordTimeLine().isEmpty() ? "0" : "1";
        return m_camera->GetParam(key, table, found);
    }
    QList<TimelineRecord> GetRecordList() const override
    {
        QList<TimelineRecord> records;
        for (const RecordIndexEntryPtr& e : m_camera->RecordTimeLine())
            records.append({e->type, e->startSecond, e->endSecond, e->fileName});
        return records;
    }
    QStringList GetRecordFilesOfDate(const QString&) const override { return {}; }
    QMap<QString, QString> GetRecordParams() const override { return m_camera->GetRecordParams(); }
    QMap<QString, QString> GetTransCmdParams() const override { return m_camera->GetTransCmdParams(); }
    bool IsRecordPlaying() const override { return false; }
    int RecordPlaySecond() const override { return 0; }
    bool PlaybackSelected() const override { return true; }
    void SlotDayOfSecondsPassed(int second, int sensor) override { requests.append({second, sensor}); }

    QList<QPair<int, int>> requests;

private:
    PPCSDeviceObj* m_camera;
};

}  // namespace

class TimelineCameraTest : public QObject {
    Q_OBJECT

    SignedInPeers m_peers;
    config_t* m_config = nullptr;

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = "0.2"}), m_peers.Why());
        QVERIFY2(m_peers.SignIn(), m_peers.Why());
        m_config = m_peers.OpenDeviceConfig("timeline-camera.ini");
        QVERIFY2(m_config, m_peers.Why());
        QCOMPARE(hlIfaceVtable.Initialize(), 0);
        QVERIFY2(m_peers.StartCameras({.ownEngine = 1, .ppcsFamily = 0}), m_peers.Why());
    }

    void cleanupTestCase()
    {
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        m_peers.CloseDeviceConfig();
    }

    void recordIndexDrawsTheDay()
    {
        SimCamera& sim = m_peers->Camera(0);
        const QDateTime day(QDate(2025, 1, 10), QTime(0, 0), Qt::UTC);
        // Normal at 08:00, alarm at 10:20, other at 23:59:30 (past midnight).
        sim.SetRecords({{day.addSecs(8 * 3600), 300, 0, 1000},
                        {day.addSecs(10 * 3600 + 20 * 60), 600, 1, 2000},
                        {day.addSecs(86400 - 30), 120, 2, 3000}});
        const QString did = QString::fromStdString(m_peers->Cameras()[0].did);
        std::unique_ptr<PPCSDeviceObj> camera = m_peers.MakeCameraObject(0, "Porch");
        camera->Connect(126, QString());
        QVERIFY(WaitFor([&] { return camera->IsConnected() && (camera->TaskRunning() & kTaskSend); }));
        QVERIFY(WaitFor([&] { return (camera->GetReceivedFlags() & 0x50) == 0x50; }));
        camera->SendCmd(kCmdGetRecordIndex, "20250110");
        QVERIFY(WaitFor([&] { return camera->RecordTimeLine().size() == 3; }));

        CameraTimeline timeline(camera.get());
        TimeViewContainer view;
        view.resize(1120, 80);
        view.SetCameraLookup([&](const QString& id) {
            return id == did ? QPointer<TimelineCamera>(&timeline) : QPointer<TimelineCamera>();
        });
        view.recordTypeFilter = {0, 1, 2, 9};
        view.AddDeviceTrack(did, "20250110");
        QCOMPARE(view.rowBars.size(), 1);
        ScalableRectItem* bar = view.rowBars[0];
        QVERIFY(WaitFor([&] { return !bar->fillTimer->isActive(); }));
        QCOMPARE(view.rowHeaders[0]->data(0).toString(), did);
        const QList<ScalableRectItem*> s = bar->Segments();
        QCOMPARE(s.size(), 3);
        // 42 px an hour; the index may move a start by its items' two seconds.
        const double pixel = 1008.0 / 86400;
        const double starts[] = {8 * 3600, 10 * 3600 + 20 * 60, 86400 - 30};
        const double ends[] = {8 * 3600 + 300, 10 * 3600 + 30 * 60, 86400};
        const QColor colours[] = {{70, 188, 213}, {241, 12, 12}, {248, 183, 8}};
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(std::abs(s[i]->x() - starts[i] * pixel) <= 2 * pixel + 1e-6, qPrintable(QString::number(i)));
            QVERIFY2(std::abs(s[i]->x() + s[i]->width - ends[i] * pixel) <= 1e-3, qPrintable(QString::number(i)));
            QCOMPARE(s[i]->colour, colours[i]);
        }

        // Without the alarm type, no red segment.
        view.recordTypeFilter = {0, 2, 9};
        view.RefreshDeviceTrack(did, "20250110");
        QVERIFY(WaitFor([&] { return !bar->fillTimer->isActive(); }));
        QCOMPARE(bar->Segments().size(), 2);
        for (ScalableRectItem* segment : bar->Segments())
            QVERIFY(segment->colour != QColor(241, 12, 12));

        // A double click at 10:30 asks the camera for second 37800.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        const QPoint at = view.mapFromScene(QPointF(101 + 10.5 * 42, bar->y() + 7));
        QTest::mouseMove(view.viewport(), at - QPoint(2, 0));
        QTest::mouseMove(view.viewport(), at);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(timeline.requests.size(), 1);
        QVERIFY(std::abs(timeline.requests[0].first - 37800) <= 86400 / 1008);
        QCOMPARE(timeline.requests[0].second, -1);
    }
};

QTEST_MAIN(TimelineCameraTest)
#include "test_timeline_camera.moc"
