// The device management page's LAN side: its own broadcaster, the reply
// parser that reports search replies with the adapter, address and port they
// came through, and the address change (a camera's record sent back with new
// settings, its answer mapped to a result for the address form).
//
// Request ids travel in one byte: they run 1..255 and start again, so the
// 256th and later changes are matched like the first. An answer is taken only
// from the address the request went to; answers from elsewhere, for an id
// with nothing pending, short ones and foreign ones are dropped with a log
// line, and so are search replies whose device ID is empty, blank or not
// printable ASCII (the ID named escaped, so it can't forge a line).
#pragma once

#include "device/protocol/FindCamRecord.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

class UdpBroadcaster;

// The address form's result: code, text key (translated), the edited record.
using RecordResultCallback = std::function<void(int code, const QString& text, tagFindCam_Data_BcastParam* record)>;

class LanDeviceService : public QObject {
    Q_OBJECT
public:
    static constexpr int kModifyTimeoutMs = 3000;

    struct ModifyOutcome {
        int code;         // OperateFeedbackType: 0 succeed, 1 refused, 7 time-out, 10 other
        const char* key;  // the text key
    };
    // 0x8000 -> (0, "修改成功"), 0x8001 -> (1, "无效的用户或密码"),
    // 0x8002 -> (1, "用户无权限"), -9 -> (7, "等待反馈超时"), else (10, "未知错误").
    static ModifyOutcome MapModifyResult(int result);

    explicit LanDeviceService(QObject* parent = nullptr);
    ~LanDeviceService() override;

    void StartSearch();
    // Writes the request id, "admin" and "472915" into *record and sends it
    // to addr:port through the adapter socketId; result gets the mapped
    // outcome on receiver's thread, or nothing once receiver is gone.
    // Returns the request id (1..255).
    int SendModifyRequest(tagFindCam_Data_BcastParam* record, QObject* receiver, int socketId, const QString& addr,
                          int port, RecordResultCallback result);
    // Maps a camera's result and calls result (code, text, record). Always true.
    static bool OnModifyResult(const RecordResultCallback& result, tagFindCam_Data_BcastParam* record, int value);

    UdpBroadcaster* Broadcaster() const { return m_broadcaster.get(); }

signals:
    void sigDevInfoUpdate(FINDCAM_DEV_ALLINFO dev_inf, int socket_id, QString addr, int port);

private:
    static void OnDatagram(char* data, int len, void* user, char* addr, int port, int socket_id);
    void OnModifyReply(const std::uint8_t* data, std::size_t len, const char* addr);

    std::mutex m_lock;                  // the two members below (leaf)
    std::array<QString, 256> m_target;  // -- m_lock: where request id went; "" when none pending
    int m_lastId = 0;                   // -- m_lock
    std::unique_ptr<UdpBroadcaster> m_broadcaster;
};
