// What 64 streaming simulated cameras cost the development peers: runs the
// devpeers program with 64 cameras (640x360, 15 fps, H.264), connects a
// session to each through the own engine, asks every camera for live video,
// and reads the peer process's CPU time from /proc over the run, once idle
// and once streaming. The baseline is what encoding those streams live would
// cost: the same picture encoded here with the same encoder settings.
//
// Runs itself inside a private network namespace (loopback only).
//   ORVALIS_BENCH_SECONDS  run time of each measurement (default 10)
#include "p2p/engine/HlApi.h"
#include "tools/devpeers/MediaPattern.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The program first re-executes itself in its own namespace, then times the encoder in this
// process and starts devpeers as a child, whose first output line lists the cameras. One thread
// per session reads frames and counts them, steered by two shared flags: live switches the readers
// from idling to requesting and reading video, and stop ends them. The main thread samples the
// child's CPU time and the frame counters around a sleep, first with live unset and then with it
// set, and compares the streaming result with the encoding estimate.
constexpr int kCameras = 64;
constexpr int kWidth = 640, kHeight = 360, kFps = 15;

// User and system CPU seconds of a process so far.
double CpuSeconds(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last ')'. From "42 (a b) S 1" the rest is "S 1", which begins at field
    // 3.
    const std::size_t close = text.rfind(')');
    // A stat file that cannot be read leaves the text empty and also ends here.
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Both fields are in clock ticks: 150 user and 50 system ticks at 100 ticks a second are 2.0
    // s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Counts the calling thread alone, so the work to be timed must run on the thread that takes both
// readings.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Puts an 8-byte header before the text: four fixed bytes, the text length with its low byte
// first, and two zero bytes. A text of 300 bytes has the length bytes 2C 01; two bytes can express
// at most 65535.
QByteArray Command(const QByteArray& text)
{
    return QByteArray::fromHex("010a0000") + char(text.size() & 0xFF) + char(text.size() >> 8) + QByteArray(2, '\0') +
           text;
}

// The counter is atomic because the reader thread raises it while the main thread sums it.
struct Session {
    int handle = -1;
    std::atomic<long> frames{0};
};

// Reads one session's channel 1 frame by frame and keeps its channel 0
// drained; re-sends the live command every 1.2 s as the program does.
void Reader(Session* s, const std::atomic<bool>* stop, const std::atomic<bool>* live)
{
    // Shared by replies, frame headers and payloads, each written from the start. It is larger
    // than the 0x100000 bytes a payload may have.
    std::vector<char> buffer(0x110000);
    // Collects exactly n bytes in pieces of at most 0x8000: 70000 bytes are asked for as 32768,
    // 32768 and 4464 if each read is filled. A result of -3 is tolerated like 0 and the loop goes
    // on with what arrived; false means another error or a stop.
    auto readExact = [&](int channel, int n) {
        int got = 0;
        while (got < n && !stop->load()) {
            int size = std::min(n - got, 0x8000);
            const int rc = hl::HlRead(s->handle, channel, buffer.data() + got, &size, 100);
            if (rc != 0 && rc != -3)
                return false;
            got += size;
        }
        return got == n;
    };
    const QByteArray start = Command("GET /livestream.cgi?streamid=10&substream=4&loginuse=admin&loginpas=admin&"
                                     "user=admin&pwd=472915&");
    // Due at once, so the first command goes out as soon as live is seen.
    auto nextLive = std::chrono::steady_clock::now();
    while (!stop->load()) {
        if (live->load() && std::chrono::steady_clock::now() >= nextLive) {
            hl::HlWrite(s->handle, 0, start.constData(), int(start.size()));
            nextLive = std::chrono::steady_clock::now() + 1200ms;
        }
        // Drained before a frame is begun, since the reply overwrites the start of the buffer. One
        // pass takes at most 32768 bytes.
        std::uint32_t readable = 0, backlog = 0;
        if (hl::HlCheckBuffer(s->handle, 0, &readable, &backlog) == 0 && readable > 0) {
            int size = int(std::min<std::uint32_t>(readable, 0x8000));
            hl::HlRead(s->handle, 0, buffer.data(), &size, 0);
        }
        // While idle, channel 1 is left alone and the flags are looked at again about every 50 ms.
        if (!live->load()) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        if (!readExact(1, 32))
            continue;
        const auto* h = reinterpret_cast<const unsigned char*>(buffer.data());
        // The length is in bytes 16 to 19, lowest first: 00 20 00 00 is 8192. It must be worked
        // out before the payload is read over the header. The cast keeps the top byte from being
        // shifted into the sign bit.
        const std::uint32_t length = h[16] | h[17] << 8 | h[18] << 16 | std::uint32_t(h[19]) << 24;
        if (length > 0x100000 || !readExact(1, int(length)))
            continue;
        s->frames.fetch_add(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The variable survives the exec and tells the second start that it is already inside the
    // namespace. execlp returns only when it fails.
    if (!std::getenv("ORVALIS_BENCH_NAMESPACE")) {
        setenv("ORVALIS_BENCH_NAMESPACE", "1", 1);
        execlp("unshare", "unshare", "-rn", "--", argv[0], static_cast<char*>(nullptr));
        std::perror("unshare");
        return 1;
    }
    if (std::system("ip link set lo up && ip route add 255.255.255.255/32 dev lo src 127.0.0.1") != 0) {
        std::fprintf(stderr, "namespace set-up failed\n");
        return 1;
    }
    // Set before devpeers is started, so the child inherits it.
    setenv("ORVALIS_HL_NO_SETTLE", "1", 1);
    QCoreApplication app(argc, argv);
    auto runTime = 10s;
    if (const char* secs = std::getenv("ORVALIS_BENCH_SECONDS"); secs && std::atoi(secs) > 0)
        runTime = std::chrono::seconds(std::atoi(secs));

    // Baseline: encoding one camera's stream live, for one second of video.
    double encodeSecondsPerCamera = 0;
    {
        devpeers::PatternEncoder encoder(27, kWidth, kHeight, kFps, kFps);
        // Encoded outside the timed part, so that first-frame costs do not inflate the baseline.
        encoder.Encode(true);  // start-up
        const double before = ThreadCpuSeconds();
        // 45 frames are three seconds of video, with true passed at 0, 15 and 30; dividing by 3
        // gives CPU seconds per second of video.
        for (int i = 0; i < 3 * kFps; ++i)
            encoder.Encode(i % kFps == 0);
        encodeSecondsPerCamera = (ThreadCpuSeconds() - before) / 3;
    }

    QProcess peers;
    // Forwards only stderr; stdout stays readable here for the camera list.
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers.start(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/devpeers",
                {"--cameras", QString::number(kCameras), "--size", QString("%1x%2").arg(kWidth).arg(kHeight), "--fps",
                 QString::number(kFps), "--codec", "h264"});
    bool started = peers.waitForStarted();
    // Loops until a whole line is there, as one read may deliver part of it. A wait of 120 s
    // without data, or the child's end, gives up.
    while (started && !peers.canReadLine())
        started = peers.waitForReadyRead(120000);
    if (!started) {
        std::fprintf(stderr, "devpeers did not start\n");
        return 1;
    }
    const QJsonArray cameras = QJsonDocument::fromJson(peers.readLine()).object().value("cameras").toArray();
    // Output that is not valid JSON gives an empty array and is caught here too.
    if (cameras.size() != kCameras) {
        std::fprintf(stderr, "devpeers listed %d cameras\n", int(cameras.size()));
        return 1;
    }
    const std::string firstInit = cameras.at(0).toObject().value("initString").toString().toStdString();
    hl::HlInitialize(firstInit.c_str());
    // Created at full size, because the readers keep pointers to the elements and an atomic member
    // cannot be moved.
    std::vector<Session> sessions(kCameras);
    for (int i = 0; i < kCameras; ++i) {
        const QJsonObject c = cameras.at(i).toObject();
        sessions[std::size_t(i)].handle = hl::HlConnectByServer(c.value("did").toString().toUtf8().constData(), 1,
                                                                c.value("initString").toString().toUtf8().constData());
        if (sessions[std::size_t(i)].handle < 0) {
            std::fprintf(stderr, "connect %d failed: %d\n", i, sessions[std::size_t(i)].handle);
            return 1;
        }
    }
    std::atomic<bool> stop{false}, live{false};
    std::vector<std::thread> readers;
    for (Session& s : sessions)
        readers.emplace_back(Reader, &s, &stop, &live);

    auto measure = [&](const char* what) {
        std::this_thread::sleep_for(2s);  // settle
        long framesBefore = 0;
        for (Session& s : sessions)
            framesBefore += s.frames.load();
        const double cpuBefore = CpuSeconds(peers.processId());
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(runTime);
        const double cpu = CpuSeconds(peers.processId()) - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        // Starting from the negative earlier sum leaves the difference: 1000 frames before and
        // 10600 after 10 s are 960 frames/s, which is 64 cameras at 15 fps.
        long frames = -framesBefore;
        for (Session& s : sessions)
            frames += s.frames.load();
        std::printf("%-34s peer CPU %6.2f %% of a core, %7.1f frames/s received\n", what, 100 * cpu / wall,
                    double(frames) / wall);
        return 100 * cpu / wall;
    };
    std::printf("run time %lld s per measurement, %d cameras %dx%d at %d fps\n",
                static_cast<long long>(runTime.count()), kCameras, kWidth, kHeight, kFps);
    const double idle = measure("connected, idle:");
    live = true;
    const double streaming = measure("streaming:");
    // At 0.01 CPU seconds per second of video, 64 cameras would take 64 % of a core.
    const double estimate = 100 * encodeSecondsPerCamera * kCameras;
    std::printf("%-34s %6.2f %% of a core\n", "live encoding instead (estimate):", estimate);
    // The idle share is not subtracted from the streaming figure, so it is printed beside the
    // ratio.
    std::printf("streaming/live-encoding ratio %.4f  (idle %.2f %%)\n", estimate > 0 ? streaming / estimate : 0, idle);

    // The readers must be joined before the engine is shut down, as they use its handles until
    // they return.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    hl::HlDeInitialize();
    ::kill(pid_t(peers.processId()), SIGTERM);
    peers.waitForFinished(5000);
    return 0;
}
