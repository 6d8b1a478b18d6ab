// Camera sound end to end: a simulated camera sends its 1 kHz tone in each
// codec while the camera object's live view runs on a camera tile under real
// libobs; the camera object decodes it and plays it on the test's sound
// card, whose played samples land in a file that is measured here. Talk-back
// goes the other way: the card's microphone plays a 440 Hz file, and the
// simulated camera keeps the frames it receives on channel 3.
//
// Each case runs in a process of its own (ctest), as PortAudio reads the
// sound devices once, when the first camera object is made.
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/sound/AudioPlayer.h"
#include "p2p/P2PIface.h"
#include "platform/obs-additions/obs-additions.h"

#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/SoundCard.h"
#include "support/SpareTiles.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"
#include "tools/devpeers/SimMedia.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;

namespace {

constexpr char kTimeScale[] = "0.05";
constexpr int kW = 320, kH = 180, kFps = 15;
constexpr int kRate = 8000;  // every codec the simulated camera sends is 8 kHz

// G.711 A-law to linear, from the standard's segment formula (not the
// program's tables): what the camera would hear.
std::int16_t AlawToLinear(std::uint8_t code)
{
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 7;
    int magnitude = ((a & 0x0F) << 4) + 8;
    if (segment > 0)
        magnitude = (magnitude + 0x100) << (segment - 1);
    return std::int16_t((a & 0x80) ? magnitude : -magnitude);
}

qint64 FileSize(const QString& path)
{
    return QFileInfo(path).size();
}

std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& all, std::size_t from, std::size_t count)
{
    from = std::min(from, all.size());
    count = std::min(count, all.size() - from);
    return {all.begin() + qsizetype(from), all.begin() + qsizetype(from + count)};
}

// The noise suppressor brings a steady tone down by some 20 dB: "loud" is
// well above silence, not near the tone's full level.
std::size_t FirstLoud(const std::vector<std::int16_t>& samples, std::size_t from, int threshold = 200)
{
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > threshold)
            return i;
    return samples.size();
}

}  // namespace

class CameraSoundTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    SignedInPeers m_peers;
    std::unique_ptr<SpareTiles> m_tiles;
    std::unique_ptr<PPCSDeviceObj> m_camera;
    QString m_speaker, m_microphone;

    SimCamera& Sim() { return m_peers->Camera(0); }

    // Waits until the last audio command the camera received names the stream.
    bool AudioCommandArrives(const QString& stream)
    {
        return WaitFor([&] {
            const QStringList audio = Sim().Requests().filter("audiostream.cgi");
            return !audio.isEmpty() && audio.last().contains(stream);
        });
    }

    // The peers, libobs, and a camera object with its live view running;
    // withCard false leaves the process without any sound device.
    QString Start(bool withCard)
    {
        if (!OnlyLoopback())
            return "needs the test's own network namespace (run through ctest)";
        QString why;
        m_speaker = QDir::current().absoluteFilePath("speaker.raw");
        m_microphone = QDir::current().absoluteFilePath("microphone.raw");
        if (withCard) {
            if (!SoundCard::WriteSamples(m_microphone, SoundCard::Tone(440, kRate, 3.0)))
                return "cannot write the microphone file";
            if (!SoundCard::Install(m_speaker, m_microphone, &why))
                return why;
        } else {
            SoundCard::Remove();
        }
        if (!m_peers.Start({.loopbackLan = true, .timeScale = kTimeScale}) || !m_peers.SignIn())
            return m_peers.Why();
        if (!m_obs.Start(kW, kH, &why))
            return why;
        if (!m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA))
            return "image-source did not load";
        m_tiles = std::make_unique<SpareTiles>();
        if (!m_peers.OpenDeviceConfig("camera-sound.ini"))
            return m_peers.Why();
        SignedInPeers::CameraOptions cameras{.ownEngine = 1, .waitMedia = true};
        cameras.config.width = kW;
        cameras.config.height = kH;
        cameras.config.fps = kFps;
        if (!m_peers.StartCameras(cameras))
            return m_peers.Why();

        m_camera = m_peers.MakeCameraObject(0);
        m_camera->Connect(126, QString());
        PPCSDeviceObj* camera = m_camera.get();
        if (!SignedInPeers::CameraObjectReady(camera))
            return "the camera did not connect";
        camera->StartLive();
        if (!WaitFor([camera] { return (camera->GetSensorState(0) & kSensorFrames) != 0; }))
            return "no live frames";
        return QString();
    }

    // The camera's audio stream as the speaker played it, from the first
    // loud sample on, once `seconds` of it are there.
    std::vector<std::int16_t> Listen(qint64 fromByte, double seconds)
    {
        const qint64 want = qint64(seconds * kRate) * 2;
        std::vector<std::int16_t> all;
        std::size_t first = 0;
        WaitFor(
            [&] {
                all = SoundCard::ReadSamples(m_speaker);
                first = FirstLoud(all, std::size_t(fromByte / 2));
                return first < all.size() && qint64(all.size() - first) * 2 >= want;
            },
            std::chrono::milliseconds(qint64(seconds * 1000)) + kPatience);
        return Slice(all, first, std::size_t(want / 2));
    }

private slots:
    void cleanupTestCase()
    {
        m_camera.reset();
        m_tiles.reset();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
    }

    // The tone of each codec reaches the speaker, whole, for ten seconds; off
    // ends the camera's audio stream and the speaker's.
    void listening_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("frameSamples");  // what one frame of the camera holds
        QTest::newRow("A-law") << 7 << 10.0 << 320;
        QTest::newRow("IMA ADPCM") << 6 << 10.0 << 320;
        QTest::newRow("AAC raw") << 9 << 10.0 << 1024;
        QTest::newRow("AAC ADTS") << 10 << 4.0 << 1024;
    }
    void listening()
    {
        QFETCH(int, type);
        QFETCH(double, seconds);
        QFETCH(int, frameSamples);
        if (!m_camera) {
            const QString why = Start(true);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        PPCSDeviceObj* camera = m_camera.get();
        Sim().SetAudioType(type);
        if (camera->GetSensorState(0) & kSensorAudio) {  // a row before failed while listening
            camera->ToggleAudio();
            QVERIFY(WaitFor([camera] { return (camera->GetSensorState(0) & kSensorAudio) == 0; }));
        }
        Sim().ClearRequests();
        LogCapture log;
        const qint64 before = FileSize(m_speaker);
        const int sentBefore = Sim().AudioFramesSent();

        QVERIFY(camera->ToggleAudio());
        QVERIFY(AudioCommandArrives("streamid=7"));
        QVERIFY(WaitFor([camera] { return (camera->GetSensorState(0) & kSensorAudio) != 0; }));
        const std::vector<std::int16_t> heard = Listen(before, seconds);
        QCOMPARE(qint64(heard.size()), qint64(seconds * kRate));
        // After the noise suppressor's first half second of learning.
        const double share = SoundCard::ToneShare(Slice(heard, kRate / 2, heard.size()), devpeers::kToneHz, kRate);
        QVERIFY2(share > 0.8, qPrintable(QString("1 kHz holds %1 of the sound").arg(share)));
        // Gaps in the window are frames that came late: on a quiet machine
        // there are none, on a loaded one (other tests run beside this one)
        // some. They are shown, not judged; what is judged below is that
        // no sound is lost.
        const SoundCard::Silences silence = SoundCard::SilenceAfterStart(heard);
        qInfo("silence in %g s: longest %zu samples, %zu in all", seconds, silence.longest, silence.total);
        if (type == 7) {
            // A 1 MiB frame: dropped, and the tone comes again behind it.
            Sim().SetHostile(devpeers::Hostile::MediaHugeAudio, 1);
            QVERIFY(WaitFor([&] { return log.Contains("audio frame of 1048576 bytes dropped"); }));
            const std::vector<std::int16_t> after = Listen(FileSize(m_speaker), 1.0);
            QVERIFY2(SoundCard::ToneShare(after, devpeers::kToneHz, kRate) > 0.8, "no tone after the big frame");
        }

        // Off: the camera is told (streamid=16) and stops; the speaker's
        // stream closes with the next video frame.
        const int sentAtOff = Sim().AudioFramesSent();
        QVERIFY(!camera->ToggleAudio());
        QVERIFY(AudioCommandArrives("streamid=16"));
        QVERIFY(WaitFor([this] { return !Sim().AudioStreaming(); }));
        QVERIFY(WaitFor([camera] { return (camera->GetSensorState(0) & kSensorAudio) == 0; }));
        const qint64 closed = FileSize(m_speaker);
        QTest::qWait(500);
        QCOMPARE(FileSize(m_speaker), closed);

        // Nothing lost on the way: the card played all the sound the camera
        // sent while the user listened, but for what the player says it did
        // not play (dropped from a full queue to keep the sound live, on a
        // busy machine, or still queued when listening stopped) and what was
        // still on its way then, well under a second.
        long long unplayed = 0;
        QVERIFY(WaitFor([&] { return log.Contains("listening ended"); }));
        for (const QString& line : log.Lines())
            if (const int at = line.indexOf("listening ended; "); at >= 0)
                unplayed += line.mid(at + 17).section(' ', 0, 0).toLongLong();
        const std::vector<std::int16_t> all = SoundCard::ReadSamples(m_speaker);
        const std::vector<std::int16_t> played = Slice(all, std::size_t(before / 2), all.size());
        const std::size_t start = FirstLoud(played, 0, 8);
        const std::size_t sound = played.size() - std::min(played.size(), start) -
                                  SoundCard::SilenceAfterStart(played).total;
        const double sent = double(sentAtOff - sentBefore) * frameSamples;
        qInfo("played %zu samples of sound (%lld not played), the camera sent %.0f", sound, unplayed, sent);
        QVERIFY2(double(sound + std::size_t(unplayed)) > sent - kRate && double(sound) <= sent + frameSamples,
                 qPrintable(QString("played %1 samples of sound (%2 not played), the camera sent %3")
                                .arg(sound)
                                .arg(unplayed)
                                .arg(sent)));
    }

    // A minute of listening while every core is busy (a spinning thread for
    // each, started here, beside the camera, the peers and the sound card):
    // late frames and late callbacks are ridden out, so the speaker never
    // falls silent for more than 100 ms, and the sound does not drift
    // behind what arrives. A machine busier still may stall a thread for
    // longer than any cushion lasts: the simulated camera's (its frames go
    // out late) or the sound device's (its callback comes late). Such a
    // stall is the machine's, so the silence it leaves is allowed beside
    // the 100 ms: the camera's lateness past the cushion the player starts
    // with, and the device's past its own buffer (the player measures it).
    void listeningOnABusyMachine()
    {
        const QString why = Start(true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        PPCSDeviceObj* camera = m_camera.get();
        Sim().SetAudioType(7);
        LogCapture log;

        std::atomic<bool> busy{true};
        std::vector<std::thread> loads;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            loads.emplace_back([&busy] {
                volatile unsigned long spin = 0;
                while (busy.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        const auto stopLoad = qScopeGuard([&] {
            busy.store(false);
            for (std::thread& t : loads)
                t.join();
        });

        constexpr double kSeconds = 60;
        const qint64 before = FileSize(m_speaker);
        const int sentBefore = Sim().AudioFramesSent();
        QVERIFY(camera->ToggleAudio());
        QVERIFY(WaitFor([camera] { return (camera->GetSensorState(0) & kSensorAudio) != 0; }));
        const std::vector<std::int16_t> heard = Listen(before, kSeconds);
        QCOMPARE(qint64(heard.size()), qint64(kSeconds * kRate));
        const int sent = Sim().AudioFramesSent() - sentBefore;
        QVERIFY(!camera->ToggleAudio());
        QVERIFY(WaitFor([&] { return log.Contains("listening ended"); }));
        busy.store(false);

        const SoundCard::Silences silence = SoundCard::SilenceAfterStart(heard);
        const QString ended = log.Lines().filter("listening ended").join(" ");
        qInfo("%g s while busy: longest silence %zu samples, %zu in all; %d frames sent; %s", kSeconds, silence.longest,
              silence.total, sent, qPrintable(ended));
        const QRegularExpressionMatch stall =
            QRegularExpression("the device ran dry \\d+ times, for (\\d+) ms at the longest").match(ended);
        QVERIFY2(stall.hasMatch(), qPrintable(ended));
        const std::chrono::milliseconds sentLate = Sim().AudioLateMost();
        const std::chrono::milliseconds cameraLate = std::max(
            sentLate - std::chrono::milliseconds(AudioPlayer::kStartCushion), std::chrono::milliseconds(0));
        const std::chrono::milliseconds allowed = std::chrono::milliseconds(100) + cameraLate +
                                                  std::chrono::milliseconds(stall.captured(1).toLongLong());
        QVERIFY2(silence.longest * 1000 / kRate <= std::size_t(allowed.count()),
                 qPrintable(QString("a silence of %1 ms (allowed %2 ms: the camera's frames went out %3 ms late at "
                                    "the most, the device stalled for %4 ms)")
                                .arg(silence.longest * 1000 / kRate)
                                .arg(allowed.count())
                                .arg(sentLate.count())
                                .arg(stall.captured(1))));
        const double share = SoundCard::ToneShare(Slice(heard, kRate / 2, heard.size()), devpeers::kToneHz, kRate);
        QVERIFY2(share > 0.8, qPrintable(QString("1 kHz holds %1 of the sound").arg(share)));
        // In step: what the camera sent in the minute was played in the
        // minute, but for the bounded lag at its start (the cushion and the
        // device's buffer) and what was still on its way.
        const double sentSamples = double(sent) * 320;
        QVERIFY2(sentSamples - double(heard.size()) <
                     double(kRate) *
                         std::chrono::duration<double>(AudioPlayer::kMaxLatency + AudioPlayer::kDeviceLatency).count(),
                 qPrintable(
                     QString("the camera sent %1 samples, the speaker played %2").arg(sentSamples).arg(heard.size())));
    }

    // The microphone's 440 Hz reaches the camera in exact talk-back frames;
    // a camera that stops reading pauses capture; off stops the frames.
    void talkback()
    {
        const QString why = Start(true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        PPCSDeviceObj* camera = m_camera.get();
        SimCamera& sim = Sim();
        LogCapture log;

        QVERIFY(!camera->ToggleTalkback());                                    // not running yet at the call
        QVERIFY(WaitFor([&] { return sim.TalkbackFramesReceived() >= 25; }));  // two seconds
        QVERIFY(camera->GetSensorState(0) & kSensorTalkback);

        QByteArray header(32, '\0');
        header[4] = 8;
        header[5] = 1;
        header[16] = char(640 & 0xFF);
        header[17] = char(640 >> 8);
        header[27] = 7;
        QCOMPARE(sim.TalkbackHeaders(), QList<QByteArray>{header});
        const QByteArray payload = sim.TalkbackPayload();
        QCOMPARE(payload.size() % 640, 0);
        std::vector<std::int16_t> voice;
        for (char code : payload)
            voice.push_back(AlawToLinear(std::uint8_t(code)));
        const double share = SoundCard::ToneShare(voice, 440, kRate);
        QVERIFY2(share > 0.8, qPrintable(QString("440 Hz holds %1 of what the camera got").arg(share)));
        // Every frame is whole sound: none was sent padded with silence.
        QCOMPARE(SoundCard::SilenceAfterStart(voice, 4).longest, std::size_t(0));

        // The camera takes nothing more (it falls silent, so the sound piles
        // up unacknowledged): capture pauses once 32 KiB wait to be sent.
        sim.SetSilent(true);
        QVERIFY(WaitFor([&] { return log.Contains("talk-back paused"); }));
        sim.SetSilent(false);
        QVERIFY(WaitFor([&] { return log.Contains("talk-back goes on"); }));
        QVERIFY(camera->GetSensorState(0) & kSensorTalkback);

        // Off: the task ends, and once what it wrote has all been taken by
        // the camera (nothing unsent on channel 3), no frame comes any more.
        log.Clear();
        QVERIFY(camera->ToggleTalkback());  // running at the call
        QVERIFY(WaitFor([&] { return log.Contains("Tsk_Send_Audio_Enc was quit"); }));
        QCOMPARE(camera->GetSensorState(0) & kSensorTalkback, 0);
        // Every frame written reaches the camera (the backlog of the silence
        // too), then no more come.
        const long long sent = camera->TalkbackFramesSent();
        QVERIFY2(WaitFor([&] { return sim.TalkbackFramesReceived() >= sent; }),
                 qPrintable(QString("%1 of %2 frames").arg(sim.TalkbackFramesReceived()).arg(sent)));
        QTest::qWait(700);
        QCOMPARE(sim.TalkbackFramesReceived(), sent);
        QCOMPARE(camera->TalkbackFramesSent(), sent);
    }

    // Without any sound device: listening and talk-back log it, live video
    // goes on; listening ends by itself (the camera is told to stop sending
    // its sound, and the failure is counted for the tile to show), and
    // asking again asks the camera again.
    void noSoundDevice()
    {
        const QString why = Start(false);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        PPCSDeviceObj* camera = m_camera.get();
        LogCapture log;
        Sim().ClearRequests();

        QVERIFY(camera->ToggleAudio());
        QVERIFY(WaitFor([&] { return log.Contains("Pa_GetDefaultOutputDevice was error"); }));
        QCOMPARE(camera->GetSensorState(0) & kSensorAudio, 0);
        const int frames = Sim().VideoFramesSent();
        QVERIFY(WaitFor([&] { return Sim().VideoFramesSent() > frames + kFps; }));
        QVERIFY(camera->LiveSource(0) != nullptr);
        QVERIFY(camera->TaskRunning() & kTaskLive);
        QVERIFY(AudioCommandArrives("streamid=16"));
        QCOMPARE(camera->NoSpeakerCount(), 1);
        QCOMPARE(Sim().Requests().filter("audiostream.cgi").size(), 2);
        QVERIFY(camera->ToggleAudio());
        QVERIFY(WaitFor([&] { return camera->NoSpeakerCount() == 2; }));
        QVERIFY(AudioCommandArrives("streamid=16"));
        QCOMPARE(Sim().Requests().filter("audiostream.cgi?streamid=7").size(), 2);
        QCOMPARE(camera->GetSensorState(0) & kSensorAudio, 0);

        camera->ToggleTalkback();
        QVERIFY(WaitFor([&] { return log.Contains("Pa_GetDefaultInputDevice was error"); }));
        QVERIFY(WaitFor([camera] { return !(camera->TaskRunning() & kTaskTalk); }));
        QCOMPARE(Sim().TalkbackFramesReceived(), 0);
        QVERIFY(camera->TaskRunning() & kTaskLive);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    CameraSoundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_sound.moc"
