// A camera's command channel (P2P channel 0): commands queued behind the
// authentication gate, the send task that writes them, the receive task that
// files the replies into the parameter maps and completes pending replies,
// and the firmware query.
//
// Threads: SendCmd from any thread; the send and receive tasks on pool
// threads; the firmware query on the GUI thread.
// Locks: m_sendLock (the whole of SendCmd), then m_queueLock, or then the
// live part's start-time lock; the parameter maps' own locks are leaves.
// No lock is held while an event is raised or a reply completed.
#pragma once

#include "device/camera/ChannelTask.h"
#include "device/command/AsynCallbackTaskManager.h"
#include "device/command/CgiAuthGate.h"
#include "device/command/CgiReply.h"
#include "device/command/DeviceParams.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class CameraSession;
class LiveChannel;
class PPCSDeviceObj;

class CommandChannel : public ChannelTask {
public:
    // The send task pauses while this much is queued unsent in channel 0.
    static constexpr std::uint32_t kMaxUnsentCommandBytes = 0x100000;

    CommandChannel(PPCSDeviceObj& camera, CameraSession& session, LiveChannel& live, AsynCallbackTaskManager& replies);
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    std::uint32_t TaskBits() const override;
    void RunTask(std::uint32_t bit) override;

    void SendCmd(int index, const QString& argument, int clientMark);
    // The stream value the camera was last asked for ("4" at first).
    QString CurrentStream() const
    {
        std::lock_guard send(m_sendLock);
        return m_strSubStream;
    }
    int RegisterReply(UsrFuncArg pending);
    void CompleteReply(int mark, int result);
    DeviceParamMaps& Params() { return m_params; }
    const DeviceParamMaps& Params() const { return m_params; }

    using FirmwareCallback = std::function<bool(QMap<QString, QString>, int, void*)>;
    // GUI thread.
    int CheckFirmwareUpgrade(FirmwareCallback callback, void* arg);
    QString GetUpgradeInfo(const QString& key) const { return m_upgradeInfo.value(key); }

private:
    void SendTask();
    void ReceiveTask();
    // The command the gate held back while it was closed, now that it opened.
    void SendParked();
    void HandlePasswordResult(int result);
    void HandleReply(std::uint16_t code, const QByteArray& body, ReplyLogFilter& logFilter);
    void Emit(int kind, int result);

    PPCSDeviceObj& m_camera;
    CameraSession& m_session;
    LiveChannel& m_live;
    AsynCallbackTaskManager& m_replies;

    std::atomic<int> m_sendInstances{0}, m_receiveInstances{0};
    std::atomic<bool> m_bLastReplyOk{false};

    // -- m_sendLock (the whole of SendCmd)
    mutable std::mutex m_sendLock;
    CgiAuthGate m_gate;
    QString m_strSubStream = QStringLiteral("4");
    QString m_strUpgradeCgi;

    // -- m_queueLock (leaf)
    std::mutex m_queueLock;
    struct QueuedCommand {
        QByteArray frame;  // whole, header and body
        int clientMark = 0;
    };
    std::deque<QueuedCommand> m_cmdQueue;

    // -- parameter maps (locks of their own)
    DeviceParamMaps m_params;

    // -- GUI thread only
    QMap<QString, QString> m_upgradeInfo;
    QString m_strSysVer;
};
