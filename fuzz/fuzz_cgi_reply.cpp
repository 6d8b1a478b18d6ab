// libFuzzer target: the camera's command replies on channel 0 as the receive
// task meets them: frames of an 8-byte header (start code, reply code, body
// length, reserved) and the body, each filed into the camera object's
// parameter maps (result, client mark, key/value lines, the trans-command
// copies, the sensor count, the file list, the record index) with the
// password fall-back and the log filter on the way. The walk ends at a
// header with a wrong start code or where the bytes run out. Checked: a body
// is never read past its end, and the actions keep to their ranges.
#include "device/command/CgiReply.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CgiCommands.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DeviceParamMaps params;
    params.StartRun();
    PasswordFallback fallback;
    ReplyLogFilter logFilter;
    QString password = "secret", saved;
    std::int64_t nowMs = 0;
    std::size_t at = 0;
    while (size - at >= std::size_t(kCgiHeaderSize)) {
        // Exactly the header, on the heap.
        const std::vector<std::uint8_t> head(data + at, data + at + kCgiHeaderSize);
        CgiFrameHeader header;
        if (ParseCgiHeader(head.data(), head.size(), header) != CgiHeaderStatus::Ok)
            return 0;
        at += std::size_t(kCgiHeaderSize);
        const std::size_t length = std::min<std::size_t>(header.length, size - at);
        const QByteArray body(reinterpret_cast<const char*>(data + at), qsizetype(length));
        at += length;

        const QByteArray text = CgiBodyText(body);
        Require(text.size() <= body.size() && !text.contains('\0'));
        const int result = ExtractCgiResult(text);
        fallback.OnResult(result, password, saved);
        logFilter.ShouldLog(body, nowMs += 1000);
        Require(logFilter.Size() <= ReplyLogFilter::kMaxEntries);

        const ReplyActions a = params.FileReply(header.command, body);
        Require(a.result == result);
        if (a.sensorCount)
            Require(*a.sensorCount >= 1 && *a.sensorCount <= 4);
        if (header.command == kReplyRecordIndex)
            Require(a.timeLineEntries >= 0);
        if (a.snapshot)
            Require(*a.snapshot == body);
    }
    return 0;
}
