/*
 * Plays recordings from the camera's SD card through cache files: it picks the file that covers a
 * second of the day, opens one cache file per sensor and one for sound, starts their players and
 * asks the camera for what is not yet stored whole. The download task writes into the same files
 * through AppendFrame, so m_lock guards the player slots that both sides use. Two counters void
 * what is outdated: m_playGeneration stops late replies of an older play request,
 * m_downloadGeneration the frames of an older download. When a session is lost, the recording and
 * second are kept until a new session resumes them.
 */
#include "device/record/RecordPlayControl.h"

#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"
#include "device/record/RecordSoundOut.h"
#include "playback/cache/RecordPlaySourceHost.h"

#include <util/base.h>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <cstring>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

constexpr auto kAudioInterval = 30;  // ms between the audio player's passes
constexpr char kDefaultFrameRate[] = "15";

}  // namespace

RecordPlayControl::RecordPlayControl(PPCSDeviceObj& camera, DeviceParamMaps& params)
    : m_camera(camera), m_params(params)
{}

RecordPlayControl::~RecordPlayControl()
{
    StopAll();
}

void RecordPlayControl::StopAll()
{
    // Players are children of the camera object; stop them before it goes.
    std::vector<QPointer<CachePlayer>> players;
    {
        // Emptying the slots under the lock means that AppendFrame and the other users of the
        // slots find no player from here on, while the stopping itself runs without the lock.
        std::lock_guard g(m_lock);
        for (auto& p : m_players)
            players.push_back(std::exchange(p, nullptr));
        players.push_back(std::exchange(m_audioPlayer, nullptr));
    }
    for (auto& p : players)
        if (p) {
            p->StopPlay(QString());
            delete p->File();
            delete p.data();
        }
}

// A file's name without the ".mp4" that names from the record index carry
// (the file lists name the same files without it).
static QString BaseName(const QString& name)
{
    return name.endsWith(QLatin1String(".mp4")) ? name.chopped(4) : name;
}

// Both sides are compared without ".mp4", so a recording started from the index is also found in a
// file list. Gives -1 when the list does not hold it.
static qsizetype IndexOfFile(const QStringList& list, const QString& name)
{
    const QString base = BaseName(name);
    for (qsizetype i = 0; i < list.size(); ++i)
        if (BaseName(list[i]) == base)
            return i;
    return -1;
}

// "20240102030405_100.mp4" with sensor 1 becomes "20240102030405_100#01".
QString RecordPlayControl::VideoFileName(const QString& record, int sensor)
{
    // One cache file per recording, whichever list named it.
    return BaseName(record) + QStringLiteral("#%1").arg(sensor, 2, 10, QChar('0'));
}

// The last three characters, the type code, give way to "audio": "20240102030405_100.mp4" becomes
// "20240102030405_audio". All sensors of a recording share this one sound file.
QString RecordPlayControl::AudioFileName(const QString& record)
{
    const QString base = BaseName(record);
    return base.left(base.size() - 3) + "audio";
}

// Reads the time from the first 14 characters: "20240102030405_100" gives 3 * 3600 + 4 * 60 + 5 =
// 11045. A name that does not begin with a valid time gives -1, which callers must tell from a
// second.
int RecordPlayControl::SecondOfDay(const QString& name)
{
    const QDateTime t = QDateTime::fromString(name.left(14), "yyyyMMddHHmmss");
    if (!t.isValid())
        return -1;
    return t.time().msecsSinceStartOfDay() / 1000;
}

QString RecordPlayControl::MakeRecordCacheDir()
{
    QString base;
    if (UserInfo* user = UserInfo::instanceIfAny())
        base = user->UserCacheDir();
    QString dir = base + "/RecordPlayVideos/" + m_camera.Key() + "/";
    if (!QDir().mkpath(dir)) {
        blog(LOG_ERROR, "[PPCS: '%s'] Failed to create directory %s", m_camera.Key().toUtf8().constData(),
             dir.toUtf8().constData());
        dir.clear();
    }
    std::lock_guard g(m_lock);
    m_cacheDir = dir;
    return dir;
}

void RecordPlayControl::SlotDayOfSecondsPassed(int second, int sensor)
{
    if (!m_params.RecordLists().ready)
        return;
    // Only a request that got past the ready check counts as newer; one turned away above leaves
    // an earlier request in force. The callback below compares its own number with the counter and
    // does nothing once the two differ.
    const int generation = m_playGeneration.fetch_add(1) + 1;
    if (m_params.RecordParams().isEmpty()) {
        // The settings' reply has no client mark: the wait ends when they
        // are filed (RecordSettingsArrived) or at the time-out. A newer
        // request has the last word.
        const int mark = m_camera.RegisterReply(UsrFuncArg(
            [this, second, sensor, generation](obs_data_t*, int) {
                if (generation == m_playGeneration.load())
                    PlayRecordAtSecond(second, sensor);
                return true;
            },
            nullptr, &m_camera, ScaledMs(kSettingsReplyTimeout).count()));
        // Stored before the command goes out, so that even a very quick answer finds the mark it
        // has to complete.
        m_settingsMark.store(mark);
        m_camera.SendCmd(kCmdGetRecord, QString(), mark);
    } else {
        PlayRecordAtSecond(second, sensor);
    }
    std::lock_guard g(m_lock);
    m_lastPlayRequest = QDateTime::currentDateTime();
}

void RecordPlayControl::RecordSettingsArrived()
{
    // Taking the mark and setting it to 0 is one atomic step, so settings that arrive twice, or
    // that nobody waits for, complete nothing.
    if (const int mark = m_settingsMark.exchange(0); mark > 0)
        m_camera.CompleteReply(mark, 0);
}

// Looks in the index first, because it knows where a recording ends, and falls back on the file
// list, whose names tell only the start. Second 0 stands for the first recording found, wherever
// in the day it begins. Returns false and leaves the choice untouched when nothing covers the
// second.
bool RecordPlayControl::ChooseFile(int second, Choice* c) const
{
    for (const RecordIndexEntryPtr& e : m_params.RecordTimeLine()) {
        if ((e->startSecond <= second && second <= e->endSecond) || second == 0) {
            c->name = e->fileName;
            // With a recording from 3600 to 4200, second 3700 gives an offset of 100 into the
            // file. Second 0 would give -3600, which the max turns into the file's beginning.
            c->offset = std::max(0, second - e->startSecond);
            c->dayOffset = e->startSecond;
            c->startTime = e->start.toSecsSinceEpoch();
            return true;
        }
    }
    const QStringList list = m_params.RecordLists().list;
    for (const QString& name : list) {
        const int start = SecondOfDay(name);
        if (start < 0)
            continue;
        // Without a known end, a file is taken to cover kFileCoverSeconds from its start; a file
        // that starts after the wanted second gives a negative value and is passed over.
        const int into = second == 0 ? 0 : second - start;
        if (into >= 0 && into <= kFileCoverSeconds) {
            c->name = name;
            c->offset = into;
            c->dayOffset = second == 0 ? start : start;
            c->startTime = QDateTime::fromString(name.left(14), "yyyyMMddHHmmss").toSecsSinceEpoch();
            return true;
        }
    }
    return false;
}

bool RecordPlayControl::PlayRecordAtSecond(int second, int sensor)
{
    Choice c;
    if (!ChooseFile(second, &c))
        return false;
    // Set before the players start, because SlotPlayProgress adds this offset to the second a
    // player reports.
    m_playOffset.store(c.dayOffset);
    m_fileStartTime.store(c.startTime);
    PlayRecordBySec(c.offset, c.name, sensor);
    return true;
}

void RecordPlayControl::PlayRecordBySec(int offset, const QString& recordName, int sensor)
{
    PlayFile(offset, recordName, sensor, false);
}

// Works in three stages: it finds out which files are complete, points the players at their files
// under m_lock, and then, with the lock released, starts the players that do not run and asks for
// the download. With resume set, a play that waits for its camera stays marked as waiting, and a
// file still open from the lost download is begun again.
void RecordPlayControl::PlayFile(int offset, const QString& recordName, int sensor, bool resume)
{
    const QString dir = MakeRecordCacheDir();
    const QByteArray key = m_camera.Key().toUtf8();
    // A reported count of 0 still gets one player, and more than 4 sensors are treated as 4.
    const int sensors = std::clamp(m_camera.SensorCount(), 1, 4);
    bool download = false;
    // A complete file is played as it is; anything else (nothing there, or
    // a ".cache" left by a download that did not finish) is downloaded anew.
    auto pathFor = [&](const QString& name, const char** mode) {
        const QString complete = dir + name;
        if (QFileInfo::exists(complete)) {
            *mode = "rb";
            return complete;
        }
        *mode = "wb+";
        return complete + RecordCacheFile::kUnfinishedSuffix;
    };
    const char* audioMode = nullptr;
    const QString audioPath = pathFor(AudioFileName(recordName), &audioMode);

    QString rateText = m_params.RecordParams().value("enc_framerate", kDefaultFrameRate);
    int rate = rateText.toInt();
    // A missing rate falls back to 15 above, and one that is no number or not positive does so
    // here, which also keeps the division below from dividing by zero. 15 frames a second give 66
    // ms, 25 give 40 ms; the max keeps a rate above 1000 from giving 0.
    if (rate <= 0)
        rate = QString(kDefaultFrameRate).toInt();
    const int interval = std::max(1, 1000 / rate);

    std::vector<std::pair<CachePlayer*, obs_source_t*>> toStart;
    CachePlayer* audio = nullptr;
    bool wasWaiting = false;
    {
        std::lock_guard g(m_lock);
        m_currentFile = recordName;
        // Any other play asked for now replaces one waiting for its camera;
        // a resumed one waits on until its download has begun.
        if (!resume)
            wasWaiting = !std::exchange(m_resumeFile, QString()).isEmpty();
        // Set to the wanted second at once, so that a session lost before the first progress
        // report resumes there and not at the second of the file played before.
        m_fileSecond.store(offset);
        for (int n = 0; n < sensors; ++n) {
            const char* mode = nullptr;
            const QString path = pathFor(VideoFileName(recordName, n), &mode);
            // The mode is what tells the two cases apart: pathFor gives "wb+" only when no file
            // with the final name exists.
            const bool unfinished = std::strcmp(mode, "wb+") == 0;
            CachePlayer* player = m_players[std::size_t(n)];
            RecordCacheFile* current = player ? player->File() : nullptr;
            if (unfinished && current && current->IsOpen() && current->Path() == path) {
                // Still downloading (another second of the same file was
                // picked): it goes on, the player only seeks. A resume asks
                // again (the session asked before may have gone before the
                // download began), and the camera sends from the start:
                // the file begins anew, frames of the earlier request count
                // no more.
                if (resume) {
                    download = true;
                    // The download loop compares this counter with the value it took at its start
                    // marker. RequestDownload raises it once more; only equality matters, not the
                    // size of the step.
                    m_downloadGeneration.fetch_add(1);
                    current->Finish(false, false);
                    current->Open(path.toUtf8().constData(), mode);
                }
            } else if (current) {
                // Adds up over the sensors: a single picture file that is missing is enough to
                // request the recording, and the request is sent once after the loop, not per
                // sensor.
                download = download || unfinished;
                const int r = player->File()->Open(path.toUtf8().constData(), mode);
                if (r >= 0)
                    blog(LOG_DEBUG, "[PPCS: '%s'] Download record file offset:%d", key.constData(), 0);
            } else {
                download = download || unfinished;
                auto* file = new RecordCacheFile(path.toUtf8().constData(), mode);
                player = new CachePlayer(file, n, &m_camera);
                player->SetMouseCallback(&PPCSDeviceObj::SourceMouseCallback);
                // A direct connection runs the slot on the thread that emits the signal, so what
                // these slots reach in this class has to take m_lock for the player slots. The
                // same holds for the progress signal.
                QObject::connect(player, &CachePlayer::sigPlayEnd, &m_camera, &PPCSDeviceObj::SlotPlayEnd,
                                 Qt::DirectConnection);
                QObject::connect(player, &CachePlayer::sigPlayProgressChanged, &m_camera,
                                 &PPCSDeviceObj::SlotPlayProgress, Qt::DirectConnection);
                m_players[std::size_t(n)] = player;
                // The sound player is made along with a new picture player and then reused. It
                // exists even with sound switched off, so that the download has a file to put the
                // sound frames in.
                if (!m_audioPlayer) {
                    auto* audioFile = new RecordCacheFile(audioPath.toUtf8().constData(), audioMode);
                    m_audioPlayer = new CachePlayer(audioFile, 0, &m_camera);
                    m_audioPlayer->SetAudioOut(std::make_unique<RecordSoundOut>());
                }
            }
            // With a single sensor named, the other players get their file opened but no new place
            // to play from; -1 moves them all.
            if (sensor == -1 || sensor == n)
                player->SetSeekSecond(offset);
            // A player that runs already goes on with the file and place set above. One that does
            // not is only noted here and started after the lock is released; it keeps the source
            // it had, and otherwise one is taken from the host. With no host the source stays
            // null.
            if (!player->isRunning()) {
                obs_source_t* source = player->Source();
                if (!source)
                    if (RecordPlaySourceHost* host = RecordPlaySourceHost::Current())
                        source = host->takeRecordPlaySource(m_camera.Key() + "_record_" + QString::number(n));
                toStart.push_back({player, source});
            }
        }
        audio = m_audioPlayer;
        if (audio && audio->File()) {
            // Sound is wanted and this recording's was never fetched whole:
            // fetch it (a file being downloaded already is left to that).
            RecordCacheFile* sound = audio->File();
            // Worked out before the Open below, which may change what the file answers.
            const bool downloading = sound->IsOpen() && sound->Path() == audioPath;
            download = download || (m_audioOn.load() && std::strcmp(audioMode, "wb+") == 0 && !downloading);
            sound->Open(audioPath.toUtf8().constData(), audioMode);
            audio->SetSeekSecond(offset);
        }
    }
    // Emitted without m_lock, since a directly connected receiver may call back into a method that
    // takes it, such as WaitingForCamera.
    if (wasWaiting)
        emit m_camera.sigRecordPlayWaiting(false);
    for (auto& [player, source] : toStart) {
        player->SetFrameRate(rate);
        // The rate and the sound to follow are set before StartPlay, so the player's loop has them
        // from its first pass. Without a sound player it gets null.
        player->SetPicturesBySound(audio ? audio->Sound() : nullptr);
        player->StartPlay(source, interval, CachePlayer::kVideo);
    }
    // The sound player has no source of its own. With sound off it is not started, but its file is
    // open and its seek second set.
    if (audio && !audio->isRunning() && m_audioOn.load())
        audio->StartPlay(nullptr, kAudioInterval, CachePlayer::kAudio);
    // Comes last, when the files are open: AppendFrame cannot store frames for a slot that has no
    // player or file yet.
    if (download)
        RequestDownload(recordName);
}

// Asks for a recording in two steps: a stop for whatever the camera is still sending, and the
// start only from the callback of that stop, so that the two downloads do not overlap. The file
// name travels in the callback by value, because this method has returned by then.
void RecordPlayControl::RequestDownload(const QString& recordName)
{
    // From here on the download in progress is an old one. If its loop took 3 at its start marker
    // and the counter is now 4, its frames are read but not stored, and its end marker gives no
    // file its final name.
    m_downloadGeneration.fetch_add(1);
    const int mark = m_camera.RegisterReply(UsrFuncArg(
        [this, recordName](obs_data_t*, int) {
            m_camera.SendCmd(kCmdRecordDownloadStart, QStringLiteral("filename=%1&download=1&offset=0").arg(recordName),
                             0);
            return true;
        },
        nullptr, &m_camera, ScaledMs(kStopReplyTimeout).count()));
    m_camera.SendCmd(kCmdRecordDownloadStop, QString(), mark);
}

// Goes on to the recording after the current one in the selected day's list. At the end of the
// list it does not stop but asks the camera again through AskNextDay. Only an empty list ends the
// play.
void RecordPlayControl::RecordPlayNext()
{
    const QStringList list = m_params.RecordLists().list;
    const QString current = CurrentRecordFile();
    if (list.isEmpty()) {
        StopRecordPlay(-1, QString());
        return;
    }
    qsizetype e;
    if (current.left(8) == list.first().left(8)) {
        // A recording that the list does not hold is put at the list's size, which fails the test
        // for a following file below and so leads to AskNextDay.
        e = IndexOfFile(list, current);
        if (e < 0)
            e = list.size();
    } else {
        const int at = SecondOfDay(current);
        e = list.size();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (SecondOfDay(list[i]) >= at) {
                e = i;
                break;
            }
    }
    // With three files and the current one at index 1, the file at index 2 is played from its
    // beginning; at index 2 there is none left and the day is asked for again.
    if (e + 1 < list.size()) {
        const QString next = list[e + 1];
        m_playOffset.store(SecondOfDay(next));
        m_fileStartTime.store(QDateTime::fromString(next.left(14), "yyyyMMddHHmmss").toSecsSinceEpoch());
        PlayRecordBySec(0, next, -1);
        return;
    }
    AskNextDay(list.last().left(8));
}

// Chains two requests: the reply to the file list sends the index request, and the reply to that
// one decides what plays. The play generation is taken now and compared in both callbacks, so a
// stop or another request made meanwhile wins over this one.
void RecordPlayControl::AskNextDay(const QString& day)
{
    const int generation = m_playGeneration.load();
    // The camera may have written a new file since: ask for the day's files
    // and index again, then play what is new; with nothing new go on with
    // the next recording day, and pause at the end of the last one.
    const int mark = m_camera.RegisterReply(UsrFuncArg(
        [this, day, generation](obs_data_t*, int) {
            if (generation != m_playGeneration.load()) {
                m_params.SetRecordListReady(true);
                return true;
            }
            const int mark2 = m_camera.RegisterReply(UsrFuncArg(
                [this, day, generation](obs_data_t*, int) {
                    // Comes before the generation test, so that the flag lowered for the refresh
                    // is raised again on each way out, also when the answer is no longer wanted.
                    m_params.SetRecordListReady(true);
                    if (generation != m_playGeneration.load())
                        return true;
                    m_params.SelectRecordDate(day);
                    QStringList list = m_params.RecordLists().list;
                    const QString current = CurrentRecordFile();
                    const qsizetype at = IndexOfFile(list, current);
                    // Fails both for a recording that is missing from the new list (-1) and for
                    // its last one; both lead on to the next recording day.
                    if (at >= 0 && at + 1 < list.size()) {
                        const QString next = list[at + 1];
                        m_playOffset.store(SecondOfDay(next));
                        PlayRecordBySec(0, next, -1);
                        return true;
                    }
                    QString nextDay;
                    // The dates come from an unordered set, so all of them are looked at for the
                    // smallest one after day. As "yyyyMMdd" they compare rightly as text: after
                    // 20240131, 20240201 is chosen before 20240203.
                    for (const QString& d : m_params.RecordLists().dates)
                        if (d > day && (nextDay.isEmpty() || d < nextDay))
                            nextDay = d;
                    if (nextDay.isEmpty()) {
                        PauseRecordPlay(true, -1);
                        return true;
                    }
                    AskDay(nextDay);
                    return true;
                },
                nullptr, &m_camera, ScaledMs(kDayIndexTimeout).count()));
            m_camera.SendCmd(kCmdGetRecordIndex, day, mark2);
            return true;
        },
        nullptr, &m_camera, ScaledMs(kDayFilesTimeout).count()));
    // Lowered while the lists are being fetched, which makes SlotDayOfSecondsPassed ignore
    // requests against a half-filled list. The callbacks raise it again.
    m_params.SetRecordListReady(false);
    m_camera.SendCmd(kCmdGetRecordFile, "dirname=" + day, mark);
}

// Fetches files and index as AskNextDay does, but for a day already chosen, and plays its first
// recording from the start. A day whose list comes back empty pauses the players instead of
// looking further.
void RecordPlayControl::AskDay(const QString& day)
{
    const int generation = m_playGeneration.load();
    const int mark = m_camera.RegisterReply(UsrFuncArg(
        [this, day, generation](obs_data_t*, int) {
            if (generation != m_playGeneration.load()) {
                m_params.SetRecordListReady(true);
                return true;
            }
            const int mark2 = m_camera.RegisterReply(UsrFuncArg(
                [this, day, generation](obs_data_t*, int) {
                    m_params.SetRecordListReady(true);
                    if (generation != m_playGeneration.load())
                        return true;
                    m_params.SelectRecordDate(day);
                    const QStringList list = m_params.RecordLists().list;
                    if (list.isEmpty()) {
                        PauseRecordPlay(true, -1);
                        return true;
                    }
                    // The offset has to belong to the new recording before its players report
                    // progress. The day change is signalled after the play has been set going,
                    // when CurrentRecordFile already names the new file.
                    m_playOffset.store(SecondOfDay(list.first()));
                    PlayRecordBySec(0, list.first(), -1);
                    emit m_camera.sigRecordPlayDayChanged(day);
                    return true;
                },
                nullptr, &m_camera, ScaledMs(kDayIndexTimeout).count()));
            m_camera.SendCmd(kCmdGetRecordIndex, day, mark2);
            return true;
        },
        nullptr, &m_camera, ScaledMs(kDayFilesTimeout).count()));
    m_params.SetRecordListReady(false);
    m_camera.SendCmd(kCmdGetRecordFile, "dirname=" + day, mark);
}

void RecordPlayControl::SlotPlayEnd(bool)
{
    bool done = true;
    QString current;
    {
        std::lock_guard g(m_lock);
        current = m_currentFile;
        for (const auto& p : m_players) {
            if (!p || !p->Source())
                continue;
            RecordCacheFile* f = p->File();
            // An end counts for a player only in a complete file, as the end of what a running
            // download has stored so far is not the end of the recording. It must also have been
            // reached in the file that is open now, not in the one before.
            done = f && p->Ended() && f->IsComplete() && p->EndedPath() == f->Path();
        }
        // Every player reports its end again and again: move on once per file.
        if (!done || m_movedOnFrom == current)
            return;
        // Set under the same lock as the test above, so that of several players reporting at once
        // only one goes on to RecordPlayNext. That call is made outside the lock because it takes
        // m_lock itself.
        m_movedOnFrom = current;
    }
    RecordPlayNext();
}

void RecordPlayControl::SlotPlayProgress(int sec, int sensorId)
{
    // Turns a second within the file into a second of the day: a recording that starts at 3600 and
    // has played 42 seconds gives 3642. kDayEnd caps a recording that runs past midnight.
    const int second = std::min(m_playOffset.load() + sec, kDayEnd);
    m_playSecond.store(second);
    // A new play reports second 0 before the second it starts at.
    if (sensorId == 0 && sec > 0)
        m_fileSecond.store(sec);
    CachePlayer* audio = AudioPlayer();
    if (audio && (!audio->isRunning() || audio->IsPaused())) {
        // Silent sound is kept level with the pictures, so that it starts at the right place when
        // it is switched on or resumed.
        audio->SetSeekSecond(sec);
    } else if (audio && sensorId == 0 && sec > 0) {
        // The pictures have just begun second sec + 1. Sound that has
        // fallen out of step with them (double speed, a stall of one of
        // the two) is brought back to that second.
        const int heard = audio->SoundSecond();
        // At sec 10 the sound may be anywhere from 9 to 12; 8 or 13 sends it to 11. The slack
        // avoids a seek for every small difference, and a negative value leaves the sound alone.
        if (heard >= 0 && (heard < sec - 1 || heard > sec + 2)) {
            blog(LOG_INFO, "[PPCS: '%s'] Record play sound at second %d, pictures at %d: brought back",
                 m_camera.Key().toUtf8().constData(), heard, sec + 1);
            audio->SetSeekSecond(sec + 1);
        }
    }
    // Only the first sensor reports to the camera object, so several sensors do not repeat the
    // same second. The short sleep holds up the thread that emitted the progress signal.
    if (sensorId == 0) {
        std::this_thread::sleep_for(10ms);
        emit m_camera.sigRecordPlayProgressTime(second);
    }
}

// With -1 the whole play ends: pending replies are voided, the camera is told to stop sending and
// a waiting resume is dropped. With a sensor number only that player and the sound go, and the
// camera may go on sending for the others.
void RecordPlayControl::StopRecordPlay(int sensor, const QString& frameKey)
{
    if (sensor == -1)
        m_playGeneration.fetch_add(1);
    std::vector<QPointer<CachePlayer>> stopping;
    {
        // The players leave their slots here and are stopped below without the lock, so the
        // download task can no longer reach their files through AppendFrame by the time those are
        // closed.
        std::lock_guard g(m_lock);
        if (sensor == -1) {
            for (auto& p : m_players)
                if (p)
                    stopping.push_back(std::exchange(p, nullptr));
        } else if (sensor >= 0 && sensor < kMaxPlayers && m_players[std::size_t(sensor)]) {
            stopping.push_back(std::exchange(m_players[std::size_t(sensor)], nullptr));
        }
        // The sound player goes with a stop of any sensor; PlayFile makes another along with the
        // next new picture player.
        if (m_audioPlayer)
            stopping.push_back(std::exchange(m_audioPlayer, nullptr));
        // Forgotten so that the same recording, played again after the stop, can report its end
        // and move on once more.
        m_movedOnFrom.clear();
        if (sensor == -1)
            m_resumeFile.clear();
    }
    if (sensor == -1)
        m_camera.SendCmd(kCmdRecordDownloadStop, QString(), 0);
    for (std::size_t i = 0; i < stopping.size(); ++i) {
        CachePlayer* p = stopping[i];
        if (!p)
            continue;
        // Asked before StopPlay, while the player still has its play type and source. The frame
        // key is passed to the picture players only.
        const bool audio = p->PlayType() == CachePlayer::kAudio && !p->Source();
        p->StopPlay(audio ? QString() : frameKey);
        // The file goes with its player; both once the event loop comes by
        // (a player stopped from its own thread is still leaving its loop).
        RecordCacheFile* f = p->File();
        // An unfinished download is closed now: closed later, what it still
        // buffers would land in the same recording downloaded anew meanwhile.
        if (f && !p->isRunning())
            f->Finish(false, false);
        // Connected before the test below: a thread that ends in between is then caught by one of
        // the two. The other way round it could end unnoticed and never be deleted. If both apply,
        // the second deleteLater does no harm.
        QObject::connect(p, &QThread::finished, p, &QObject::deleteLater);
        if (!p->isRunning())
            p->deleteLater();
        if (f)
            QObject::connect(p, &QObject::destroyed, f, &QObject::deleteLater);
    }
}

void RecordPlayControl::PauseRecordPlay(bool pause, int sensor)
{
    const int sensors = std::clamp(m_camera.SensorCount(), 1, 4);
    if (sensor >= sensors)
        return;
    for (int n = 0; n < sensors; ++n) {
        if (sensor != -1 && sensor != n)
            continue;
        // Resuming a sensor that has no player starts a play instead, with second 0, which
        // ChooseFile takes as the first recording of the day.
        if (CachePlayer* p = Player(n))
            p->SetPause(pause);
        else if (!pause)
            SlotDayOfSecondsPassed(0, n);
    }
    // The sound goes with the first sensor's pictures.
    if (sensor <= 0)
        if (CachePlayer* audio = AudioPlayer())
            audio->SetPause(pause);
}

void RecordPlayControl::SetPlaySpeed(double speed, int sensor)
{
    std::lock_guard g(m_lock);
    for (int n = 0; n < kMaxPlayers; ++n)
        if ((sensor == -1 || sensor == n) && m_players[std::size_t(n)])
            m_players[std::size_t(n)]->SetSpeed(speed);
    // The sound takes the new speed whichever sensor was named, since there is only one sound
    // player for them all.
    if (m_audioPlayer)
        m_audioPlayer->SetSpeed(speed);
}

void RecordPlayControl::SetRecordPlayAudio(bool on)
{
    // Stored even when there is no sound player yet, because PlayFile reads it to decide whether
    // to start the sound and whether to fetch a missing sound file.
    m_audioOn.store(on);
    CachePlayer* audio = AudioPlayer();
    if (!audio)
        return;
    if (on && !audio->isRunning()) {
        CachePlayer* pictures = Player(0);
        // Sound switched on during a pause starts paused too, and does not run ahead of the
        // standing pictures.
        audio->SetPause(pictures && pictures->IsPaused());
        audio->StartPlay(nullptr, kAudioInterval, CachePlayer::kAudio);
        // A recording whose sound was never fetched whole gets it now,
        // unless its download still runs.
        RecordCacheFile* sound = audio->File();
        RecordCacheFile* video = pictures ? pictures->File() : nullptr;
        const QString current = CurrentRecordFile();
        if (sound && !sound->IsComplete() && video && video->IsComplete() && !current.isEmpty())
            RequestDownload(current);
    } else if (!on) {
        // The player keeps its slot, so AppendFrame still finds the sound file of a download that
        // goes on.
        audio->StopPlay(QString());
    }
}

bool RecordPlayControl::IsRecordPlaying() const
{
    std::lock_guard g(m_lock);
    for (const auto& p : m_players)
        if (p && p->isRunning())
            return true;
    return false;
}

void RecordPlayControl::ForEachRecordPlaySource(const std::function<bool(obs_source_t*, void*)>& fn, void* data) const
{
    // The sources are copied under the lock and handed out after it, so fn may call methods that
    // take m_lock. A player without a source contributes a null pointer, which fn has to expect;
    // returning false ends the walk.
    std::vector<obs_source_t*> sources;
    {
        std::lock_guard g(m_lock);
        for (const auto& p : m_players)
            if (p)
                sources.push_back(p->Source());
    }
    for (obs_source_t* s : sources)
        if (!fn(s, data))
            return;
}

void RecordPlayControl::ForEachRecordPlayer(const SnapshotDoneCallback& done) const
{
    std::lock_guard g(m_lock);
    // When no picture player runs, done is handed to nobody, so a caller cannot count on being
    // called back.
    for (const auto& p : m_players)
        if (p && p->isRunning())
            p->RequestSnapshot(done);
}

QString RecordPlayControl::CurrentRecordFile() const
{
    std::lock_guard g(m_lock);
    return m_currentFile;
}

QDateTime RecordPlayControl::LastPlayRequest() const
{
    std::lock_guard g(m_lock);
    return m_lastPlayRequest;
}

CachePlayer* RecordPlayControl::Player(int sensor) const
{
    std::lock_guard g(m_lock);
    return sensor >= 0 && sensor < kMaxPlayers ? m_players[std::size_t(sensor)].data() : nullptr;
}

CachePlayer* RecordPlayControl::AudioPlayer() const
{
    std::lock_guard g(m_lock);
    return m_audioPlayer.data();
}

// Called by the download task for each frame it keeps; a negative sensor means sound. The result
// is 0 when the frame was stored, 1 when the file did not take it, and -1 when there is no player
// or file for it; the task may ask the camera for its status on -1. The lock is held during the
// write, so a stop cannot take the player out of its slot meanwhile.
int RecordPlayControl::AppendFrame(int sensor, const char* data, int length, bool flush)
{
    std::lock_guard g(m_lock);
    CachePlayer* p = sensor < 0             ? m_audioPlayer.data()
                     : sensor < kMaxPlayers ? m_players[std::size_t(sensor)].data()
                                            : nullptr;
    RecordCacheFile* f = p ? p->File() : nullptr;
    if (!f)
        return -1;
    return f->AppendFrame(data, length, flush) ? 0 : 1;
}

// The download task calls this with true, true at the end marker of a current download, and with
// false, false whenever it leaves its loop, so a file already finished sees the second call as
// well.
void RecordPlayControl::FinishFiles(bool finish, bool keepOpen)
{
    std::lock_guard g(m_lock);
    for (const auto& p : m_players)
        if (p && p->File())
            p->File()->Finish(finish, keepOpen);
    if (m_audioPlayer && m_audioPlayer->File())
        m_audioPlayer->File()->Finish(finish, keepOpen);
}

// Called at a download's start marker, before its first frame is stored, so that the new frames do
// not follow what an earlier request left in the files.
void RecordPlayControl::StartFilesOver()
{
    std::lock_guard g(m_lock);
    for (const auto& p : m_players)
        if (p && p->File())
            p->File()->StartOver();
    if (m_audioPlayer && m_audioPlayer->File())
        m_audioPlayer->File()->StartOver();
}

void RecordPlayControl::DownloadLost(std::uint32_t lostEpoch)
{
    QString record;
    int second = 0;
    {
        std::lock_guard g(m_lock);
        bool unfinished = false;
        for (const auto& p : m_players)
            if (p && p->Source() && p->File() && !p->File()->IsComplete())
                unfinished = true;
        if (!unfinished || m_currentFile.isEmpty())
            return;  // nothing plays, or the file came whole
        // What a resume needs is taken in one go under the lock: the recording, the last second
        // reported by the first sensor (or the one the play was asked for) and the session that
        // was lost. A name in m_resumeFile is also what WaitingForCamera goes by.
        m_resumeFile = record = m_currentFile;
        m_resumeSecond = second = m_fileSecond.load();
        m_resumeSession = lostEpoch;
    }
    blog(LOG_INFO, "[PPCS: '%s'] Record play lost its camera at second %d of %s; it resumes when the camera is back",
         m_camera.Key().toUtf8().constData(), second, record.toUtf8().constData());
    emit m_camera.sigRecordPlayWaiting(true);
    // A new session may have taken commands before this task let go; the
    // lost one is still taken for connected until its end is noticed, and
    // ResumeLostPlay leaves the play waiting then.
    if (m_camera.IsConnected())
        QMetaObject::invokeMethod(
            &m_camera, [this] { ResumeLostPlay(); }, Qt::QueuedConnection);
}

void RecordPlayControl::ResumeLostPlay()
{
    QString record;
    int second = 0;
    {
        // The lost session's end may be noticed only after this was asked
        // for: the camera is then no longer connected, or on a new session
        // that does not take commands yet (its own start resumes the play).
        const std::uint32_t session = m_camera.SessionEpoch();
        if (!m_camera.IsConnected() || m_commandsEpoch.load() != session)
            return;
        std::lock_guard g(m_lock);
        // Each session is asked only once. A play lost in session 4 is not resumed while 4 still
        // counts as connected; session 5 resumes it and is noted, so a second call during 5 does
        // nothing. Should 5 go before the download begins, the name is still set and session 6
        // tries again.
        if (m_resumeFile.isEmpty() || m_resumeSession == session)
            return;
        m_resumeSession = session;
        record = m_resumeFile;
        second = m_resumeSecond;
    }
    blog(LOG_INFO, "[PPCS: '%s'] Record play resumes at second %d of %s", m_camera.Key().toUtf8().constData(), second,
         record.toUtf8().constData());
    // Called after the lock is released, as PlayFile takes it. The resume flag keeps m_resumeFile
    // set until DownloadBegan clears it.
    PlayFile(second, record, -1, true);
}

void RecordPlayControl::DownloadBegan()
{
    bool wasWaiting = false;
    {
        std::lock_guard g(m_lock);
        // The start marker ends the wait. For an ordinary download the name was empty already, and
        // no signal is sent.
        wasWaiting = !std::exchange(m_resumeFile, QString()).isEmpty();
    }
    if (wasWaiting)
        emit m_camera.sigRecordPlayWaiting(false);
}

bool RecordPlayControl::WaitingForCamera() const
{
    std::lock_guard g(m_lock);
    return !m_resumeFile.isEmpty();
}
