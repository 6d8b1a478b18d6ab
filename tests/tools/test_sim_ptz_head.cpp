// The simulated camera's pan/tilt head on a virtual clock: continuous moves
// at the set speed until stop or a limit, one-step moves, the centre, the
// sixteen presets (store, call, delete, the status bit word) and a head
// without a motor.
#include "tools/devpeers/SimPtzHead.h"

#include <QTest>

using devpeers::PtzHeadConfig;
using devpeers::PtzPosition;
using devpeers::SimPtzHead;
using namespace std::chrono_literals;

namespace {

const SimPtzHead::Clock::time_point t0{};

PtzHeadConfig Head()
{
    PtzHeadConfig c;
    c.speed = 10.0;  // degrees per second
    c.step = 5.0;
    c.panLimit = 30.0;
    c.tiltMin = -20.0;
    c.tiltMax = 20.0;
    return c;
}

}  // namespace

class SimPtzHeadTest : public QObject {
    Q_OBJECT
private slots:
    // Each direction for 1.5 s: pan and tilt after it, then stop holds the place.
    void directions_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<double>("pan");
        QTest::addColumn<double>("tilt");
        QTest::newRow("up (0)") << 0 << 0.0 << 15.0;
        QTest::newRow("down (2)") << 2 << 0.0 << -15.0;
        QTest::newRow("left (4)") << 4 << -15.0 << 0.0;
        QTest::newRow("right (6)") << 6 << 15.0 << 0.0;
        QTest::newRow("up-left (90)") << 90 << -15.0 << 15.0;
        QTest::newRow("up-right (91)") << 91 << 15.0 << 15.0;
        QTest::newRow("down-left (92)") << 92 << -15.0 << -15.0;
        QTest::newRow("down-right (93)") << 93 << 15.0 << -15.0;
    }
    void directions()
    {
        QFETCH(int, command);
        QFETCH(double, pan);
        QFETCH(double, tilt);
        SimPtzHead head(Head());
        QCOMPARE(head.Command(command, false, t0), SimPtzHead::kDone);
        QVERIFY(head.Moving(t0 + 1s));
        QCOMPARE(head.Command(1, false, t0 + 1500ms), SimPtzHead::kDone);
        const PtzPosition p = head.Position(t0 + 10s);
        QCOMPARE(p.pan, pan);
        QCOMPARE(p.tilt, tilt);
        QVERIFY(!head.Moving(t0 + 10s));
    }

    // A move runs into its limits and ends there; a step moves one step and
    // stops by itself; the centre command goes back to (0, 0).
    void limitsStepsAndCentre()
    {
        SimPtzHead head(Head());
        head.Command(91, false, t0);  // up-right
        QCOMPARE(head.Position(t0 + 2500ms).tilt, 20.0);
        QCOMPARE(head.Position(t0 + 2500ms).pan, 25.0);
        QVERIFY(head.Moving(t0 + 2500ms));  // pan still free
        QCOMPARE(head.Position(t0 + 60s).pan, 30.0);
        QVERIFY(!head.Moving(t0 + 60s));

        head.Command(4, true, t0 + 60s);  // one step left
        QCOMPARE(head.Position(t0 + 70s).pan, 25.0);
        QCOMPARE(head.Position(t0 + 70s).tilt, 20.0);
        QVERIFY(!head.Moving(t0 + 70s));
        head.Command(6, true, t0 + 70s);  // a step at the limit stays there
        QCOMPARE(head.Position(t0 + 80s).pan, 30.0);

        head.Command(25, false, t0 + 80s);
        QCOMPARE(head.Position(t0 + 81s).pan, 20.0);  // on its way at 10 degrees a second
        QCOMPARE(head.Position(t0 + 90s).pan, 0.0);
        QCOMPARE(head.Position(t0 + 90s).tilt, 0.0);
    }

    // Presets: store (30 + 2r) keeps the place and sets bit 15 - r; call
    // (31 + 2r) moves back there; delete (62 + r) clears it; out-of-range
    // numbers are refused and change nothing.
    void presets()
    {
        SimPtzHead head(Head());
        head.Command(6, false, t0);
        head.Command(1, false, t0 + 1s);                     // pan 10
        QCOMPARE(head.Command(36, false, t0 + 1s), 0);       // store row 3
        QCOMPARE(head.Command(30, false, t0 + 1s), 0);       // store row 0
        QCOMPARE(head.Command(60, false, t0 + 1s), 0);       // store row 15
        QCOMPARE(head.PresetMask(), std::uint16_t(0x9001));  // bits 15, 12, 0
        head.Command(4, false, t0 + 1s);
        head.Command(1, false, t0 + 3s);  // pan -10
        QCOMPARE(head.Position(t0 + 3s).pan, -10.0);
        QCOMPARE(head.Command(37, false, t0 + 3s), 0);  // go to row 3
        QVERIFY(head.Moving(t0 + 4s));
        QCOMPARE(head.Position(t0 + 10s).pan, 10.0);
        QVERIFY(!head.Moving(t0 + 10s));
        QCOMPARE(head.Command(65, false, t0 + 10s), 0);  // delete row 3
        QCOMPARE(head.PresetMask(), std::uint16_t(0x8001));
        QVERIFY(!head.Preset(3).has_value());
        QCOMPARE(head.Command(37, false, t0 + 10s), SimPtzHead::kRefused);  // nothing stored there
        QCOMPARE(head.Command(78, false, t0 + 10s), SimPtzHead::kRefused);  // no row 16
        QCOMPARE(head.Command(-1, false, t0 + 10s), SimPtzHead::kRefused);
        QCOMPARE(head.PresetMask(), std::uint16_t(0x8001));
        head.Reset();
        QCOMPARE(head.PresetMask(), std::uint16_t(0));
    }

    void noMotorRefusesEverything()
    {
        PtzHeadConfig c = Head();
        c.motor = false;
        SimPtzHead head(c);
        for (int command : {0, 1, 6, 25, 30, 31, 62})
            QCOMPARE(head.Command(command, false, t0), SimPtzHead::kRefused);
        QCOMPARE(head.Position(t0 + 10s).pan, 0.0);
        QCOMPARE(head.PresetMask(), std::uint16_t(0));
    }
};

QTEST_GUILESS_MAIN(SimPtzHeadTest)
#include "test_sim_ptz_head.moc"
