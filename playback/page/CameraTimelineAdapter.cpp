/*
 * Answers the timeline's questions about one camera by looking the camera up by its id on each
 * call and passing the question on. The adapter keeps only the id, so it can outlive the camera
 * object; while the lookup finds none, the answers are empty, 0 or false and
 * SlotDayOfSecondsPassed does nothing. CameraTimelineAdapters::Find hands out the adapters and
 * reuses one per id.
 */
#include "playback/page/CameraTimelineAdapter.h"

#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/record/RecordIndex.h"

namespace {

QPointer<PPCSDeviceObj> Camera(const QString& did)
{
    return UserInfo::instance()->GetPPCSDeviceObj(did);
}

}  // namespace

CameraTimelineAdapter::CameraTimelineAdapter(const QString& deviceId, QObject* parent)
    : TimelineCamera(parent), did(deviceId)
{}

QString CameraTimelineAdapter::Name() const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera ? camera->GetCGICmdParams()[CGICmdParams::kName] : QString();
}

// Without a camera *found is not written, so a caller that reads it should set it beforehand.
QString CameraTimelineAdapter::GetParam(const QString& key, int table, bool* found) const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera ? camera->GetParam(key, table, found) : QString();
}

QList<TimelineRecord> CameraTimelineAdapter::GetRecordList() const
{
    QList<TimelineRecord> records;
    if (const QPointer<PPCSDeviceObj> camera = Camera(did))
        for (const RecordIndexEntryPtr& e : camera->GetRecordList())
            records.append({e->type, e->startSecond, e->endSecond, e->fileName});
    return records;
}

QStringList CameraTimelineAdapter::GetRecordFilesOfDate(const QString& yyyyMMdd) const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera ? camera->GetRecordFilesOfDate(yyyyMMdd) : QStringList();
}

QMap<QString, QString> CameraTimelineAdapter::GetRecordParams() const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera ? camera->GetRecordParams() : QMap<QString, QString>();
}

QMap<QString, QString> CameraTimelineAdapter::GetTransCmdParams() const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera ? camera->GetTransCmdParams() : QMap<QString, QString>();
}

bool CameraTimelineAdapter::IsRecordPlaying() const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera && camera->IsRecordPlaying();
}

int CameraTimelineAdapter::RecordPlaySecond() const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera ? camera->RecordPlaySecond() : 0;
}

bool CameraTimelineAdapter::PlaybackSelected() const
{
    const QPointer<PPCSDeviceObj> camera = Camera(did);
    return camera && camera->PlaybackSelected();
}

void CameraTimelineAdapter::SlotDayOfSecondsPassed(int second, int sensor)
{
    if (const QPointer<PPCSDeviceObj> camera = Camera(did))
        camera->SlotDayOfSecondsPassed(second, sensor);
}

QPointer<TimelineCamera> CameraTimelineAdapters::Find(const QString& did)
{
    // An id without a camera gets no adapter, even if one was made for it earlier; that one stays
    // in m_adapters and is handed out again once the camera is back.
    if (!UserInfo::instance()->GetPPCSDeviceObj(did))
        return {};
    // The reference lets the assignment below fill the map's own entry. A QPointer turns null when
    // its adapter is destroyed, so the next call makes a new one instead of returning a dangling
    // pointer.
    QPointer<CameraTimelineAdapter>& adapter = m_adapters[did];
    if (!adapter)
        adapter = new CameraTimelineAdapter(did, m_parent);
    return adapter.data();
}
