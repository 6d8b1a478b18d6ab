// The wake-up service's wire format, without I/O: the device power states
// and their names, the signed JSON request, and the frame around every body
// (a 4-byte big-endian length, then the body). The client and the simulated
// service both speak it.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The master server's ports of the two channels.
constexpr int kWakeWifiPort = 32320;
constexpr int kWakeMobilePort = 12320;

// A device's power state as a node reports it.
enum DeviceWakeupState : int {
    kWakeOffline = 0,
    kWakeUlpc = 1,
    kWakeSleep = 2,
    kWakeOnline = 3,
    kWakePowerOff = 4,
    kWakeUlpc2 = 5,
    kWakeLbs = 6,
    kWakeAov = 7,
};

// The state of a getStatus "status" text or a pushed event name.
std::optional<DeviceWakeupState> WakeStateFromStatus(const QString& status);
std::optional<DeviceWakeupState> WakeStateFromEvent(const QString& event);

// The request with "AccessKey", "timestamp", "sign" and "signature" set.
QJsonObject signRequest(const QJsonObject& request);
// HMAC-SHA1 signature of a request's members other than "signature" (for the peers).
QString WakeSignature(const QJsonObject& request);

// The frame of one body: 4-byte big-endian length, then the body.
QByteArray WakeFrame(const QByteArray& body);

// Splits a byte stream into frame bodies. A length above kMaxBody (or one
// that is negative as a signed number) makes the stream unusable.
class WakeFrameReader {
public:
    static constexpr qint64 kMaxBody = 1 << 20;  // bytes; the service's messages are a few hundred

    // Appends bytes; returns the bodies completed by them, in order.
    QList<QByteArray> Feed(const QByteArray& bytes);
    bool Broken() const { return m_broken; }
    void Reset();

private:
    QByteArray m_buffer;
    qint64 m_expected = -1;
    bool m_broken = false;
};
