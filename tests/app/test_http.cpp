// The HTTP reply reader and request writer under the cloud client: replies
// in every framing, cut at every byte, and hostile heads; requests that carry
// exactly the fields given.
#include "app/http/ReplyReader.h"
#include "app/http/RequestWriter.h"

#include <QTest>

using http::ReplyReader;
using State = ReplyReader::State;

// Lets State travel through the test table: addColumn and QFETCH keep cells as typed variants and
// need the type known to Qt's meta-type system. The macro has to stand outside any namespace and
// before the first use.
Q_DECLARE_METATYPE(ReplyReader::State)

namespace {

// The body limit given to each reader here. The over-limit rows are built around it: 1001 bytes
// announced, 0x3e9 = 1001 in one chunk, and 0x1f4 + 0x1f5 = 500 + 501 in two.
constexpr qint64 kLimit = 1000;

// What a reader looked like after its last input, kept so that it outlives the reader, which is
// local to ReadAll.
struct Read {
    State state;
    int status;
    QByteArray body;
};

// Feeds the reply in pieces of `step` bytes (0: whole), then the close when asked.
Read ReadAll(const QByteArray& reply, int step, bool close)
{
    // Each pass gets a fresh reader, so nothing left from one way of cutting can help the next.
    ReplyReader reader(kLimit);
    if (step <= 0) {
        reader.Feed(reply);
    } else {
        // The last piece may be shorter: 12 bytes in steps of 7 go in as 7 and 5, and the minimum
        // keeps sliced() inside the reply. An empty reply makes no Feed call here, while a step of
        // 0 feeds the empty array once.
        for (qsizetype at = 0; at < reply.size(); at += step)
            reader.Feed(QByteArrayView(reply).sliced(at, std::min<qsizetype>(step, reply.size() - at)));
    }
    // The close is a separate signal. Rows that pass false must reach their final state from the
    // bytes alone.
    if (close)
        reader.Closed();
    return {reader.CurrentState(), reader.Status(), reader.Body()};
}

}  // namespace

class TestHttp : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this first and then runs replies() once for each row.
    void replies_data()
    {
        // QFETCH finds a column by name and type, so both must agree with the variables in
        // replies().
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("close");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        // The typed parameters turn the literals into QByteArray. Streamed directly, a literal
        // would become a QString cell and not fit its column.
        const auto row = [](const char* name, const QByteArray& reply, bool close, State state, int status,
                            const QByteArray& body) {
            QTest::newRow(name) << reply << close << state << status << body;
        };
        row("length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Done, 200, "hello");
        // Fed whole, the surplus comes in the same call as the body; fed bytewise, it arrives
        // after Done. Neither may change the state or the body.
        row("length, bytes after the end ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi there", false,
            State::Done, 200, "hi");
        row("bare line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, State::Done, 200, "ok");
        // Chunks of 5 and 1 bytes join to "hello!". What follows the semicolon is no part of the
        // size, and the zero chunk with its empty line ends the reply without a close.
        row("chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n",
            false, State::Done, 200, "hello!");
        // The size A is hexadecimal, ten bytes. Only the framing is undone, nothing is unzipped,
        // and the trailer line has to be read before the reply is done.
        row("chunked with trailers",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX: y\r\n\r\n", false,
            State::Done, 200, "0123456789");
        // If the length won, the reader would still wait for 99 bytes and never reach Done,
        // because no close follows.
        row("chunked wins over a length",
            "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", false,
            State::Done, 200, "ab");
        row("to the close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, State::Done, 200, "all of it");
        // Chunk sizes mark the end only when chunked is the last coding. Otherwise "raw" is body
        // data and the close ends it.
        row("not chunked last: to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nraw", true,
            State::Done, 200, "raw");
        // After the 100 head the reader starts over at the next status line, so the status
        // reported is 201.
        row("interim reply passed over",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", false, State::Done, 201,
            "x");
        // The status outweighs the announced ten bytes: the reply is done at the end of its head.
        row("no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, State::Done, 204, "");
        // Done speaks of the framing, not of success, so an error status still delivers its body.
        row("error status with its body", "HTTP/1.1 500 Oops\r\nContent-Length: 11\r\n\r\ndevice_mark", false,
            State::Done, 500, "device_mark");
        row("no reason phrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", false, State::Done, 404, "");
        // A list inside one field and a repeated field are treated alike: equal numbers count as
        // one length.
        row("equal lengths repeated", "HTTP/1.1 200 OK\r\nContent-Length: 1, 1\r\nContent-Length: 1\r\n\r\nz", false,
            State::Done, 200, "z");

        // Cut short.
        row("closed before anything", "", true, State::Failed, 0, "");
        // The status line was already complete, so its 200 stays readable although the reply
        // failed.
        row("closed in the head", "HTTP/1.1 200 OK\r\nContent-Le", true, State::Failed, 200, "");
        row("closed in a length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", true, State::Failed, 200,
            "01234");
        row("closed in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, State::Failed,
            200, "hel");
        // The chunk itself is whole, but only a zero chunk marks the end, so the close counts as a
        // cut.
        row("closed before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n", true,
            State::Failed, 200, "he");

        // Hostile or broken.
        row("not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, State::Failed, 0, "");
        // A status line that is refused leaves the status at 0, unlike failures further down the
        // head.
        row("HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::Failed, 0, "");
        row("status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, State::Failed, 0, "");
        row("status of letters", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::Failed, 0, "");
        // Three digits must be followed by a blank or the line end; the row without a reason
        // phrase shows the latter.
        row("status glued to its reason", "HTTP/1.1 200OK\r\n\r\n", false, State::Failed, 0, "");
        row("control in the reason", QByteArray("HTTP/1.1 200 O\x01K\r\n\r\n"), false, State::Failed, 0, "");
        // Unlike 100, a 101 is not passed over, since what follows it would no longer be HTTP/1.1.
        row("switching protocols", "HTTP/1.1 101 Switching\r\nUpgrade: h2c\r\n\r\n", false, State::Failed, 101, "");
        row("negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::Failed, 200, "");
        row("length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", false, State::Failed, 200, "");
        row("lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
            State::Failed, 200, "");
        row("length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
            State::Failed, 200, "");
        // Refused from the head alone: no body byte is ever fed.
        row("length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", false, State::TooLarge, 200,
            "");
        row("body to the close past the limit", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1001, 'x'), false,
            State::TooLarge, 200, "");
        row("chunk past the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n", false,
            State::TooLarge, 200, "");
        // Each chunk fits the limit alone. The sum, 1001, is refused at the second size line,
        // before its data.
        row("chunks past the limit together",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + QByteArray(500, 'a') + "\r\n1f5\r\n",
            false, State::TooLarge, 200, QByteArray());
        // Added up in 64 bits, this size would wrap to 0 and pass for the last chunk, so overflow
        // has to be noticed.
        row("chunk size of 2^64", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false,
            State::Failed, 200, "");
        row("chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::Failed,
            200, "");
        // After the one byte announced, a line end is due. The byte already taken stays in the
        // body.
        row("chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY\r\n", false,
            State::Failed, 200, "a");
        row("folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false, State::Failed, 200, "");
        row("header without a name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", false, State::Failed, 200, "");
        row("space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", false, State::Failed, 200, "");
        // The NUL is appended as a character because a literal converted to QByteArray ends at its
        // first NUL.
        row("NUL in a value", QByteArray("HTTP/1.1 200 OK\r\nX: a") + '\0' + "b\r\n\r\n", false, State::Failed, 200,
            "");
        // The value alone is as long as the whole head may be, so the status line and field name
        // push it over.
        row("head too long", "HTTP/1.1 200 OK\r\nX: " + QByteArray(ReplyReader::kMaxHeadBytes, 'a') + "\r\n\r\n", false,
            State::Failed, 200, "");
        QByteArray many = "HTTP/1.1 200 OK\r\n";
        // Runs up to and including kMaxFields, which makes one line more than allowed.
        for (int i = 0; i <= ReplyReader::kMaxFields; ++i)
            many += "X" + QByteArray::number(i) + ": 1\r\n";
        row("too many header lines", many + "\r\n", false, State::Failed, 200, "");
        row("endless interim replies", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3000), false, State::Failed,
            100, "");
    }

    // Whole, a byte at a time and in pieces of 7: the same outcome.
    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, close);
        QFETCH(State, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Steps of 1 cut everywhere, even between a carriage return and its line feed; 7 mixes
        // cuts with longer pieces. State kept between Feed calls is what this tries.
        for (int step : {0, 1, 7}) {
            const Read read = ReadAll(reply, step, close);
            QVERIFY2(read.state == state,
                     qPrintable(QString("in pieces of %1: state %2").arg(step).arg(int(read.state))));
            QCOMPARE(read.status, status);
            // For TooLarge, how much of the body was kept is left open, so the body cell of those
            // rows is not checked.
            if (state != State::TooLarge)
                QCOMPARE(read.body, body);
        }
    }

    void fieldsAreFoundInAnyCase()
    {
        ReplyReader reader(kLimit);
        // The blanks around /next are there to be trimmed, and X-Empty has no value at all.
        reader.Feed("HTTP/1.1 302 Found\r\nlocation:  /next \r\nX-Empty:\r\nContent-Length: 0\r\n\r\n");
        QCOMPARE(reader.CurrentState(), State::Done);
        QCOMPARE(reader.Field("Location"), QByteArray("/next"));
        QCOMPARE(reader.Field("x-empty"), QByteArray(""));
        // A present but empty field and a missing one compare equal as byte arrays; only isNull()
        // tells them apart.
        QVERIFY(!reader.Field("x-empty").isNull());
        QVERIFY(reader.Field("Missing").isNull());
        QCOMPARE(reader.Announced(), 0);
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<http::Fields>("fields");
        QTest::addColumn<bool>("withBody");
        // An empty cell here means that the writer must refuse and return nothing, instead of
        // sending a repaired request.
        QTest::addColumn<QByteArray>("request");

        const http::Fields json{{"Content-Type", "application/json"}};
        // Fixes the order too: Host first, then the caller's fields, then the length of "body",
        // which is 4, and Connection.
        QTest::newRow("POST") << QByteArray("POST") << QUrl("https://cloud.example/user/show") << json << true
                              << QByteArray("POST /user/show HTTP/1.1\r\nHost: cloud.example\r\nContent-Type: "
                                            "application/json\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
        // A port other than the scheme's default belongs in Host. Without a body there is no
        // Content-Length either.
        QTest::newRow("GET with query and port")
            << QByteArray("GET") << QUrl("http://127.0.0.1:38080/login/token?userid=7&type=PC")
            << http::Fields{{"User-Agent", "10.0.1"}} << false
            << QByteArray("GET /login/token?userid=7&type=PC HTTP/1.1\r\nHost: 127.0.0.1:38080\r\nUser-Agent: "
                          "10.0.1\r\nConnection: close\r\n\r\n");
        QTest::newRow("default port left out, empty path, IPv6")
            << QByteArray("GET") << QUrl("https://[::1]:443") << http::Fields{} << false
            << QByteArray("GET / HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
        // The caller's versions are dropped whatever their case, so the length sent is the real 4
        // and not 99.
        QTest::newRow("the writer's own fields are not doubled")
            << QByteArray("POST") << QUrl("http://h/p")
            << http::Fields{{"Connection", "Keep-Alive"}, {"content-length", "99"}, {"HOST", "evil"}} << true
            << QByteArray("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
        // Written as it stands, this value would end its line and start a second field, so the
        // whole request is refused.
        QTest::newRow("a value with a line end")
            << QByteArray("GET") << QUrl("http://h/") << http::Fields{{"X", "a\r\nEvil: 1"}} << false << QByteArray();
        QTest::newRow("a name that is not a token")
            << QByteArray("GET") << QUrl("http://h/") << http::Fields{{"X Y", "1"}} << false << QByteArray();
        QTest::newRow("not http") << QByteArray("GET") << QUrl("ftp://h/") << http::Fields{} << false << QByteArray();
        QTest::newRow("no host") << QByteArray("GET") << QUrl("http:///p") << http::Fields{} << false << QByteArray();
        QTest::newRow("method with a space")
            << QByteArray("GET /x") << QUrl("http://h/") << http::Fields{} << false << QByteArray();
    }

    void requests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QUrl, url);
        QFETCH(http::Fields, fields);
        QFETCH(bool, withBody);
        QFETCH(QByteArray, request);
        // The body is passed for each row; withBody alone decides whether it is sent.
        QCOMPARE(http::WriteRequest(method, url, fields, "body", withBody), request);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
