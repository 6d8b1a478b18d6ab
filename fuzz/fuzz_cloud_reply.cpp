// libFuzzer target: the cloud's replies into the account's reply readers:
// the summary, the token, the user details, the device list (with every
// record's password decryption), the removal of a device, the device-ID
// look-up and the init-string request. No request is sent: the requests go
// out in that order (a token that signs in adds the user details and the
// login check after it), and each takes the next reply of the input as its
// report, delivered as a real one is.
//
// Input: replies, each {code selector, LE16 length, that many bytes}; the
// selector picks the report code (0 and above 3: finished, 1: time-out,
// 2: content not found, 3: too large). Requests past the last reply get an
// empty finished reply.
#include "app/NetworkManager.h"
#include "app/UserInfo.h"

#include <util/base.h>

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

void QuietObs(int, const char*, va_list, void*) {}
void QuietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Replies {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;
    int served = 0;

    std::pair<int, QByteArray> Next()
    {
        ++served;
        if (size - at < 3) {
            at = size;
            return {NetworkManager::kReportOk, QByteArray()};
        }
        static const int kCodes[] = {NetworkManager::kReportOk, NetworkManager::kReportTimeout, 203,
                                     NetworkManager::kReportTooLarge};
        const int code = data[at] < 4 ? kCodes[data[at]] : NetworkManager::kReportOk;
        const std::size_t length = std::min<std::size_t>(std::size_t(data[at + 1] | data[at + 2] << 8), size - at - 3);
        at += 3;
        QByteArray body(reinterpret_cast<const char*>(data + at), qsizetype(length));
        at += length;
        return {code, body};
    }
};

Replies g_replies;

// Runs the event loop until every report was delivered and its runner is gone.
void Settle()
{
    for (int i = 0; i < 1000 && NetworkManager::LiveCount() > 0; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (NetworkManager::LiveCount() > 0)
        std::abort();  // a report that never reached its handler, or a runner never freed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_cloud_reply";
    static char* argv[] = {name, nullptr};
    static UserInfo* account = [] {
        base_set_log_handler(QuietObs, nullptr);
        qInstallMessageHandler(QuietQt);
        new QCoreApplication(argc, argv);
        NetworkManager::SetReplySourceForTesting(
            [](const QNetworkRequest&, const QByteArray&) { return g_replies.Next(); });
        // Every cached ID is stale: each look-up asks (and reads a reply).
        static std::int64_t clock = 0;
        UserInfo::SetClockForTesting([] { return clock += 1000000; });
        return UserInfo::instance();
    }();
    g_replies = Replies{data, size, 0, 0};

    account->ReqBscInf("user@example.net", "oem");
    Settle();
    account->ReqToken(1001, "secret", true);
    Settle();
    account->ReqUsrInf(1001, "token");
    Settle();
    account->ReqDevListV2();
    Settle();
    CamDev device;
    device[CamDev::kDid] = "ABCD-123456-EFGHI";
    bool removed = false;
    account->ReqDelCamDevV2(
        device,
        [&](const QByteArray&, int status, void*) {
            removed = status == UserInfo::kCloudOk;
            return false;
        },
        nullptr);
    Settle();
    (void)removed;
    int answers = 0;
    UserInfo::AsyReqQZRKDIDCache("QZRK1234567ABCD", [&](const DeviceIdMap& map) {
        ++answers;
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.key() != "uid" && it.key() != "did" && it.key() != "address" && it.key() != "type" &&
                it.key() != "supplier")
                std::abort();  // only the keys of a resolution are kept
    });
    Settle();
    UserInfo::AsyReqP2PInitString(DeviceIdMap{{"uid", "ZZZZ-000001-QWERT"}}, [&](const QString&) { ++answers; });
    Settle();
    if (answers != 2)
        std::abort();  // every look-up is answered exactly once
    return 0;
}
