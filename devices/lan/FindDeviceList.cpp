/*
 * Sends a search probe over the local network and turns each admitted reply into a sigInfoUpdate
 * signal. Listening starts in the constructor, before any probe goes out. A datagram is parsed
 * first and then counted by Admit(), whose counters StartSearch() resets under the same lock.
 */
#include "devices/lan/FindDeviceList.h"

#include "app/Log.h"
#include "devices/lan/UdpBroadcaster.h"

#include <util/base.h>

FindDeviceList::FindDeviceList(QObject* parent) : QObject(parent), m_broadcaster(std::make_unique<UdpBroadcaster>())
{
    // Needed for the signal to carry this type through a queued connection to a receiver on
    // another thread.
    qRegisterMetaType<FINDCAM_DEV_ALLINFO>("FINDCAM_DEV_ALLINFO");
    m_broadcaster->StartListenAdapters(&FindDeviceList::OnDatagram, this);
}

FindDeviceList::~FindDeviceList()
{
    m_broadcaster.reset();  // waits for every listener: no signal after this
}

void FindDeviceList::StartSearch()
{
    if (!m_broadcaster)
        return;
    {
        // Cleared before the probe is sent, so its replies count from zero. The lock ends with
        // this block and isn't held while sending.
        std::lock_guard g(m_floodLock);
        m_perSender.clear();
        m_replies = 0;
    }
    const auto probe = findcam::SearchRequest();
    m_broadcaster->broadcast(reinterpret_cast<const char*>(probe.data()), int(probe.size()), findcam::kPort);
}

// Refused replies are counted too, so each limit logs once, on the first reply past it. With a
// limit of 3 per sender, the fourth is logged and dropped, the fifth just dropped.
bool FindDeviceList::Admit(const QString& sender)
{
    std::lock_guard g(m_floodLock);
    int& count = m_perSender[sender];
    ++count;
    ++m_replies;
    if (count == kMaxRepliesPerSender + 1 || m_replies == kMaxRepliesPerSearch + 1)
        blog(LOG_WARNING, "FindDevice too many replies (from %s): the rest of this search is dropped",
             sender.toUtf8().constData());
    return count <= kMaxRepliesPerSender && m_replies <= kMaxRepliesPerSearch;
}

void FindDeviceList::OnDatagram(char* data, int len, void* user, char* addr, int port, int)
{
    auto* self = static_cast<FindDeviceList*>(user);
    blog(LOG_INFO, "FindDevice Received addr:%s port:%d", addr, port);
    FINDCAM_DEV_ALLINFO info{};
    const auto verdict = findcam::ParseSearchReply(reinterpret_cast<const std::uint8_t*>(data), std::size_t(len),
                                                   &info);
    if (verdict != findcam::Verdict::Accepted) {
        // Our own probe comes back on loopback: not worth a line.
        if (findcam::CommandOf(reinterpret_cast<const std::uint8_t*>(data), std::size_t(len)) !=
            findcam::kSearchRequest) {
            // A refused ID is named as it came, escaped: it may hold line
            // breaks or terminal codes.
            QByteArray did;
            if (verdict == findcam::Verdict::EmptyDid || verdict == findcam::Verdict::UnprintableDid) {
                const std::string raw = findcam::SearchReplyDid(reinterpret_cast<const std::uint8_t*>(data),
                                                                std::size_t(len));
                did = " \"" + LogSafe(QByteArray::fromStdString(raw)) + "\"";
            }
            blog(LOG_WARNING, "FindDevice dropped %d bytes from %s:%d: %s%s", len, addr, port,
                 findcam::VerdictText(verdict), did.constData());
        }
        return;
    }
    // Only replies that parsed count towards the limits. The key includes the port, so two ports
    // of one address are separate senders.
    if (!self->Admit(QStringLiteral("%1:%2").arg(QString::fromLatin1(addr)).arg(port)))
        return;
    emit self->sigInfoUpdate(info);
}
