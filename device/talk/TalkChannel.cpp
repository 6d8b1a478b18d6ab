/*
 * Runs a camera's talk-back as a pool task: microphone blocks are taken from the capture, encoded
 * as A-law behind a fixed header and written to the talk channel. Toggle sets or withdraws the
 * request bit, and the send loop checks that bit on every pass along with the state of the
 * session. The loop opens the microphone only once the channel has room, and shows talk-back in
 * the live channel's state bits from then until it ends.
 */
#include "device/talk/TalkChannel.h"

#include "device/audio/G711.h"
#include "device/camera/CameraSession.h"
#include "device/live/LiveChannel.h"
#include "device/protocol/MediaFrame.h"
#include "device/sound/AudioCapture.h"
#include "p2p/P2PIface.h"

#include <util/base.h>

#include <array>
#include <thread>

using namespace std::chrono_literals;

TalkChannel::TalkChannel(CameraSession& session, LiveChannel& live) : m_session(session), m_live(live) {}

void TalkChannel::RunTask(std::uint32_t bit)
{
    if (bit == kTaskTalk)
        SendLoop();
}

bool TalkChannel::Toggle()
{
    // Read before the request changes, so both return paths report the state at the call.
    const bool running = m_session.Running(kTaskTalk);
    if (m_session.Withdraw(kTaskTalk) & kTaskTalk)
        return running;
    m_session.Request(kTaskTalk);
    m_session.StartOnPool();
    return running;
}

void TalkChannel::SendLoop()
{
    const QByteArray key = m_session.LogKey();
    const char* k = key.constData();
    const p2pIfaceVtable_V4* p2p = m_session.P2PTable();
    // Remembered so that the loop ends when the session is replaced, rather than writing to a
    // session number from before.
    const std::uint32_t epoch = m_session.Epoch();
    const int session = m_session.Session();
    AudioCapture capture;
    std::array<std::int16_t, kTalkbackSamples> pcm{};
    std::array<std::uint8_t, kMediaHeaderSize + kTalkbackSamples> frame{};
    // Every frame has the same size, so the header is written once and the loop replaces only the
    // sound behind it.
    WriteTalkbackHeader(kTalkbackSamples, frame.data());
    bool paused = false;

    while (p2p && m_session.IsAlive() && m_session.IsConnected() && m_session.Requested(kTaskTalk) &&
           m_session.Epoch() == epoch) {
        std::uint32_t unsent = 0, readable = 0;
        const int rc = p2p->Check_Buffer(session, kChannelTalk, &unsent, &readable);
        if (rc < 0) {
            blog(LOG_WARNING, "[PPCS: '%s'] talk-back: channel %d check failed: %d", k, int(kChannelTalk), rc);
            // The request bit stays set here, unlike after a microphone failure below.
            break;
        }
        // The limit is 32768 bytes, about 4 seconds of A-law at 8000 bytes a second. While paused,
        // the channel is polled every 10 ms and the loop's conditions are checked again each time.
        if (unsent >= kMaxUnsentBytes) {
            if (!paused)
                blog(LOG_INFO, "[PPCS: '%s'] talk-back paused: %u bytes unsent", k, unsent);
            paused = true;
            capture.SetPaused(true);
            std::this_thread::sleep_for(10ms);
            continue;
        }
        if (paused)
            blog(LOG_INFO, "[PPCS: '%s'] talk-back goes on", k);
        paused = false;
        capture.SetPaused(false);
        if (!capture.IsOpen()) {
            PaDeviceIndex device = paNoDevice;
            const PaError err = capture.Open(&device);
            if (device < 0) {
                blog(LOG_ERROR, "[PPCS: '%s'] Pa_GetDefaultInputDevice was error, ret:%d vuid:%s", k, int(device),
                     m_session.LogDid().constData());
                m_session.Withdraw(kTaskTalk);  // not retried every second by the keep-alive loop
                break;
            }
            if (err != paNoError) {
                blog(LOG_ERROR, "[PPCS: '%s'] talk-back: the microphone did not open: %s", k, Pa_GetErrorText(err));
                m_session.Withdraw(kTaskTalk);
                break;
            }
            m_live.SetStateBits(kSensorTalkback);
        }
        // Only whole blocks go out: a part block would be sent padded with old sound.
        if (!capture.TakeBlock(pcm.data(), 20ms))
            continue;
        // A-law takes one byte a sample, so the encoded block fills exactly the part of the frame
        // after the header.
        alawEncode(frame.data() + kMediaHeaderSize, pcm.data(), kTalkbackSamples);
        const int wrote = p2p->Write(session, kChannelTalk, reinterpret_cast<const char*>(frame.data()),
                                     int(frame.size()));
        if (wrote < 0) {
            blog(LOG_WARNING, "[PPCS: '%s'] talk-back: write failed: %d", k, wrote);
            break;
        }
        m_framesSent.fetch_add(1);
    }

    // Every way out of the loop passes here, including those where the microphone was not opened.
    capture.Close();
    m_live.ClearStateBits(kSensorTalkback);
    blog(LOG_INFO, "[PPCS: '%s'] Tsk_Send_Audio_Enc was quit id:%s", k, m_session.LogDid().constData());
}
