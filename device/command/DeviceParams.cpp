/*
 * Turns one reply body into map contents plus a list of things left for the caller to do.
 * FileReply parses the body into key/value pairs, picks the map by reply code, stores the pairs
 * under that map's lock and returns a ReplyActions; it raises no event and completes no pending
 * reply itself. The getters hand out copies taken under the same locks, so other threads can read
 * while replies are filed. The status and params bits and the settings count change after their
 * map does, so a reader who sees the new value also finds the new pairs.
 */
#include "device/command/DeviceParams.h"

#include "device/command/CgiReply.h"

namespace {

// Adds to what is there: a key in both takes the new value, and a key missing from pairs keeps its
// old one. With into {a=1, b=2} and pairs {b=3} the result is {a=1, b=3}. The caller holds the
// lock of into.
void Merge(QMap<QString, QString>& into, const QMap<QString, QString>& pairs)
{
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        into.insert(it.key(), it.value());
}

}  // namespace

QString DeviceParamMaps::GetParam(const QString& key, int table, bool* found) const
{
    const QString k = key.trimmed();
    // The value is copied out before the guard ends, so no iterator outlives the lock. found tells
    // a missing key from one stored with an empty text, since both return an empty text.
    auto look = [&](std::mutex& mu, const QMap<QString, QString>& map) {
        std::lock_guard g(mu);
        auto it = map.find(k);
        if (found)
            *found = it != map.end();
        return it != map.end() ? it.value() : QString();
    };
    switch (table) {
    case kStatusTable: return look(m_statusMu, m_status);
    case kParamsTable: return look(m_paramsMu, m_params);
    case kCameraParamsTable: return look(m_cameraMu, m_cameraParams);
    case kWifiScanTable: return look(m_wifiMu, m_wifiScan);
    default: return QString();
    }
}

QMap<QString, QString> DeviceParamMaps::TransCmdParams() const
{
    std::lock_guard g(m_transMu);
    return m_transCmd;
}

QMap<QString, QString> DeviceParamMaps::RecordParams() const
{
    std::lock_guard g(m_recordParamsMu);
    return m_recordParams;
}

QMap<QString, QString> DeviceParamMaps::WifiScanResult() const
{
    std::lock_guard g(m_wifiMu);
    return m_wifiScan;
}

void DeviceParamMaps::SetTransCmdParam(const QString& key, const QString& value)
{
    std::lock_guard g(m_transMu);
    // Until a reply has filled the map there is no key to find, so an early call changes nothing.
    if (auto it = m_transCmd.find(key); it != m_transCmd.end())
        it.value() = value;
}

void DeviceParamMaps::SetRecordParam(const QString& key, const QString& value)
{
    std::lock_guard g(m_recordParamsMu);
    if (auto it = m_recordParams.find(key); it != m_recordParams.end())
        it.value() = value;
}

QList<RecordIndexEntryPtr> DeviceParamMaps::RecordTimeLine() const
{
    std::lock_guard g(m_timeLineMu);
    return m_timeLine;
}

RecordListState DeviceParamMaps::RecordLists() const
{
    std::lock_guard g(m_recordMu);
    return m_recordLists;
}

void DeviceParamMaps::StartRun()
{
    std::lock_guard g(m_recordMu);
    m_recordParser.StartRun();
}

void DeviceParamMaps::SetRecordListReady(bool ready)
{
    std::lock_guard g(m_recordMu);
    m_recordLists.ready = ready;
}

QStringList DeviceParamMaps::RecordFilesOfDate(const QString& date) const
{
    std::lock_guard g(m_recordMu);
    return m_recordLists.files.value(date).keys();
}

void DeviceParamMaps::SelectRecordDate(const QString& date)
{
    std::lock_guard g(m_recordMu);
    // value() does not insert, so an unknown date empties the current list without adding that
    // date to files.
    m_recordLists.list = m_recordLists.files.value(date).keys();
}

void DeviceParamMaps::ResetRecordPages()
{
    std::lock_guard g(m_recordMu);
    m_recordLists.totalPages = 0;
    m_recordLists.curPage = 0;
}

ReplyActions DeviceParamMaps::FileReply(std::uint16_t code, QByteArrayView body)
{
    ReplyActions a;
    a.text = CgiBodyText(body);
    a.clientMark = ExtractClientMark(a.text);
    a.result = ExtractCgiResult(a.text);
    QMap<QString, QString> pairs;
    const QString text = QString::fromUtf8(a.text);
    ParseVarLines(text, pairs);
    const bool noMark = !a.clientMark.has_value();

    switch (code) {
    case kReplyStatus:
        if (a.result == 0) {
            {
                std::lock_guard g(m_statusMu);
                // Replaced whole, not merged: a key the new status does not carry disappears,
                // including a tipsoundenable filed since the last status.
                m_status = pairs;
                a.statusOpensGate = !m_status.contains("dualauthentication");
            }
            a.sensorCount = SensorCountFromStatus(pairs);
            m_received |= kReceivedStatus;
            a.events << kEventStatus;
        }
        break;
    case kReplyParams:
        if (a.result == 0) {
            {
                std::lock_guard g(m_paramsMu);
                m_params = pairs;
            }
            m_received |= kReceivedParams;
            a.events << kEventParams;
        }
        break;
    case kReplyCameraParams:
        if (a.result == 0) {
            std::lock_guard g(m_cameraMu);
            Merge(m_cameraParams, pairs);
        }
        break;
    case kReplyRecordSettings:
        if (a.result == 0) {
            {
                std::lock_guard g(m_recordParamsMu);
                Merge(m_recordParams, pairs);
            }
            ++m_recordAnswers;
        }
        break;
    case kReplyRecordFiles: {
        std::lock_guard g(m_recordMu);
        // Parsed whatever the result code. Parser and lists share one lock, so StartRun or a page
        // reset cannot slip into the middle of a page.
        a.recordList = m_recordParser.Parse(text, pairs, m_recordLists);
        a.recordListUpdate = a.recordList->updateType;
        break;
    }
    case kReplyWifiScan: {
        std::lock_guard g(m_wifiMu);
        Merge(m_wifiScan, pairs);
        break;
    }
    case kReplyUsers:
        if (noMark)
            a.events << kEventUsers;
        break;
    case kReplyDateTime:
        if (noMark)
            a.events << kEventDateTime;
        break;
    case kReplySnapshot: a.snapshot = body.toByteArray(); break;
    case kReply6019: a.events << kEvent6019; break;
    case kReply6021:
        m_received |= kReceived6021;
        a.events << kEvent6021;
        break;
    case kReplyTransCmd: {
        {
            // The inner scope releases m_paramsMu before m_transMu is taken, which keeps to one
            // map lock at a time.
            std::lock_guard g(m_paramsMu);
            CopyTransCmdParams(pairs, m_params);
        }
        std::lock_guard g(m_transMu);
        Merge(m_transCmd, pairs);
        break;
    }
    case kReplyRecordIndex: {
        auto entries = ParseRecordTimeLine(body);
        // 0 means an index reply without entries and stays distinct from the default -1 of the
        // other codes.
        a.timeLineEntries = int(entries.size());
        {
            std::lock_guard g(m_timeLineMu);
            m_timeLine = std::move(entries);
        }
        if (noMark)
            a.events << kEventRecordIndex;
        break;
    }
    case kReplyAuthentication: a.authenticated = a.result == 0; break;
    case kReplyTipSound: {
        std::lock_guard g(m_statusMu);
        // Patches one key, so a status-table lookup sees the setting without waiting for another
        // status reply.
        m_status.insert("tipsoundenable", pairs.value("tipsoundenable"));
        break;
    }
    default: break;
    }
    // Appended last, so the specific kind comes first: an unmarked users reply gives 8 then 4, a
    // marked one gives none, and an unmarked status with result 0 gives 16 alone. A code the
    // switch does not know still gives 4 when unmarked.
    if (noMark && code != kReplyStatus)
        a.events << kEventReply;
    return a;
}
