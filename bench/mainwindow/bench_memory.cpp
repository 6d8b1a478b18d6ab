// Peak memory and thread count of the real program with 4 and with 64 live
// cameras, against the same program in the same run with the still pictures
// decoded once per tile and two slice threads for every decoder (the
// ORVALIS_BENCH_UNSHARED switch, as before both were shared).
//
// Each run starts the devpeers program (N simulated cameras of the own
// engine, 640x360 H.264 at 15 frames a second) and the orvalis program in a
// sandbox, signed in by itself with every camera's live view opened
// automatically. Once the peers report every camera streaming, the run waits
// ORVALIS_BENCH_SECONDS (10) more and reads the program's /proc status:
// VmHWM (peak RSS), VmRSS and Threads. The first figure is also taken at the
// sign-in (the window made, no camera yet).
//
// Needs an X display and a private network namespace:
//   tests/support/run-isolated.sh --gui -- <tree>/bin/bench_memory [cameras...]
// (default: 4 64).
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr int kCloudPort = 38080;

struct Status {
    double peakMiB = 0, rssMiB = 0;
    int threads = 0;
};

Status ReadStatus(qint64 pid)
{
    Status s;
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "VmHWM:")
            s.peakMiB = parts[1].toDouble() / 1024;
        else if (parts[0] == "VmRSS:")
            s.rssMiB = parts[1].toDouble() / 1024;
        else if (parts[0] == "Threads:")
            s.threads = parts[1].toInt();
    }
    return s;
}

class DevPeers {
public:
    ~DevPeers()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    bool Start(int cameras)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(BinDir() + "/devpeers",
                         {"--cameras", QString::number(cameras), "--cloud-port", QString::number(kCloudPort)});
        if (!m_process->waitForStarted(10000))
            return false;
        if (!WaitFor([&] { return m_process->canReadLine() || m_process->state() != QProcess::Running; }, 300s) ||
            !m_process->canReadLine())
            return false;
        const QJsonObject line = QJsonDocument::fromJson(m_process->readLine()).object();
        m_control = line.value("control").toString();
        m_user = line.value("user").toString();
        m_password = line.value("password").toString();
        const QJsonObject env = line.value("env").toObject();
        for (auto it = env.begin(); it != env.end(); ++it)
            m_env.insert(it.key(), it.value().toString());
        m_cameras = cameras;
        return !m_control.isEmpty() && !m_env.isEmpty();
    }
    int Streaming() const
    {
        int n = 0;
        for (int i = 0; i < m_cameras; ++i) {
            QProcess curl;
            curl.start("curl", {"-s", "--max-time", "10", m_control + "camera?camera=" + QString::number(i)});
            if (curl.waitForFinished(15000) &&
                QJsonDocument::fromJson(curl.readAllStandardOutput()).object().value("streaming").toBool())
                ++n;
        }
        return n;
    }
    QProcessEnvironment Environment() const { return m_env; }
    QString User() const { return m_user; }
    QString Password() const { return m_password; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_control, m_user, m_password;
    QProcessEnvironment m_env;
    int m_cameras = 0;
};

struct RunResult {
    bool ok = false;
    Status signedIn, live;
};

RunResult RunProgram(int cameras, bool unshared, int seconds)
{
    RunResult r;
    DevPeers peers;
    if (!peers.Start(cameras)) {
        std::printf("  devpeers did not start\n");
        return r;
    }
    ProgramSandbox sandbox(QString("memory-%1-%2").arg(cameras).arg(unshared ? "unshared" : "shared"));
    const QString name = sandbox.SavePassword(peers.Password().toUtf8());
    QFile ini(sandbox.GlobalIni());
    if (name.isEmpty() || !ini.open(QIODevice::WriteOnly))
        return r;
    ini.write(QString("[General]\nLanguage=zh-CN\n\n[PPCSDevice]\nAutoOpenLiveStream=true\n\n"
                      "[LoginInf]\nAutoLogin=true\nPwdSave1=true\nUser1=%1\nPwd1=%2\n")
                  .arg(peers.User(), name)
                  .toUtf8());
    ini.close();
    QProcessEnvironment env = peers.Environment();
    if (unshared)
        env.insert("ORVALIS_BENCH_UNSHARED", "1");
    QProcess* program = sandbox.Start({}, env);
    if (!program || !sandbox.WaitForLog("inf: Login ok= 0", 60s) ||
        !sandbox.WaitForLog("inf: CoreApp was create.", 60s)) {
        std::printf("  the program did not sign in\n");
        return r;
    }
    const qint64 pid = program->processId();
    r.signedIn = ReadStatus(pid);
    int streaming = 0;
    if (!WaitFor([&] { return (streaming = peers.Streaming()) == cameras; }, 180s)) {
        std::printf("  only %d of %d cameras streaming\n", streaming, cameras);
        return r;
    }
    QThread::sleep(unsigned(seconds));
    if (program->state() != QProcess::Running) {
        std::printf("  the program ended (exit code %d)\n", program->exitCode());
        return r;
    }
    r.live = ReadStatus(pid);
    r.ok = r.live.peakMiB > 0;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing here may reach another machine: only in a namespace with loopback alone.
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "run it in a private network namespace, e.g.\n"
                             "  tests/support/run-isolated.sh --gui -- <absolute path of bench_memory>\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        if (std::atoi(argv[i]) > 0)
            counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {4, 64};
    int seconds = 10;
    if (const char* s = std::getenv("ORVALIS_BENCH_SECONDS"); s && std::atoi(s) > 0)
        seconds = std::atoi(s);

    std::printf("the real program against devpeers; figures %d s after every camera streams\n", seconds);
    std::printf("%7s %-9s %14s %13s %13s %8s\n", "cameras", "stills", "signed in MiB", "peak RSS MiB", "RSS now MiB",
                "threads");
    int failed = 0;
    for (int n : counts) {
        RunResult runs[2];
        for (int unshared = 1; unshared >= 0; --unshared) {
            RunResult& r = runs[unshared];
            r = RunProgram(n, unshared != 0, seconds);
            if (!r.ok) {
                std::printf("%7d %-9s  no result\n", n, unshared ? "per tile" : "shared");
                ++failed;
                continue;
            }
            std::printf("%7d %-9s %14.0f %13.0f %13.0f %8d\n", n, unshared ? "per tile" : "shared", r.signedIn.peakMiB,
                        r.live.peakMiB, r.live.rssMiB, r.live.threads);
            std::fflush(stdout);
        }
        if (runs[0].ok && runs[1].ok)
            std::printf("%7d shared against per tile: peak RSS x%.2f (%.0f MiB less), threads x%.2f (%d fewer)\n", n,
                        runs[0].live.peakMiB / runs[1].live.peakMiB, runs[1].live.peakMiB - runs[0].live.peakMiB,
                        double(runs[0].live.threads) / runs[1].live.threads,
                        runs[1].live.threads - runs[0].live.threads);
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
