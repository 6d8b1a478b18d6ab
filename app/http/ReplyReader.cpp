/*
 * Turns the bytes of one reply into a status, header fields and a body, however the connection
 * cuts them up. Feed gathers a line in m_line or copies body bytes, as m_phase asks, and hands
 * each finished line through Line to the handler of its phase, which picks the next phase.
 * HeadDone is the turning point: there the fields decide how the end of the body is found. Once
 * m_state leaves Reading, Feed takes nothing more and Closed leaves the result as it is.
 */
#include "app/http/ReplyReader.h"

#include "app/http/Grammar.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace http {

namespace {

// The result is a view into the caller's bytes and lives no longer than they do. A text of blanks
// alone becomes empty, which Number answers with -1.
QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// A number of the given base (10 or 16), of at most as many digits as
// surely fit (18 decimal, 15 hexadecimal); -1 otherwise.
qint64 Number(QByteArrayView digits, int base)
{
    // The largest values are 16^15 - 1 (about 1.15 * 10^18) and 10^18 - 1, both below the qint64
    // limit of about 9.22 * 10^18, so the loop cannot overflow.
    const qsizetype most = base == 16 ? 15 : 18;
    if (digits.isEmpty() || digits.size() > most)
        return -1;
    qint64 value = 0;
    for (char c : digits) {
        // Starting at base makes a character that is no digit fail the check below, as 'a' does in
        // base 10. Signs and inner blanks are refused this way too.
        int d = base;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d >= base)
            return -1;
        // "1F" in base 16 gives 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
        value = value * base + d;
    }
    return value;
}

// Prepares the peer's bytes for a message: at most the first 40, with '?' for whatever is not
// printable ASCII, so that they cannot break a log line.
QString Shown(QByteArrayView bytes)
{
    QString text;
    for (char c : bytes.first(std::min<qsizetype>(bytes.size(), 40)))
        text += (c >= 0x20 && c < 0x7f) ? QChar(c) : QChar('?');
    return text;
}

}  // namespace

ReplyReader::ReplyReader(qint64 maxBody) : m_maxBody(std::max<qint64>(0, maxBody)) {}

// A field that is there without a value comes back empty but not null, which tells it from an
// absent one.
QByteArray ReplyReader::Field(QByteArrayView name) const
{
    for (const auto& [fieldName, value] : m_fields)
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    return {};
}

// Final, since nothing sets the state back to Reading. Status, fields and body stay readable.
ReplyReader::State ReplyReader::Fail(const QString& why)
{
    m_state = State::Failed;
    m_error = why;
    m_line.clear();
    return m_state;
}

ReplyReader::State ReplyReader::Large(const QString& why)
{
    m_state = State::TooLarge;
    m_error = why;
    m_line.clear();
    return m_state;
}

bool ReplyReader::LinePhase() const
{
    switch (m_phase) {
    case Phase::StatusLine:
    case Phase::Fields:
    case Phase::ChunkSize:
    case Phase::ChunkEnd:
    case Phase::Trailers: return true;
    default: return false;
    }
}

// Status line, fields and trailers draw on one budget, less the lines already counted in
// m_headBytes: after 65000 bytes of a head, the next line may have 536, its line end included.
qsizetype ReplyReader::LineLimit() const
{
    switch (m_phase) {
    case Phase::ChunkSize:
    case Phase::ChunkEnd: return kMaxChunkLine;
    default: return kMaxHeadBytes - m_headBytes;
    }
}

ReplyReader::State ReplyReader::Feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && m_state == State::Reading) {
        if (LinePhase()) {
            const auto* start = bytes.data();
            const void* lf = std::memchr(start, '\n', size_t(bytes.size()));
            // Up to and including the LF, or all there is. The limit is checked before these bytes
            // are kept, so a line that never ends cannot fill the memory.
            const qsizetype take = lf ? static_cast<const char*>(lf) - start + 1 : bytes.size();
            if (m_line.size() + take > LineLimit())
                return Fail(m_phase == Phase::ChunkSize || m_phase == Phase::ChunkEnd
                                ? QStringLiteral("a chunk line longer than %1 bytes").arg(kMaxChunkLine)
                                : QStringLiteral("a head longer than %1 bytes").arg(kMaxHeadBytes));
            m_line.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (!lf)
                break;
            // Chunk lines stay out of the count, since a long body may come in very many chunks.
            if (m_phase != Phase::ChunkSize && m_phase != Phase::ChunkEnd)
                m_headBytes += m_line.size();
            const QByteArray whole = std::exchange(m_line, {});
            QByteArrayView line(whole);
            // A bare LF ends a line just as CR LF does.
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            // The result needs no look here: a refusal is in m_state, which the loop condition
            // tests.
            Line(line);
            continue;
        }
        if (m_phase == Phase::End)
            break;  // what follows the reply is not read
        qsizetype take = bytes.size();
        // Stops at the end of the body or chunk: with 10 bytes left and 50 at hand, 10 are taken
        // and 40 remain for the next phase.
        if (m_phase != Phase::CloseBody)
            take = qsizetype(std::min<qint64>(take, m_remaining));
        // Announced sizes were checked beforehand, so this limit matters for a body that runs to
        // the close. The piece that would pass it is not kept.
        if (m_body.size() + take > m_maxBody)
            return Large(QStringLiteral("a body of more than %1 bytes").arg(m_maxBody));
        m_body.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_phase == Phase::CloseBody)
            continue;
        m_remaining -= take;
        if (m_remaining > 0)
            continue;
        if (m_phase == Phase::LengthBody) {
            m_phase = Phase::End;
            m_state = State::Done;
        } else {
            m_phase = Phase::ChunkEnd;
        }
    }
    return m_state;
}

ReplyReader::State ReplyReader::Closed()
{
    if (m_state != State::Reading)
        return m_state;
    if (m_phase == Phase::CloseBody) {
        m_phase = Phase::End;
        m_state = State::Done;
        return m_state;
    }
    // This also holds right after an interim reply, because HeadDone puts these members back to
    // their first values.
    if (m_status == 0 && m_phase == Phase::StatusLine && m_headBytes == 0 && m_line.isEmpty())
        return Fail(QStringLiteral("closed before any reply"));
    if (m_phase == Phase::LengthBody)
        return Fail(QStringLiteral("closed after %1 of %2 bytes").arg(m_body.size()).arg(m_announced));
    return Fail(QStringLiteral("closed before the end of the reply"));
}

ReplyReader::State ReplyReader::Line(QByteArrayView line)
{
    switch (m_phase) {
    case Phase::StatusLine: return StatusLine(line);
    case Phase::Fields: return FieldLine(line);
    case Phase::ChunkSize: return ChunkSizeLine(line);
    case Phase::ChunkEnd:
        if (!line.isEmpty())
            return Fail(QStringLiteral("no line end after a chunk"));
        // Another size line must follow, as only a chunk of size 0 leads out of the chunks.
        m_phase = Phase::ChunkSize;
        return m_state;
    case Phase::Trailers:
        if (line.isEmpty()) {
            m_phase = Phase::End;
            m_state = State::Done;
        }
        return m_state;  // trailer fields are not used
    default: return m_state;
    }
}

ReplyReader::State ReplyReader::StatusLine(QByteArrayView line)
{
    if (line.isEmpty())
        return m_state;  // blank lines before a reply are passed over
    // HTTP/1.x SSS[ reason]
    if (line.size() < 12 || !(line.startsWith("HTTP/1.1 ") || line.startsWith("HTTP/1.0 ")))
        return Fail(QStringLiteral("not a status line: '%1'").arg(Shown(line)));
    // In "HTTP/1.1 200 OK" the code takes positions 9 to 11, and position 12 is a space or the end
    // of the line.
    const QByteArrayView code = line.sliced(9, 3);
    const qint64 status = Number(code, 10);
    if (status < 100 || (line.size() > 12 && line[12] != ' '))
        return Fail(QStringLiteral("not a status line: '%1'").arg(Shown(line)));
    for (char c : line.sliced(12))
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return Fail(QStringLiteral("a control character in the status line"));
    m_status = int(status);
    m_phase = Phase::Fields;
    return m_state;
}

ReplyReader::State ReplyReader::FieldLine(QByteArrayView line)
{
    if (line.isEmpty())
        return HeadDone();
    if (line.front() == ' ' || line.front() == '\t')
        return Fail(QStringLiteral("a folded header line"));
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return Fail(QStringLiteral("a header line without a name: '%1'").arg(Shown(line)));
    // A blank between name and colon is refused here as well, since it is no token character.
    const QByteArrayView name = line.first(colon);
    for (char c : name)
        if (!IsTokenChar(c))
            return Fail(QStringLiteral("a header name with '%1' in it").arg(Shown(QByteArrayView(&c, 1))));
    const QByteArrayView value = Trimmed(line.sliced(colon + 1));
    // A CR inside the line survives the splitting in Feed and is caught here.
    if (!IsSafeValue(value))
        return Fail(QStringLiteral("a control character in the header '%1'").arg(Shown(name)));
    if (m_fields.size() >= kMaxFields)
        return Fail(QStringLiteral("more than %1 header lines").arg(kMaxFields));
    // Copied, because the views point into a line that Feed drops after this call.
    m_fields.append({name.toByteArray(), value.toByteArray()});
    return m_state;
}

ReplyReader::State ReplyReader::HeadDone()
{
    if (m_status < 200) {
        if (m_status == 101)
            return Fail(QStringLiteral("the server switched protocols"));
        // An interim reply: the final one follows.
        if (++m_interim > kMaxInterim)
            return Fail(QStringLiteral("more than %1 interim replies").arg(kMaxInterim));
        // The next head gets the full byte budget again, while m_interim goes on counting so that
        // interim replies cannot follow one another forever.
        m_status = 0;
        m_fields.clear();
        m_headBytes = 0;
        m_phase = Phase::StatusLine;
        return m_state;
    }
    // These replies have no body whatever their fields say.
    if (m_status == 204 || m_status == 304) {
        m_phase = Phase::End;
        m_state = State::Done;
        return m_state;
    }
    // Transfer-Encoding decides when chunked is its last coding; any other
    // coding runs to the close. Content-Length counts only without it.
    bool transferCoded = false;
    bool chunked = false;
    for (const auto& [name, value] : m_fields) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& coding : value.split(',')) {
            const QByteArrayView c = Trimmed(coding);
            if (c.isEmpty())
                continue;
            transferCoded = true;
            // The last coding wins, across repeated fields too: "gzip, chunked" ends true,
            // "chunked, gzip" false.
            chunked = c.compare("chunked", Qt::CaseInsensitive) == 0;
        }
    }
    if (transferCoded) {
        m_phase = chunked ? Phase::ChunkSize : Phase::CloseBody;
        return m_state;
    }
    for (const auto& [name, value] : m_fields) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& part : value.split(',')) {
            const qint64 length = Number(Trimmed(part), 10);
            // Repeated lengths must agree: "5, 5" gives 5, while "5, 6" fails, and so does an
            // empty part.
            if (length < 0 || (m_announced >= 0 && length != m_announced))
                return Fail(QStringLiteral("a Content-Length of '%1'").arg(Shown(value)));
            m_announced = length;
        }
    }
    if (m_announced < 0) {
        m_phase = Phase::CloseBody;
        return m_state;
    }
    if (m_announced > m_maxBody)
        return Large(QStringLiteral("a body of %1 bytes announced").arg(m_announced));
    // Feed ends a body only after taking bytes of it, so an empty one has to be finished here.
    if (m_announced == 0) {
        m_phase = Phase::End;
        m_state = State::Done;
        return m_state;
    }
    m_remaining = m_announced;
    m_phase = Phase::LengthBody;
    return m_state;
}

ReplyReader::State ReplyReader::ChunkSizeLine(QByteArrayView line)
{
    // size[;extensions]
    const qsizetype semicolon = line.indexOf(';');
    // "1A;x=1" gives 26.
    const qint64 size = Number(Trimmed(semicolon >= 0 ? line.first(semicolon) : line), 16);
    if (size < 0)
        return Fail(QStringLiteral("a chunk size of '%1'").arg(Shown(line)));
    if (size == 0) {
        m_headBytes = 0;
        m_phase = Phase::Trailers;
        return m_state;
    }
    // A subtraction cannot overflow as a sum might. With a limit of 100 and 80 bytes received, a
    // chunk of 20 passes and one of 21 does not.
    if (size > m_maxBody - m_body.size())
        return Large(QStringLiteral("a body of more than %1 bytes").arg(m_maxBody));
    m_remaining = size;
    m_phase = Phase::ChunkData;
    return m_state;
}

}  // namespace http
