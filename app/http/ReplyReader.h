// Reads one HTTP/1.1 reply as its bytes arrive: the status line, the header
// fields, and the body, framed by Content-Length, sent in chunks, or running
// to the close. Nothing in it is trusted: the head and every line are
// bounded, numbers are checked before use, and a body past its limit stops
// the reading (TooLarge). Interim replies (100 Continue and the like) are
// passed over, up to kMaxInterim of them. Bytes after the end of the reply are ignored: requests are
// sent with "Connection: close".
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

namespace http {

class ReplyReader {
public:
    enum class State { Reading, Done, Failed, TooLarge };

    // The status line and the header fields together; a chunk's size line.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxChunkLine = 1024;
    static constexpr int kMaxFields = 128;
    static constexpr int kMaxInterim = 16;

    // maxBody: the most body bytes taken (announced or arriving).
    explicit ReplyReader(qint64 maxBody);

    // Takes the next bytes of the connection.
    State Feed(QByteArrayView bytes);
    // The peer closed the connection: a body that runs to the close is done;
    // a reply cut short fails (what came of its body stays readable).
    State Closed();

    State CurrentState() const { return m_state; }
    // 0 until the final status line has been read.
    int Status() const { return m_status; }
    // The first value of the field (name in any case); null when absent.
    QByteArray Field(QByteArrayView name) const;
    // Content-Length as announced; -1 when there was none.
    qint64 Announced() const { return m_announced; }
    const QByteArray& Body() const { return m_body; }
    // Why the reply failed or was too large (English, for the log).
    const QString& Error() const { return m_error; }

private:
    enum class Phase { StatusLine, Fields, LengthBody, CloseBody, ChunkSize, ChunkData, ChunkEnd, Trailers, End };

    State Fail(const QString& why);
    State Large(const QString& why);
    // A whole line (without its line end) of a line-based phase.
    State Line(QByteArrayView line);
    State StatusLine(QByteArrayView line);
    State FieldLine(QByteArrayView line);
    // The head is over: how the body comes.
    State HeadDone();
    State ChunkSizeLine(QByteArrayView line);
    bool LinePhase() const;
    qsizetype LineLimit() const;

    const qint64 m_maxBody;
    State m_state = State::Reading;
    Phase m_phase = Phase::StatusLine;
    QByteArray m_line;          // the line being read
    qsizetype m_headBytes = 0;  // of this head (or of the trailers)
    int m_status = 0;
    int m_interim = 0;  // interim replies passed over
    QList<QPair<QByteArray, QByteArray>> m_fields;
    qint64 m_announced = -1;
    qint64 m_remaining = 0;  // of the body or the chunk being read
    QByteArray m_body;
    QString m_error;
};

}  // namespace http
