// The parameter maps of a camera object and the filing of one reply into
// them, without I/O: the receive task reads a frame, hands code and body
// here and then does what the returned actions say (events, completion of the
// pending reply, the authentication gate, the snapshot signal).
//
// Locks: one per map, each a leaf (never two at a time, none held while the
// caller acts on the result).
#pragma once

#include "device/record/RecordIndex.h"
#include "device/record/RecordList.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// Bits of the received-replies word.
constexpr int kReceivedStatus = 0x10;
constexpr int kReceivedParams = 0x40;
constexpr int kReceived6021 = 0x80;

// Kinds of the camera object's call-info event that replies raise.
enum ReplyEventKind : int {
    kEventReply = 4,  // any reply without a client mark (not status)
    kEventUsers = 8,  // 0x600E without a mark
    kEventStatus = 16,
    kEvent6019 = 32,
    kEventParams = 64,
    kEvent6021 = 128,
    kEventDateTime = 256,     // 0x6013 without a mark
    kEventRecordIndex = 512,  // 0x6101 without a mark
};

struct ReplyActions {
    int result = 0;
    std::optional<int> clientMark;  // present: complete it when above 0
    QList<int> events;              // kinds to emit with the result, in order
    bool statusOpensGate = false;   // a status reply without "dualauthentication"
    bool authenticated = false;     // 0x7108 with result 0: replay the parked command
    std::optional<QByteArray> snapshot;
    std::optional<int> recordListUpdate;
    std::optional<RecordListOutcome> recordList;  // 0x6007: what the parse found (for the log)
    std::optional<int> sensorCount;
    int timeLineEntries = -1;  // 0x6101: entries parsed
    QByteArray text;           // the body as text (for the log)
};

class DeviceParamMaps {
public:
    enum Table { kStatusTable = 0, kParamsTable = 1, kCameraParamsTable = 2, kWifiScanTable = 3 };

    // The value of key (trimmed) in one of the four tables; an empty text and
    // found untouched for another table.
    QString GetParam(const QString& key, int table, bool* found = nullptr) const;
    QMap<QString, QString> TransCmdParams() const;
    QMap<QString, QString> RecordParams() const;
    QMap<QString, QString> WifiScanResult() const;
    // Overwrite an existing key; a missing key is not added.
    void SetTransCmdParam(const QString& key, const QString& value);
    void SetRecordParam(const QString& key, const QString& value);

    int ReceivedFlags() const { return m_received; }
    // How many get_record answers were filed (their count only grows).
    int RecordSettingsAnswers() const { return m_recordAnswers; }
    QList<RecordIndexEntryPtr> RecordTimeLine() const;
    RecordListState RecordLists() const;
    // A new run of the receive task.
    void StartRun();
    // A paged file list is asked for anew: its page counters start again.
    void ResetRecordPages();
    // The record-list-complete flag (the playback page and record play set it too).
    void SetRecordListReady(bool ready);
    // A date's file names, ascending (empty when the date has none).
    QStringList RecordFilesOfDate(const QString& date) const;
    // That date's names become the current record file list.
    void SelectRecordDate(const QString& date);

    ReplyActions FileReply(std::uint16_t code, QByteArrayView body);

private:
    mutable std::mutex m_statusMu, m_paramsMu, m_cameraMu, m_wifiMu, m_transMu, m_recordParamsMu, m_recordMu,
        m_timeLineMu;
    QMap<QString, QString> m_status;        // -- m_statusMu
    QMap<QString, QString> m_params;        // -- m_paramsMu
    QMap<QString, QString> m_cameraParams;  // -- m_cameraMu
    QMap<QString, QString> m_wifiScan;      // -- m_wifiMu
    QMap<QString, QString> m_transCmd;      // -- m_transMu
    QMap<QString, QString> m_recordParams;  // -- m_recordParamsMu
    RecordListState m_recordLists;          // -- m_recordMu
    RecordListParser m_recordParser;        // -- m_recordMu
    QList<RecordIndexEntryPtr> m_timeLine;  // -- m_timeLineMu
    std::atomic<int> m_received{0};
    std::atomic<int> m_recordAnswers{0};
};
