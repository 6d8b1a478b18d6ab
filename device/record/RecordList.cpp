/*
 * Reads the camera's text file list line by line and folds it into the state that the caller keeps
 * between replies. Fixed line starts and regular expressions pick out dates, names, sizes and page
 * counters; a size line carries no name, so it belongs to the name read last before it. Names
 * gather in m_runNames over the pages of a list, and only when the page counters agree at the end
 * of a reply is that set compared with the last complete one.
 */
#include "device/record/RecordList.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& DateLine()
{
    static const QRegularExpression re(R"re(record_date\[(\d+)\]\s*=\s*"(\d{8})";)re");
    return re;
}
const QRegularExpression& NameLine()
{
    static const QRegularExpression re(R"re(record_name\[\d+\]\s*=\s*"([^"]+)";)re");
    return re;
}
const QRegularExpression& DatedNameLine()
{
    static const QRegularExpression re(R"re(record_name\d+\[\d+\]\s*=\s*"([^"]+)";)re");
    return re;
}
const QRegularExpression& DatedSizeLine()
{
    static const QRegularExpression re(R"re(record_size\d+\[\d+\]=\s*(\d+)\;)re");
    return re;
}

// The number between a line's known start and its last character.
std::optional<int> CounterValue(const QString& line, int skip)
{
    // For "var totol_page=3;" and a skip of 15 this leaves "3;", and the chop takes the semicolon
    // off. Anything that is not a number then gives nullopt.
    QString text = line.mid(skip);
    text.chop(1);
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

RecordListOutcome RecordListParser::Parse(const QString& body, const QMap<QString, QString>& reply, RecordListState& st)
{
    RecordListOutcome out;
    bool ok = false;
    if (auto it = reply.find("pagecount"); it != reply.end()) {
        const int n = it.value().toInt(&ok);
        st.pageCount = ok ? n : 0;
    }
    if (auto it = reply.find("pageindex"); it != reply.end()) {
        const int n = it.value().toInt(&ok);
        st.pageIndex = ok ? n : 0;
    }

    int matches = 0;
    QString name, date;
    for (QString line : body.split('\n')) {
        line = line.trimmed();
        // Names of this form (a number before the bracket) feed the dates and files but do not
        // count as matches, so they alone never make the list ready.
        if (auto m = DatedNameLine().match(line); m.hasMatch()) {
            name = m.captured(1);
            date = name.left(8);
            st.dates.insert(date);
            st.datesFromNames = true;
        } else if (auto s = DatedSizeLine().match(line); s.hasMatch()) {
            st.files[date][name] = s.captured(1).toLongLong();
        }

        if (line.startsWith(QLatin1String("record_date["))) {
            if (auto m = DateLine().match(line); m.hasMatch()) {
                if (matches == 0)
                    st.dates.clear();
                st.dates.insert(m.captured(2));
                ++matches;
            }
        } else if (line.startsWith(QLatin1String("record_name["))) {
            if (auto m = NameLine().match(line); m.hasMatch()) {
                // Only the first name of a list that is not in the middle of its pages starts the
                // collection over; later pages add to it.
                if (matches == 0 && st.curPage == 0 && st.totalPages == 0) {
                    st.list.clear();
                    m_runNames.clear();
                }
                name = m.captured(1);
                date = name.left(8);
                m_runNames.insert(name);
                ++matches;
            }
        } else if (line.startsWith(QLatin1String("record_size["))) {
            QString value = line.mid(line.indexOf('=') + 1).trimmed();
            if (value.endsWith(';'))
                value.chop(1);
            st.files[date][name] = value.toLongLong();
        } else if (line.startsWith(QLatin1String("var record_filenum=0;"))) {
            st.list.clear();
        } else if (line.startsWith(QLatin1String("var totol_page="))) {
            auto n = CounterValue(line, 15);
            if (n && *n > 0 && *n != st.totalPages) {
                out.oldTotal = st.totalPages;
                out.newTotal = *n;
                st.totalPages = *n;
            }
        } else if (line.startsWith(QLatin1String("var current_page="))) {
            if (auto n = CounterValue(line, 17)) {
                out.oldCur = st.curPage;
                out.newCur = *n;
                st.curPage = *n;
                // The last page sets both counters back to 0, which makes them equal for the test
                // after the loop. Page 1 of 3 leaves 1 and 3, so the list stays incomplete; a
                // reply without paging has 0 and 0 and is complete at once.
                if (*n == st.totalPages)
                    st.totalPages = st.curPage = 0;
            } else {
                st.totalPages = st.curPage = 0;
            }
        }
    }

    if (matches > 0 && st.totalPages == st.curPage) {
        st.ready = true;
        int type = kRecordListChanged;
        // Going from files A and B to A, B and C is a change; going to C and D, with nothing in
        // common, is a new list.
        if (m_runNames == st.names)
            type = kRecordListSame;
        else if (!m_runNames.intersects(st.names))
            type = kRecordListNew;
        if (type != kRecordListSame)
            st.names = m_runNames;
        out.updateType = type;
    }
    if (!date.isEmpty() && !st.datesFromNames)
        st.list = st.files.value(date).keys();
    if (st.dates.isEmpty())
        st.datesFromNames = true;
    out.dateCount = int(st.dates.size());
    out.fileCount = int(st.files.value(date).size());
    return out;
}
