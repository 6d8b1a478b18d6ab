// The log file handler: line format, level tags, repeat collapsing, line
// splitting, thread safety, log names and pruning; outside bytes made safe
// for one line; personal data masked; Qt's messages in the same file.
#include "app/Log.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// The start of a line: twelve characters of time, a level tag that may be missing, then a colon
// and a blank. The pattern has no end anchor, so any text may follow.
const QRegularExpression kLinePrefix(R"(^\d\d:\d\d:\d\d\.\d{3}( err| war| inf| dbg)?: )");

// A log stream with the handler installed for the length of one test.
class LogFile {
public:
    // Each test runs in its own current state of run.txt: "w+" empties the file, and the handler
    // then sends every blog() call to it until the destructor closes the log.
    LogFile() : m_path(QDir::currentPath() + "/run.txt")
    {
        m_stream = std::fopen(m_path.toUtf8().constData(), "w+");
        InstallLogHandler(m_stream);
        // Ends whatever repeat run an earlier test left, into this file, then starts clean.
        blog(LOG_INFO, "-- start --");
        // Marks where the test's own lines begin, after the start line and any notice it set off.
        // The size is read from disk while the stream is open, so it counts on the handler having
        // flushed.
        m_start = QFile(m_path).size();
    }
    ~LogFile() { CloseLogFile(m_stream); }

    // Lines written since the start, prefixes included.
    QStringList Lines() const
    {
        // Reads through a second handle with the log still open, which again needs each line
        // flushed as it is written.
        QByteArray all = ReadFile(m_path).mid(m_start);
        // The line end of the last line leaves one empty piece after the split, and only that one
        // is removed.
        QStringList lines = QString::fromUtf8(all).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Lines without their time prefix.
    QStringList Texts() const
    {
        // The time takes 12 characters, as in 14:05:09.123, so what remains starts with the tag, "
        // inf: text", or with the colon when there is no tag.
        QStringList texts;
        for (const QString& line : Lines())
            texts << line.mid(12);
        return texts;
    }

private:
    QString m_path;
    std::FILE* m_stream = nullptr;
    qint64 m_start = 0;
};

// Logs the same text from one format string each time; the handler counts calls as repeats only if
// both agree.
void LogN(int n, const char* text)
{
    for (int i = 0; i < n; ++i)
        blog(LOG_INFO, "repeat %s", text);
}

// Creates an empty file. Pruning goes by the name, so the content does not matter.
void Touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

class LogTest : public QObject {
    Q_OBJECT
private slots:
    void lineFormatAndTags()
    {
        LogFile log;
        blog(LOG_ERROR, "e %d", 1);
        blog(LOG_WARNING, "w");
        blog(LOG_INFO, "CoreApp was quit. ret=%d", 0);
        blog(LOG_DEBUG, "never in the file");
        // 250 lies between LOG_WARNING (200) and LOG_INFO (300): it is written, but without a tag.
        blog(250, "odd level");
        // Anything above LOG_INFO that is tried here, 400 and 500, is left out of the file.
        blog(500, "above debug");
        const QStringList lines = log.Lines();
        // Six calls, two of them dropped. The count comes first so that a wrong number shows
        // plainly.
        QCOMPARE(lines.size(), 4);
        for (const QString& line : lines)
            QVERIFY2(kLinePrefix.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(log.Texts(), (QStringList{" err: e 1", " war: w", " inf: CoreApp was quit. ret=0", ": odd level"}));
    }

    void lineSplitting()
    {
        LogFile log;
        // Each line of a message gets its own prefix, and the carriage return is dropped.
        blog(LOG_INFO, "a\r\nb");
        // The line end at the close of the text counts as a split too, so this gives "x" and an
        // empty line.
        blog(LOG_INFO, "x\n");
        // An empty message is still one line. Together the three calls make 2 + 2 + 1 = 5 lines.
        blog(LOG_INFO, "%s", "");
        const QStringList lines = log.Lines();
        QCOMPARE(log.Texts(), (QStringList{" inf: a", " inf: b", " inf: x", " inf: ", " inf: "}));
        // The first 12 characters are the time. Equal values show that the clock is read before
        // the split, not for each line.
        QCOMPARE(lines[0].left(12), lines[1].left(12));  // one clock reading per message
    }

    void repeatCollapsing_data()
    {
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("notice");
        QTest::newRow("31 calls: all written, no notice") << 31 << 31 << "";
        // The first call and 30 repeats are written, 31 lines; from the 32nd on, repeats are only
        // counted. With 40 calls that leaves 40 - 31 = 9 for the notice.
        QTest::newRow("32 calls: one suppressed") << 32 << 31 << ": Last log entry repeated for 1 more lines";
        QTest::newRow("40 calls") << 40 << 31 << ": Last log entry repeated for 9 more lines";
    }
    void repeatCollapsing()
    {
        QFETCH(int, calls);
        QFETCH(int, written);
        QFETCH(QString, notice);
        LogFile log;
        LogN(calls, "same");
        // The notice is not written until something else is logged, so a different message has to
        // end the run.
        blog(LOG_INFO, "different");
        QStringList texts = log.Texts();
        QCOMPARE(texts.count(" inf: repeat same"), written);
        QCOMPARE(texts.last(), QString(" inf: different"));
        if (notice.isEmpty()) {
            // No notice: the written lines and the different one.
            QCOMPARE(texts.size(), written + 1);
        } else {
            // The notice takes one line more. It stands at index 31, right after the last repeat
            // written, and carries no level tag.
            QCOMPARE(texts.size(), written + 2);
            QCOMPARE(texts[written], notice);
        }
    }

    void repeatNeedsSameFormatAndCloseSum()
    {
        LogFile log;
        // Equal texts from different format strings are never repeats.
        for (int i = 0; i < 40; ++i) {
            // The two calls alternate, so each one finds another format string before it and the
            // run never grows. All 2 * 40 lines are kept.
            blog(LOG_INFO, "twin");
            blog(LOG_INFO, "%s", "twin");
        }
        QCOMPARE(log.Texts().count(" inf: twin"), 80);

        // Same format, byte sums 765 or more apart: each one resets the run.
        const QByteArray small(1, 'a');
        // The other characters of the message are the same in both, so the sums differ by 40 * 122
        // - 97 = 4783, well past the 765 needed.
        const QByteArray large(40, 'z');  // 40 * 122 - 97 >= 765
        // Even turns log the small text and odd turns the large one, so neighbours always lie far
        // apart.
        for (int i = 0; i < 40; ++i)
            blog(LOG_INFO, "v=%s", (i % 2 ? large : small).constData());
        QCOMPARE(log.Texts().filter("v=").size(), 40);
        QVERIFY(log.Texts().filter("repeated").isEmpty());
    }

    void concurrentWritersNeverTear()
    {
        LogFile log;
        constexpr int kThreads = 8;
        // Of the numbers 0 to 1999, 667 divide by 3 and are logged at level 400, which the file
        // leaves out. That leaves 1333 lines a thread, 10664 in all.
        constexpr int kLines = 2000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, because the loop goes on changing it while the threads run.
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    // The level follows from i % 3: 0 gives 400 (debug), 1 gives 200 (warning) and
                    // 2 gives 300 (info). The mix lets tagged lines from all threads meet.
                    blog(LOG_INFO + (i % 3 == 0 ? 100 : 0) - (i % 3 == 1 ? 100 : 0), "thread %d line %d end", t, i);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // Repeats held back but not yet reported would be missing from the count below.
        blog(LOG_INFO, "done");  // closes the last run of repeats

        // Anchored at both ends, so a line with another thread's text mixed into it, or with a
        // part cut off, does not match.
        const QRegularExpression whole(R"(^\d\d:\d\d:\d\d\.\d{3} (err|war|inf): thread \d line \d+ end$)");
        const QRegularExpression notice(R"(^\d\d:\d\d:\d\d\.\d{3}: Last log entry repeated for (\d+) more lines$)");
        QStringList lines = log.Lines();
        // Takes the closing line out of the list, since it belongs to no thread and must not be
        // counted.
        QVERIFY(lines.takeLast().endsWith(" inf: done"));
        int written = 0;
        int collapsed = 0;
        for (const QString& line : lines) {
            // Messages with the same format and close byte sums may be collapsed even though their
            // numbers differ. Each notice therefore adds the lines it stands for.
            if (auto m = notice.match(line); m.hasMatch()) {
                collapsed += m.captured(1).toInt();
                continue;
            }
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
            ++written;
        }
        // Level 400 (a third of the calls) never reaches the file; every other
        // line is either written whole or counted by a collapse notice.
        QCOMPARE(written + collapsed, kThreads * (kLines - (kLines + 2) / 3));
    }

    void logSafe_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("logged");
        // A backslash already in the text is not doubled, so the escaped form is for reading and
        // cannot be turned back with certainty.
        QTest::newRow("plain text stays") << QByteArray("{\"ok\":1} a\\b") << QByteArray("{\"ok\":1} a\\b");
        // Each control byte becomes four plain characters, \x and two lower-case hex digits; a
        // carriage return with its line feed gives two such groups.
        QTest::newRow("line feed, carriage return") << QByteArray("a\nb\r\nc") << QByteArray("a\\x0ab\\x0d\\x0ac");
        // The length is given because the NUL would otherwise end the array after "a".
        QTest::newRow("NUL in the middle") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
        QTest::newRow("escape, bell, delete, 0x1f")
            << QByteArray("\x1b[2J\x07\x7f\x1f") << QByteArray("\\x1b[2J\\x07\\x7f\\x1f");
        QTest::newRow("tab stays") << QByteArray("a\tb") << QByteArray("a\tb");
        QTest::newRow("printable UTF-8 stays") << QByteArray("\xe6\x91\x84\xe5\x83\x8f caf\xc3\xa9 \xf0\x9f\x93\xb7")
                                               << QByteArray("\xe6\x91\x84\xe5\x83\x8f caf\xc3\xa9 \xf0\x9f\x93\xb7");
        // Well-formed UTF-8, but a control character some viewers take for a line end. Both of its
        // bytes are escaped.
        QTest::newRow("C1 control U+0085 (next line)") << QByteArray("a\xc2\x85z") << QByteArray("a\\xc2\\x85z");
        QTest::newRow("line separator U+2028") << QByteArray("a\xe2\x80\xa8z") << QByteArray("a\\xe2\\x80\\xa8z");
        // The literal is split because a \x escape takes in every hex digit that follows, and the
        // 2 would become part of it.
        QTest::newRow("lone 8-bit CSI byte") << QByteArray("a\x9b"
                                                           "2Jz")
                                             << QByteArray("a\\x9b2Jz");
        // Two bytes that a lax decoder would read as a line feed. Being malformed UTF-8, they are
        // escaped byte by byte.
        QTest::newRow("overlong line feed") << QByteArray("a\xc0\x8az") << QByteArray("a\\xc0\\x8az");
        QTest::newRow("truncated sequence at the end") << QByteArray("a\xe6\x91") << QByteArray("a\\xe6\\x91");
        // The three-byte form of U+D800, which UTF-8 does not allow by itself.
        QTest::newRow("surrogate half") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void logSafe()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, logged);
        QCOMPARE(LogSafe(bytes), logged);
    }

    // A reply body meant to forge log lines, logged the way a camera logs its
    // replies (the body on the line after "data:"): it stays one line of the
    // file, escaped, and nothing of it starts a line.
    void hostileBodyStaysOnOneLine()
    {
        LogFile log;
        // The NUL is added as a separate array because a literal converted to QByteArray would end
        // there.
        const QByteArray body = QByteArray("{\"ok\":1}\n[PPCS: 'x'] forged\r\n12:00:00.000 err: fake\x1b[2J") +
                                QByteArray(1, '\0') + "tail\r";
        // The line feed in the format makes the one wanted split. The body passes through %s,
        // which stops at a NUL; since LogSafe has spelled it out as \x00, "tail" still reaches the
        // file.
        blog(LOG_INFO, "[PPCS: '%s'] head.cmd:%d,client_mark:%s data:\n%s", "ORVV0000001SIMV", 4, "7",
             LogSafe(body).constData());
        blog(LOG_INFO, "after");
        const QStringList lines = log.Lines();
        // Two lines from the first message and one from the second; a line end let through from
        // the body would add more.
        QCOMPARE(lines.size(), 3);
        for (const QString& line : lines)
            QVERIFY2(kLinePrefix.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(log.Texts(),
                 (QStringList{
                     " inf: [PPCS: 'ORVV0000001SIMV'] head.cmd:4,client_mark:7 data:",
                     " inf: {\"ok\":1}\\x0a[PPCS: 'x'] forged\\x0d\\x0a12:00:00.000 err: fake\\x1b[2J\\x00tail\\x0d",
                     " inf: after"}));
        // Looks at the raw bytes of the whole file, since splitting into lines and decoding could
        // hide a stray control byte.
        const QByteArray raw = ReadFile(QDir::currentPath() + "/run.txt");
        QVERIFY(!raw.contains('\r') && !raw.contains('\x1b') && !raw.contains('\0'));
    }

    // What reaches the file never holds the user's personal data or secrets:
    // the values of personal fields in replies, queries and camera commands,
    // and e-mail addresses wherever they stand; the rest of the line stays.
    void personalDataMasked_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        // Field names are matched whole: realname is masked and name stays, bindtel is masked and
        // binding stays. The quotes remain, so the line is still readable JSON.
        QTest::newRow("user information reply")
            << QByteArray("JSON  contains values(ReqUsrInf).{\"avatar\":\"a/7.png\",\"binding\":\"phone\","
                          "\"bindtel\":\"+10000000007\",\"email\":\"demo@orvalis.invalid\",\"name\":\"demo\","
                          "\"realname\":\"Demo User\",\"wechat\":true}")
            << QByteArray(
                   "JSON  contains values(ReqUsrInf).{\"avatar\":\"a/7.png\",\"binding\":\"phone\","
                   "\"bindtel\":\"***\",\"email\":\"***\",\"name\":\"demo\",\"realname\":\"***\",\"wechat\":true}");
        QTest::newRow("token, key and new password, any case, blanks around")
            << QByteArray(
                   "{ \"Token\" : \"9f3a77c1\", \"authkey\":\"k-1\", \"newPassword\":\"e10adc39\", \"userid\":7 }")
            << QByteArray("{ \"Token\" : \"***\", \"authkey\":\"***\", \"newPassword\":\"***\", \"userid\":7 }");
        // In a query the value ends at the next ampersand, so type=PC after it is kept.
        QTest::newRow("query") << QByteArray("GET /login/token?userid=7&password=0cc175b9&type=PC")
                               << QByteArray("GET /login/token?userid=7&password=***&type=PC");
        // loginuse and user stay readable; only the two password fields, loginpas and pwd, lose
        // their values.
        QTest::newRow("camera command")
            << QByteArray("livestream.cgi?streamid=10&loginuse=admin&loginpas=s3cret&user=admin&pwd=472915&")
            << QByteArray("livestream.cgi?streamid=10&loginuse=admin&loginpas=***&user=admin&pwd=***&");
        // Inside a quoted string the inner quotes are written \" and these must end the value too,
        // or the mask would run on over "ok".
        QTest::newRow("JSON inside a string")
            << QByteArray("{\"data\":\"{\\\"mobile\\\":\\\"13800000000\\\",\\\"ok\\\":1}\"}")
            << QByteArray("{\"data\":\"{\\\"mobile\\\":\\\"***\\\",\\\"ok\\\":1}\"}");
        // The reverse case: here \" is part of the value, which ends only at the plain quote.
        QTest::newRow("value with an escaped quote") << QByteArray("{\"realname\":\"Jo \\\"J\\\" Doe\",\"code\":0}")
                                                     << QByteArray("{\"realname\":\"***\",\"code\":0}");
        // A text cut off in the middle of a value is masked up to its end, as there is no closing
        // quote to wait for.
        QTest::newRow("unterminated value") << QByteArray("{\"email\":\"demo@orv") << QByteArray("{\"email\":\"***");
        // The full stop after the address belongs to the sentence and stays.
        QTest::newRow("address in free text")
            << QByteArray("mail to First.Last+cam@mail.example.org.") << QByteArray("mail to ***@***.");
        // Near misses that must come through unchanged: a personal word as a value and not a field
        // name, an empty e-mail field, and text around an @ that is no mail address.
        const QList<QByteArray> untouched{"Login faild(InvaPwd)= 1",
                                          "get token faild:9f3a...(32)",
                                          "{\"msg\":\"password error\",\"code\":1001}",
                                          "{\"email\":\"\",\"did\":\"ORVV0000001SIMV\"}",
                                          "peer 7@10.0.0.1 and a@b",
                                          "CoreApp was quit. ret=0"};
        for (const QByteArray& text : untouched)
            QTest::newRow(text.constData()) << text << text;
    }
    void personalDataMasked()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        LogFile log;
        // The text goes in as an argument, not as the format, so a percent sign in it could do no
        // harm.
        blog(LOG_WARNING, "%s", text.constData());
        QCOMPARE(log.Texts(), QStringList{" war: " + QString::fromUtf8(written)});
    }

    void qtMessagesJoinTheLog()
    {
        LogFile log;
        qDebug("debug: never in the file");
        qInfo("info %d", 1);
        // The stream form sends its message when the temporary object dies at the end of the
        // statement, so the order of the lines holds.
        qWarning() << "warning" << 2;
        qCritical("critical");
        // The name of a category of one's own is put before the text; the default category used
        // above adds nothing.
        QLoggingCategory category("orvalis.test");
        qCWarning(category, "from a category");
        const QStringList lines = log.Lines();
        for (const QString& line : lines)
            QVERIFY2(kLinePrefix.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(log.Texts(), (QStringList{" inf: info 1", " war: warning 2", " err: critical",
                                           " war: orvalis.test: from a category"}));
    }

    // The digits of a log name read as one number, so that later times are larger numbers:
    // 2025-03-07 14-05-09 becomes 20250307140509. A name of any other shape gives 0.
    void logNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("value");
        QTest::newRow("log file") << "2025-03-07 14-05-09.txt" << quint64(20250307140509);
        // Only the date and time count; a different suffix, or none, gives the same value.
        QTest::newRow("other suffix") << "2025-03-07 14-05-09.log" << quint64(20250307140509);
        QTest::newRow("no suffix") << "2025-03-07 14-05-09" << quint64(20250307140509);
        QTest::newRow("notes") << "notes.txt" << quint64(0);
        QTest::newRow("one field short") << "2025-03-07 14-05.txt" << quint64(0);
        QTest::newRow("wrong separator") << "2025_03_07 14-05-09.txt" << quint64(0);
        QTest::newRow("letters") << "2025-03-xx 14-05-09.txt" << quint64(0);
        // Right in shape, but its 20 digits exceed the largest 64-bit number. It must give 0, not
        // a wrapped value that would sort somewhere among real logs.
        QTest::newRow("too large for 64 bits") << "99999999-9999-99 99-99-99.txt" << quint64(0);
        QTest::newRow("empty") << "" << quint64(0);
    }
    void logNames()
    {
        QFETCH(QString, name);
        QFETCH(quint64, value);
        QCOMPARE(quint64(LogNameValue(name.toUtf8().constData())), value);
    }

    void logFileName()
    {
        struct tm local {};
        // struct tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
        local.tm_year = 125;
        local.tm_mon = 2;
        local.tm_mday = 7;
        local.tm_hour = 14;
        local.tm_min = 5;
        local.tm_sec = 9;
        QCOMPARE(QString::fromStdString(LogFileName(local)), QString("2025-03-07 14-05-09.txt"));
    }

    void pruneRemovesOnlyTheOldest()
    {
        const QString folder = QDir::currentPath() + "/prune";
        QDir(folder).removeRecursively();
        // Its name is older than all the files, so a pruner that did not tell folders from files
        // would pick it first.
        QDir().mkpath(folder + "/2020-01-01 00-00-00.txt");  // a folder, never deleted
        // The day is padded to two digits, as the name format needs: 1 becomes 01.
        for (int day = 1; day <= 12; ++day)
            Touch(folder + QString("/2025-01-%1 10-00-00.txt").arg(day, 2, 10, QChar('0')));
        Touch(folder + "/notes.txt");
        Touch(folder + "/.x");
        const QString current = "2025-02-01 10-00-00.txt";
        Touch(folder + "/" + current);

        // Thirteen log files against a limit of 10, yet one call removes a single file and returns
        // its name.
        QCOMPARE(QString::fromStdString(PruneLogFolder(folder.toStdString(), 10, current.toStdString())),
                 QString("2025-01-01 10-00-00.txt"));
        // The Hidden flag is needed for .x to be listed.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        // Eleven dated files, the current one, notes.txt, .x and the folder make 15.
        QCOMPARE(left.size(), 15);
        QVERIFY(!left.contains("2025-01-01 10-00-00.txt"));
        QVERIFY(left.contains(current) && left.contains("notes.txt") && left.contains(".x"));
        QVERIFY(left.contains("2020-01-01 00-00-00.txt"));
    }

    void eachRunOpensItsOwnFileAndPrunes()
    {
        // Twelve files of earlier runs, and a limit of 10 in the configuration.
        QDir("./config").removeRecursively();
        QDir().mkpath("./config/logs");
        for (int month = 1; month <= 12; ++month)
            Touch(QString("./config/logs/2024-%1-01 08-00-00.txt").arg(month, 2, 10, QChar('0')));
        config_t* config = nullptr;
        // The limit is read from the configuration here, not passed in as in the tests of
        // PruneLogFolder.
        config_open_string(&config, "[General]\nMaxLogs=10\n");

        std::FILE* stream = OpenLogFile(config);
        QVERIFY(stream);
        blog(LOG_INFO, "first line of this run");
        // The log is closed before the file is read below, and before its configuration goes.
        CloseLogFile(stream);
        config_close(config);

        // Thirteen with the new one: exactly the oldest went.
        const QStringList files = QDir("./config/logs").entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 12);
        QVERIFY(!files.contains("2024-01-01 08-00-00.txt"));
        QVERIFY(files.contains("2024-02-01 08-00-00.txt"));
        // The list is sorted by name and the names begin with the year, so this run's file comes
        // last.
        const QString current = files.last();
        QVERIFY(QRegularExpression(R"(^20\d\d-\d\d-\d\d \d\d-\d\d-\d\d\.txt$)").match(current).hasMatch());
        // Makes sure that the last name is really the new file and not one of the twelve made
        // above.
        QVERIFY(!current.startsWith("2024-"));
        const QByteArray text = ReadFile("./config/logs/" + current);
        // With the multi-line option ^ and $ match at each line, so the text may stand anywhere in
        // the file.
        QVERIFY(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d{3} inf: first line of this run$)",
                                   QRegularExpression::MultilineOption)
                    .match(QString::fromUtf8(text))
                    .hasMatch());
    }

    void unopenableLogFileInstallsNothing()
    {
        // ./config/logs is a file, so no log file can be made in it.
        QDir("./config").removeRecursively();
        QDir().mkpath("./config");
        Touch("./config/logs");
        // Installed before OpenLogFile, so it is the handler that must still be in place after the
        // failure.
        LogCapture capture;
        QCOMPARE(OpenLogFile(nullptr), nullptr);
        QVERIFY(capture.Contains("100: Failed to open log file"));
        // Had the failed call changed the handler, this line would not arrive in the capture.
        blog(LOG_INFO, "still reaches the previous handler");
        QVERIFY(capture.Contains("300: still reaches the previous handler"));
    }

    void pruneNeverRemovesTheCurrentFile()
    {
        const QString folder = QDir::currentPath() + "/prune-current";
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The clock went back: the current file has the oldest name.
        const QString current = "2000-01-01 00-00-00.txt";
        Touch(folder + "/" + current);
        Touch(folder + "/2025-01-01 10-00-00.txt");
        Touch(folder + "/2025-01-02 10-00-00.txt");
        // Three files and a limit of 2, so one must go. The oldest name is the current file, which
        // is passed over for the next oldest.
        QCOMPARE(QString::fromStdString(PruneLogFolder(folder.toStdString(), 2, current.toStdString())),
                 QString("2025-01-01 10-00-00.txt"));
        QVERIFY(QFile::exists(folder + "/" + current));

        // MaxLogs 0 (edited by hand) with only the current file: nothing goes.
        QFile::remove(folder + "/2025-01-02 10-00-00.txt");
        // The other dated files are gone by now. Even a limit of 0 finds nothing it may delete,
        // and the empty string says so.
        QCOMPARE(QString::fromStdString(PruneLogFolder(folder.toStdString(), 0, current.toStdString())), QString());
        QVERIFY(QFile::exists(folder + "/" + current));
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "test_log.moc"
