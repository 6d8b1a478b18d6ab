#include "device/record/RecordDownloadChannel.h"

#include "device/camera/CameraSession.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"
#include "device/protocol/MediaFrame.h"
#include "device/record/RecordPlayControl.h"

#include <util/base.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

enum TimeBase { kIdle = 0, kWaitFirst = 1, kTaken = -1 };

}  // namespace

RecordDownloadChannel::RecordDownloadChannel(PPCSDeviceObj& camera, CameraSession& session, RecordPlayControl& play,
                                             const DeviceParamMaps& params)
    : m_camera(camera), m_session(session), m_play(play), m_params(params)
{}

void RecordDownloadChannel::RunTask(std::uint32_t bit)
{
    if (bit == kTaskRecord)
        ReadLoop();
}

void RecordDownloadChannel::Drain()
{
    const p2pIfaceVtable_V4* table = m_session.P2PTable();
    const int session = m_session.Session();
    std::vector<char> scratch(static_cast<std::size_t>(CameraSession::kReadChunk));
    int empty = 0;
    while (empty < kDrainEmptyChecks && m_session.Requested(kTaskRecord)) {
        std::uint32_t write = 0, read = 0;
        if (!table || table->Check_Buffer(session, kChannelRecord, &write, &read) < 0)
            return;
        if (read == 0) {
            ++empty;
            std::this_thread::sleep_for(kDrainCheckPause);
            continue;
        }
        empty = 0;
        int chunk = int(std::min<std::uint32_t>(read, std::uint32_t(scratch.size())));
        if (table->Read(session, kChannelRecord, scratch.data(), &chunk, 0) < 0 && chunk <= 0)
            return;
    }
}

void RecordDownloadChannel::ReadLoop()
{
    using ReadEnd = CameraSession::ReadEnd;
    m_instances.fetch_add(1);
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();
    std::vector<char> buffer(static_cast<std::size_t>(kFrameBufferSize));
    int timeBase = kIdle;
    std::uint32_t base = 0;
    int generation = -1;  // the download whose 'c' marker came
    const std::uint32_t epoch = m_session.Epoch();
    bool readLost = false;  // a read failed while the download was still wanted

    while (m_session.IsAlive() && m_session.IsConnected() && m_session.Requested(kTaskRecord) &&
           m_instances.load() == 1 && m_session.Epoch() == epoch) {
        m_session.MarkRunning(kTaskRecord);
        int rc = m_session.ReadChannel(kChannelRecord, buffer.data(), kMediaHeaderSize, kTaskRecord,
                                       ReadEnd::FinishStarted);
        if (rc < 0) {
            readLost = m_session.Requested(kTaskRecord);
            if (readLost)
                blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_RecordPlayChannel : Read Video Head data error.", k);
            break;
        }
        auto* raw = reinterpret_cast<std::uint8_t*>(buffer.data());
        MediaFrameHeader head = ParseMediaFrameHeader(raw);
        // A frame the buffer cannot hold cannot be followed either.
        if (head.startCode != kMediaStartCode || head.length > kMaxMediaPayload) {
            Drain();
            continue;
        }
        if (head.type == kFrameRecordStart || head.type == kFrameRecordEnd) {
            // Markers carry no payload; one that claims some is read past.
            if (head.length > 0 && m_session.ReadChannel(kChannelRecord, buffer.data() + kMediaHeaderSize,
                                                         int(head.length), kTaskRecord, ReadEnd::Finish) < 0) {
                readLost = m_session.Requested(kTaskRecord);
                break;
            }
            if (head.type == kFrameRecordStart) {
                timeBase = kWaitFirst;
                generation = m_play.DownloadGeneration();
                m_play.StartFilesOver();
                m_play.DownloadBegan();
                blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_RecordPlayChannel : Video Cached download Started! ret:%d", k, 0);
                continue;
            }
            timeBase = kIdle;
            blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_RecordPlayChannel : Video Cached download Finished! ret:%d", k, 0);
            if (generation == m_play.DownloadGeneration()) {
                m_play.FinishFiles(true, true);
                m_downloadsFinished.fetch_add(1);
            }
            break;
        }
        if (head.length == 0)
            continue;
        const int sensor = head.sensor < 0 || head.sensor >= 16 ? 0 : head.sensor;
        rc = m_session.ReadChannel(kChannelRecord, buffer.data() + kMediaHeaderSize, int(head.length), kTaskRecord,
                                   ReadEnd::Finish);
        if (rc < 0) {
            blog(LOG_ERROR, "[PPCS: '%s'] Tsk_Rev_RecordPlayChannel : Read Video frame error. ret:%d", k, rc);
            readLost = m_session.Requested(kTaskRecord);
            break;
        }
        const int length = int(head.length) + kMediaHeaderSize;
        if (timeBase == kIdle || generation != m_play.DownloadGeneration())
            continue;  // no download of ours runs
        const bool audio = IsAudioFrameType(head.type);
        if (!audio && !IsVideoFrameType(head.type)) {
            blog(LOG_WARNING, "[PPCS: '%s'] Tsk_Rev_RecordPlayChannel : Read Video unkown frame type: %d", k,
                 int(head.type));
            continue;
        }
        // Sound and pictures count their seconds from the same base, the
        // first frame of the download (a frame stamped before it counts as
        // second 0), so that a seek to a second finds both.
        if (timeBase == kWaitFirst) {
            base = head.timestamp;
            timeBase = kTaken;
        }
        const std::uint32_t rebased = head.timestamp >= base ? head.timestamp - base : 0;
        std::memcpy(buffer.data() + 8, &rebased, 4);
        if (audio) {
            // Kept whether sound is on or not: the cache is then whole for
            // a play with sound later.
            if (m_play.AppendFrame(-1, buffer.data(), length, true) == 0) {
                m_framesStored.fetch_add(1);
                m_bytesStored.fetch_add(length);
            }
            continue;
        }
        const int r = m_play.AppendFrame(sensor, buffer.data(), length, IsKeyFrameType(head.type));
        if (r == 0) {
            m_framesStored.fetch_add(1);
            m_bytesStored.fetch_add(length);
        } else if (r < 0 && !(m_params.ReceivedFlags() & kReceivedStatus)) {
            m_camera.SendCmd(kCmdGetStatus, QString(), 0);
        }
    }

    // The task belongs to its session: a new session's download asks for
    // it anew (command 20), and a request left over would take a pool start
    // meant for the new session's command task.
    if (m_instances.load() == 1)
        m_session.Withdraw(kTaskRecord);
    m_session.ClearRunning(kTaskRecord);
    // A download of ours that its session took away (not one ended by its
    // 'd' marker, a stop or another download).
    const bool lost = timeBase != kIdle && generation == m_play.DownloadGeneration() && m_session.IsAlive() &&
                      (readLost || !m_session.IsConnected() || m_session.Epoch() != epoch);
    m_play.FinishFiles(false, false);
    blog(LOG_INFO, "[PPCS: '%s'] Tsk_Rev_RecordPlayChannel was quit id:%s", k, m_session.LogDid().constData());
    m_instances.fetch_sub(1);
    // Told once this task has let go of the files, so that a resume cannot
    // meet it still closing them.
    if (lost)
        m_play.DownloadLost(epoch);
}
