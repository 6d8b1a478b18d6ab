// Binding a camera's sensors to grid tiles and feeding them.
#include "device/live/SensorTiles.h"

#include "device/camera/CameraSession.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/live/CameraSlotHost.h"
#include "device/recording/LocalRecording.h"
#include "platform/obs-additions/obs-additions.h"

#include <util/base.h>

#include <QMetaObject>
#include <QTimer>

#include <vector>

namespace {

constexpr char kDisconnectPicture[] = "./data/libobs/disconnectFrame.png";

void RefreshAllNamesLater(QObject* context)
{
    QMetaObject::invokeMethod(
        context,
        [context] {
            QTimer::singleShot(100, context, [] {
                if (CameraSlotHost* host = CameraSlotHost::Current())
                    host->refreshNameOverlays(nullptr, true);
            });
        },
        Qt::QueuedConnection);
}

// The selected device's frames are drawn from its bound tiles: after a tile
// was bound or given back they are taken again on the GUI thread.
void RefreshSelectionFramesLater(QObject* context)
{
    QMetaObject::invokeMethod(
        context,
        [] {
            if (CameraSlotHost* host = CameraSlotHost::Current())
                host->SlotUpdateSelectedItemsGridLines();
        },
        Qt::AutoConnection);
}

bool ValidSensor(int sensor)
{
    return sensor >= 0 && sensor < kCameraMaxSensors;
}

}  // namespace

SensorTiles::SensorTiles(PPCSDeviceObj& camera, const CameraSession& session) : m_camera(camera), m_session(session) {}

// ---- bindings ---------------------------------------------------------------------

bool SensorTiles::IsBound(int sensor) const
{
    return Source(sensor) != nullptr;
}

bool SensorTiles::HasBoundSource() const
{
    std::lock_guard g(m_sourcesLock);
    for (obs_source_t* source : m_liveSources)
        if (source)
            return true;
    return false;
}

obs_source_t* SensorTiles::Source(int sensor) const
{
    if (!ValidSensor(sensor))
        return nullptr;
    std::lock_guard g(m_sourcesLock);
    return m_liveSources[size_t(sensor)];
}

int SensorTiles::SensorOf(obs_source_t* tile) const
{
    std::lock_guard g(m_sourcesLock);
    for (int sensor = 0; sensor < kCameraMaxSensors; ++sensor)
        if (m_liveSources[size_t(sensor)] == tile)
            return sensor;
    return -1;
}

void SensorTiles::ForEach(const std::function<bool(obs_source_t*, void*)>& fn, void* data)
{
    std::array<obs_source_t*, kCameraMaxSensors> sources;
    {
        std::lock_guard g(m_sourcesLock);
        sources = m_liveSources;
    }
    for (obs_source_t* source : sources)
        if (source && !fn(source, data))
            break;
}

QByteArray SensorTiles::Did() const
{
    return m_session.P2PDid();
}

void SensorTiles::SetPosition(int sensor, int position)
{
    std::uint32_t word = m_sensorPositions.load();
    std::uint32_t next;
    do {
        next = (word & ~(0xFFu << (8 * sensor))) | (std::uint32_t(position & 0xFF) << (8 * sensor));
    } while (!m_sensorPositions.compare_exchange_weak(word, next));
}

void SensorTiles::ClearRecordingFlags()
{
    for (auto& flags : m_packetFlags)
        flags.fetch_and(~int(PPCS_PACKET_RECORDING));
}

void SensorTiles::Release(const QString& frameKey)
{
    CameraSlotHost* host = CameraSlotHost::Current();
    std::vector<obs_source_t*> released;
    {
        std::lock_guard g(m_sourcesLock);
        for (obs_source_t*& source : m_liveSources) {
            if (source)
                released.push_back(source);
            source = nullptr;
        }
        ++m_releases;
        m_lastReleaseKey = frameKey;
    }
    if (!host)
        return;
    for (obs_source_t* source : released)
        host->releaseSlot(source, frameKey);
    RefreshSelectionFramesLater(&m_camera);
}

// ---- the live task's side -----------------------------------------------------------

bool SensorTiles::BindSensor(const LiveTileRequest& request)
{
    const int sensor = request.sensor;
    std::uint64_t releases;
    {
        std::lock_guard g(m_sourcesLock);
        if (m_liveSources[size_t(sensor)])
            return true;
        releases = m_releases;
    }
    // Only the live task binds, so the sensor is still unbound when the grid
    // has answered; a Release meanwhile is seen below.
    CameraSlotHost* host = CameraSlotHost::Current();
    const std::uint32_t positions = m_sensorPositions.load();
    int position = sensor < 4 ? int((positions >> (8 * sensor)) & 0xFF) : 0;
    obs_source_t* source = host ? host->takeFreeSlot(request.name, &position, request.caption) : nullptr;
    if (!source)
        return false;

    bool changed = false;
    bool releasedMeanwhile = false;
    QString releaseKey;
    {
        std::lock_guard g(m_sourcesLock);
        if (m_releases != releases) {
            // The tiles were given back while this one was taken: it goes
            // back the same way (the next frame takes a tile again).
            releasedMeanwhile = true;
            releaseKey = m_lastReleaseKey;
        } else {
            m_liveSources[size_t(sensor)] = source;
            if (sensor < 4)
                SetPosition(sensor, position);
            OBSDataAutoRelease& settings = m_liveSettings[size_t(sensor)];
            settings = obs_source_get_settings(source);
            obs_data_set_int(settings, "decode_id", request.codec);
            m_settingsCodec[size_t(sensor)] = request.codec;
            obs_data_set_int(settings, "sensor_id", sensor);
            obs_data_set_int(settings, "croped_per", request.cropPercent);
            obs_data_set_string(settings, "currentFrame", obs_data_get_string(settings, "loaddingFrame"));
            changed = obs_source_user_func(source, nullptr, 0, &PPCSDeviceObj::SourceMouseCallback, &m_camera) ==
                      OBS_USER_FUNC_CHANGED;
        }
    }
    if (releasedMeanwhile) {
        host->releaseSlot(source, releaseKey);
        return true;
    }
    if (changed) {
        host->placeSourceInLayouts(source);
        host->refreshNameOverlays(source, host->namesShown());
    }
    // A camera selected in the device tree before it had this tile: the
    // tile is framed at once, not at the next click on its row.
    RefreshSelectionFramesLater(&m_camera);
    const QByteArray key = m_session.LogKey();
    blog(LOG_DEBUG, "[PPCS: '%s'] Get 'ppcs_source' Ok.channel:%d id:%d", key.constData(), int(kChannelLive), sensor);
    return true;
}

bool SensorTiles::DeliverVideo(const LiveVideoFrame& frame)
{
    const size_t sensor = size_t(frame.sensor);
    obs_source_t* resized = nullptr;
    {
        std::lock_guard g(m_sourcesLock);
        obs_source_t* source = m_liveSources[sensor];
        if (!source)
            return false;
        int flags = (m_packetFlags[sensor].load() & ~0x02) | PPCS_PACKET_DECODE;
        if (frame.keyFrame)
            flags |= PPCS_PACKET_KEY_FRAME;
        else
            flags &= ~PPCS_PACKET_KEY_FRAME;
        // The codec travels with the frame: the camera may change it
        // mid-stream (its video settings changed), and the tile decodes what
        // arrives now, not what the view started with.
        *frame.word = std::int32_t(ppcs_packet_with_codec(std::uint32_t(flags), std::uint32_t(frame.codec)));
        // A tile still bound from an earlier view (whose end gave back that
        // view's settings) takes this view's own.
        OBSDataAutoRelease& settings = m_liveSettings[sensor];
        if (!settings) {
            settings = obs_source_get_settings(source);
            m_settingsCodec[sensor] = -1;
        }
        obs_data_set_int(settings, "croped_per", frame.cropPercent);
        // The settings name the stream's codec too; they change only with it.
        if (m_settingsCodec[sensor] != frame.codec) {
            obs_data_set_int(settings, "decode_id", frame.codec);
            m_settingsCodec[sensor] = frame.codec;
        }
        const int r = obs_source_user_func(source, frame.word, frame.length, &PPCSDeviceObj::SourceMouseCallback,
                                           &m_camera);
        // The word as the source left it goes back into the sensor's word,
        // but for the recording bits: the user may have switched recording
        // while the packet was decoded, and the word read before that must
        // not switch it back.
        constexpr std::uint32_t kRecordingBits = PPCS_PACKET_RECORDING | PPCS_PACKET_RECORDING_ENDED;
        m_packetFlags[sensor].fetch_or(int(std::uint32_t(*frame.word) & PPCS_PACKET_FLAGS_MASK & ~kRecordingBits));
        if (r == OBS_USER_FUNC_CHANGED)
            resized = source;
        // The same bytes go to the recorder (the word as the source left it).
        const bool recorded = m_recording &&
                              m_recording->FeedVideo(frame.sensor, settings, frame.word, frame.length, frame.keyFrame,
                                                     frame.listening, {frame.counter, frame.cameraSeconds});
        if (frame.recorded)
            *frame.recorded = recorded;
    }
    if (resized) {
        if (CameraSlotHost* host = CameraSlotHost::Current())
            host->placeSourceInLayouts(resized);
        RefreshAllNamesLater(&m_camera);
    }
    return true;
}

void SensorTiles::DeliverAudio(const LiveAudioFrame& frame)
{
    if (!m_recording)
        return;
    std::lock_guard g(m_sourcesLock);
    for (size_t sensor = 0; sensor < m_liveSources.size(); ++sensor) {
        obs_source_t* source = m_liveSources[sensor];
        if (!source || !(m_packetFlags[sensor].load() & PPCS_PACKET_RECORDING))
            continue;
        OBSDataAutoRelease& settings = m_liveSettings[sensor];
        if (!settings) {
            settings = obs_source_get_settings(source);
            m_settingsCodec[sensor] = -1;
        }
        m_recording->FeedAudio(int(sensor), settings, frame.type, frame.word, frame.length, frame.sampleRate);
    }
}

void SensorTiles::StreamBroke()
{
    std::vector<obs_source_t*> resized;
    {
        std::lock_guard g(m_sourcesLock);
        for (obs_source_t* source : m_liveSources) {
            if (!source)
                continue;
            OBSDataAutoRelease settings = obs_source_get_settings(source);
            const char* own = obs_data_get_string(settings, "disconnectFrame");
            obs_data_set_string(settings, "currentFrame", own && *own ? own : kDisconnectPicture);
            obs_source_update(source, settings);
            if (obs_source_user_func(source, nullptr, 0, &PPCSDeviceObj::SourceMouseCallback, &m_camera) ==
                OBS_USER_FUNC_CHANGED)
                resized.push_back(source);
        }
    }
    if (CameraSlotHost* host = CameraSlotHost::Current())
        for (obs_source_t* source : resized)
            host->placeSourceInLayouts(source);
}

void SensorTiles::ViewEnded()
{
    {
        std::lock_guard g(m_sourcesLock);
        for (OBSDataAutoRelease& settings : m_liveSettings)
            settings = nullptr;
    }
    if (m_recording)
        m_recording->ViewEnded();
}

// ---- tile swaps -----------------------------------------------------------------------

void SensorTiles::MoveSensorTo(int sensor, obs_source_t* tile, obs_data_t* settings, const QString& initName,
                               int position, const QString& name)
{
    // The tile's name first: a rename reaches the rename handlers, which must
    // not find this camera's lock held.
    obs_source_set_name(tile, name.toUtf8().constData());
    std::lock_guard g(m_sourcesLock);
    m_liveSources[size_t(sensor)] = tile;
    OBSDataAutoRelease& slotSettings = m_liveSettings[size_t(sensor)];
    OBSDataAutoRelease toSettings = obs_source_get_settings(tile);
    obs_data_apply(toSettings, settings);
    obs_data_set_string(toSettings, "initName", initName.toUtf8().constData());
    obs_data_set_string(toSettings, "currentFrame", obs_data_get_string(settings, "loaddingFrame"));
    obs_data_set_int(toSettings, "sensor_id", sensor);
    obs_data_set_int(toSettings, "position_id", position);
    if (slotSettings) {
        slotSettings = obs_source_get_settings(tile);
        m_settingsCodec[size_t(sensor)] = -1;
    }
    obs_source_update(tile, toSettings);
    obs_source_user_func(tile, nullptr, 0, &PPCSDeviceObj::SourceMouseCallback, &m_camera);
}

bool SensorTiles::Swap(obs_source_t* target, obs_source_t* dragged)
{
    if (!target || !dragged)
        return false;
    CameraSlotHost* host = CameraSlotHost::Current();
    if (!host)
        return true;

    struct Side {
        obs_source_t* source;
        OBSDataAutoRelease settings;
        int position;
        QString initName;
        PPCSDeviceObj* camera;
        int sensor = -1;
    };
    auto describe = [](obs_source_t* source) {
        // A copy: the tile's own settings change during the swap.
        OBSDataAutoRelease live = obs_source_get_settings(source);
        Side s{source, obs_data_create(), 0, QString(), static_cast<PPCSDeviceObj*>(obs_source_get_obj(source))};
        obs_data_apply(s.settings, live);
        s.position = int(obs_data_get_int(s.settings, "position_id"));
        s.initName = QString::fromUtf8(obs_data_get_string(s.settings, "initName"));
        return s;
    };
    Side drag = describe(dragged);
    Side targ = describe(target);

    // Which sensor of each camera the tile shows, and its new preferred place.
    auto findSensor = [](Side& side, int newPosition) {
        if (!side.camera)
            return;
        SensorTiles& tiles = side.camera->Tiles();
        for (int sensor = 0; sensor < kCameraMaxSensors; ++sensor) {
            if (tiles.Source(sensor) != side.source)
                continue;
            side.sensor = sensor;
            if (sensor < 4)
                tiles.SetPosition(sensor, newPosition);
            else
                blog(LOG_ERROR, "Index must be between 0 and 3");
        }
    };
    findSensor(drag, targ.position);
    findSensor(targ, drag.position);

    // Moves side from's camera onto the tile of side to.
    auto move = [host](Side& from, Side& to, const char* suffix) {
        SensorTiles& tiles = from.camera->Tiles();
        const QString name = QString::fromUtf8(tiles.Did()) + suffix + QString::number(from.sensor);
        tiles.MoveSensorTo(from.sensor, to.source, from.settings, to.initName, to.position, name);
        host->placeSourceInLayouts(to.source);
        host->refreshNameOverlays(to.source, host->namesShown());
    };

    const bool dragBound = drag.camera && drag.sensor >= 0;
    const bool targBound = targ.camera && targ.sensor >= 0;
    if (dragBound)
        move(drag, targ, "_new");
    if (targBound)
        move(targ, drag, "_old");
    else if (dragBound)
        host->releaseSlot(dragged, QString());

    auto finalName = [](const Side& moved, obs_source_t* tile) {
        if (moved.camera && moved.sensor >= 0)
            obs_source_set_name(tile,
                                (QString::fromUtf8(moved.camera->Tiles().Did()) + "_" + QString::number(moved.sensor))
                                    .toUtf8()
                                    .constData());
    };
    if (dragBound)
        finalName(drag, target);
    if (targBound)
        finalName(targ, dragged);
    if (!dragBound && targBound)
        host->releaseSlot(target, QString());
    return true;
}
