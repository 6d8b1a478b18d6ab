// The SD-card file list replies: paging, change detection against the last
// complete list, dates and sizes, the per-date name form, and hostile bodies.
#include "device/command/CgiReply.h"
#include "device/record/RecordList.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// One page of a file list as the camera sends it: the names first, then the
// page counters.
QString Page(const QStringList& names, int total, int current)
{
    QString body = "var result=0;\r\n";
    // The index, and with it the size 1000 + i, starts again at 0 on each page, so a size tells
    // which position on its page a name had: the second name of a page gets 1001.
    for (int i = 0; i < names.size(); ++i)
        body += QString("record_name[%1]=\"%2\";\r\nrecord_size[%1]=%3;\r\n").arg(i).arg(names[i]).arg(1000 + i);
    // A total of 0 leaves both counter lines out, which makes the body an unpaged list, complete
    // in itself.
    if (total > 0)
        body += QString("var totol_page=%1;\r\nvar current_page=%2;\r\n").arg(total).arg(current);
    return body;
}

// The parser gets the raw body as well as the var lines read from it. The map is new for each
// body, so a counter from one page can't show up in the next; what lasts between pages is in the
// parser and the state.
RecordListOutcome Feed(RecordListParser& p, RecordListState& st, const QString& body)
{
    QMap<QString, QString> reply;
    ParseVarLines(body, reply);
    return p.Parse(body, reply, st);
}

}  // namespace

// Parser and state are locals of each test, so no list carries over from one slot to another.
class RecordListTest : public QObject {
    Q_OBJECT

private slots:
    // Three pages make one list (type 1, first seen); the same list again
    // gives 0; a changed one gives 2; a completely new one 1.
    void pagedListsAndUpdateTypes()
    {
        RecordListParser p;
        RecordListState st;
        p.StartRun();
        // The dates come first (command 58 without argument).
        auto dates = Feed(p, st, "var result=0;\r\nrecord_date[0]=\"20251212\";\r\n");
        // The -1 stands for "no update type", so a missing one fails the comparison instead of
        // reading an empty optional.
        QCOMPARE(dates.updateType.value_or(-1), int(kRecordListSame));  // no names either time
        QVERIFY(!st.datesFromNames);
        st.ready = false;  // the asker clears it before asking for the files
        const QStringList page1{"20251212080000_100.mp4", "20251212090000_100.mp4"};
        const QStringList page2{"20251212100000_100.mp4"};
        const QStringList page3{"20251212110000_100.mp4"};
        // Page 1 of 3 reports the new total but no update type; that comes only with page 3.
        auto o = Feed(p, st, Page(page1, 3, 1));
        QVERIFY(!o.updateType);
        QCOMPARE(o.newTotal.value_or(-1), 3);
        QVERIFY(!st.ready);
        o = Feed(p, st, Page(page2, 3, 2));
        QVERIFY(!o.updateType);
        o = Feed(p, st, Page(page3, 3, 3));
        QCOMPARE(o.updateType.value_or(-1), int(kRecordListNew));
        QVERIFY(st.ready);
        // Both counters are back at 0 once the last page is in, so the next page 1 begins a new
        // list.
        QCOMPARE(st.totalPages, 0);
        QCOMPARE(st.curPage, 0);
        QCOMPARE(st.names.size(), 4);
        QCOMPARE(st.files.value("20251212").value("20251212100000_100.mp4"), qint64(1000));
        QCOMPARE(st.files.value("20251212").value("20251212090000_100.mp4"), qint64(1001));
        QCOMPARE(st.list, (QStringList{"20251212080000_100.mp4", "20251212090000_100.mp4", "20251212100000_100.mp4",
                                       "20251212110000_100.mp4"}));
        // Counts the whole list (2 + 1 + 1), not just the one name on the last page.
        QCOMPARE(o.fileCount, 4);

        Feed(p, st, Page(page1, 3, 1));
        Feed(p, st, Page(page2, 3, 2));
        o = Feed(p, st, Page(page3, 3, 3));
        QCOMPARE(o.updateType.value_or(-1), int(kRecordListSame));

        // Three of the four known names remain, so the list counts as changed; the next body
        // shares no name with it and counts as new.
        o = Feed(p, st, Page(page1 + page2, 0, 0));  // unpaged, one name fewer
        QCOMPARE(o.updateType.value_or(-1), int(kRecordListChanged));
        QCOMPARE(st.names.size(), 3);

        o = Feed(p, st, Page({"20251213070000_100.mp4"}, 0, 0));
        QCOMPARE(o.updateType.value_or(-1), int(kRecordListNew));
    }

    void emptyListNeverReady()
    {
        RecordListParser p;
        RecordListState st;
        auto o = Feed(p, st, "var result=0;\r\nvar record_filenum=0;\r\n");
        QVERIFY(!o.updateType);
        QVERIFY(!st.ready);
        QVERIFY(st.datesFromNames);  // no date known
    }

    void dateList()
    {
        RecordListParser p;
        RecordListState st;
        // An old date that must be gone afterwards: a date reply replaces the set and doesn't add
        // to it.
        st.dates.insert("20200101");
        // Spaces around the equals sign are accepted, while the third date has only seven digits
        // and is dropped, leaving two.
        auto o = Feed(
            p, st,
            "var result=0;\r\nvar pagecount=2;\r\nvar pageindex=1;\r\n"
            "record_date[0]=\"20251211\";\r\nrecord_date[1] = \"20251212\";\r\nrecord_date[2]=\"2025121\";\r\n");
        QCOMPARE(st.dates, (QSet<QString>{"20251211", "20251212"}));
        QCOMPARE(st.pageCount, 2);
        QCOMPARE(st.pageIndex, 1);
        QCOMPARE(o.dateCount, 2);
        QVERIFY(o.updateType.has_value());
    }

    void datedNameForm()
    {
        RecordListParser p;
        RecordListState st;
        // Both names have index 0 and differ only in the digit before the bracket, so a size must
        // find its name by that digit too. The dates are the first eight characters of the names.
        Feed(p, st,
             "record_name0[0]=\"20251210120000_100.mp4\";\r\nrecord_size0[0]=777;\r\n"
             "record_name1[0]=\"20251211130000_100.mp4\";\r\nrecord_size1[0]= 888;\r\n");
        QCOMPARE(st.dates, (QSet<QString>{"20251210", "20251211"}));
        QVERIFY(st.datesFromNames);
        QCOMPARE(st.files.value("20251210").value("20251210120000_100.mp4"), qint64(777));
        QCOMPARE(st.files.value("20251211").value("20251211130000_100.mp4"), qint64(888));
    }

    void badCounters()
    {
        RecordListParser p;
        RecordListState st;
        // Starts in the middle of a paged list, so that the zeros below come from a reset and not
        // from the defaults.
        st.totalPages = 4;
        st.curPage = 2;
        // The total is too large for a 32-bit int and isn't reported as a new one.
        auto o = Feed(p, st, "var totol_page=99999999999999;\r\nvar current_page=x;\r\n");
        QVERIFY(!o.newTotal);
        QCOMPARE(st.totalPages, 0);  // a current page that is no number ends the paging
        QCOMPARE(st.curPage, 0);
        o = Feed(p, st, "var totol_page=-3;\r\n");
        QCOMPARE(st.totalPages, 0);
    }

    // Garbage, truncations at every length and oversized lines: no crash.
    void hostileBodies()
    {
        const QString good = Page({"20251212080000_100.mp4", "20251212090000_100.mp4"}, 2, 1) +
                             "record_date[0]=\"20251212\";\r\nrecord_name3[1]=\"x\";\r\nrecord_size3[1]=5;\r\n";
        // Runs from the empty body to the whole one, each with a fresh parser and state, so every
        // cut is tried alone.
        for (int n = 0; n <= good.size(); ++n) {
            RecordListParser p;
            RecordListState st;
            Feed(p, st, good.left(n));
        }
        auto* rng = QRandomGenerator::global();
        static const char kAlphabet[] = "record_name[]size_date0123456789=\";\r\n var totol_page=current_page=";
        // Shared by all 500 rounds, so what one garbage body leaves behind meets the next.
        RecordListParser p;
        RecordListState st;
        for (int round = 0; round < 500; ++round) {
            QByteArray b;
            const int n = int(rng->bounded(400));
            // About four characters in five come from the parser's own keywords, so that many
            // bodies get past the first match; the -1 keeps the terminating zero out.
            for (int i = 0; i < n; ++i)
                b += rng->bounded(5) ? kAlphabet[rng->bounded(int(sizeof kAlphabet - 1))] : char(rng->bounded(256));
            Feed(p, st, QString::fromUtf8(b));
        }
        // A name of 262144 characters and a size of 5000 digits, far beyond qint64. The file is
        // still listed once, under its first eight characters, though these are no digits.
        const QString huge = "record_name[0]=\"" + QString(1 << 18, 'n') +
                             "\";\r\nrecord_size[0]=" + QString(5000, '9') + ";\r\n";
        RecordListState big;
        auto o = Feed(p, big, huge);
        QVERIFY(o.updateType.has_value());
        QCOMPARE(big.files.value(QString(8, 'n')).size(), 1);
    }
};

QTEST_GUILESS_MAIN(RecordListTest)
#include "test_device_recordlist.moc"
