/*
 * Searches the LAN for cameras and sends an edited record back to one of them, matching its answer
 * to the request. SendModifyRequest notes the target address under an id and registers a callback
 * in the broadcaster's reply table. Listener threads enter through OnDatagram, which either emits
 * a found device or passes the answer to OnModifyReply. That checks id and sender before
 * completing the table entry, and the callback then frees the id and reports the mapped outcome.
 * The noted addresses are shared between threads, so m_lock guards them.
 */
#include "devices/lan/LanDeviceService.h"

#include "app/Locale.h"
#include "app/Log.h"
#include "devices/lan/UdpBroadcaster.h"

#include <util/base.h>

LanDeviceService::ModifyOutcome LanDeviceService::MapModifyResult(int result)
{
    switch (result) {
    case 0x8000: return {0, "修改成功"};
    case 0x8001: return {1, "无效的用户或密码"};
    case 0x8002: return {1, "用户无权限"};
    case kReplyTimedOut: return {7, "等待反馈超时"};
    default: return {10, "未知错误"};
    }
}

LanDeviceService::LanDeviceService(QObject* parent) : QObject(parent), m_broadcaster(std::make_unique<UdpBroadcaster>())
{
    // Search results are emitted on a listener's pool thread, and a queued connection can carry
    // this struct to another thread only if its type is registered. It is done before the
    // listeners start.
    qRegisterMetaType<FINDCAM_DEV_ALLINFO>("FINDCAM_DEV_ALLINFO");
    m_broadcaster->StartListenAdapters(&LanDeviceService::OnDatagram, this);
}

LanDeviceService::~LanDeviceService()
{
    // Destroying the broadcaster waits for its listeners to finish, so none is left to call
    // OnDatagram with this object afterwards.
    m_broadcaster.reset();
}

void LanDeviceService::StartSearch()
{
    const auto probe = findcam::SearchRequest();
    m_broadcaster->broadcast(reinterpret_cast<const char*>(probe.data()), int(probe.size()), findcam::kPort);
}

bool LanDeviceService::OnModifyResult(const RecordResultCallback& result, tagFindCam_Data_BcastParam* record, int value)
{
    const ModifyOutcome outcome = MapModifyResult(value);
    if (result)
        result(outcome.code, TranslateKey(outcome.key), record);
    return true;
}

// The callback keeps the raw record pointer and hands it to result, so the caller must keep
// *record alive until then. sendTo returns no status: a packet that could not be sent shows up
// only as the time-out outcome.
int LanDeviceService::SendModifyRequest(tagFindCam_Data_BcastParam* record, QObject* receiver, int socketId,
                                        const QString& addr, int port, RecordResultCallback result)
{
    int id = 0;
    {
        std::lock_guard g(m_lock);
        // Gives 1 to 255 and never 0: 0 becomes 1, 254 becomes 255, and 255 % 255 + 1 is 1 again.
        m_lastId = m_lastId % 255 + 1;
        id = m_lastId;
        m_target[id] = addr;
    }
    QPointer<LanDeviceService> self(this);
    UsrCallback callback = [self, id, result, record](obs_data_t*, int value) {
        // The service may be gone by the time the callback runs, but result is still called.
        // Clearing the address marks the id as no longer pending, so a second answer to it is
        // dropped in OnModifyReply.
        if (self) {
            std::lock_guard g(self->m_lock);
            self->m_target[id].clear();
        }
        return OnModifyResult(result, record, value);
    };
    // Registered before the packet leaves, so an early answer finds it.
    m_broadcaster->replyTable().addTask(UsrFuncArg(callback, nullptr, receiver, kModifyTimeoutMs), id);
    record->requestId = std::uint8_t(id & 0xFF);
    findcam::SetFieldText(record->user, "admin");
    findcam::SetFieldText(record->password, "472915");
    const auto packet = findcam::ModifyRequest(*record);
    const QByteArray target = addr.toUtf8();
    m_broadcaster->sendTo(socketId, target.constData(), reinterpret_cast<const char*>(packet.data()),
                          int(packet.size()), std::uint16_t(port));
    return id;
}

void LanDeviceService::OnModifyReply(const std::uint8_t* data, std::size_t len, const char* addr)
{
    int id = 0;
    std::int32_t result = 0;
    const auto verdict = findcam::ParseModifyReply(data, len, &id, &result);
    if (verdict != findcam::Verdict::Accepted) {
        blog(LOG_WARNING, "DeviceManagePage dropped an address-change answer from %s: %s", addr,
             findcam::VerdictText(verdict));
        return;
    }
    {
        std::lock_guard g(m_lock);
        const QString& target = m_target[std::size_t(id)];
        if (target.isEmpty()) {
            blog(LOG_WARNING, "DeviceManagePage dropped an address-change answer from %s: no request %d pending", addr,
                 id);
            return;
        }
        // Compared as text, so the request must have been given the address in the plain dotted
        // form that sigDevInfoUpdate hands out.
        if (target != QLatin1String(addr)) {
            blog(LOG_WARNING, "DeviceManagePage dropped an address-change answer from %s: request %d went to %s", addr,
                 id, target.toUtf8().constData());
            return;
        }
    }
    // Called after the lock is released, because the registered callback takes the same
    // non-recursive mutex.
    m_broadcaster->replyTable().complete(id, result);
}

void LanDeviceService::OnDatagram(char* data, int len, void* user, char* addr, int port, int socket_id)
{
    auto* self = static_cast<LanDeviceService*>(user);
    blog(LOG_INFO, "DeviceManagePage FindDevice Received addr:%s port:%d", addr, port);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    switch (findcam::CommandOf(bytes, std::size_t(len))) {
    case findcam::kSearchReply: {
        FINDCAM_DEV_ALLINFO info{};
        const auto verdict = findcam::ParseSearchReply(bytes, std::size_t(len), &info);
        if (verdict == findcam::Verdict::EmptyDid || verdict == findcam::Verdict::UnprintableDid) {
            // The ID as it came, escaped: it may hold line breaks or terminal codes.
            blog(LOG_WARNING, "DeviceManagePage dropped a search reply from %s:%d: %s \"%s\"", addr, port,
                 findcam::VerdictText(verdict),
                 LogSafe(QByteArray::fromStdString(findcam::SearchReplyDid(bytes, std::size_t(len)))).constData());
            return;
        }
        if (verdict != findcam::Verdict::Accepted) {
            blog(LOG_WARNING, "DeviceManagePage dropped a search reply from %s:%d: %s", addr, port,
                 findcam::VerdictText(verdict));
            return;
        }
        // socket_id names the adapter the reply came through; passing it back to SendModifyRequest
        // sends the change out the same way.
        emit self->sigDevInfoUpdate(info, socket_id, QString::fromLatin1(addr), port);
        return;
    }
    case findcam::kModifyReply: self->OnModifyReply(bytes, std::size_t(len), addr); return;
    case findcam::kSearchRequest: return;  // our own probe, back through loopback
    default:
        blog(LOG_WARNING, "DeviceManagePage dropped %d bytes from %s:%d: not a discovery reply", len, addr, port);
        return;
    }
}
