// libFuzzer target: a record-index reply body (0x6101) through the entry
// reader, from the body's prefix and from every offset the reader steps to,
// and the same bytes as the text of a file-list reply (0x6007) into the list
// parser twice (a repeated list compares with the one before it). Checked:
// the reader never reads past the body, always moves on within it, and an
// entry's duration is the time from its start to its end.
#include "device/command/CgiReply.h"
#include "device/record/RecordIndex.h"
#include "device/record/RecordList.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckEntry(const RecordIndexEntryPtr& entry)
{
    if (!entry)
        return;
    Require(entry->start.isValid() == entry->end.isValid());
    if (entry->start.isValid())
        Require(entry->start.secsTo(entry->end) == entry->duration);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the body, on the heap: a read past it is a report.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const QByteArrayView body(bytes.data(), qsizetype(bytes.size()));
    for (const RecordIndexEntryPtr& entry : ParseRecordTimeLine(body))
        CheckEntry(entry);
    int offset = int(std::min<std::size_t>(size, kRecordIndexPrefix));
    while (offset < int(size)) {
        const RecordIndexStep step = ParseRecordIndex(body, offset);
        Require(step.consumed >= 1 && step.consumed <= int(size) - offset);
        CheckEntry(step.entry);
        offset += step.consumed;
    }

    const QString text = QString::fromUtf8(CgiBodyText(body));
    QMap<QString, QString> reply;
    ParseVarLines(text, reply);
    RecordListParser parser;
    RecordListState state;
    parser.StartRun();
    parser.Parse(text, reply, state);
    parser.StartRun();
    const RecordListOutcome again = parser.Parse(text, reply, state);
    Require(again.dateCount >= 0 && again.fileCount >= 0);
    return 0;
}
