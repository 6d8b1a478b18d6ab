// How many searched devices one search takes from each answering address,
// and from all addresses together. The device management page asks it once
// per new device ID, after duplicates and listed devices are set aside, so a
// device answering twice costs nothing; Reset starts a new search.
//
// A camera answers for itself, so one address honestly names one device; a
// recorder answers for the cameras behind it, and 16 covers the channel
// counts of the recorders met on a LAN (4, 8, 16). Anything above that from
// one address is a broken or hostile host, and taking it would let it push
// the real cameras out of sight; the total bound keeps a flood from many
// (forged) addresses from growing the table without end. Each bound is
// logged once per search when it is first reached. GUI thread only.
#pragma once

#include <QHash>
#include <QString>

class SenderQuota {
public:
    static constexpr int kPerSender = 16;
    static constexpr int kPerSearch = 512;

    void Reset();
    // True when sender may add one more device (and counts it); false, with
    // one log line the first time, when its bound or the search's is reached.
    bool Admit(const QString& sender);

private:
    QHash<QString, int> m_perSender;
    int m_total = 0;
    bool m_searchFullLogged = false;
};
