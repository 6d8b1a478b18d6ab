// LAN discovery on UDP port 8600: the packets, the camera's 320-byte record
// and the search result built from it. No I/O: the readers take a datagram's
// bytes and its length and never look past either the datagram or a field.
//
// Every packet starts with the little-endian u16 magic 0x4844 and a u16
// command:
//   search request  0x0101  4 bytes, broadcast to 255.255.255.255:8600
//   search reply    0x0801  header + record (320) + 192 further bytes
//   modify request  0x0102  324 bytes = header + record
//   modify reply    0x0802  328 bytes = header + record + i32 result at 324
#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The camera's wire record. Texts end at their first NUL or at the field's
// end (a text that fills its field has no terminator).
#pragma pack(push, 1)
struct tagFindCam_Data_BcastParam {
    char ip[16];
    char mask[16];
    char gateway[16];
    char dns1[16];
    char dns2[16];
    std::uint8_t reserved80[6];  // carried unchanged
    std::uint16_t port;          // HTTP port, little-endian on the wire
    char did[32];
    char channelName[80];
    char sysVer[32];
    char user[32];
    char password[32];
    std::uint8_t reserved296;  // carried unchanged
    std::uint8_t dhcp;         // 0 static address, 1 DHCP
    std::uint8_t reserved298[14];
    std::uint8_t requestId;  // an address change's request id (8 bits)
    std::uint8_t reserved313[7];
};

// The search result: the reply's record, its 192 further bytes (kept, not
// read) and the device class of its firmware version.
struct tagFINDCAM_Dev_AllInfo {
    tagFindCam_Data_BcastParam params;
    std::uint8_t extra[192];
    std::int32_t devClass;
};
#pragma pack(pop)
using FINDCAM_DEV_ALLINFO = tagFINDCAM_Dev_AllInfo;

static_assert(sizeof(tagFindCam_Data_BcastParam) == 320);
static_assert(offsetof(tagFindCam_Data_BcastParam, mask) == 16);
static_assert(offsetof(tagFindCam_Data_BcastParam, gateway) == 32);
static_assert(offsetof(tagFindCam_Data_BcastParam, dns1) == 48);
static_assert(offsetof(tagFindCam_Data_BcastParam, dns2) == 64);
static_assert(offsetof(tagFindCam_Data_BcastParam, reserved80) == 80);
static_assert(offsetof(tagFindCam_Data_BcastParam, port) == 86);
static_assert(offsetof(tagFindCam_Data_BcastParam, did) == 88);
static_assert(offsetof(tagFindCam_Data_BcastParam, channelName) == 120);
static_assert(offsetof(tagFindCam_Data_BcastParam, sysVer) == 200);
static_assert(offsetof(tagFindCam_Data_BcastParam, user) == 232);
static_assert(offsetof(tagFindCam_Data_BcastParam, password) == 264);
static_assert(offsetof(tagFindCam_Data_BcastParam, reserved296) == 296);
static_assert(offsetof(tagFindCam_Data_BcastParam, dhcp) == 297);
static_assert(offsetof(tagFindCam_Data_BcastParam, reserved298) == 298);
static_assert(offsetof(tagFindCam_Data_BcastParam, requestId) == 312);
static_assert(offsetof(tagFindCam_Data_BcastParam, reserved313) == 313);
static_assert(sizeof(FINDCAM_DEV_ALLINFO) == 516);
static_assert(offsetof(FINDCAM_DEV_ALLINFO, extra) == 320);
static_assert(offsetof(FINDCAM_DEV_ALLINFO, devClass) == 512);

Q_DECLARE_METATYPE(FINDCAM_DEV_ALLINFO)

namespace findcam {

constexpr std::uint16_t kPort = 8600;
constexpr std::uint16_t kMagic = 0x4844;
constexpr std::uint16_t kSearchRequest = 0x0101;
constexpr std::uint16_t kSearchReply = 0x0801;
constexpr std::uint16_t kModifyRequest = 0x0102;
constexpr std::uint16_t kModifyReply = 0x0802;

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kSearchRequestSize = kHeaderSize;
// A search reply carries header, record and 192 further bytes (516) and is
// padded by the cameras; shorter ones are refused.
constexpr std::size_t kMinSearchReply = 524;
// The listener's receive buffer; longer datagrams never reach a parser.
constexpr std::size_t kMaxDatagram = 1024;
constexpr std::size_t kModifyRequestSize = kHeaderSize + sizeof(tagFindCam_Data_BcastParam);             // 324
constexpr std::size_t kModifyReplySize = kModifyRequestSize + 4;                                         // 328
constexpr std::size_t kRequestIdOffset = kHeaderSize + offsetof(tagFindCam_Data_BcastParam, requestId);  // 316
constexpr std::size_t kResultOffset = kModifyRequestSize;                                                // 324

// What a reader made of a datagram.
enum class Verdict {
    Accepted,
    TooShort,
    TooLong,
    ForeignMagic,
    OtherCommand,
    UnterminatedDid,  // a device ID without a NUL in its 32 bytes
    EmptyDid,         // a device ID that is empty or only blanks
    UnprintableDid,   // a device ID with a byte outside printable ASCII (a control, DEL, 0x80..0xff)
};
const char* VerdictText(Verdict verdict);

// u16 command of a datagram with the right magic, or -1.
int CommandOf(const std::uint8_t* data, std::size_t len);

// Search reply -> *out (value-initialised first; devClass filled). Device
// IDs are printable ASCII: one that is empty, blank or holds any other byte
// names no camera and is refused, so it never becomes a row or a list entry.
Verdict ParseSearchReply(const std::uint8_t* data, std::size_t len, FINDCAM_DEV_ALLINFO* out);
// Modify reply -> request id (0..255) and result; the echoed record to *record when given.
Verdict ParseModifyReply(const std::uint8_t* data, std::size_t len, int* requestId, std::int32_t* result,
                         tagFindCam_Data_BcastParam* record = nullptr);
// Search request and modify request, as sent.
std::array<std::uint8_t, kSearchRequestSize> SearchRequest();
std::array<std::uint8_t, kModifyRequestSize> ModifyRequest(const tagFindCam_Data_BcastParam& record);
// Modify reply as a camera sends it.
std::array<std::uint8_t, kModifyReplySize> ModifyReply(const tagFindCam_Data_BcastParam& record, std::int32_t result);

// The device ID field of a search reply as it came (to name a refused one
// in a log line, escaped); "" when the datagram is too short to hold it.
std::string SearchReplyDid(const std::uint8_t* data, std::size_t len);

// A char[N] field as text, never past the field: FieldText(rec.did).
std::string FieldText(const char* field, std::size_t size);
template <std::size_t N> std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}
// Writes text and its NUL into a char[N] field, cut to N-1 bytes; the bytes
// after the NUL keep their content.
void SetFieldText(char* field, std::size_t size, const std::string& text);
template <std::size_t N> void SetFieldText(char (&field)[N], const std::string& text)
{
    SetFieldText(field, N, text);
}

}  // namespace findcam

// Device class of a firmware version "a.b.c...": 1 "T", 2 "F", 3 "C", 4 "G", 5 "Other".
int GetDevClassBySysVer(const char* sysVer);
QString DevClassToTypeText(int devClass);
