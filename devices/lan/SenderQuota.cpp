/*
 * Caps how many devices a search accepts, per sender and in total, counting only admitted ones.
 */
#include "devices/lan/SenderQuota.h"

#include "app/Log.h"

#include <util/base.h>

void SenderQuota::Reset()
{
    m_perSender.clear();
    m_total = 0;
    m_searchFullLogged = false;
}

bool SenderQuota::Admit(const QString& sender)
{
    if (m_total >= kPerSearch) {
        if (!m_searchFullLogged)
            blog(LOG_WARNING, "DeviceManagePage search holds %d devices: further answers are dropped", kPerSearch);
        m_searchFullLogged = true;
        return false;
    }
    int& count = m_perSender[sender];
    if (count >= kPerSender) {
        if (count == kPerSender)
            blog(LOG_WARNING, "DeviceManagePage %d devices from %s: its further answers are dropped", kPerSender,
                 LogSafe(sender.toUtf8()).constData());
        // One past the bound means already logged: with a bound of 16, the 17th request logs and
        // stores 17, and the 18th is refused silently.
        count = kPerSender + 1;  // logged
        return false;
    }
    ++count;
    ++m_total;
    return true;
}
