// The camera object's live side: starting and stopping live view, the task
// that reads media frames from channel 1 and hands the video to the grid
// tiles bound to the camera's sensors, the keep-alive loop and tile swaps.
#include "device/camera/PPCSDeviceObj.h"

#include "device/live/CameraSlotHost.h"
#include "device/protocol/MediaFrame.h"
#include "platform/obs-additions/obs-additions.h"

#include <util/base.h>

#include <QMetaObject>
#include <QTimer>

#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

void SleepMs(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}

// The recorder's item header in front of each payload in the task's buffers.
constexpr int kItemHeader = 20;
// Payloads are read at offset 20, so the buffer holds a payload of kMaxMediaPayload bytes behind
// the header room.
constexpr int kVideoBufferSize = int(kMaxMediaPayload) + kItemHeader;
constexpr int kAudioBufferSize = 8192;
// 8192 - 20 leaves 8172 bytes: an audio frame of 8172 bytes is read, one of 8173 is dropped.
constexpr int kMaxAudioPayload = kAudioBufferSize - kItemHeader;

constexpr char kDisconnectPicture[] = "./data/libobs/disconnectFrame.png";

// Reads and drops length bytes of a channel (a frame that is skipped must
// still leave the stream at the next header).
int Discard(PPCSDeviceObj& camera, std::uint8_t channel, std::uint32_t length, std::uint32_t taskBit)
{
    // Returns 0 once all bytes are gone, or the first negative read result, with the rest still in
    // the channel. A length of 10000 is read as 4096, 4096 and 1808; a length of 0 reads nothing.
    char scratch[4096];
    while (length > 0) {
        const int chunk = int(std::min<std::uint32_t>(length, sizeof scratch));
        const int rc = camera.ReadChannel(channel, scratch, chunk, taskBit, PPCSDeviceObj::ReadEnd::Finish);
        if (rc < 0)
            return rc;
        length -= std::uint32_t(chunk);
    }
    return 0;
}

// The live task calls this from its pool thread. The queued call moves the work to the context's
// thread, whose event loop the timer needs, and with the context as receiver neither step runs
// after it is destroyed. The host is looked up when the timer fires, as it may be gone by then.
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

}  // namespace

// ---- starting and stopping ------------------------------------------------------

void PPCSDeviceObj::StartLive()
{
    // Only notes the wish and sends the command; the receive task is not started here. RestartLive
    // reads the flag to send the command again on a connected session.
    m_bLiveWanted.store(true);
    SendCmd(kCgiLiveStart);
}

// Blocks until the live task has cleared its running bit, so it must not be called from that task,
// which would wait for itself. The tiles are released only after the wait, when the task's loop is
// over.
void PPCSDeviceObj::StopLive(const QString& frameKey)
{
    m_bLiveWanted.store(false);
    m_bAutoOpenLive.store(false);
    SendCmd(4);
    // Ends the task's loop: it tests this request between frames and after its reads. It has to be
    // cleared before the wait below.
    ClearBits(m_nTaskRequest, kTaskLive);
    while (m_nTaskRunning.load() & kTaskLive)
        SleepMs(1ms);
    ReleaseSources(frameKey);
    std::lock_guard g(m_liveTimeLock);
    m_liveStartTime = QDateTime();
}

// Works in passes. One that found something to start is followed by another a second later, so a
// start that did not take is tried again; the loop ends with a pass that had nothing to do, or
// when the camera object is no longer alive.
void PPCSDeviceObj::RestartLive()
{
    for (;;) {
        m_liveRestartActions.store(0);
        int actions = 0;
        const std::uint32_t request = m_nTaskRequest.load(), running = m_nTaskRunning.load();
        // Two cases call for a start: the live bit is requested but no task runs it, or the view
        // is wanted and the session is connected.
        if (((request & kTaskLive) && !(running & kTaskLive)) || (m_bLiveWanted.load() && m_bConnected.load())) {
            m_bLiveWanted.store(true);
            SendCmd(kCgiLiveStart);
            ++actions;
            SleepMs(100ms);
            // Audio is asked for again only when it is switched on here and the sensor state does
            // not show it yet.
            if (!(GetSensorState(-1) & kSensorAudio) && m_bAudioOn.load()) {
                SendCmd(5);
                SleepMs(100ms);
            }
        }
        // Loads both words afresh instead of using the copies from the top of the pass: the branch
        // above may have slept for 200 ms since.
        if ((m_nTaskRequest.load() & kTaskTalk) && !(m_nTaskRunning.load() & kTaskTalk)) {
            StartOnPool();
            ++actions;
            SleepMs(100ms);
        }
        if (actions == 0 || !m_bAlive.load())
            break;
        // The count can be read by others during the one-second wait; the next pass sets it back
        // to 0.
        m_liveRestartActions.store(actions);
        SleepMs(1000ms);
    }
    m_liveRestartActions.store(0);
}

// ---- sources ----------------------------------------------------------------------

bool PPCSDeviceObj::HasBoundSource() const
{
    std::lock_guard g(m_sourcesLock);
    for (obs_source_t* source : m_liveSources)
        if (source)
            return true;
    return false;
}

// An index out of range gives null, like an unbound sensor. The lock covers the lookup only, so
// the binding may have changed by the time the caller uses the pointer.
obs_source_t* PPCSDeviceObj::LiveSource(int sensor) const
{
    if (sensor < 0 || sensor >= kMaxSensors)
        return nullptr;
    std::lock_guard g(m_sourcesLock);
    return m_liveSources[size_t(sensor)];
}

// fn is called for bound sensors only, in sensor order, and ends the walk by returning false.
void PPCSDeviceObj::ForEachSource(const std::function<bool(obs_source_t*, void*)>& fn, void* data)
{
    for (int sensor = 0; sensor < kMaxSensors; ++sensor) {
        obs_source_t* source = m_liveSources[size_t(sensor)];
        if (source && !fn(source, data))
            break;
    }
}

void PPCSDeviceObj::ReleaseSources(const QString& frameKey)
{
    CameraSlotHost* host = CameraSlotHost::Current();
    {
        // The live task uses a tile under this same lock, so it finds a sensor either still bound
        // or already empty, not a tile that is being given back.
        std::lock_guard g(m_sourcesLock);
        for (int sensor = 0; sensor < kMaxSensors; ++sensor) {
            obs_source_t*& source = m_liveSources[size_t(sensor)];
            if (!source)
                continue;
            if (host)
                host->releaseSlot(source, frameKey);
            // Cleared even without a host, so that no binding outlives this call.
            source = nullptr;
        }
    }
    // Comes after the lock's scope: on this object's own thread an automatic connection runs the
    // lambda at once, inside this call.
    if (host)
        QMetaObject::invokeMethod(
            this, [] {
                if (CameraSlotHost* h = CameraSlotHost::Current())
                    h->SlotUpdateSelectedItemsGridLines();
            },
            Qt::AutoConnection);
}

// Static, so the camera comes in as obj: the pointer that was handed to obs_source_user_func
// together with this callback. Without an event the modifiers and coordinates keep the values the
// struct starts with.
void PPCSDeviceObj::SourceMouseCallback(void* obj, obs_source_t* source, const obs_mouse_event* event, int32_t type,
                                        bool mouse_up, uint32_t click_count)
{
    auto* camera = static_cast<PPCSDeviceObj*>(obj);
    if (!camera)
        return;
    PPCSourceFrontendMouseModifiers m;
    if (event) {
        m.modifiers = event->modifiers;
        m.x = event->x;
        m.y = event->y;
    }
    m.type = type;
    m.mouse_up = mouse_up;
    m.click_count = click_count;
    m.source = source;
    emit camera->sigMouseModifiers(m);
}

void PPCSDeviceObj::MarkDisconnectedPictures()
{
    CameraSlotHost* host = CameraSlotHost::Current();
    std::lock_guard g(m_sourcesLock);
    for (obs_source_t* source : m_liveSources) {
        if (!source)
            continue;
        // obs_source_get_settings adds a reference, which the wrapper gives back at the end of
        // each round.
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        const char* own = obs_data_get_string(settings, "disconnectFrame");
        // A tile's own disconnect picture wins; a missing or empty one falls back to the common
        // picture.
        obs_data_set_string(settings, "currentFrame", own && *own ? own : kDisconnectPicture);
        obs_source_update(source, settings);
        // Without a packet the call only passes the callback and asks whether the source changed.
        // It stands before the host test so that it is made even when there is no host.
        if (obs_source_user_func(source, nullptr, 0, &PPCSDeviceObj::SourceMouseCallback, this) ==
                OBS_USER_FUNC_CHANGED &&
            host)
            host->placeSourceInLayouts(source);
    }
}

// ---- the live receive task ----------------------------------------------------------

void PPCSDeviceObj::Tsk_Rev_VideoData_Dec()
{
    // Counted until the last line of the run. The loop needs a count of exactly 1, so a second run
    // that finds 2 leaves without reading from the channel.
    m_liveInstances.fetch_add(1);
    // Keeps the bytes that k points to, so it has to live as long as the last log line.
    const QByteArray key = LogKey();
    const char* k = key.constData();
    QString deviceName, did;
    {
        // Copied once for the whole run: tiles bound later in this view get the name as it was at
        // the start.
        std::lock_guard g(m_paramsLock);
        deviceName = m_cgiParams[CGICmdParams::kName];
        did = m_cgiParams[CGICmdParams::kDid];
    }
    std::vector<char> video(static_cast<size_t>(kVideoBufferSize));
    std::vector<char> audio(static_cast<size_t>(kAudioBufferSize));
    bool failed = false;
    bool oversizedAudioLogged = false;  // once a view: a camera that sends them sends them often
    // The task follows one session: a frame never continues on the next one.
    const std::uint32_t epoch = m_sessionEpoch.load();
    // A read cut short because the view was stopped (StopLive, the countdown,
    // Stop) fails with a time-out: that is the stop, not a broken stream, and
    // the tiles get the stop's picture, not the disconnect picture.
    auto stopped = [this] { return !Requested(kTaskLive); };

    while (m_bAlive.load() && m_bConnected.load() && Requested(kTaskLive) && m_liveInstances.load() == 1 &&
           m_sessionEpoch.load() == epoch) {
        // Set inside the loop, so a run whose conditions fail at the start does not report itself
        // as running.
        SetBits(m_nTaskRunning, kTaskLive);
        std::uint8_t raw[kMediaHeaderSize];
        // A view stopped part-way through a frame reads the rest of it first
        // (it is on its way): a view started later on this session then
        // begins with a header, not with the middle of a frame.
        int rc = ReadChannel(kChannelLive, reinterpret_cast<char*>(raw), kMediaHeaderSize, kTaskLive,
                             ReadEnd::FinishStarted);
        if (rc < 0) {
            if (stopped())
                break;
            blog(LOG_ERROR, "Tsk_Rev_VideoData_Dec read head err! ret:%d hdl:%d id:%s size:%d", rc, m_nSession.load(),
                 m_p2pDid.constData(), kMediaHeaderSize);
            failed = true;
            break;
        }
        // Tested again because the session may have been replaced while the read waited. The
        // header is then not parsed.
        if (m_sessionEpoch.load() != epoch) {
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec: the session ended inside a frame", k);
            failed = true;
            break;
        }
        const MediaFrameHeader head = ParseMediaFrameHeader(raw);
        const LiveFrameUse use = ClassifyLiveFrame(head);
        if (use == LiveFrameUse::Invalid) {
            blog(LOG_ERROR, "%s Tsk_Rev_VideoData_Dec read data is invalid!!head.len=%d startcode:%d", k,
                 int(head.length), int(head.startCode));
            // An invalid header gives no length to step over, so the next header cannot be found
            // and the session is ended.
            Disconnect(true);
            failed = true;
            break;
        }
        if (!Requested(kTaskLive)) {
            // The result does not matter: the task ends either way, and as a stop, not as a
            // failure.
            Discard(*this, kChannelLive, head.length, kTaskLive);  // the rest of the frame
            break;
        }
        if (use == LiveFrameUse::Empty)
            continue;
        if (use == LiveFrameUse::Hidden) {
            // Not shown; its payload is still read so that the next header lines up.
            if (Discard(*this, kChannelLive, head.length, kTaskLive) < 0) {
                failed = !stopped();
                break;
            }
            continue;
        }
        // Indexes the per-sensor arrays below without a further check, so it must lie between 0
        // and kMaxSensors - 1.
        const int sensor = LiveFrameSensor(head);

        if (use == LiveFrameUse::Audio) {
            if (head.length > std::uint32_t(kMaxAudioPayload)) {
                if (!oversizedAudioLogged)
                    blog(LOG_WARNING, "[PPCS: '%s'] audio frame of %u bytes dropped", k, head.length);
                oversizedAudioLogged = true;
                rc = Discard(*this, kChannelLive, head.length, kTaskLive);
            } else {
                rc = ReadChannel(kChannelLive, audio.data() + kItemHeader, int(head.length), kTaskLive,
                                 ReadEnd::Finish);
            }
            if (rc < 0) {
                failed = !stopped();
                break;
            }
            // Camera audio is decoded and played by the audio path; until it
            // runs, the frames are read and dropped.
            continue;
        }

        {
            // A unique_lock, because the branch without a codec has to let go of it before Discard
            // waits for the network.
            std::unique_lock g(m_sourcesLock);
            if (!m_liveSources[size_t(sensor)]) {
                const int codec = CodecIdForFrameType(head.type);
                if (codec == 0) {
                    blog(LOG_ERROR, "%s Unknow decoder type.", k);
                    g.unlock();
                    if (Discard(*this, kChannelLive, head.length, kTaskLive) < 0) {
                        failed = !stopped();
                        break;
                    }
                    continue;
                }
                CameraSlotHost* host = CameraSlotHost::Current();
                const std::uint32_t positions = m_sensorPositions.load();
                // The word holds one byte for each of the sensors 0 to 3. With 0x00050000, sensor
                // 2 asks for position 5; sensors from 4 on have no byte and ask for 0.
                int position = sensor < 4 ? int((positions >> (8 * sensor)) & 0xFF) : 0;
                const QString name = did + "_" + QString::number(sensor);
                obs_source_t* source = host ? host->takeFreeSlot(name, &position, deviceName) : nullptr;
                if (!source) {
                    failed = true;
                    break;
                }
                m_liveSources[size_t(sensor)] = source;
                if (sensor < 4) {
                    std::uint32_t word = m_sensorPositions.load();
                    std::uint32_t next;
                    // Replaces this sensor's byte only: sensor 1 at position 3 turns 0x00020700
                    // into 0x00020300. When another thread changed the word meanwhile, the
                    // exchange fails and reloads it, so that thread's byte is kept.
                    do {
                        next = (word & ~(0xFFu << (8 * sensor))) | (std::uint32_t(position & 0xFF) << (8 * sensor));
                    } while (!m_sensorPositions.compare_exchange_weak(word, next));
                }
                // The array owns one reference for each entry: the old one is released before the
                // new one is stored, and EndLiveTask gives it back.
                obs_data_t*& settings = m_liveSettings[size_t(sensor)];
                if (settings)
                    obs_data_release(settings);
                settings = obs_source_get_settings(source);
                obs_data_set_int(settings, "decode_id", codec);
                obs_data_set_int(settings, "sensor_id", sensor);
                obs_data_set_int(settings, "croped_per", m_cropPercent[size_t(sensor)].load());
                // The tile shows its loading picture until video arrives.
                obs_data_set_string(settings, "currentFrame", obs_data_get_string(settings, "loaddingFrame"));
                if (obs_source_user_func(source, nullptr, 0, &PPCSDeviceObj::SourceMouseCallback, this) ==
                    OBS_USER_FUNC_CHANGED) {
                    // host needs no test here: without one there would be no source.
                    host->placeSourceInLayouts(source);
                    host->refreshNameOverlays(source, host->namesShown());
                }
                blog(LOG_DEBUG, "[PPCS: '%s'] Get 'ppcs_source' Ok.channel:%d id:%d", k, int(kChannelLive), sensor);
            }
        }

        if (use != LiveFrameUse::Video) {
            // Its length is sound: the frame is stepped over and the view
            // goes on with the next one (ending the task here would leave the
            // rest of the frame unread and the tile without pictures).
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec: Unkonw frame type :%d", k, int(head.type));
            if (Discard(*this, kChannelLive, head.length, kTaskLive) < 0) {
                failed = !stopped();
                break;
            }
            continue;
        }
        // Leaves the 20 bytes in front free; the last four of them take the flags word.
        rc = ReadChannel(kChannelLive, video.data() + kItemHeader, int(head.length), kTaskLive, ReadEnd::Finish);
        if (rc < 0) {
            if (stopped())
                break;
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec read frame data Faild. ret=%d", k, rc);
            failed = true;
            break;
        }
        // The stop came during the read. The payload was read to its end, so the channel stands at
        // the next header, but the frame is not shown.
        if (!Requested(kTaskLive))
            break;

        {
            std::lock_guard g(m_sourcesLock);
            // Looked up again because the lock was not held during the read: ReleaseSources may
            // have emptied the slot. The frame is then dropped, and the next one takes a tile
            // again.
            obs_source_t* source = m_liveSources[size_t(sensor)];
            if (source) {
                std::int32_t* word = reinterpret_cast<std::int32_t*>(video.data() + kItemHeader - 4);
                int flags = (m_packetFlags[size_t(sensor)].load() & ~0x02) | PPCS_PACKET_DECODE;
                // Set or cleared for each frame, since the stored flags may still carry the bit
                // from an earlier packet.
                if (IsKeyFrameType(head.type))
                    flags |= PPCS_PACKET_KEY_FRAME;
                else
                    flags &= ~PPCS_PACKET_KEY_FRAME;
                *word = flags;
                // A tile still bound from an earlier view (whose end gave
                // back that view's reference) gets this view's own.
                obs_data_t*& settings = m_liveSettings[size_t(sensor)];
                if (!settings)
                    settings = obs_source_get_settings(source);
                obs_data_set_int(settings, "croped_per", m_cropPercent[size_t(sensor)].load());
                // The camera may change its codec mid-stream (its video
                // settings changed): the tile decodes what arrives now, not
                // what the view started with.
                obs_data_set_int(settings, "decode_id", CodecIdForFrameType(head.type));
                // The pointer starts at the flags word, but the length counts the payload alone.
                // The lock is held throughout, so the tile cannot be released during the call.
                const int r = obs_source_user_func(source, word, int(head.length), &PPCSDeviceObj::SourceMouseCallback,
                                                   this);
                // Takes over bits the source set in the word. An OR only adds: a bit the source
                // cleared stays in m_packetFlags.
                m_packetFlags[size_t(sensor)].fetch_or(*word);
                if (r == OBS_USER_FUNC_CHANGED) {
                    if (CameraSlotHost* host = CameraSlotHost::Current())
                        host->placeSourceInLayouts(source);
                    RefreshAllNamesLater(this);
                }
                // Local recording of the packet comes with the recorder.
                m_sensorState[size_t(sensor)].fetch_and(~kSensorRecording);
            }
        }
        m_sensorState[size_t(sensor)].fetch_or(kSensorFrames);
    }

    // Must come before EndLiveTask: StopLive waits for the running bit, so the pictures are set
    // before it releases the tiles.
    if (failed)
        MarkDisconnectedPictures();
    EndLiveTask();
    blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_VideoData_Dec was quit id:%s", k, m_p2pDid.constData());
    m_liveInstances.fetch_sub(1);
}

void PPCSDeviceObj::EndLiveTask()
{
    // From here on StopLive may pass its wait and release the tiles; the settings below are
    // therefore handled under the sources lock.
    ClearBits(m_nTaskRunning, kTaskLive);
    for (auto& state : m_sensorState)
        state.fetch_and(~(kSensorRecording | kSensorFrames));
    {
        std::lock_guard g(m_sourcesLock);
        for (obs_data_t*& settings : m_liveSettings) {
            // obs_data_release accepts null, so sensors without settings need no test. The null
            // stored next makes a later view take its own reference.
            obs_data_release(settings);
            settings = nullptr;
        }
    }
    if (GetSensorState(-1) & kSensorAudio)
        SendCmd(6);
}

// ---- tile swaps -----------------------------------------------------------------------

bool PPCSDeviceObj::SwapSourcePosition(obs_source_t* target, obs_source_t* dragged)
{
    if (!target || !dragged)
        return false;
    CameraSlotHost* host = CameraSlotHost::Current();
    // Without a host nothing is moved, yet the call counts as handled.
    if (!host)
        return true;

    // One tile of the swap as it was beforehand. A null camera or a sensor of -1 means that no
    // camera has to be moved from it.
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
    // Both sides are copied before anything changes, because the first move overwrites the
    // target's settings that the second one needs.
    Side drag = describe(dragged);
    Side targ = describe(target);

    // Which sensor of each camera the tile shows, and its new preferred place.
    auto findSensor = [](Side& side, int newPosition) {
        if (!side.camera)
            return;
        for (int sensor = 0; sensor < kMaxSensors; ++sensor) {
            if (side.camera->LiveSource(sensor) != side.source)
                continue;
            side.sensor = sensor;
            if (sensor < 4) {
                std::uint32_t word = side.camera->m_sensorPositions.load();
                std::uint32_t next;
                do {
                    next = (word & ~(0xFFu << (8 * sensor))) | (std::uint32_t(newPosition & 0xFF) << (8 * sensor));
                } while (!side.camera->m_sensorPositions.compare_exchange_weak(word, next));
            } else {
                blog(LOG_ERROR, "Index must be between 0 and 3");
            }
        }
    };
    // Each sensor gets the other tile's place: dragged from 2 onto 5, the dragged sensor stores 5
    // and the target's stores 2. Both searches go by the old bindings, so they must run before the
    // first move.
    findSensor(drag, targ.position);
    findSensor(targ, drag.position);

    // Moves side from's camera onto the tile of side to.
    auto move = [host](Side& from, Side& to, const char* suffix) {
        PPCSDeviceObj* camera = from.camera;
        const int sensor = from.sensor;
        std::lock_guard g(camera->m_sourcesLock);
        camera->m_liveSources[size_t(sensor)] = to.source;
        obs_data_t*& slotSettings = camera->m_liveSettings[size_t(sensor)];
        OBSDataAutoRelease toSettings = obs_source_get_settings(to.source);
        // Brings over everything from the moved side, including values that belong to the place
        // and not to the camera; initName and position_id are therefore put back below.
        obs_data_apply(toSettings, from.settings);
        obs_data_set_string(toSettings, "initName", to.initName.toUtf8().constData());
        obs_data_set_string(toSettings, "currentFrame", obs_data_get_string(from.settings, "loaddingFrame"));
        obs_data_set_int(toSettings, "sensor_id", sensor);
        obs_data_set_int(toSettings, "position_id", to.position);
        // The reference is exchanged only if a view holds one. An empty entry stays empty, and the
        // live task fills it with its next video frame.
        if (slotSettings) {
            obs_data_release(slotSettings);
            slotSettings = obs_source_get_settings(to.source);
        }
        const QByteArray did = camera->m_p2pDid;
        // A provisional name, since the other tile may still carry the final one: sensor 1 is
        // first "<did>_new1" and becomes "<did>_1" after both moves.
        obs_source_set_name(to.source, (QString::fromUtf8(did) + suffix + QString::number(sensor)).toUtf8().constData());
        obs_source_update(to.source, toSettings);
        // Hands the tile this camera as callback object, so that mouse events on it reach the
        // camera now shown there.
        obs_source_user_func(to.source, nullptr, 0, &PPCSDeviceObj::SourceMouseCallback, camera);
        host->placeSourceInLayouts(to.source);
        host->refreshNameOverlays(to.source, host->namesShown());
    };

    const bool dragBound = drag.camera && drag.sensor >= 0;
    const bool targBound = targ.camera && targ.sensor >= 0;
    // With both sides bound the cameras trade tiles. With one bound, its camera moves and the tile
    // it left is released; with none, nothing changes.
    if (dragBound)
        move(drag, targ, "_new");
    if (targBound)
        move(targ, drag, "_old");
    else if (dragBound)
        host->releaseSlot(dragged, QString());

    auto finalName = [](const Side& moved, obs_source_t* tile) {
        if (moved.camera && moved.sensor >= 0)
            obs_source_set_name(
                tile, (QString::fromUtf8(moved.camera->m_p2pDid) + "_" + QString::number(moved.sensor)).toUtf8().constData());
    };
    // Only now, with both moves done, do the tiles get their lasting names.
    if (dragBound)
        finalName(drag, target);
    if (targBound)
        finalName(targ, dragged);
    if (!dragBound && targBound)
        host->releaseSlot(target, QString());
    return true;
}
