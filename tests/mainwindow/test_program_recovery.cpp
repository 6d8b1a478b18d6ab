// The whole program against the development peers program (devpeers, with
// its P2P servers, relay and wake-up service), as a user leaves it running:
// cameras come back by themselves after the peers died and came back, after
// a camera was offline for longer than the quick reconnect tries, and after
// it fell asleep; sleeping cameras behind the servers are woken; and a camera
// whose connects are slow is never cut short by the status poll. All inside
// the test's own network namespace. Each case is its own CTest test.
//
// Where a case waits for the program to give up its quick reconnect tries,
// it waits for the program's log to say so (each quick try waits for the
// P2P engine's own time-outs, which nothing scales), not for minutes of real
// time; the program then runs with its own waits scaled down
// (ORVALIS_TIME_SCALE: the pauses between its later tries, the status poll,
// the wake window), so that those pass quickly.
#include "support/GridShots.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// A fixed cloud port, so that a restarted devpeers keeps every address the
// running program knows (the rest of its ports are fixed anyway).
constexpr int kCloudPort = 38080;

// The program's time scale where a case waits for its reconnect pauses.
constexpr char kScaledWaits[] = "0.1";

// The pauses of the program's tries after its quick ones grow from try to
// try (5, 10, then 20 s before the time scale, the longest).
constexpr int kFirstPause = 1;
constexpr int kLongestPause = 3;

// True once the log says of `cameras` cameras (by the IDs it logs) that each
// will try to connect again after a pause (the quick tries given up), at
// least `pauses` times.
bool PausedTries(const QByteArray& log, int cameras, int pauses)
{
    static const QRegularExpression line("'([^']+)' will try again in \\d+ s\\.");
    QMap<QString, int> tries;
    for (auto it = line.globalMatch(QString::fromUtf8(log)); it.hasNext();)
        ++tries[it.next().captured(1)];
    int there = 0;
    for (int count : tries)
        there += count >= pauses;
    return there >= cameras;
}

// The quick tries of four cameras take minutes (each waits for the engine's
// time-outs, one camera after the other): the safety net for a wait on them.
constexpr auto kQuickTriesPatience = 10 * kPatience;

// The devpeers program: started with its arguments, killed, started again.
class DevPeers {
public:
    explicit DevPeers(QStringList args) : m_args(std::move(args)) {}
    ~DevPeers() { Kill(); }

    bool Start(QString* why)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(BinDir() + "/devpeers", m_args + QStringList{"--cloud-port", QString::number(kCloudPort)});
        if (!m_process->waitForStarted(int(kPatience.count()))) {
            *why = "devpeers did not start";
            return false;
        }
        // It encodes its cameras' pictures before it prints its start line.
        if (!WaitFor([&] { return m_process->canReadLine() || m_process->state() != QProcess::Running; },
                     kProgramStart) ||
            !m_process->canReadLine()) {
            *why = "devpeers printed no start line";
            return false;
        }
        const QJsonObject line = QJsonDocument::fromJson(m_process->readLine()).object();
        m_control = line.value("control").toString();
        m_user = line.value("user").toString();
        m_password = line.value("password").toString();
        const QJsonObject env = line.value("env").toObject();
        m_env = QProcessEnvironment();
        for (auto it = env.begin(); it != env.end(); ++it)
            m_env.insert(it.key(), it.value().toString());
        if (m_control.isEmpty() || m_env.isEmpty()) {
            *why = "devpeers' start line lacks its addresses";
            return false;
        }
        return true;
    }
    void Kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(int(kPatience.count()));
        m_process.reset();
    }

    // POSTs a camera switch; the camera's state as the peers answer it.
    QJsonObject Switch(int camera, const QJsonObject& body) const { return Control(camera, body); }
    QJsonObject State(int camera) const { return Control(camera, {}); }

    QProcessEnvironment Environment() const { return m_env; }
    QString User() const { return m_user; }
    QString Password() const { return m_password; }

private:
    QJsonObject Control(int camera, QJsonObject body) const
    {
        QProcess curl;
        QStringList args{"-s", "--max-time", QString::number(kPatience.count() / 1000)};
        if (body.isEmpty()) {
            args << m_control + "camera?camera=" + QString::number(camera);
        } else {
            body.insert("camera", camera);
            args << "-d" << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))
                 << m_control + "camera";
        }
        curl.start("curl", args);
        if (!curl.waitForFinished(int((kPatience + kPatience).count())))
            return {};
        return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
    }

    QStringList m_args;
    std::unique_ptr<QProcess> m_process;
    QString m_control, m_user, m_password;
    QProcessEnvironment m_env;
};

}  // namespace

class ProgramRecoveryTest : public QObject {
    Q_OBJECT

    // The program signed in by itself (the account remembered with "sign in
    // automatically") with every camera's live view opened automatically;
    // its waits scaled by timeScale when given.
    QProcess* StartProgram(ProgramSandbox& sandbox, const DevPeers& peers, const char* timeScale = nullptr)
    {
        const QString name = sandbox.SavePassword(peers.Password().toUtf8());
        if (name.isEmpty())
            return nullptr;
        QFile ini(sandbox.GlobalIni());
        if (!ini.open(QIODevice::WriteOnly))
            return nullptr;
        ini.write(QString("[General]\nLanguage=zh-CN\n\n[PPCSDevice]\nAutoOpenLiveStream=true\n\n"
                          "[LoginInf]\nAutoLogin=true\nPwdSave1=true\nUser1=%1\nPwd1=%2\n")
                      .arg(peers.User(), name)
                      .toUtf8());
        ini.close();
        QProcessEnvironment env = peers.Environment();
        if (timeScale)
            env.insert("ORVALIS_TIME_SCALE", timeScale);
        QProcess* program = sandbox.Start({}, env);
        if (!sandbox.WaitForLog("inf: Login ok= 0") || !sandbox.WaitForLog("inf: CoreApp was create."))
            return nullptr;
        return program;
    }

    // Empty once the peers run and the program shows their four cameras live.
    QString LiveGrid(DevPeers& peers, ProgramSandbox& sandbox, const char* timeScale = nullptr)
    {
        QString why;
        if (!peers.Start(&why))
            return why;
        if (!StartProgram(sandbox, peers, timeScale))
            return "the program did not sign in";
        return FourTilesMove(sandbox);
    }

    static bool Streaming(const DevPeers& peers, int camera) { return peers.State(camera).value("streaming").toBool(); }

    // Empty once the first four tiles move again; else what was seen and the
    // end of the program's log.
    static QString FourTilesMove(const ProgramSandbox& sandbox)
    {
        const QString seen = TilesMoving(2, 4);
        return seen.isEmpty() ? seen : seen + "\n" + QString::fromUtf8(sandbox.AllLogs().right(4000));
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
    }

    // Four cameras live; the peers killed, and started again with the same
    // arguments once the program has given up its quick tries for every
    // camera: every tile moves again, with no user action.
    void peersKilledAndRestartedComeBack()
    {
        DevPeers peers({"--cameras", "4"});
        ProgramSandbox sandbox("recovery-restart");
        QString seen = LiveGrid(peers, sandbox, kScaledWaits);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));

        const int logged = sandbox.AllLogs().size();
        peers.Kill();
        QElapsedTimer away;
        away.start();
        QVERIFY2(
            WaitFor([&] { return PausedTries(sandbox.AllLogs().mid(logged), 4, kFirstPause); }, kQuickTriesPatience),
            qPrintable(QString::fromUtf8(sandbox.AllLogs().mid(logged).right(4000))));
        qInfo("every camera gave up its quick tries %lld ms after the peers went",
              static_cast<long long>(away.elapsed()));
        QString why;
        QVERIFY2(peers.Start(&why), qPrintable(why));
        QElapsedTimer clock;
        clock.start();
        seen = FourTilesMove(sandbox);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        qInfo("every tile moved again %lld ms after the restart", static_cast<long long>(clock.elapsed()));
        SaveArtefact(GrabScreen(), "program_recovery_restart.png");
    }

    // One live camera offline for longer than the quick reconnect tries
    // (until the program retries it at its longest pause), then online: it
    // streams again. Then the same camera falls asleep mid-view: the program
    // asks the wake-up service, which wakes it, and it streams again.
    void offlineAndAsleepCamerasComeBack()
    {
        DevPeers peers({"--cameras", "4"});
        ProgramSandbox sandbox("recovery-offline");
        QString seen = LiveGrid(peers, sandbox, kScaledWaits);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));

        const int logged = sandbox.AllLogs().size();
        QCOMPARE(peers.Switch(0, {{"switch", "online"}, {"on", false}}).value("online").toBool(true), false);
        QVERIFY(WaitFor([&] { return !Streaming(peers, 0); }));
        QElapsedTimer away;
        away.start();
        QVERIFY2(
            WaitFor([&] { return PausedTries(sandbox.AllLogs().mid(logged), 1, kLongestPause); }, kQuickTriesPatience),
            qPrintable(QString::fromUtf8(sandbox.AllLogs().mid(logged).right(4000))));
        qInfo("the camera was retried at its longest pause %lld ms after it went",
              static_cast<long long>(away.elapsed()));
        QVERIFY(!Streaming(peers, 0));
        peers.Switch(0, {{"switch", "online"}, {"on", true}});
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(WaitFor([&] { return Streaming(peers, 0); }),
                 qPrintable(QString::fromUtf8(sandbox.AllLogs().right(4000))));
        seen = FourTilesMove(sandbox);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        qInfo("streaming %lld ms after the camera came back", static_cast<long long>(clock.elapsed()));

        // Asleep mid-view: only the wake-up service brings it back.
        QCOMPARE(peers.Switch(0, {{"switch", "asleep"}, {"on", true}}).value("asleep").toBool(), true);
        QVERIFY(WaitFor([&] { return !peers.State(0).value("asleep").toBool(true); }));
        QVERIFY2(WaitFor([&] { return Streaming(peers, 0); }),
                 qPrintable(QString::fromUtf8(sandbox.AllLogs().right(4000))));
        seen = FourTilesMove(sandbox);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    }

    // Two of four cameras asleep behind the P2P servers, live view opened
    // automatically: all four tiles move after the sign-in, the sleepers
    // woken.
    void sleepersBehindTheServersAreWoken()
    {
        DevPeers peers({"--cameras", "4", "--asleep", "2"});
        QString why;
        QVERIFY2(peers.Start(&why), qPrintable(why));
        QVERIFY(peers.State(0).value("asleep").toBool());
        QVERIFY(peers.State(1).value("asleep").toBool());
        ProgramSandbox sandbox("recovery-asleep");
        QVERIFY(StartProgram(sandbox, peers));
        const QString seen = FourTilesMove(sandbox);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY(!peers.State(0).value("asleep").toBool(true));
        QVERIFY(!peers.State(1).value("asleep").toBool(true));
    }

    // A live camera whose session ends and whose connects then take 5 s (a
    // slow path), next to three that stay connected: the status poll breaks
    // no connect (no connect break in the log at all), and it connects.
    void slowConnectIsNotBrokenByThePoll()
    {
        DevPeers peers({"--cameras", "4"});
        ProgramSandbox sandbox("recovery-slow");
        QString seen = LiveGrid(peers, sandbox);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));

        const int accepted = peers.State(0).value("sessionsAccepted").toInt();
        QCOMPARE(peers.Switch(0, {{"switch", "slowConnect"}, {"ms", 5000}}).value("connectDelayMs").toInt(), 5000);
        const int logged = sandbox.AllLogs().size();
        QElapsedTimer clock;
        clock.start();
        peers.Switch(0, {{"switch", "dropSessions"}});
        QVERIFY2(WaitFor([&] { return peers.State(0).value("sessionsAccepted").toInt() > accepted; }),
                 qPrintable(QString::fromUtf8(sandbox.AllLogs().mid(logged).right(4000))));
        QVERIFY2(clock.elapsed() >= 5000, QByteArray::number(clock.elapsed()));  // at least one poll tick passed
        QVERIFY2(WaitFor([&] { return Streaming(peers, 0); }),
                 qPrintable(QString::fromUtf8(sandbox.AllLogs().mid(logged).right(4000))));
        seen = FourTilesMove(sandbox);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        const QByteArray log = sandbox.AllLogs().mid(logged);
        QVERIFY2(log.contains("ConnectByServer"), log.right(4000).constData());  // a connect was waited for
        QVERIFY2(!log.contains("P2P_USER_CONNECT_BREAK"), log.right(4000).constData());
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ProgramRecoveryTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_program_recovery.moc"
