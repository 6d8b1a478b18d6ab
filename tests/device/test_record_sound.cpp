// The sound of SD-card record play end to end: a simulated camera sends its
// recordings with their sound (its 1 kHz tone in G.711 A-law, 40 ms frames,
// 25 a second) on channel 4; the camera object downloads them into record
// cache files and plays them with cache players, the pictures into a camera
// source under real libobs, the sound on the test's own sound card, whose
// played samples land in a file that is measured here.
//
// One program: the second case plays a recording the first left in the
// cache folder, and PortAudio reads the sound devices once.
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "device/record/RecordPlayControl.h"
#include "playback/cache/RecordPlaySourceHost.h"
#include "platform/obs-additions/obs-additions.h"

#include "support/ObsFixture.h"
#include "support/SignedInPeers.h"
#include "support/SoundCard.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"
#include "tools/devpeers/SimMedia.h"

#include <obs.hpp>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

#include <memory>
#include <mutex>

using namespace testsupport;
using namespace std::chrono_literals;
using devpeers::SimCamera;
using devpeers::SimRecord;

namespace {

constexpr char kTimeScale[] = "0.05";
constexpr int kW = 160, kH = 90, kFps = 15;
constexpr int kRate = devpeers::kAudioRate;
constexpr int kFrameSamples = kRate * 40 / 1000;  // one A-law frame of the camera: 40 ms

QDateTime At(int day, int h, int m, int s)
{
    return QDateTime(QDate(2024, 3, day), QTime(h, m, s), Qt::UTC);
}

// The camera's SD card: two days of one recording each. A play goes on
// with the next day, whose lists it asks for first: the sound of one
// recording ends in silence.
const QList<SimRecord> kRecords = {
    {At(2, 9, 0, 0), 6, 0, 6 * 65536},  // played with sound on (the last day: the play stops there)
    {At(1, 8, 0, 0), 4, 0, 4 * 65536},  // played first with sound off
};
const QString kDays[] = {"20240302", "20240301"};

int SecondOfDay(const SimRecord& r)
{
    return r.start.time().msecsSinceStartOfDay() / 1000;
}

// The playback page's pooled camera source, as the page lends it.
class OneSourcePool : public RecordPlaySourceHost {
public:
    OneSourcePool()
    {
        OBSDataAutoRelease settings = obs_data_create();
        m_source = obs_source_create("ppcs_source", kFree, settings, nullptr);
        Register(this);
    }
    ~OneSourcePool() override
    {
        Unregister(this);
        obs_source_release(m_source);
    }
    obs_source_t* takeRecordPlaySource(const QString& name) override
    {
        std::lock_guard g(m_mu);
        if (QByteArray(obs_source_get_name(m_source)) != kFree)
            return nullptr;
        obs_source_set_name(m_source, name.toUtf8().constData());
        return m_source;
    }
    void releaseRecordPlaySource(obs_source_t* source, const QString&) override
    {
        std::lock_guard g(m_mu);
        if (source == m_source)
            obs_source_set_name(m_source, kFree);
    }
    void placeRecordPlaySource(obs_source_t*) override {}
    bool Free() const { return QByteArray(obs_source_get_name(m_source)) == kFree; }

private:
    static constexpr char kFree[] = "default_rppcs.0";
    std::mutex m_mu;
    obs_source_t* m_source = nullptr;
};

std::vector<std::int16_t> From(const std::vector<std::int16_t>& all, std::size_t from)
{
    from = std::min(from, all.size());
    return {all.begin() + qsizetype(from), all.end()};
}

// The card plays exact zeros while it has nothing: the first sample above
// that is where the sound begins.
std::size_t FirstLoud(const std::vector<std::int16_t>& samples, int threshold = 8)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > threshold)
            return i;
    return samples.size();
}

}  // namespace

class RecordSoundTest : public QObject {
    Q_OBJECT

    ObsFixture m_obs;
    SignedInPeers m_peers;
    std::unique_ptr<OneSourcePool> m_pool;
    PPCSDeviceObj* m_camera = nullptr;
    QString m_speaker, m_cache;

    SimCamera& Sim() { return m_peers->Camera(0); }
    RecordPlayControl& Play() { return m_camera->RecordPlay(); }
    QString CacheDir() const { return m_cache + "/RecordPlayVideos/" + m_camera->Key() + "/"; }
    qint64 SpeakerBytes() const { return QFileInfo(m_speaker).size(); }

    // The day's file list and index, as the playback page asks for them.
    QString SelectDay(const QString& day)
    {
        m_camera->SendCmd(kCmdGetRecordFile, QString(), 0);
        if (!WaitFor([&] { return m_camera->RecordDates().contains(day); }))
            return "no record dates";
        m_camera->SetRecordPlayReady(false);
        m_camera->SendCmd(kCmdGetRecordFile, "dirname=" + day, 0);
        if (!WaitFor([&] { return m_camera->RecordPlayReady() && !m_camera->GetRecordFilesOfDate(day).isEmpty(); }))
            return "no file list";
        m_camera->SelectRecordDate(day);
        m_camera->SendCmd(kCmdGetRecordIndex, day, 0);
        if (!WaitFor([&] {
                const auto index = m_camera->GetRecordList();
                return !index.isEmpty() && index.first()->fileName.startsWith(day);
            }))
            return "no record index";
        return QString();
    }

    // The sound the speaker played from byte `from` on, once the whole of a
    // recording of `seconds` has been played (the player has written every
    // frame and half a second of the card's silence follows): from its
    // first loud sample to the end.
    std::vector<std::int16_t> Heard(qint64 from, int seconds)
    {
        const std::size_t want = std::size_t(seconds * kRate + kRate / 2);
        const long long frames = seconds * 25;
        std::vector<std::int16_t> played;
        std::size_t first = 0;
        WaitFor(
            [&] {
                CachePlayer* audio = Play().AudioPlayer();
                if (!audio || audio->SoundFramesPlayed() < frames)
                    return false;
                played = From(SoundCard::ReadSamples(m_speaker), std::size_t(from / 2));
                first = FirstLoud(played);
                return first < played.size() && played.size() - first >= want;
            },
            std::chrono::seconds(seconds) + kPatience);
        return From(played, first);
    }

    // Checks what the speaker played against a recording of `seconds`: the
    // camera's tone in one run as long as the camera sent it. The run ends
    // at the first silence (more than 2 ms) past the noise suppressor's
    // first half second of learning, in which a steady tone may dip to
    // nothing for a few milliseconds: a gap inside the sound ends it early.
    static QString Judge(const std::vector<std::int16_t>& heard, int seconds)
    {
        constexpr std::size_t kLearning = kRate / 2, kGap = 16;
        std::size_t end = kLearning;
        for (std::size_t run = 0; end < heard.size(); ++end) {
            run = std::abs(int(heard[end])) <= 8 ? run + 1 : 0;
            if (run > kGap) {
                end -= kGap;
                break;
            }
        }
        if (end >= heard.size())
            return "no silence after the sound";
        const std::size_t sent = std::size_t(seconds) * kRate;
        qInfo("heard %zu samples of sound in one run (the camera sent %zu)", end, sent);
        // A frame's worth either way: where the first loud sample falls in
        // the tone's first frame.
        if (end + kFrameSamples < sent || end > sent + kFrameSamples)
            return QString("%1 samples of sound in one run (%2 s) for %3 sent")
                .arg(end)
                .arg(double(end) / kRate, 0, 'f', 3)
                .arg(sent);
        const double share = SoundCard::ToneShare({heard.begin() + kLearning, heard.begin() + qsizetype(end)},
                                                  devpeers::kToneHz, kRate);
        if (share < 0.8)
            return QString("1 kHz holds %1 of the sound").arg(share);
        return QString();
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        QString why;
        m_speaker = QDir::current().absoluteFilePath("speaker.raw");
        QVERIFY2(SoundCard::Install(m_speaker, QString(), &why), qPrintable(why));
        QVERIFY2(m_peers.Start({.loopbackLan = true, .timeScale = kTimeScale}) && m_peers.SignIn(),
                 qPrintable(m_peers.Why()));
        m_cache = TestRoot() + "/cache";
        UserInfo::instance()->SetUserCacheDir(m_cache);
        QVERIFY2(m_obs.Start(kW, kH, &why), qPrintable(why));
        QVERIFY(m_obs.LoadModule(IMAGE_SOURCE_MODULE, IMAGE_SOURCE_DATA));
        m_pool = std::make_unique<OneSourcePool>();
        QVERIFY2(m_peers.OpenDeviceConfig("record-sound.ini"), qPrintable(m_peers.Why()));
        SignedInPeers::CameraOptions cameras{.ownEngine = 1, .waitMedia = true};
        cameras.config.width = kW;
        cameras.config.height = kH;
        cameras.config.fps = kFps;
        cameras.config.keyInterval = kFps;
        QVERIFY2(m_peers.StartCameras(cameras), qPrintable(m_peers.Why()));
        Sim().SetRecords(kRecords);
        m_camera = m_peers.MakeCameraObject(0, "Camera 0").release();
        m_camera->Connect(126, QString());
        QVERIFY(SignedInPeers::CameraObjectReady(m_camera));
    }

    void cleanupTestCase()
    {
        delete m_camera;
        m_peers.StopCameras();
        hlIfaceVtable.DeInitialize();
        ppcsIfaceVtable.DeInitialize();
        delete UserInfo::instanceIfAny();
        m_pool.reset();
        m_peers.CloseDeviceConfig();
        m_obs.Stop();
    }

    void cleanup()
    {
        Sim().SetRecordPace(0);
        if (m_camera)
            m_camera->StopRecordPlay(-1, QString());
        // A move to the next day that was under way asks the camera for its
        // lists to the end; the next case selects its day after that.
        if (m_camera)
            QVERIFY(WaitFor([&] { return m_camera->RecordPlayReady(); }));
        if (m_pool)
            QVERIFY(WaitFor([&] { return m_pool->Free(); }));
    }

    // Sound on, a recording played as it downloads: every frame of its sound
    // is heard, as long as it is, in one run, and it keeps up with the
    // pictures all the way. (The camera sends as fast as it can: at its own
    // pace a busy machine delays the download itself, and the sound that has
    // not come cannot be played.)
    void playsTheWholeSoundWithThePictures()
    {
        const SimRecord& rec = kRecords[0];
        const QString day = SelectDay(kDays[0]);
        QVERIFY2(day.isEmpty(), qPrintable(day));
        m_camera->SetRecordPlayAudio(true);
        const qint64 before = SpeakerBytes();
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        QVERIFY(WaitFor([&] { return Play().Player(0) && Play().AudioPlayer(); }));
        CachePlayer* pictures = Play().Player(0);
        CachePlayer* sound = Play().AudioPlayer();

        // While both play, the picture on the screen is within a second of
        // the moment the speaker plays (not of the sound written, which runs
        // ahead of the speaker by what the output holds).
        int compared = 0;
        double worst = 0;
        QVERIFY(WaitFor([&] {
            const std::int64_t speaker = sound->Sound()->Now(std::chrono::steady_clock::now());
            const long long shown = pictures->FramesShown();
            if (speaker >= 0 && shown > 0) {
                worst = std::max(worst, std::abs(double(shown - 1) / kFps - double(speaker) / 1000));
                ++compared;
            }
            return sound->SoundSecond() >= rec.seconds - 1;
        }));
        QVERIFY(compared > 0);
        qInfo("sound and pictures %.3f s apart at the most (%d looks)", worst, compared);
        QVERIFY2(worst <= 1, qPrintable(QString("sound and pictures %1 s apart").arg(worst, 0, 'f', 3)));

        const std::vector<std::int16_t> heard = Heard(before, rec.seconds);
        const QString verdict = Judge(heard, rec.seconds);
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
        QCOMPARE(sound->SoundFramesPlayed(), (long long)(rec.seconds * 25));
        QVERIFY(QFileInfo::exists(CacheDir() + RecordPlayControl::AudioFileName(rec.Name())));
    }

    // Played first with sound off, the recording is cached whole; played
    // again with sound on it is heard, from the cache.
    void soundComesWithALaterPlay()
    {
        const SimRecord& rec = kRecords[1];
        const QString day = SelectDay(kDays[1]);
        QVERIFY2(day.isEmpty(), qPrintable(day));
        m_camera->SetRecordPlayAudio(false);
        const qint64 silentStart = SpeakerBytes();
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        const QString video = CacheDir() + RecordPlayControl::VideoFileName(rec.Name(), 0);
        const QString audio = CacheDir() + RecordPlayControl::AudioFileName(rec.Name());
        QVERIFY(WaitFor([&] { return QFileInfo::exists(video) && QFileInfo::exists(audio); }));
        QVERIFY(WaitFor([&] { return Play().Player(0) && Play().Player(0)->FramesShown() >= kFps; }));
        QCOMPARE(SpeakerBytes(), silentStart);  // nothing played with sound off
        m_camera->StopRecordPlay(-1, QString());
        QVERIFY(WaitFor([&] { return m_pool->Free(); }));

        const int downloads = Sim().RecordDownloadsStarted();
        m_camera->SetRecordPlayAudio(true);
        const qint64 before = SpeakerBytes();
        m_camera->SlotDayOfSecondsPassed(SecondOfDay(rec), -1);
        const std::vector<std::int16_t> heard = Heard(before, rec.seconds);
        const QString verdict = Judge(heard, rec.seconds);
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
        QCOMPARE(Sim().RecordDownloadsStarted(), downloads);  // from the cache
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    RecordSoundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_record_sound.moc"
