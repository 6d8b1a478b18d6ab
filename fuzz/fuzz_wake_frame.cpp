// libFuzzer target: bytes from the wake-up service as the client's socket
// hands them over, in pieces, through the frame reader; every body it
// completes goes to a master channel (the device-info answer that names a
// device's node) and to a node (a device state or an event). Input: byte 0
// gives the piece size (1..16 bytes, 0: everything at once); then the stream.
// Checked: the reader keeps to its limit and stops at a broken length. No
// socket connects: no wake-up or status request is pending, so no answer
// makes the client send.
#include "device/protocol/WakeFrame.h"
#include "device/wakeup/WakeupClient.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_wake_frame";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler(Quiet);
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 17 == 0 ? size : data[0] % 17;
    int states = 0;
    WakeupServer master("127.0.0.1", 1, 5, "WIFI_WAKE_KEY",
                        [&](const QString& device, const QString&, DeviceWakeupState state) {
                            Require(!device.isEmpty() && state >= kWakeOffline && state <= kWakeAov);
                            ++states;
                        });
    NodeClient node("127.0.0.1", 1, [&](const QString& device, DeviceWakeupState state) {
        Require(!device.isEmpty() && state >= kWakeOffline && state <= kWakeAov);
        ++states;
    });
    WakeFrameReader reader;
    for (std::size_t at = 1; at < size && !reader.Broken(); at += piece) {
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), qsizetype(std::min(piece, size - at)));
        for (const QByteArray& body : reader.Feed(bytes)) {
            Require(body.size() <= WakeFrameReader::kMaxBody);
            if (body.isEmpty())
                continue;
            const QString json = QString::fromUtf8(body);
            master.onDataReceived_server(json);
            node.onDataReceived(json);
        }
    }
    // A body the reader gives back framed again reads the same.
    if (size > 1) {
        const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(std::min<std::size_t>(size - 1, 64)));
        WakeFrameReader again;
        const QList<QByteArray> bodies = again.Feed(WakeFrame(body));
        Require(bodies.size() == 1 && bodies.front() == body);
    }
    Require(master.NodeCount() >= 0);
    return 0;
}
