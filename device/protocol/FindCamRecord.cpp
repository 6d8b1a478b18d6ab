/*
 * Turns LAN discovery datagrams into camera records and builds packets from records. Both parsers
 * run the same header check and then copy the record out; the search parser also vets the device
 * ID and derives a device class from the firmware version. The builders fill a zeroed array, and
 * the modify reply is made from the modify request, so the two share one layout. No state is kept
 * between calls.
 */
#include "device/protocol/FindCamRecord.h"

#include <QStringList>

#include <algorithm>

#include <cstring>

namespace findcam {

namespace {

std::uint16_t ReadU16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

void WriteU16(std::uint8_t* p, std::uint16_t value)
{
    p[0] = std::uint8_t(value & 0xFF);
    p[1] = std::uint8_t(value >> 8);
}

// The header size is tested before magic and command are read, which keeps those reads inside the
// datagram. minLen comes last so that another packet kind is named as such: a 4-byte search
// request handed to ParseSearchReply gives OtherCommand, not TooShort.
Verdict CheckHeader(const std::uint8_t* data, std::size_t len, std::size_t minLen, std::uint16_t command)
{
    if (len > kMaxDatagram)
        return Verdict::TooLong;
    if (len < kHeaderSize)
        return Verdict::TooShort;
    if (ReadU16(data) != kMagic)
        return Verdict::ForeignMagic;
    if (ReadU16(data + 2) != command)
        return Verdict::OtherCommand;
    if (len < minLen)
        return Verdict::TooShort;
    return Verdict::Accepted;
}

bool Terminated(const char* field, std::size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

// An unprintable byte wins over blankness because the loop returns on it at once. blank starts out
// true, so an empty ID ends as EmptyDid, just like one made of spaces.
Verdict CheckDid(const std::string& did)
{
    bool blank = true;
    for (const char c : did) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e)
            return Verdict::UnprintableDid;
        blank = blank && byte == ' ';
    }
    return blank ? Verdict::EmptyDid : Verdict::Accepted;
}

}  // namespace

const char* VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Accepted: return "accepted";
    case Verdict::TooShort: return "shorter than its packet";
    case Verdict::TooLong: return "longer than a discovery datagram";
    case Verdict::ForeignMagic: return "foreign magic";
    case Verdict::OtherCommand: return "unexpected command";
    case Verdict::UnterminatedDid: return "device ID without terminator";
    case Verdict::EmptyDid: return "empty device ID";
    case Verdict::UnprintableDid: return "device ID with unprintable characters";
    }
    return "?";
}

// The int return type keeps -1 apart from all u16 commands.
int CommandOf(const std::uint8_t* data, std::size_t len)
{
    if (len < kHeaderSize || ReadU16(data) != kMagic)
        return -1;
    return ReadU16(data + 2);
}

Verdict ParseSearchReply(const std::uint8_t* data, std::size_t len, FINDCAM_DEV_ALLINFO* out)
{
    const Verdict verdict = CheckHeader(data, len, kMinSearchReply, kSearchReply);
    if (verdict != Verdict::Accepted)
        return verdict;
    // Filled locally, so *out stays untouched when the device ID is refused.
    FINDCAM_DEV_ALLINFO info{};
    // One copy fills both params and extra because the packed struct keeps them adjacent: 320 +
    // 192 = 512 bytes, ending at offset 516, within the 524 already required.
    std::memcpy(&info, data + kHeaderSize, sizeof info.params + sizeof info.extra);
    // Has to precede FieldText, which would stop at 32 bytes and hide the missing NUL.
    if (!Terminated(info.params.did, sizeof info.params.did))
        return Verdict::UnterminatedDid;
    if (const Verdict did = CheckDid(FieldText(info.params.did)); did != Verdict::Accepted)
        return did;
    // Rebuilt from the wire bytes, so the value does not depend on the host's byte order.
    info.params.port = ReadU16(data + kHeaderSize + offsetof(tagFindCam_Data_BcastParam, port));
    info.devClass = GetDevClassBySysVer(FieldText(info.params.sysVer).c_str());
    *out = info;
    return Verdict::Accepted;
}

Verdict ParseModifyReply(const std::uint8_t* data, std::size_t len, int* requestId, std::int32_t* result,
                         tagFindCam_Data_BcastParam* record)
{
    const Verdict verdict = CheckHeader(data, len, kModifyReplySize, kModifyReply);
    if (verdict != Verdict::Accepted)
        return verdict;
    *requestId = data[kRequestIdOffset];
    // The bytes are joined as unsigned so that the top one can be shifted into the sign bit; FF FF
    // FF FF becomes -1.
    const std::uint8_t* r = data + kResultOffset;
    *result = std::int32_t(std::uint32_t(r[0]) | (std::uint32_t(r[1]) << 8) | (std::uint32_t(r[2]) << 16) |
                           (std::uint32_t(r[3]) << 24));
    if (record)
        std::memcpy(record, data + kHeaderSize, sizeof *record);
    return Verdict::Accepted;
}

std::array<std::uint8_t, kSearchRequestSize> SearchRequest()
{
    std::array<std::uint8_t, kSearchRequestSize> packet{};
    WriteU16(packet.data(), kMagic);
    WriteU16(packet.data() + 2, kSearchRequest);
    return packet;
}

std::array<std::uint8_t, kModifyRequestSize> ModifyRequest(const tagFindCam_Data_BcastParam& record)
{
    std::array<std::uint8_t, kModifyRequestSize> packet{};
    WriteU16(packet.data(), kMagic);
    WriteU16(packet.data() + 2, kModifyRequest);
    std::memcpy(packet.data() + kHeaderSize, &record, sizeof record);
    // Replaces the port just copied in host order with its little-endian form.
    WriteU16(packet.data() + kHeaderSize + offsetof(tagFindCam_Data_BcastParam, port), record.port);
    return packet;
}

std::array<std::uint8_t, kModifyReplySize> ModifyReply(const tagFindCam_Data_BcastParam& record, std::int32_t result)
{
    std::array<std::uint8_t, kModifyReplySize> packet{};
    const auto request = ModifyRequest(record);
    std::memcpy(packet.data(), request.data(), request.size());
    WriteU16(packet.data() + 2, kModifyReply);
    const auto value = std::uint32_t(result);
    for (int i = 0; i < 4; ++i)
        packet[kResultOffset + i] = std::uint8_t(value >> (8 * i));
    return packet;
}

// Tests neither magic nor command, only the length: the ID lies at offsets 92 to 123, so 124 bytes
// are enough.
std::string SearchReplyDid(const std::uint8_t* data, std::size_t len)
{
    constexpr std::size_t at = kHeaderSize + offsetof(tagFindCam_Data_BcastParam, did);
    constexpr std::size_t size = sizeof(tagFindCam_Data_BcastParam::did);
    if (len < at + size)
        return std::string();
    return FieldText(reinterpret_cast<const char*>(data + at), size);
}

std::string FieldText(const char* field, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

void SetFieldText(char* field, std::size_t size, const std::string& text)
{
    if (size == 0)
        return;
    // A 20-byte text for a 16-byte field keeps 15 bytes, and the NUL lands at index 15.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace findcam

// The second part is judged before the third, so "1.2.20" is class 1 while "1.1.20" is class 4.
// The first part only has to be a number; null or empty input fails that and gives 5. A missing
// part counts as -1, which matches no rule, so "1" gives 5 too.
int GetDevClassBySysVer(const char* sysVer)
{
    const QStringList parts = QString::fromUtf8(sysVer ? sysVer : "").split('.');
    bool firstIsNumber = false;
    parts.value(0).toInt(&firstIsNumber);
    if (!firstIsNumber)
        return 5;
    const int b = parts.size() > 1 ? parts[1].toInt() : -1;
    const int c = parts.size() > 2 ? parts[2].toInt() : -1;
    if (b == 0 || b == 2 || b == 3 || b == 5 || b == 6)
        return 1;
    if (c >= 10 && c <= 19)
        return 2;
    if (c == 20)
        return 4;
    if (c >= 60)
        return 3;
    return 5;
}

QString DevClassToTypeText(int devClass)
{
    switch (devClass) {
    case 1: return QStringLiteral("T");
    case 2: return QStringLiteral("F");
    case 3: return QStringLiteral("C");
    case 4: return QStringLiteral("G");
    default: return QStringLiteral("Other");
    }
}
