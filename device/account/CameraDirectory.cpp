/*
 * Holds camera objects in three places under one lock and moves them between these as their
 * account entry changes. Make puts a new object in the unfiled list, from where File enters it in
 * the key map or Discard deletes it. Remove takes it out of the map into the removed list, where
 * it stays alive until ReleaseAll deletes what all three hold. Stopping and deleting happen
 * outside the lock, so a slow camera doesn't hold up look-ups.
 */
#include "device/account/CameraDirectory.h"

#include "device/account/AddDeviceChain.h"

#include "app/GlobalConfig.h"
#include "app/Log.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/wakeup/WakeupClient.h"

#include <util/base.h>

#include <atomic>

namespace {

// An owned camera that does not answer its factory reset is stopped this much
// later (scaled by ORVALIS_TIME_SCALE).
constexpr auto kFactoryResetTimeout = std::chrono::milliseconds(4000);

std::atomic<long long> g_resetTimeoutMs{0};  // set for tests; 0: the scaled default

long long FactoryResetTimeoutMs()
{
    // A stored 9000 gives 9000 ms unscaled; 0 or a negative value falls back to the scaled 4000
    // ms.
    const long long set = g_resetTimeoutMs.load();
    return set > 0 ? set : ScaledMs(kFactoryResetTimeout).count();
}

}  // namespace

void CameraDirectory::SetFactoryResetTimeout(std::chrono::milliseconds timeout)
{
    g_resetTimeoutMs.store(timeout.count());
}

bool CameraDirectory::AddSingleDevice(QObject* receiver, OBSData record, AddReport report, void* user)
{
    return addchain::AddSingleDevice(receiver, std::move(record), std::move(report), user);
}

void InstallCameraDirectory()
{
    // A factory is registered, not an object: each call of it makes a separate directory with
    // empty containers.
    UserInfo::SetDeviceDirectoryFactory([] { return std::make_unique<CameraDirectory>(); });
}

CameraDirectory::~CameraDirectory()
{
    ReleaseAll();
}

QPointer<PPCSDeviceObj> CameraDirectory::Find(const QString& key) const
{
    std::lock_guard g(m_lock);
    // An unknown key gives a null pointer. The copy is taken under the lock and turns null by
    // itself if the camera is deleted later.
    return m_cameras.value(key);
}

PPCSDeviceObj* CameraDirectory::FindObject(const QString& key) const
{
    return Find(key).data();
}

void CameraDirectory::ForEach(const std::function<bool(PPCSDeviceObj*, void*)>& fn, void* user)
{
    std::lock_guard g(m_lock);
    // The keys are taken afresh before each call: fn may have changed the map.
    QString after;
    bool first = true;
    for (;;) {
        // upperBound goes to the first key after the last one visited, even if that one is gone.
        // With keys A and C, a callback at A that removes A and adds B is followed by B, then C.
        auto it = first ? m_cameras.cbegin() : m_cameras.upperBound(after);
        if (it == m_cameras.cend())
            break;
        first = false;
        after = it.key();
        if (!fn(it.value().data(), user))
            break;
    }
}

PPCSDeviceObj* CameraDirectory::Make(const QString& key, const QString& p2pDid, const QString& initString,
                                     const QString& type, const QString& supplier)
{
    auto* camera = new PPCSDeviceObj(nullptr, QString(), QString());
    CGICmdParams params = camera->GetCGICmdParams();
    params[CGICmdParams::kKey] = key;
    params[CGICmdParams::kDid] = p2pDid;
    params[CGICmdParams::kAddress] = initString;
    params[CGICmdParams::kType] = type;
    params[CGICmdParams::kSupplier] = supplier;
    camera->SetCGICmdParams(params);
    // InitP2P comes after SetCGICmdParams so that the DID and init string are in place when it
    // runs.
    camera->InitP2P();
    std::lock_guard g(m_lock);
    m_unfiled.append(camera);
    return camera;
}

void CameraDirectory::Discard(PPCSDeviceObj* camera)
{
    {
        std::lock_guard g(m_lock);
        // Only an object of ours that is still unfiled (the pointer may be stale).
        if (!m_unfiled.removeOne(camera))
            return;
    }
    delete camera;
}

PPCSDeviceObj* CameraDirectory::Enter(PPCSDeviceObj* camera, const QString& key, bool* entered)
{
    QPointer<PPCSDeviceObj> existing;
    {
        std::lock_guard g(m_lock);
        m_unfiled.removeOne(camera);
        existing = m_cameras.value(key);
        // A null entry, left by a camera deleted elsewhere, counts as free and is overwritten.
        if (!existing || existing == camera)
            m_cameras.insert(key, camera);
    }
    if (existing && existing != camera) {
        blog(LOG_INFO, "[PPCS: '%s'] a camera object exists already; the new one is dropped",
             LogDeviceId(key).constData());
        // The loser left the unfiled list above and did not enter the map, so ReleaseAll can't
        // reach it; it has to be freed here.
        camera->Stop(true);
        camera->deleteLater();
        *entered = false;
        return existing;
    }
    *entered = true;
    return camera;
}

DeviceDirectory::Filed CameraDirectory::File(PPCSDeviceObj* camera, bool isNew, OBSData record,
                                             const RecordFields& fields)
{
    std::string override;
    const bool overridden = cfg::OverrideAttribute(fields.did.toStdString(), &override);
    auto fill = [&](PPCSDeviceObj* target) {
        target->SetDeviceRecord(record);
        CGICmdParams params = target->GetCGICmdParams();
        params.owner = fields.owner;
        params[CGICmdParams::kKey] = fields.did;
        params[CGICmdParams::kName] = fields.name;
        params[CGICmdParams::kPassword] = overridden ? QString::fromStdString(override) : fields.password;
        params[CGICmdParams::kAccountPassword] = fields.accountPassword;
        params[CGICmdParams::kAccountName] = fields.accountName;
        target->SetCGICmdParams(params);
    };
    if (!isNew) {
        fill(camera);
        return {camera, UserInfo::kDevObjUpdated};
    }
    bool entered = false;
    PPCSDeviceObj* filed = Enter(camera, fields.did, &entered);
    // Fills the object that Enter returned, which for a duplicate key is the older camera and not
    // the one passed in.
    fill(filed);
    if (!entered)
        return {filed, UserInfo::kDevObjUpdated};
    DeviceWakeUpServer::instance()->wakeUp(fields.did);
    return {filed, UserInfo::kDevObjCreated};
}

void CameraDirectory::Remove(const QString& key, QObject* receiver)
{
    if (QPointer<PPCSDeviceObj> camera = Find(key)) {
        if (camera->GetCGICmdParams().owner) {
            // Reset to factory settings, then stopped on the answer or at the time-out.
            QPointer<PPCSDeviceObj> target = camera;
            // The reply is registered first because SendCmd needs the mark that ties the answer to
            // it.
            const int mark = camera->RegisterReply(UsrFuncArg(
                [target](obs_data_t*, int) {
                    if (target)
                        target->Stop(true);
                    return true;
                },
                nullptr, receiver, FactoryResetTimeoutMs()));
            camera->SendCmd(kCmdFactoryReset, QString(), mark);
        } else {
            camera->Stop(true);
        }
    }
    std::lock_guard g(m_lock);
    // Runs at once, while a factory reset may still be pending: the key is free for a new camera,
    // and the removed list keeps the old one alive for its answer.
    if (QPointer<PPCSDeviceObj> removed = m_cameras.take(key))
        m_removed.append(removed);
}

void CameraDirectory::ReleaseAll()
{
    QList<QPointer<PPCSDeviceObj>> cameras;
    QList<PPCSDeviceObj*> unfiled;
    {
        // The members are emptied before the slow stops, so a look-up made meanwhile finds no
        // camera that is about to be deleted.
        std::lock_guard g(m_lock);
        cameras = m_cameras.values() + m_removed;
        unfiled = m_unfiled;
        m_cameras.clear();
        m_removed.clear();
        m_unfiled.clear();
    }
    // Every camera's tasks are told to end before the first is waited for:
    // their reads time out side by side, not one camera after the other.
    for (const QPointer<PPCSDeviceObj>& camera : cameras)
        if (camera)
            camera->BeginStop();
    for (PPCSDeviceObj* camera : unfiled)
        camera->BeginStop();
    for (const QPointer<PPCSDeviceObj>& camera : cameras)
        if (camera) {
            camera->Stop(true);
            delete camera.data();
        }
    for (PPCSDeviceObj* camera : unfiled) {
        camera->Stop(true);
        delete camera;
    }
}
