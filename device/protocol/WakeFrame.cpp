/*
 * Translates wake-up state names, signs JSON requests and frames message bodies. WakeFrame puts
 * the length in front of a body; WakeFrameReader undoes this for a stream that arrives in
 * arbitrary pieces, keeping the unfinished rest between calls. After a bad length the reader stays
 * broken until Reset.
 */
#include "device/protocol/WakeFrame.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr char kAccessKey[] = "m7PpNq0LgGw4LmHv";
constexpr char kSecret[] = "Rk7FqyRg0BmYs1Ny";

struct StateName {
    DeviceWakeupState state;
    const char* status;  // getStatus reply
    const char* event;   // pushed event
};
// The two columns differ only for kWakeOnline: "activation" in a reply, "online" as an event.
// Lookups compare exactly, including case, and text not listed gives nullopt.
constexpr StateName kStateNames[] = {
    {kWakeOffline, "offline", "offline"},
    {kWakeUlpc, "ULPC", "ULPC"},
    {kWakeSleep, "sleep", "sleep"},
    {kWakeOnline, "activation", "online"},
    {kWakePowerOff, "power_off", "power_off"},
    {kWakeUlpc2, "ULPC2", "ULPC2"},
    {kWakeLbs, "LBS", "LBS"},
    {kWakeAov, "AOV", "AOV"},
};

}  // namespace

std::optional<DeviceWakeupState> WakeStateFromStatus(const QString& status)
{
    for (const StateName& name : kStateNames)
        if (status == QLatin1String(name.status))
            return name.state;
    return std::nullopt;
}

std::optional<DeviceWakeupState> WakeStateFromEvent(const QString& event)
{
    for (const StateName& name : kStateNames)
        if (event == QLatin1String(name.event))
            return name.state;
    return std::nullopt;
}

// Each key is followed directly by its value, so members b = "2" and a = "1" sign the text "a1b2".
// Sorting makes the text independent of member order. A value that is not a string adds only its
// key.
QString WakeSignature(const QJsonObject& request)
{
    QStringList keys = request.keys();
    keys.removeAll("signature");
    std::sort(keys.begin(), keys.end());  // by UTF-16 code units
    QString text;
    for (const QString& key : keys)
        text += key + request.value(key).toString();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), QByteArray(kSecret), QCryptographicHash::Sha1).toBase64());
}

QJsonObject signRequest(const QJsonObject& request)
{
    QJsonObject signedRequest = request;
    signedRequest["AccessKey"] = kAccessKey;
    signedRequest["timestamp"] = QString::number(QDateTime::currentSecsSinceEpoch());
    signedRequest["sign"] = QString::number(QRandomGenerator::global()->bounded(9999));
    // Has to come last, since the signature covers the three members set above; they are stored as
    // strings so that their values enter the signed text.
    signedRequest["signature"] = WakeSignature(signedRequest);
    return signedRequest;
}

QByteArray WakeFrame(const QByteArray& body)
{
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    return frame + body;
}

QList<QByteArray> WakeFrameReader::Feed(const QByteArray& bytes)
{
    QList<QByteArray> bodies;
    if (m_broken)
        return bodies;
    m_buffer += bytes;
    for (;;) {
        if (m_expected < 0) {
            if (m_buffer.size() < 4)
                break;
            const qint32 length = qFromBigEndian<qint32>(m_buffer.constData());
            if (length < 0 || length > kMaxBody) {
                // Bodies completed earlier in this call are still returned.
                m_broken = true;
                m_buffer.clear();
                break;
            }
            m_expected = length;
        }
        // The prefix stays buffered until the body is whole: a 5-byte body is taken only once 9
        // bytes are there. A length of 0 yields an empty body.
        if (m_buffer.size() < m_expected + 4)
            break;
        bodies.append(m_buffer.mid(4, m_expected));
        m_buffer.remove(0, m_expected + 4);
        m_expected = -1;
    }
    return bodies;
}

void WakeFrameReader::Reset()
{
    m_buffer.clear();
    m_expected = -1;
    m_broken = false;
}
