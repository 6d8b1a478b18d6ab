// LAN search for the manual-add dialogs: one broadcaster for the object's
// life; StartSearch sends one probe through every adapter, and every valid
// reply is reported with sigInfoUpdate, emitted on a listener's pool thread
// (receivers that touch widgets connect queued).
//
// Hostile replies are dropped with a log line: too short, oversize, a
// foreign magic or command, a device ID without terminator, one that is
// empty, blank or not printable ASCII (named escaped in the line), and a flood
// (more than kMaxRepliesPerSender replies from one address and port per
// search, or more than kMaxRepliesPerSearch in all).
#pragma once

#include "device/protocol/FindCamRecord.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <mutex>

class UdpBroadcaster;

class FindDeviceList : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRepliesPerSender = 4;
    static constexpr int kMaxRepliesPerSearch = 512;

    explicit FindDeviceList(QObject* parent = nullptr);
    ~FindDeviceList() override;

    void StartSearch();
    UdpBroadcaster* Broadcaster() const { return m_broadcaster.get(); }

signals:
    void sigInfoUpdate(FINDCAM_DEV_ALLINFO dev_inf);

private:
    static void OnDatagram(char* data, int len, void* user, char* addr, int port, int socket_id);
    bool Admit(const QString& sender);

    std::mutex m_floodLock;           // the counts below (leaf)
    QHash<QString, int> m_perSender;  // -- m_floodLock; reset by StartSearch
    int m_replies = 0;                // -- m_floodLock
    std::unique_ptr<UdpBroadcaster> m_broadcaster;
};
