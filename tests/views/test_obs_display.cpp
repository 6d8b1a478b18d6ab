// The libobs display widget in real windows on the test's X display: libobs
// draws a draw callback's picture into the widget at the widget's size in
// device pixels, the display is made once, survives hiding, follows resizes,
// clears with the background colour, and is gone for good once the native
// surface goes. When libobs can't make a display, nothing is announced and
// paints don't retry it.
#include "views/OBSQTDisplay.h"

#include "support/ClientMessage.h"
#include "support/LogCapture.h"
#include "support/ObsFixture.h"
#include "support/TestSupport.h"

#include <graphics/vec4.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testsupport::SaveArtefact;
using testsupport::ScreenshotOf;
using testsupport::WaitFor;

namespace {

// Colour words as libobs takes them: 0xAABBGGRR.
constexpr uint32_t kRed = 0xff0000ff;
constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kBlue = 0xffff0000;
constexpr uint32_t kYellow = 0xff00ffff;
constexpr uint32_t kMagenta = 0xffff00ff;

// A draw callback that fills the left half of the display with one colour
// and reports the size libobs handed it. Lives on the graphics thread.
struct HalfFill {
    std::atomic<uint32_t> color{kRed};
    std::atomic<int> frames{0};
    std::atomic<uint32_t> cx{0};
    std::atomic<uint32_t> cy{0};

    static void Draw(void* param, uint32_t cx, uint32_t cy)
    {
        auto* self = static_cast<HalfFill*>(param);
        self->cx = cx;
        self->cy = cy;
        gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
        vec4 color;
        vec4_from_rgba(&color, self->color);
        gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
        gs_projection_push();
        gs_ortho(0.0f, float(cx), 0.0f, float(cy), -100.0f, 100.0f);
        while (gs_effect_loop(solid, "Solid"))
            gs_draw_sprite(nullptr, 0, cx / 2, cy);
        gs_projection_pop();
        ++self->frames;
    }
};

QColor FromWord(uint32_t word)
{
    return QColor(int(word & 0xff), int((word >> 8) & 0xff), int((word >> 16) & 0xff));
}

bool Near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Polls screenshots until every listed point of the widget shows its colour.
bool WaitForPixels(QWidget* widget, const std::vector<std::pair<QPoint, QColor>>& expected, QString* seen)
{
    return WaitFor([&] {
        const QImage shot = ScreenshotOf(widget);
        seen->clear();
        bool all = true;
        for (const auto& [point, color] : expected) {
            const QColor got = shot.pixelColor(point);
            if (!Near(got, color)) {
                all = false;
                *seen += QString("(%1,%2) is %3 not %4; ").arg(point.x()).arg(point.y()).arg(got.name(), color.name());
            }
        }
        return all;
    });
}

QSize DisplaySize(obs_display_t* display)
{
    uint32_t cx = 0;
    uint32_t cy = 0;
    obs_display_size(display, &cx, &cy);
    return QSize(int(cx), int(cy));
}

// Counts the client messages of one type that reach one window through
// Qt (a native event filter on the GUI thread).
class MessageCount : public QAbstractNativeEventFilter {
public:
    static constexpr std::uint32_t kEnd = 0xffffffff;

    MessageCount(xcb_atom_t type, xcb_window_t window) : m_type(type), m_window(window)
    {
        qApp->installNativeEventFilter(this);
    }
    ~MessageCount() override { qApp->removeNativeEventFilter(this); }

    std::uint32_t Stream() const { return m_stream; }
    bool EndSeen() const { return m_end; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* client = testsupport::ClientMessageTo(type, message, m_type, m_window);
        if (!client)
            return false;
        if (client->data.data32[0] == kEnd)
            m_end = true;
        else
            ++m_stream;
        return true;
    }

private:
    xcb_atom_t m_type;
    xcb_window_t m_window;
    std::uint32_t m_stream = 0;
    bool m_end = false;
};

}  // namespace

class ObsDisplayTest : public QObject {
    Q_OBJECT
    testsupport::ObsFixture m_obs;

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_obs.Start(320, 180, &why), qPrintable(why));
    }

    void cleanupTestCase() { m_obs.Stop(); }

    // The display is created once the window is exposed, libobs draws into
    // the widget's own area at its size, and a resize moves the picture.
    void drawsIntoExposedWidgetAndFollowsResize()
    {
        QWidget window;
        window.setGeometry(40, 40, 420, 260);
        window.setStyleSheet("background: white;");
        auto* view = new OBSQTDisplay(&window);
        view->setGeometry(20, 30, 200, 100);
        QSignalSpy created(view, &OBSQTDisplay::DisplayCreated);
        QSignalSpy resized(view, &OBSQTDisplay::DisplayResized);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return view->GetDisplay() != nullptr; }));
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.at(0).at(0).value<OBSQTDisplay*>(), view);
        obs_display_t* display = view->GetDisplay();
        QCOMPARE(DisplaySize(display), QSize(200, 100));

        HalfFill fill;
        obs_display_add_draw_callback(display, HalfFill::Draw, &fill);
        const QColor grey(76, 76, 76);
        QString seen;
        // Left half red, right half the default clear colour, and nothing
        // outside the widget.
        QVERIFY2(WaitForPixels(&window,
                               {{{22, 32}, Qt::red},
                                {{20 + 98, 30 + 98}, Qt::red},
                                {{20 + 102, 30 + 2}, grey},
                                {{20 + 197, 30 + 97}, grey},
                                {{20 + 210, 30 + 50}, Qt::white},
                                {{20 + 50, 30 + 110}, Qt::white}},
                               &seen),
                 qPrintable(seen));
        QCOMPARE(fill.cx.load(), 200u);
        QCOMPARE(fill.cy.load(), 100u);

        // More paints, a move and a resize never make a second display.
        view->repaint();
        view->update();
        view->move(30, 40);
        view->resize(300, 160);
        QVERIFY(WaitFor([&] { return fill.cx == 300 && fill.cy == 160; }));
        QCOMPARE(created.count(), 1);
        QCOMPARE(view->GetDisplay(), display);
        QVERIFY(resized.count() >= 1);
        QVERIFY(WaitFor([&] { return DisplaySize(display) == QSize(300, 160); }));
        QVERIFY2(WaitForPixels(&window,
                               {{{30 + 148, 40 + 155}, Qt::red},
                                {{30 + 152, 40 + 155}, grey},
                                {{30 + 297, 40 + 157}, grey},
                                {{30 + 297, 40 + 163}, Qt::white}},
                               &seen),
                 qPrintable(seen));

        SaveArtefact(ScreenshotOf(&window), "obs-display.png");

        obs_display_remove_draw_callback(display, HalfFill::Draw, &fill);
    }

    // The clear colour: the default grey, a colour set before the display
    // exists is the one it starts with, and setting the colour it already
    // has does not reach libobs.
    void backgroundColourProperty()
    {
        OBSQTDisplay view;
        QCOMPARE(view.GetDisplayBackgroundColor(), QColor(76, 76, 76, 255));
        QCOMPARE(view.property("displayBackgroundColor").value<QColor>(), QColor(76, 76, 76, 255));
        view.SetDisplayBackgroundColor(QColor(0x12, 0x34, 0x56, 0x78));
        QCOMPARE(view.GetDisplayBackgroundColor(), QColor(0x12, 0x34, 0x56, 0x78));
        QCOMPARE(OBSQTDisplay::WordFromColor(QColor(0x12, 0x34, 0x56, 0x78)), 0x78563412u);

        QVERIFY(view.setProperty("displayBackgroundColor", FromWord(kBlue)));
        view.setGeometry(60, 60, 160, 90);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return view.GetDisplay() != nullptr; }));
        HalfFill fill;
        fill.color = kMagenta;
        obs_display_add_draw_callback(view.GetDisplay(), HalfFill::Draw, &fill);

        QString seen;
        const QPoint left(10, 45);
        const QPoint right(150, 45);
        QVERIFY2(WaitForPixels(&view, {{left, FromWord(kMagenta)}, {right, Qt::blue}}, &seen), qPrintable(seen));

        view.SetDisplayBackgroundColor(FromWord(kGreen));
        QVERIFY2(WaitForPixels(&view, {{right, Qt::green}}, &seen), qPrintable(seen));

        // Behind the widget's back libobs clears in red; the same green again
        // leaves libobs alone, another colour reaches it.
        obs_display_set_background_color(view.GetDisplay(), kRed);
        QVERIFY2(WaitForPixels(&view, {{right, Qt::red}}, &seen), qPrintable(seen));
        view.SetDisplayBackgroundColor(FromWord(kGreen));
        const int frames = fill.frames;
        QVERIFY(WaitFor([&] { return fill.frames >= frames + 5; }));
        QVERIFY2(WaitForPixels(&view, {{right, Qt::red}}, &seen), qPrintable(seen));
        view.SetDisplayBackgroundColor(FromWord(kYellow));
        QVERIFY2(WaitForPixels(&view, {{right, Qt::yellow}}, &seen), qPrintable(seen));

        obs_display_remove_draw_callback(view.GetDisplay(), HalfFill::Draw, &fill);
    }

    // A widget whose window is never put on screen gets no display, though
    // every resize is reported.
    void neverExposedWidgetGetsNoDisplay()
    {
        OBSQTDisplay view;
        view.setAttribute(Qt::WA_DontShowOnScreen);
        QSignalSpy created(&view, &OBSQTDisplay::DisplayCreated);
        QSignalSpy resized(&view, &OBSQTDisplay::DisplayResized);
        view.resize(100, 80);
        view.show();
        QCoreApplication::processEvents();
        const int before = resized.count();
        for (int width : {120, 140, 160}) {
            view.resize(width, 90);
            QCOMPARE(resized.count(), before + (width - 100) / 20);
        }
        view.update();
        view.CreateDisplay();
        QCoreApplication::processEvents();
        QVERIFY(view.windowHandle());
        QVERIFY(!view.windowHandle()->isExposed());
        QVERIFY(!view.GetDisplay());
        QCOMPARE(created.count(), 0);
    }

    // Hiding keeps the display; showing again resizes it to what the widget
    // became meanwhile and libobs draws into it again.
    void hideAndShowKeepTheDisplay()
    {
        OBSQTDisplay view;
        QSignalSpy created(&view, &OBSQTDisplay::DisplayCreated);
        view.setGeometry(80, 80, 180, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return view.GetDisplay() != nullptr; }));
        obs_display_t* display = view.GetDisplay();
        HalfFill fill;
        fill.color = kGreen;
        obs_display_add_draw_callback(display, HalfFill::Draw, &fill);

        view.hide();
        QVERIFY(WaitFor([&] { return !view.windowHandle()->isExposed(); }));
        QCOMPARE(view.GetDisplay(), display);
        view.resize(240, 120);

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        QCOMPARE(view.GetDisplay(), display);
        QCOMPARE(created.count(), 1);
        // libobs takes a new size on its graphics thread, at the next frame.
        QVERIFY(WaitFor([&] { return DisplaySize(display) == QSize(240, 120); }));
        QString seen;
        QVERIFY2(WaitForPixels(&view, {{{118, 60}, Qt::green}, {{235, 115}, QColor(76, 76, 76)}}, &seen),
                 qPrintable(seen));
        obs_display_remove_draw_callback(display, HalfFill::Draw, &fill);
    }

    // When the native surface goes (Qt tears the platform window down), the
    // display goes with it, and nothing brings one back: not a new platform
    // window, paints, resizes, visibility changes or explicit calls.
    void surfaceLossEndsTheDisplayForGood()
    {
        OBSQTDisplay view;
        OBSQTDisplay witness;
        QSignalSpy created(&view, &OBSQTDisplay::DisplayCreated);
        view.setGeometry(60, 60, 160, 90);
        witness.setGeometry(260, 60, 160, 90);
        view.show();
        witness.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        QVERIFY(QTest::qWaitForWindowExposed(&witness, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return view.GetDisplay() && witness.GetDisplay(); }));
        HalfFill fill;
        HalfFill witnessFill;
        obs_display_add_draw_callback(view.GetDisplay(), HalfFill::Draw, &fill);
        obs_display_add_draw_callback(witness.GetDisplay(), HalfFill::Draw, &witnessFill);
        QVERIFY(WaitFor([&] { return fill.frames > 0; }));

        QWindow* window = view.windowHandle();
        window->destroy();
        QVERIFY(!view.GetDisplay());
        const int framesAtEnd = fill.frames;

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, int(testsupport::kPatience.count())));
        view.resize(200, 100);
        view.repaint();
        view.CreateDisplay();
        window->hide();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, int(testsupport::kPatience.count())));
        // The other display keeps drawing while this one stays gone.
        const int witnessFrames = witnessFill.frames;
        QVERIFY(WaitFor([&] { return witnessFill.frames >= witnessFrames + 5; }));
        QVERIFY(!view.GetDisplay());
        QCOMPARE(created.count(), 1);
        QCOMPARE(fill.frames.load(), framesAtEnd);

        obs_display_remove_draw_callback(witness.GetDisplay(), HalfFill::Draw, &witnessFill);
    }

    // The display is sized in device pixels: logical size times the device
    // pixel ratio, halves rounded away from zero (101 x 51 at 1.5 -> 152 x 77).
    void pixelSizeFollowsDeviceRatio()
    {
        QWidget window;
        window.setGeometry(50, 50, 200, 120);
        auto* view = new OBSQTDisplay(&window);
        view->setGeometry(10, 10, 101, 51);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return view->GetDisplay() != nullptr; }));

        const qreal ratio = view->devicePixelRatioF();
        const QSize expected(int(std::lround(101 * ratio)), int(std::lround(51 * ratio)));
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == "1.5") {
            QCOMPARE(ratio, 1.5);
            QCOMPARE(expected, QSize(152, 77));
        }
        QCOMPARE(OBSQTDisplay::GetPixelSize(view), expected);

        HalfFill fill;
        obs_display_add_draw_callback(view->GetDisplay(), HalfFill::Draw, &fill);
        QVERIFY(WaitFor([&] { return fill.frames > 0; }));
        QCOMPARE(QSize(int(fill.cx.load()), int(fill.cy.load())), expected);
        QCOMPARE(DisplaySize(view->GetDisplay()), expected);
        obs_display_remove_draw_callback(view->GetDisplay(), HalfFill::Draw, &fill);
    }

    // While displays draw, the program's windows hear of everything the X
    // server sends them: another client sends a stream of messages to one
    // of our windows during many frames, then an end mark (again until it
    // is seen); every message of the stream has arrived by then (one
    // client's events come in the order they were sent).
    void windowEventsReachTheProgramWhileDrawing()
    {
        QWidget window;
        window.setGeometry(40, 40, 420, 260);
        auto* view = new OBSQTDisplay(&window);
        view->setGeometry(20, 30, 200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return view->GetDisplay() != nullptr; }));
        HalfFill fill;
        obs_display_add_draw_callback(view->GetDisplay(), HalfFill::Draw, &fill);
        QVERIFY(WaitFor([&] { return fill.frames > 3; }));

        xcb_connection_t* sender = xcb_connect(nullptr, nullptr);
        auto closeSender = qScopeGuard([sender] { xcb_disconnect(sender); });
        QVERIFY(!xcb_connection_has_error(sender));
        static constexpr char kName[] = "ORVALIS_TEST_STREAM";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(sender, xcb_intern_atom(sender, 0, sizeof kName - 1, kName), nullptr), &std::free);
        QVERIFY(atom);
        MessageCount count(atom->atom, xcb_window_t(window.winId()));

        constexpr std::uint32_t kMessages = 30000;
        std::atomic<bool> endSeen{false};
        std::thread send([&] {
            const auto message = [&](std::uint32_t value) {
                xcb_client_message_event_t event{};
                event.response_type = XCB_CLIENT_MESSAGE;
                event.format = 32;
                event.window = xcb_window_t(window.winId());
                event.type = atom->atom;
                event.data.data32[0] = value;
                xcb_send_event(sender, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            };
            // In bunches a millisecond apart, so that the stream lasts many frames.
            for (std::uint32_t i = 1; i <= kMessages; ++i) {
                message(i);
                if (i % 300 == 0) {
                    xcb_flush(sender);
                    std::this_thread::sleep_for(1ms);
                }
            }
            while (!endSeen) {
                message(MessageCount::kEnd);
                xcb_flush(sender);
                std::this_thread::sleep_for(50ms);
            }
        });
        const bool ended = WaitFor([&] { return count.EndSeen(); });
        endSeen = true;
        send.join();
        QVERIFY(ended);
        QCOMPARE(count.Stream(), kMessages);
        obs_display_remove_draw_callback(view->GetDisplay(), HalfFill::Draw, &fill);
    }

    // libobs runs without video (no graphics): no display can be made. The
    // widget announces none, and neither paints nor resizes try again (each
    // try would fail the same way); showing the window again does. (Last:
    // it leaves libobs as the fixture did not.)
    void failedCreationIsNeitherAnnouncedNorRetriedOnPaint()
    {
        m_obs.Stop();
        QVERIFY(obs_startup("en-US", nullptr, nullptr));
        testsupport::LogCapture log;
        auto failures = [&log] { return int(log.Lines().filter("the display could not be created").size()); };

        OBSQTDisplay view;
        QSignalSpy created(&view, &OBSQTDisplay::DisplayCreated);
        view.setGeometry(60, 60, 160, 90);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return failures() == 1; }));
        for (int i = 0; i < 5; ++i) {
            view.repaint();
            view.resize(160 + 10 * i, 90);
            QCoreApplication::processEvents();
        }
        view.CreateDisplay();
        QCOMPARE(failures(), 1);
        QVERIFY(!view.GetDisplay());
        QCOMPARE(created.count(), 0);

        view.hide();
        QVERIFY(WaitFor([&] { return !view.windowHandle()->isExposed(); }));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, int(testsupport::kPatience.count())));
        QVERIFY(WaitFor([&] { return failures() == 2; }));
        view.repaint();
        QCoreApplication::processEvents();
        QCOMPARE(failures(), 2);
        QCOMPARE(created.count(), 0);
        view.hide();
        obs_shutdown();
    }
};

QTEST_MAIN(ObsDisplayTest)
#include "test_obs_display.moc"
