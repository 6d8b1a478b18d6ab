// A cloud server's reply bytes through the HTTP reply reader, fed whole and
// again cut in two at a place the first byte picks: both readings agree, the
// body never passes the limit, and a finished reply stays finished.
#include "app/http/ReplyReader.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 kLimit = 4096;

struct Outcome {
    http::ReplyReader::State state;
    int status;
    QByteArray body;
};

Outcome Read(QByteArrayView bytes, qsizetype cut)
{
    http::ReplyReader reader(kLimit);
    reader.Feed(bytes.first(cut));
    reader.Feed(bytes.sliced(cut));
    const http::ReplyReader::State beforeClose = reader.CurrentState();
    reader.Closed();
    if (beforeClose != http::ReplyReader::State::Reading && reader.CurrentState() != beforeClose)
        std::abort();
    if (reader.Body().size() > kLimit)
        std::abort();
    (void)reader.Field("Location");
    return {reader.CurrentState(), reader.Status(), reader.Body()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    const Outcome whole = Read(bytes, bytes.size());
    const Outcome split = Read(bytes, cut);
    if (whole.state != split.state || whole.status != split.status || whole.body != split.body)
        std::abort();
    return 0;
}
