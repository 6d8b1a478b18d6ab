// The main window under Xvfb with real libobs and our plug-ins: start-up,
// the stored layout applied after showing, the layout buttons and their
// stored choice, every picture the window's widgets name, the page buttons
// and the jump used with the real mouse and keyboard (xdotool), the grid on
// screen (screenshots of the real window), tiles
// taken and given back from pool threads, the canvas following the window's
// size, and a clean end (no libobs allocation left) followed by a restart:
// a new process opens the main window from the stored configuration and
// shows the layout chosen last.
#include "mainwindow/Basic.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "mainwindow/grid/CameraGrid.h"
#include "mainwindow/grid/PageNavigator.h"
#include "app/Timing.h"
#include "views/obs/ObsBootstrap.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "views/OBSQTDisplay.h"
#include "views/SourceListWidget.h"
#include "widgets/TxtPicBtn.h"
#include "device/account/CameraDirectory.h"

#include <util/base.h>
#include <util/config-file.h>

#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTreeWidgetItem>

#include <atomic>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kTolerance = 12;
const QColor kCanvasBackground(36, 47, 77);
const QColor kStillBackground(32, 34, 38);  // the empty tile's picture, near its corners

bool Near(const QColor& a, const QColor& b, int tolerance = kTolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString Describe(const QColor& c)
{
    return QString("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// DefaultLayoutModel as stored on disk.
int StoredLayout()
{
    config_t* config = nullptr;
    if (config_open(&config, "./config/global.ini", CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
        return -1;
    const int value = int(config_get_uint(config, "PreviewSet", "DefaultLayoutModel"));
    config_close(config);
    return value;
}

// Where canvas point (x, y) of a window's preview appears on the screen.
QPoint ScreenPoint(const Basic* window, double x, double y)
{
    OBSQTDisplay* preview = window->previewDisplay();
    const double ratio = preview->devicePixelRatioF();
    const double px = window->previewX() + x * window->previewScale();
    const double py = window->previewY() + y * window->previewScale();
    return preview->mapToGlobal(QPoint(int(px / ratio), int(py / ratio)));
}

constexpr char kRestartVariable[] = "ORVALIS_TEST_RESTARTED_LAYOUT";

// Types text over a spin box's own as a user does (a click into it, Ctrl+A,
// the digits), again while it does not read that text once the keys have
// reached it and were dealt with: on a busy machine the first keys may reach
// the field that had the focus before the click.
bool TypeInto(QSpinBox* spin, const QString& text)
{
    Script script;
    script.TypeInto([spin] { return spin->findChild<QLineEdit*>(); }, text, "page number " + text);
    const bool done = WaitFor([&] { return script.Done(); });
    if (!done)
        qWarning("typing %s: the script stopped at %s", qPrintable(text), qPrintable(script.Pending()));
    return done && spin->cleanText() == text;
}

// Pixels of a picture drawn on a background that differ clearly from it.
int VisiblePixels(const QImage& picture, const QColor& background)
{
    QImage canvas(picture.size(), QImage::Format_RGB32);
    canvas.fill(background);
    QPainter(&canvas).drawImage(0, 0, picture);
    int visible = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            visible += !Near(canvas.pixelColor(x, y), background, 40);
    return visible;
}

// Every ":/imgs/..." picture that the widgets' style sheets name, the page
// buttons' two pictures, and every picture named in the program's sources.
QSet<QString> NamedPictures(const QWidget* window)
{
    static const QRegularExpression url(R"(:/imgs/([A-Za-z0-9_.-]+\.png))");
    QSet<QString> names;
    auto collect = [&](const QString& text) {
        for (auto it = url.globalMatch(text); it.hasNext();)
            names.insert(it.next().captured(1));
    };
    for (const QWidget* w : window->findChildren<QWidget*>())
        collect(w->styleSheet());
    for (const TxtPicBtn* b : window->findChildren<TxtPicBtn*>())
        names << b->uncheckedPicture << b->checkedPicture;
    for (const char* folder : {"app", "widgets", "mainwindow", "views", "devices", "device"}) {
        QDirIterator it(qEnvironmentVariable("ORVALIS_SOURCE_DIR") + "/" + folder, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                collect(QString::fromUtf8(file.readAll()));
        }
    }
    names.remove(QString());
    return names;
}

// Records when a widget is switched off and on again.
class EnabledLog : public QObject {
public:
    explicit EnabledLog(QWidget* watched) : m_watched(watched) { watched->installEventFilter(this); }
    ~EnabledLog() override { m_watched->removeEventFilter(this); }
    QList<bool> changes;
    QElapsedTimer sinceOff;
    qint64 offFor = -1;  // ms between the last off and the on after it

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_watched && event->type() == QEvent::EnabledChange) {
            const bool on = m_watched->isEnabled();
            changes.append(on);
            if (!on)
                sinceOff.start();
            else if (sinceOff.isValid())
                offFor = sinceOff.elapsed();
        }
        return false;
    }

private:
    QWidget* m_watched;
};

}  // namespace

// The restarted program's side (a process of its own, see
// quitsCleanlyAndRestartsWithTheStoredLayout): its main window, made as the
// program makes it, applies the layout the configuration file holds.
class RestartedWindowTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheStoredLayout()
    {
        const int expected = qEnvironmentVariableIntValue(kRestartVariable);
        QVERIFY(grid::IsLayout(expected));
        QCOMPARE(int(config_get_uint(CoreApp::Instance()->GlobalConfig(), "PreviewSet", "DefaultLayoutModel")),
                 expected);
        auto* window = new Basic();
        QVERIFY(window->obsReady());
        window->show();
        Basic::startLayoutTimer(window);
        QVERIFY(WaitFor([&] { return window->currentScene() == window->Grid()->PageScene(expected, 0); }));
        QCOMPARE(window->currentLayout(), expected);
        for (grid::LayoutType t = 1; t <= grid::kLayoutCount; ++t) {
            auto* button = window->findChild<QPushButton*>(QString("pushButton_%1split").arg(grid::CellCount(t)));
            QVERIFY(button);
            QCOMPARE(button->isChecked(), t == expected);
        }
        QCOMPARE(window->findChild<QSpinBox*>("spinBox_page_num")->maximum(), grid::PageCount(expected));

        // On screen, by the program's own start-up refresh: every cell of the
        // layout holds a tile showing the empty picture, its "+" at the
        // cell's centre and the dark ground near its corner.
        const QImage still(BinDir() + "/data/libobs/emptySource800x450.png");
        const QColor plus = still.pixelColor(400, 225);
        const QColor ground = still.pixelColor(40, 40);
        QVERIFY(!Near(plus, ground, 40));
        const grid::CellTable cells;
        QString last;
        const bool shown = WaitFor([&] {
            const QImage shot = window->screen()->grabWindow(0).toImage();
            last.clear();
            for (const grid::CellRect& r : cells.Cells(expected)) {
                const std::pair<QPoint, QColor> probes[] = {
                    {ScreenPoint(window, r.x + r.width / 2, r.y + r.height / 2), plus},
                    {ScreenPoint(window, r.x + r.width / 10, r.y + r.height / 10), ground}};
                for (const auto& [at, want] : probes)
                    if (!Near(shot.pixelColor(at), want))
                        last += QString("(%1,%2): %3 want %4; ")
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(Describe(shot.pixelColor(at)))
                                    .arg(Describe(want));
            }
            return last.isEmpty();
        });
        QVERIFY2(shown, qPrintable(last));
        SaveArtefact(
            window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage(),
            "main_window_after_restart.png");

        window->SetQuitting(true);
        delete window;
        obs_shutdown();
    }
};

class MainWindowTest : public QObject {
    Q_OBJECT
    Basic* m_window = nullptr;
    QStringList m_startLog;
    // libobs allocations before libobs starts: the global configuration
    // and the text table, which live as long as the application object.
    long m_allocBaseline = 0;

    QPushButton* LayoutButton(int cells) const
    {
        return LiveChild<QPushButton>(m_window, qPrintable(QString("pushButton_%1split").arg(cells)));
    }

    // Creates, shows and starts the window as the program does.
    bool Open()
    {
        LogCapture log;
        m_window = new Basic();
        m_window->show();
        Basic::startLayoutTimer(m_window);
        m_startLog = log.Lines();
        return m_window->obsReady();
    }

    QPoint ScreenPoint(double x, double y) const { return ::ScreenPoint(m_window, x, y); }

private slots:
    void initTestCase()
    {
        // A layout stored by an earlier run: 16 cells.
        config_set_uint(CoreApp::Instance()->GlobalConfig(), "PreviewSet", "DefaultLayoutModel", 8);
        m_allocBaseline = bnum_allocs();
        QVERIFY(Open());
        QVERIFY(CameraSlotHost::Current() == m_window->Grid());
    }

    void startsAsTheProgramExpects()
    {
        QCOMPARE(m_window->objectName(), QString("Basic"));
        // The window's own title, and the product title of its title bar.
        QCOMPARE(m_window->windowTitle(), QString("CorvanPC"));
        QCOMPARE(m_window->size(), QSize(1623, 900));
        QCOMPARE(int(m_window->windowFlags()), 18433);
        // The language is zh-CN: the product title of that market.
        QCOMPARE(LiveChild<QLabel>(m_window, "label_2")->text(), QString("Lumeo"));
        QCOMPARE(LiveChild<QTabWidget>(m_window, "tabWidget")->currentIndex(), 0);
        QVERIFY(!LiveChild<QWidget>(m_window, "widget_6")->isVisible());
        int checkedPages = 0;
        for (auto* button : m_window->findChildren<TxtPicBtn*>())
            checkedPages += button->pushButton->isChecked();
        QCOMPARE(checkedPages, 1);
        QVERIFY(m_startLog.filter("--------------load-modules--------------").size() == 1);
        QVERIFY2(m_startLog.filter("Load failed libs").isEmpty(), qPrintable(m_startLog.join("\n")));

        // The stored layout is applied once the window shows.
        QVERIFY(WaitFor([&] { return m_window->currentLayout() == 8; }));
        QCOMPARE(m_window->currentScene(), m_window->Grid()->PageScene(8, 0));
        QVERIFY(LayoutButton(16)->isChecked());
        QCOMPARE(LiveChild<QSpinBox>(m_window, "spinBox_page_num")->maximum(), 4);
    }

    void layoutButtonsSwitchAndStoreTheChoice()
    {
        QTest::mouseClick(LayoutButton(9), Qt::LeftButton);
        QCOMPARE(m_window->currentLayout(), 5);
        QVERIFY(!LayoutButton(16)->isChecked());
        QCOMPARE(m_window->currentScene(), m_window->Grid()->PageScene(5, 0));
        QCOMPARE(StoredLayout(), 5);
        QVERIFY(LiveChild<QSpinBox>(m_window, "spinBox_page_num")->isEnabled());

        // Clicking the checked button again shows the custom scene.
        QTest::mouseClick(LayoutButton(9), Qt::LeftButton);
        QCOMPARE(m_window->currentLayout(), 0);
        QCOMPARE(m_window->currentScene(), m_window->Grid()->BaseScene());
        QCOMPARE(StoredLayout(), 0);
        QVERIFY(!LiveChild<QSpinBox>(m_window, "spinBox_page_num")->isEnabled());

        QTest::mouseClick(LayoutButton(9), Qt::LeftButton);
        QCOMPARE(m_window->currentLayout(), 5);
        QCOMPARE(StoredLayout(), 5);
    }

    // Every picture the window's widgets name is in the resources and draws
    // something on the white title bar and on the light bottom bar; the
    // pictures the window's form gives its buttons are among them. On screen,
    // every button of the title bar and the bottom bar shows its picture or
    // text (a grab of each differs from its plain background).
    void everyNamedPictureExistsAndShows()
    {
        QVERIFY(!qEnvironmentVariable("ORVALIS_SOURCE_DIR").isEmpty());
        const QSet<QString> named = NamedPictures(m_window);
        QStringList expected = {"logo.png",
                                "user_ico.png",
                                "minsize.png",
                                "maxsize.png",
                                "close.png",
                                "search.png",
                                "fullscrean.png",
                                "synchronous.png",
                                "video_pre.png",
                                "video_pre_grey.png",
                                "treeroot.png",
                                "treeroot_gray.png",
                                "local_replay_S.png",
                                "local_replay_grey_S.png",
                                "video_record_plan_S.png",
                                "video_record_plan_grey_S.png",
                                "system_settings_S.png",
                                "system_settings_grey_S.png",
                                "shw1.png",
                                "1split.png"};
        for (int cells : {4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64})
            expected << QString("%1split.png").arg(cells) << QString("%1split_grey.png").arg(cells);
        for (const QString& name : expected)
            QVERIFY2(named.contains(name), qPrintable(name + " is not named by any widget"));

        QStringList bad;
        for (const QString& name : named) {
            const QImage picture(":/imgs/" + name);
            if (picture.isNull()) {
                bad << name + " (missing)";
                continue;
            }
            const int least = std::max(8, picture.width() * picture.height() / 50);
            for (const QColor& ground : {QColor(Qt::white), QColor(243, 245, 251)})
                if (VisiblePixels(picture, ground) < least)
                    bad << QString("%1 (blank on %2)").arg(name, Describe(ground));
        }
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(", ")));

        // The buttons as drawn by their styles, unchecked and checked.
        QStringList blank;
        auto shows = [&](QWidget* w, const QString& what) {
            const QImage grab = w->grab().toImage();
            const QColor ground = grab.pixelColor(0, 0);
            int visible = 0;
            for (int y = 0; y < grab.height(); ++y)
                for (int x = 0; x < grab.width(); ++x)
                    visible += !Near(grab.pixelColor(x, y), ground, 40);
            if (visible < 12)
                blank << what;
        };
        for (const char* name : {"pushButton", "pushButton_2", "pushButton_4", "pushButton_3", "pushButton_5",
                                 "pushButton_9", "pushButton_10", "pushButton_11", "pushButton_showTitle",
                                 "pushButton_page_up", "pushButton_page_down", "pushButton_jump_to"}) {
            auto* button = LiveChild<QPushButton>(m_window, name);
            QVERIFY2(button && button->isVisible(), name);
            shows(button, name);
        }
        for (int cells : {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64}) {
            QPushButton* button = LayoutButton(cells);
            QVERIFY(button && button->isVisible());
            QCOMPARE(button->size(), QSize(27, 24));
            QVERIFY(button->text().isEmpty());
            const bool was = button->isChecked();
            button->setChecked(false);
            shows(button, QString("%1 cells unchecked").arg(cells));
            button->setChecked(true);
            shows(button, QString("%1 cells checked").arg(cells));
            button->setChecked(was);
        }
        // Each page button shows its own picture: the four unchecked ones
        // differ from each other.
        QList<QImage> unchecked;
        for (auto* page : m_window->findChildren<TxtPicBtn*>()) {
            shows(page->pushButton, page->label->text());
            const bool checked = page->pushButton->isChecked();
            QVERIFY(page->pushButton->styleSheet().contains(checked ? page->checkedPicture : page->uncheckedPicture));
            if (!checked)
                unchecked << page->pushButton->grab().toImage();
        }
        QCOMPARE(unchecked.size(), 4);
        for (int i = 0; i < unchecked.size(); ++i)
            for (int j = i + 1; j < unchecked.size(); ++j)
                QVERIFY2(unchecked[i] != unchecked[j],
                         qPrintable(QString("page buttons %1 and %2 look alike").arg(i).arg(j)));
        QVERIFY2(blank.isEmpty(), qPrintable("blank: " + blank.join(", ")));

        // The page controls read as the form has them.
        QCOMPARE(LiveChild<QPushButton>(m_window, "pushButton_page_up")->text(), QString::fromUtf8("\u25B2"));
        QCOMPARE(LiveChild<QPushButton>(m_window, "pushButton_page_down")->text(), QString::fromUtf8("\u25BC"));
        QCOMPARE(LiveChild<QPushButton>(m_window, "pushButton_jump_to")->text(), QString::fromUtf8("\u2192"));
        auto* txt = LiveChild<QPushButton>(m_window, "pushButton_showTitle");
        QCOMPARE(txt->text(), QString("TXT"));
        QVERIFY(txt->isCheckable() && !txt->isChecked());
        QCOMPARE(LiveChild<QWidget>(m_window, "frame_4")->height(), 52);

        SaveArtefact(LiveChild<QWidget>(m_window, "frame_2")->grab().toImage(), "main_window_title_bar.png");
        SaveArtefact(LiveChild<QWidget>(m_window, "frame_4")->grab().toImage(), "main_window_bottom_bar.png");
    }

    // Screenshots of the real window: the canvas is fitted into the preview,
    // the last page of the 9-cell layout shows slot 63 in its first cell and
    // the canvas background in the eight others.
    void gridIsOnScreen()
    {
        QVERIFY(WaitFor([&] { return m_window->previewDisplay()->GetDisplay() != nullptr; }));
        const QSize pixels = OBSQTDisplay::GetPixelSize(m_window->previewDisplay());
        const grid::CanvasFit fit = grid::FitCanvas(pixels.width(), pixels.height(), 1600, 900);
        QCOMPARE(m_window->previewScale(), fit.scale);
        QCOMPARE(m_window->previewX(), fit.x);
        QCOMPARE(m_window->previewY(), fit.y);

        // During a page switch the preview draws the page transition instead
        // of the page: before any switch nothing moves in it and only the
        // background shows.
        const grid::CellTable cells;
        const grid::CellRect& firstCell = cells.Cells(5)[0];
        m_window->setPageSwitching(true);
        QVERIFY(WaitFor([&] {
            const QImage shot = m_window->screen()->grabWindow(0).toImage();
            return Near(shot.pixelColor(ScreenPoint(firstCell.x + 12, firstCell.y + 12)), kCanvasBackground);
        }));
        m_window->setPageSwitching(false);

        // The user types the last page's number and clicks the jump button.
        auto* spin = LiveChild<QSpinBox>(m_window, "spinBox_page_num");
        QCOMPARE(spin->maximum(), 8);
        QVERIFY(TypeInto(spin, "8"));
        QVERIFY(WaitFor([&] { return spin->value() == 8; }));
        QVERIFY(ClickSeen(LiveChild<QPushButton>(m_window, "pushButton_jump_to")));
        QVERIFY(WaitFor([&] { return m_window->currentScene() == m_window->Grid()->PageScene(5, 7); }));

        QString last;
        const bool shown = WaitFor([&] {
            // The still picture only reaches a shown tile: show it again.
            m_window->Grid()->RefreshPictures();
            const QImage shot = m_window->screen()->grabWindow(0).toImage();
            last.clear();
            for (int c = 0; c < 9; ++c) {
                const grid::CellRect& r = cells.Cells(5)[size_t(c)];
                const QColor want = c == 0 ? kStillBackground : kCanvasBackground;
                for (QPoint at :
                     {ScreenPoint(r.x + 12, r.y + 12), ScreenPoint(r.x + r.width - 12, r.y + r.height - 12)}) {
                    const QColor got = shot.pixelColor(at);
                    if (!Near(got, want))
                        last += QString("cell %1 at (%2,%3): %4 want %5; ")
                                    .arg(c)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(Describe(got))
                                    .arg(Describe(want));
                }
            }
            return last.isEmpty();
        });
        if (!shown)
            m_window->screen()->grabWindow(0).save(QDir(TestRoot()).filePath("grid.png"));
        QVERIFY2(shown, qPrintable(last));
        const QString artefacts = qEnvironmentVariable("ORVALIS_ARTEFACT_DIR");
        if (!artefacts.isEmpty() && QDir().mkpath(artefacts))
            m_window->screen()
                ->grabWindow(0, m_window->x(), m_window->y(), m_window->width(), m_window->height())
                .save(artefacts + "/main_window_split9_last_page.png");

        // The 4-cell layout's first page: every cell holds a tile.
        QTest::mouseClick(LayoutButton(4), Qt::LeftButton);
        QCOMPARE(spin->value(), 1);
        QVERIFY(WaitFor([&] {
            m_window->Grid()->RefreshPictures();
            const QImage shot = m_window->screen()->grabWindow(0).toImage();
            for (const auto& r : cells.Cells(2))
                if (!Near(shot.pixelColor(ScreenPoint(r.x + 12, r.y + 12)), kStillBackground))
                    return false;
            return true;
        }));
    }

    // The page buttons and the jump, with the real mouse and keyboard, on the
    // four-cell layout (16 pages): the first page offers no previous page,
    // the last no next; a click slides the next or previous page in, page
    // navigation is off until the slide ends; the jump is offered only for a
    // typed page other than the one shown, and shows that page.
    void pageButtonsAndJumpAsAUser()
    {
        QCOMPARE(m_window->currentLayout(), 2);
        auto* up = LiveChild<QPushButton>(m_window, "pushButton_page_up");
        auto* down = LiveChild<QPushButton>(m_window, "pushButton_page_down");
        auto* jump = LiveChild<QPushButton>(m_window, "pushButton_jump_to");
        auto* spin = LiveChild<QSpinBox>(m_window, "spinBox_page_num");
        grid::CameraGrid* grid = m_window->Grid();
        auto shows = [&](int page) {
            return grid->PageIndex(2) == page && m_window->currentScene() == grid->PageScene(2, page) &&
                   spin->value() == page + 1 && down->isEnabled() == (page != 15) && spin->isEnabled();
        };
        QVERIFY(shows(0));
        QCOMPARE(spin->maximum(), 16);
        QVERIFY(!up->isEnabled());
        QVERIFY(!jump->isEnabled());

        // Next page: navigation goes off for the slide (at least its length)
        // and comes back with the next page shown.
        {
            EnabledLog layoutButton(LayoutButton(4));
            EnabledLog downLog(down);
            QVERIFY(ClickSeen(down));
            QVERIFY(WaitFor([&] { return shows(1) && up->isEnabled(); }));
            QCOMPARE(layoutButton.changes, QList<bool>({false, true}));
            QCOMPARE(downLog.changes, QList<bool>({false, true}));
            const auto slide = ScaledMs(grid::PageNavigator::kPageTransitionDuration).count();
            QVERIFY2(downLog.offFor >= slide * 8 / 10,
                     qPrintable(QString("off for %1 ms of a %2 ms slide").arg(downLog.offFor).arg(slide)));
        }
        // Previous page: back on the first, which has none before it.
        QVERIFY(ClickSeen(up));
        QVERIFY(WaitFor([&] { return shows(0); }));
        QVERIFY(!up->isEnabled());

        // Typing the page shown offers no jump; another page does.
        QVERIFY(TypeInto(spin, "16"));
        QVERIFY(WaitFor([&] { return spin->value() == 16 && jump->isEnabled(); }));
        QVERIFY(TypeInto(spin, "1"));
        QVERIFY(WaitFor([&] { return spin->value() == 1; }));
        QVERIFY(!jump->isEnabled());
        QVERIFY(TypeInto(spin, "16"));
        QVERIFY(WaitFor([&] { return jump->isEnabled(); }));
        QCOMPARE(grid->PageIndex(2), 0);  // typing alone shows nothing
        QVERIFY(ClickSeen(jump));
        QVERIFY(WaitFor([&] { return shows(15); }));
        QVERIFY(!down->isEnabled());
        QVERIFY(!jump->isEnabled());

        // On the last page the next-page button does nothing; the previous
        // one then shows page 15, not a page past the end.
        QVERIFY(ClickSeen(down));
        QVERIFY(ClickSeen(up));
        QVERIFY(WaitFor([&] { return shows(14); }));

        // Back to the first page by the jump.
        QVERIFY(TypeInto(spin, "1"));
        QVERIFY(WaitFor([&] { return jump->isEnabled(); }));
        QVERIFY(ClickSeen(jump));
        QVERIFY(WaitFor([&] { return shows(0); }));
    }

    // Paging under stress: 200 clicks on the next-page button as fast as
    // xdotool sends them end on a page that the spin box, the page index and
    // the scene shown agree on, with navigation on; a jump asked for while a
    // page slides in (a device's page, a second after its double click)
    // follows the slide instead of restarting it; a slide whose end libobs
    // never reports is ended by the watchdog.
    void pagingStaysConsistent()
    {
        QCOMPARE(m_window->currentLayout(), 2);
        auto* up = m_window->findChild<QPushButton*>("pushButton_page_up");
        auto* down = m_window->findChild<QPushButton*>("pushButton_page_down");
        auto* spin = m_window->findChild<QSpinBox*>("spinBox_page_num");
        grid::CameraGrid* grid = m_window->Grid();
        auto settledOn = [&](int page) {
            return grid->PageIndex(2) == page && m_window->currentScene() == grid->PageScene(2, page) &&
                   spin->value() == page + 1 && spin->isEnabled() && up->isEnabled() == (page != 0) &&
                   down->isEnabled() == (page != 15);
        };
        QVERIFY(WaitFor([&] { return settledOn(grid->PageIndex(2)); }));
        const int first = grid->PageIndex(2);

        // Clicks that land while a page slides in find the button off.
        int clicks = 0;
        const auto counted = connect(down, &QPushButton::clicked, this, [&] { ++clicks; });
        QVERIFY(RunXdotool(MoveTo(Centre(down)) + QStringList{"click", "--repeat", "200", "--delay", "5", "1"}));
        DeliverInput();  // every click is counted
        disconnect(counted);
        QVERIFY(clicks >= 1);
        QVERIFY2(WaitFor([&] { return settledOn(grid->PageIndex(2)); }),
                 qPrintable(QString("page %1, spin %2").arg(grid->PageIndex(2)).arg(spin->value())));
        QVERIFY(grid->PageIndex(2) > first);
        QVERIFY(grid->PageIndex(2) <= std::min(15, first + clicks));

        // A jump during a slide: the slide ends, then the jump slides. The
        // jump is asked for right after the click has started the slide (a
        // call queued then comes before the slide's end can).
        m_window->jumpToPage(0);
        QVERIFY(WaitFor([&] { return settledOn(0); }));
        {
            EnabledLog downLog(down);
            bool asked = false, duringSlide = false;
            connect(
                down, &QPushButton::clicked, this,
                [&] {
                    QMetaObject::invokeMethod(
                        this,
                        [&] {
                            duringSlide = !down->isEnabled() && grid->PageIndex(2) == 1;
                            m_window->jumpToPage(5);
                            asked = true;
                        },
                        Qt::QueuedConnection);
                },
                Qt::SingleShotConnection);
            QVERIFY(ClickSeen(down));
            QVERIFY(WaitFor([&] { return asked && settledOn(5); }));
            QVERIFY(duringSlide);
            QCOMPARE(downLog.changes, QList<bool>({false, true, false, true}));
        }

        // The end of the slide is not heard: the page shows all the same.
        auto* navigator = m_window->findChild<grid::PageNavigator*>();
        QVERIFY(navigator);
        navigator->DetachTransition();
        {
            LogCapture log;
            EnabledLog downLog(down);
            QVERIFY(ClickSeen(down));
            QVERIFY(WaitFor([&] { return downLog.changes == QList<bool>({false, true}) && settledOn(6); }));
            QVERIFY(log.Contains("The page transition did not end; showing the page"));
        }
        navigator->AttachTransition();
        QVERIFY(ClickSeen(up));
        QVERIFY(WaitFor([&] { return settledOn(5); }));
        m_window->jumpToPage(0);
        QVERIFY(WaitFor([&] { return settledOn(0); }));
    }

    // A smaller window: the canvas is fitted into the smaller preview (scale
    // and offsets follow, libobs draws at the new size) and the tiles are
    // drawn where the new fit puts them; back to the first size, back to the
    // first fit.
    void canvasFollowsTheWindowSize()
    {
        OBSQTDisplay* preview = m_window->previewDisplay();
        QVERIFY(preview->GetDisplay());
        const float before = m_window->previewScale();
        auto fitted = [&] {
            const QSize pixels = OBSQTDisplay::GetPixelSize(preview);
            const grid::CanvasFit fit = grid::FitCanvas(pixels.width(), pixels.height(), 1600, 900);
            uint32_t cx = 0, cy = 0;
            obs_display_size(preview->GetDisplay(), &cx, &cy);
            return m_window->previewScale() == fit.scale && m_window->previewX() == fit.x &&
                   m_window->previewY() == fit.y && QSize(int(cx), int(cy)) == pixels;
        };
        m_window->resize(1100, 640);
        QVERIFY(WaitFor([&] { return m_window->previewScale() < before * 0.8f && fitted(); }));

        const grid::CellTable cells;
        QString last;
        QVERIFY2(
            WaitFor([&] {
                m_window->Grid()->RefreshPictures();
                const QImage shot = m_window->screen()->grabWindow(0).toImage();
                last.clear();
                for (const auto& r : cells.Cells(2)) {
                    const QPoint at = ScreenPoint(r.x + 12, r.y + 12);
                    if (!Near(shot.pixelColor(at), kStillBackground))
                        last += QString("(%1,%2): %3; ").arg(at.x()).arg(at.y()).arg(Describe(shot.pixelColor(at)));
                }
                // Just outside the canvas, left of its first cell: no tile.
                const QPoint outside = ScreenPoint(-8, 100);
                if (Near(shot.pixelColor(outside), kStillBackground))
                    last += "the canvas reaches past its left edge";
                return last.isEmpty();
            }),
            qPrintable(last));

        m_window->resize(1623, 900);
        QVERIFY(WaitFor([&] { return m_window->previewScale() == before && fitted(); }));
    }

    // Cameras take tiles from pool threads through the registered host and
    // give them back; no tile is handed out twice.
    void tilesFromPoolThreads()
    {
        CameraSlotHost* host = CameraSlotHost::Current();
        QVERIFY(host == m_window->Grid());
        constexpr int kCameras = 16;
        std::array<std::atomic<obs_source_t*>, kCameras> taken{};
        std::array<std::atomic<int>, kCameras> positions{};
        for (int i = 0; i < kCameras; ++i) {
            QThreadPool::globalInstance()->start([host, i, &taken, &positions] {
                int pos = 10;  // all prefer the same tile
                taken[size_t(i)] = host->takeFreeSlot(QString("CAM-%1_0").arg(i), &pos, QString("camera %1").arg(i));
                positions[size_t(i)] = pos;
            });
        }
        QVERIFY(QThreadPool::globalInstance()->waitForDone(int(kPatience.count())));
        QSet<int> used;
        for (int i = 0; i < kCameras; ++i) {
            QVERIFY(taken[size_t(i)].load());
            QCOMPARE(QString(obs_source_get_name(taken[size_t(i)])), QString("CAM-%1_0").arg(i));
            used.insert(positions[size_t(i)]);
        }
        QCOMPARE(used.size(), kCameras);
        // Upward from 10 first: tiles 10 to 25.
        QCOMPARE(*std::min_element(used.begin(), used.end()), 10);
        QCOMPARE(*std::max_element(used.begin(), used.end()), 25);

        for (int i = 0; i < kCameras; ++i)
            QThreadPool::globalInstance()->start(
                [host, i, &taken] { host->releaseSlot(taken[size_t(i)], "disconnectFrame"); });
        QVERIFY(QThreadPool::globalInstance()->waitForDone(int(kPatience.count())));
        for (int n = 0; n < grid::kSlotCount; ++n)
            QVERIFY(grid::IsFreeSlotName(obs_source_get_name(m_window->Grid()->Slot(n))));
    }

    // Only our plug-ins are opened, each by its path; one that does not load
    // is named, the others still load.
    void modulesLoadByPath()
    {
        QCOMPARE(QString(obsboot::GraphicsModuleFor("libobs-d3d11.dll")), QString("libobs-opengl"));
        QCOMPARE(QString(obsboot::GraphicsModuleFor(nullptr)), QString("libobs-opengl"));
        QStringList loaded;
        obs_enum_modules(
            [](void* list, obs_module_t* m) { static_cast<QStringList*>(list)->append(obs_get_module_file_name(m)); },
            &loaded);
        loaded.sort();
        QCOMPARE(loaded, QStringList({"image-source.so", "obs-text.so", "obs-transitions.so"}));

        const QString broken = QDir(TestRoot()).filePath("broken-plugin.so");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a shared object");
        file.close();
        const QStringList failed = obsboot::LoadModules(
            {{broken, TestRoot()}, {TestRoot() + "/missing.so", TestRoot()}});
        QCOMPARE(failed, QStringList({broken, TestRoot() + "/missing.so"}));
    }

    void deviceTreeLookup()
    {
        auto* tree = LiveChild<SourceListWidget>(m_window, "SourceListWidget");
        QVERIFY(tree && tree->RootItem());
        QVERIFY(!m_window->hasDeviceItem("ABCD-000123-XYZZY"));
        auto* row = new QTreeWidgetItem(tree->RootItem(), QStringList("Door"));
        row->setData(0, Qt::UserRole, "ABCD-000123-XYZZY");
        auto* below = new QTreeWidgetItem(row, QStringList("sensor"));
        below->setData(0, Qt::UserRole, "EFGH-000456-XYZZY");
        QVERIFY(m_window->hasDeviceItem("ABCD-000123-XYZZY"));
        QVERIFY(m_window->hasDeviceItem("EFGH-000456-XYZZY"));
        QVERIFY(!m_window->hasDeviceItem("abcd-000123-xyzzy"));
        delete row;
        QVERIFY(!m_window->hasDeviceItem("ABCD-000123-XYZZY"));

        // The account has no camera: synchronising positions is done at once.
        auto* sync = LiveChild<QPushButton>(m_window, "pushButton_11");
        QVERIFY(sync && sync->isEnabled());
        QTest::mouseClick(sync, Qt::LeftButton);
        QVERIFY(sync->isEnabled());
    }

    // Quitting: with the flag set the close is accepted; deleting the window
    // and shutting libobs down leaves no libobs allocation beyond those of
    // the configuration. A restart (a new process, reading the configuration
    // file as the program does) shows the layout clicked last.
    void quitsCleanlyAndRestartsWithTheStoredLayout()
    {
        // The last choice: 9 cells (not the 4 of a configuration without one).
        QTest::mouseClick(LayoutButton(9), Qt::LeftButton);
        QCOMPARE(m_window->currentLayout(), 5);
        m_window->SetQuitting(true);
        QVERIFY(m_window->close());
        QVERIFY(!m_window->isVisible());
        delete m_window;
        m_window = nullptr;
        QVERIFY(CameraSlotHost::Current() == nullptr);
        obs_shutdown();
        QCOMPARE(bnum_allocs(), m_allocBaseline);
        QCOMPARE(StoredLayout(), 5);

        // The new process has a temporary folder of its own: this process
        // still holds the single-instance lock of the program.
        const QString tmp = QDir(TestRoot()).filePath("restarted-tmp");
        QVERIFY(QDir().mkpath(tmp));
        QProcess restarted;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRestartVariable, "5");
        env.insert("TMPDIR", tmp);
        restarted.setProcessEnvironment(env);
        restarted.setWorkingDirectory(QDir::currentPath());
        restarted.setProcessChannelMode(QProcess::MergedChannels);
        restarted.start(QCoreApplication::applicationFilePath(), {});
        // A whole test program: its window's start, then its own waits.
        QVERIFY(restarted.waitForFinished(int((kProgramStart + kPatience).count())));
        const QByteArray output = restarted.readAll();
        QVERIFY2(restarted.exitStatus() == QProcess::NormalExit && restarted.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : RestartedWindowTest::showsTheStoredLayout()"), output.constData());
    }
};

int main(int argc, char** argv)
{
    qputenv("ORVALIS_TIME_SCALE", "0.2");
    CoreApp app(argc, argv);
    InstallCameraDirectory();
    // The program's texts (zh-CN) and still pictures, as next to the program.
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    if (qEnvironmentVariableIsSet(kRestartVariable)) {
        RestartedWindowTest restarted;
        return QTest::qExec(&restarted, argc, argv);
    }
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_main_window.moc"
