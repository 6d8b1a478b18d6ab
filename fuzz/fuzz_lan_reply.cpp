// libFuzzer target: datagrams from the LAN as the discovery listeners hand
// them over, into the search-reply and address-change-answer readers.
// Input: byte 0 picks the reader (even: search reply, odd: answer); the rest
// is the datagram. Checked: an accepted record's texts are read within their
// fields, its device ID has its terminator and is printable ASCII, not
// blank, its class is 1..5, the ID field reads back within the datagram, and an
// answer's request id fits its byte.
#include "device/protocol/FindCamRecord.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool answer = data[0] & 1;
    // A copy of exactly the datagram's length, so a read past it is caught.
    auto* datagram = static_cast<std::uint8_t*>(std::malloc(size - 1 ? size - 1 : 1));
    std::memcpy(datagram, data + 1, size - 1);
    if (!answer) {
        Require(findcam::SearchReplyDid(datagram, size - 1).size() <= 32);
        FINDCAM_DEV_ALLINFO info{};
        if (findcam::ParseSearchReply(datagram, size - 1, &info) == findcam::Verdict::Accepted) {
            Require(size - 1 >= findcam::kMinSearchReply && size - 1 <= findcam::kMaxDatagram);
            const std::string did = findcam::FieldText(info.params.did);
            Require(did.size() < sizeof info.params.did);
            // A taken device ID is printable ASCII and not blank.
            bool blank = true;
            for (const char c : did) {
                Require(c >= 0x20 && c <= 0x7e);
                blank = blank && c == ' ';
            }
            Require(!blank);
            Require(findcam::FieldText(info.params.sysVer).size() <= sizeof info.params.sysVer);
            Require(info.devClass >= 1 && info.devClass <= 5);
            Require(!DevClassToTypeText(info.devClass).isEmpty());
        }
    } else {
        int id = -1;
        std::int32_t result = 0;
        tagFindCam_Data_BcastParam record{};
        if (findcam::ParseModifyReply(datagram, size - 1, &id, &result, &record) == findcam::Verdict::Accepted)
            Require(id >= 0 && id <= 255 && id == record.requestId);
    }
    std::free(datagram);
    return 0;
}
