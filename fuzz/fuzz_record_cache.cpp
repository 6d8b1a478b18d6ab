// libFuzzer target: the bytes of a record cache file (after a first byte
// that picks the case) read back as a complete file and as one still
// downloading: seeks to a few seconds and reads to the end with a buffer of
// exactly the player's size. Checked: a read never writes past the buffer
// (ASan), every frame taken fits it and carries the start code, and the
// reads end (end of file, bad data, or nothing new in a download).
#include "device/protocol/MediaFrame.h"
#include "playback/cache/RecordCacheFile.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadAll(RecordCacheFile& file, std::vector<char>& buffer, bool keyOnly)
{
    int err = 0;
    std::uint32_t last = 0xFFFFFFFF;
    for (int n = 0; n < 4096; ++n) {
        const int r = file.ReadFrame(buffer.data(), int(buffer.size()), &err, keyOnly && n == 0);
        if (r != RecordCacheFile::kReadOk)
            return;
        const MediaFrameHeader h = ParseMediaFrameHeader(reinterpret_cast<const std::uint8_t*>(buffer.data()));
        if (h.startCode == 0)
            continue;  // nothing taken yet
        Require(h.startCode == kMediaStartCode);
        Require(h.length + kMediaHeaderSize <= buffer.size());
        if (!file.IsComplete() && h.counter == last)
            return;  // a download with nothing new
        last = h.counter;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const QString dir = QDir::tempPath() + "/fuzz_record_cache_" + QString::number(getpid());
    QDir().mkpath(dir);
    const QString complete = dir + "/r#00";
    const QString unfinished = dir + "/r#01.cache";
    for (const QString& path : {complete, unfinished}) {
        FILE* f = std::fopen(path.toUtf8().constData(), "wb");
        if (!f)
            return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    // Small buffers show overflows as well as the player's own size.
    std::vector<char> buffer(std::size_t((mode & 1) ? 0x100000 + 32 : 256 + 32));
    const int second = (mode >> 1) & 7;
    {
        RecordCacheFile file(complete.toUtf8().constData(), "rb");
        int first = -1;
        const std::int64_t at = file.SeekSecond(second, &first, false);
        Require(at >= RecordCacheFile::kSeekLost);
        ReadAll(file, buffer, (mode & 0x10) != 0);
        file.SeekSecond(0, &first, false);
        ReadAll(file, buffer, false);
    }
    {
        RecordCacheFile file(unfinished.toUtf8().constData(), "rb+");
        int first = -1;
        file.SeekSecond(second, &first, false);  // no wait: the download never comes
        ReadAll(file, buffer, (mode & 0x10) != 0);
        const QByteArray frame(kMediaHeaderSize, '\0');
        file.AppendFrame(frame.constData(), int(frame.size()), true);
        file.Finish(true, true);
        ReadAll(file, buffer, false);
        file.Remove();
    }
    std::remove(complete.toUtf8().constData());
    return 0;
}
