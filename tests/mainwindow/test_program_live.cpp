// The whole program against the development peers, as a user runs it: the
// remembered account signs in by itself, the grid shows every simulated
// camera's moving picture in its tile (screenshots of the real window, one
// after the other), and SIGTERM ends the program with exit code 0 after every
// camera saw its session closed. All inside the test's own network namespace.
// The main window carries the program's title and icon.
#include "support/GridShots.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "tools/devpeers/SimCamera.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <array>
#include <memory>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kOwnCameras = 2;
constexpr int kPpcsCameras = 1;
constexpr int kCameras = kOwnCameras + kPpcsCameras;

}  // namespace

class ProgramLiveTest : public QObject {
    Q_OBJECT
    SignedInPeers m_peers;  // the program signs in itself
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();

    // The demo account remembered with "sign in automatically", and a
    // configuration that opens every camera's live view by itself.
    void Prepare(const ProgramSandbox& sandbox)
    {
        const QString name = sandbox.SavePassword(m_cloud.Account().password.toUtf8());
        QVERIFY(!name.isEmpty());
        QFile ini(sandbox.GlobalIni());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[General]\nLanguage=zh-CN\n\n[PPCSDevice]\nAutoOpenLiveStream=true\n\n"
                          "[LoginInf]\nAutoLogin=true\nPwdSave1=true\nUser1=%1\nPwd1=%2\n")
                      .arg(m_cloud.Account().name, name)
                      .toUtf8());
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The program finds cameras on the LAN by broadcast: here the LAN is loopback.
        QVERIFY2(m_peers.Start({.loopbackLan = true, .exportEnvironment = false}), m_peers.Why());
        QVERIFY2(m_peers.StartCameras({.ownEngine = kOwnCameras,
                                       .ppcsFamily = kPpcsCameras,
                                       .waitMedia = true,
                                       .registerWithCloud = true,
                                       .wakeup = true}),
                 m_peers.Why());
    }

    void cleanupTestCase() { m_peers.StopCameras(); }

    void signedInGridIsLiveAndQuitClosesEverySession()
    {
        ProgramSandbox sandbox("live");
        Prepare(sandbox);
        QProcess* program = sandbox.Start({}, m_peers.ProgramEnvironment());
        QVERIFY(sandbox.WaitForLog("inf: Login ok= 0"));
        QVERIFY(sandbox.WaitForLog("inf: CoreApp was create."));

        // Nobody clicks anything: every camera streams to the program.
        for (int i = 0; i < kCameras; ++i)
            QVERIFY2(WaitFor([&] { return m_peers->Camera(i).Streaming(); }),
                     qPrintable(QString("camera %1 does not stream\n").arg(i) + sandbox.AllLogs().right(3000)));

        // The grid shows the first page of four cells, the cameras in the
        // first three (their pictures fill their cells), the empty picture in
        // the fourth.
        QScreen* screen = QGuiApplication::primaryScreen();
        auto cellsOf = [](const QRect& canvas) {
            const int w = canvas.width() / 2, h = canvas.height() / 2;
            return std::array<QRect, 4>{
                QRect(canvas.left(), canvas.top(), w, h), QRect(canvas.left() + w, canvas.top(), w, h),
                QRect(canvas.left(), canvas.top() + h, w, h), QRect(canvas.left() + w, canvas.top() + h, w, h)};
        };
        auto frameShare = [](const QImage& shot, const QRect& cell) {
            int frame = 0, all = 0;
            for (int y = cell.top() + 4; y < cell.bottom() - 4; y += 4)
                for (int x = cell.left() + 4; x < cell.right() - 4; x += 4, ++all)
                    frame += IsFrameColour(shot.pixel(x, y));
            return all ? double(frame) / all : 0.0;
        };
        QRect canvas;
        std::array<QRect, 4> cells;
        QImage first;
        QString seen;
        const bool live = WaitFor([&] {
            first = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            canvas = CanvasBounds(first);
            cells = cellsOf(canvas);
            seen = QString("canvas %1,%2 %3x%4, frame shares")
                       .arg(canvas.x())
                       .arg(canvas.y())
                       .arg(canvas.width())
                       .arg(canvas.height());
            bool all = canvas.width() > 400 &&
                       std::abs(canvas.width() * 9 - canvas.height() * 16) < canvas.width() / 10;
            for (int c = 0; c < 4; ++c) {
                const double share = frameShare(first, cells[size_t(c)]);
                seen += QString(" %1").arg(share);
                all = all && (c < kCameras ? share > 0.2 : share == 0.0);
            }
            return all;
        });
        SaveArtefact(first, "program_live_grid.png");
        QVERIFY2(live, qPrintable(seen));

        // The main window, found by its title, carries the program's icon
        // (as the window manager reads it: width, height, then the pixels).
        {
            QByteArray found;
            QCOMPARE(RunCommand("xdotool", {"search", "--onlyvisible", "--name", "^CorvanPC$"}, &found), 0);
            const QList<QByteArray> windows = found.trimmed().split('\n');
            QCOMPARE(windows.size(), 1);
            QByteArray icon;
            QCOMPARE(RunCommand("xprop",
                                {"-id", QString::fromUtf8(windows[0]), "-f", "_NET_WM_ICON", "32c", " $0 $1 $2+\n",
                                 "_NET_WM_ICON"},
                                &icon),
                     0);
            const QList<QByteArray> fields = icon.simplified().replace(",", "").split(' ');
            QVERIFY2(fields.size() > 3 && fields[0].startsWith("_NET_WM_ICON"), icon.left(200).constData());
            const int width = fields[1].toInt(), height = fields[2].toInt();
            QVERIFY2(width >= 16 && height >= 16 && fields.size() >= 3 + width * height, icon.left(200).constData());
            int opaque = 0;  // pixels of the first size with most of their alpha
            for (int i = 3; i < 3 + width * height; ++i)
                opaque += (fields[i].toUInt(nullptr, 0) >> 24) >= 0x80;
            QVERIFY2(opaque > width * height / 2,
                     qPrintable(QString("%1 of %2 pixels").arg(opaque).arg(width * height)));
        }

        // The pictures move: a later screenshot differs in every live tile,
        // and the tile without camera stays as it was.
        QImage later;
        QList<int> differing;
        QVERIFY2(
            WaitFor([&] {
                later = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
                differing.clear();
                for (const QRect& cell : cells)
                    differing << DifferingPixels(first, later, cell.adjusted(6, 6, -6, -6));
                return differing[0] > 100 && differing[1] > 100 && differing[2] > 100;
            }),
            qPrintable(QString("%1 %2 %3").arg(differing.value(0)).arg(differing.value(1)).arg(differing.value(2))));
        QCOMPARE(differing[3], 0);

        // SIGTERM: the ordered teardown, exit code 0, every session closed.
        QMap<int, int> open;
        for (int i = 0; i < kCameras; ++i)
            open[i] = m_peers->Camera(i).OpenSessions();
        program->terminate();
        QVERIFY(program->waitForFinished(int(kPatience.count())));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        for (int i = 0; i < kCameras; ++i) {
            QVERIFY(open[i] >= 1);
            QVERIFY2(WaitFor([&] { return m_peers->Camera(i).OpenSessions() == 0; }),
                     qPrintable(QString("camera %1 still has %2 of %3 sessions")
                                    .arg(i)
                                    .arg(m_peers->Camera(i).OpenSessions())
                                    .arg(open[i])));
        }
        const QByteArray log = sandbox.AllLogs();
        QVERIFY(log.contains("inf: CoreApp was quit. ret=0"));
        QVERIFY(!log.contains("Load failed"));
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ProgramLiveTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_program_live.moc"
