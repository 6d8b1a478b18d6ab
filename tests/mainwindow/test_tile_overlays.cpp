// What the preview draws over the camera tiles, seen on the screen of the
// real main window under the test's own Xvfb (real libobs rendering, the
// window's pixels read back), with simulated cameras signed in to the
// simulated cloud, all inside the test's own network namespace:
//
//  - grey lines along the cell borders of every layout;
//  - the tiles of the camera selected in the device tree framed in red
//    (a real click on its row), nothing on other pages, the frame moving
//    with the selection and going with it; the hover colour for the row
//    under the pointer;
//  - a tile dragged with the real mouse over another tints that one light
//    grey with a white border, and goes back to its place at the release;
//  - items of zero size among framed items draw nothing and break nothing;
//  - a selected item reaching past the canvas shows the overflow marks there;
//  - a single selected item shows four guides to the canvas's edges, each
//    labelled with its length in canvas pixels; two selected items none;
//  - the name button (a real click) puts each bound camera's name at the top
//    of its tile, as wide as the tile, following page changes and a rename
//    in the cloud, and takes the names away again;
//  - the pointer over a bound tile shows its control bar, whose buttons
//    (real clicks) reach the camera (its request log) or the disk (a
//    snapshot that decodes, a recording), and which hides again away from
//    the tile; clicks on a tile reach the camera object with the keys and
//    buttons held; a tile dragged onto another swaps the two cameras;
//  - recording onto a full disk (a small tmpfs of the test's own): the
//    recording stops by itself, the button goes off, the bar says why and
//    where the file is, the log says so once, and the file plays; a
//    snapshot there is refused with a text that says why.
#include "mainwindow/Basic.h"
#include "mainwindow/menus/PictureMenu.h"

#include "app/CoreApp.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/grid/CameraGrid.h"
#include "support/GridShots.h"
#include "support/LogCapture.h"
#include "support/LiveWindow.h"
#include "support/PointerWatch.h"
#include "support/ShownToolTips.h"
#include "support/SignedInPeers.h"
#include "support/SoundCard.h"
#include "support/TestSupport.h"
#include "views/OBSBasicPreview.h"
#include "views/SourceListWidget.h"
#include "views/controlbar/ViewContrlBar.h"
#include "platform/obs-additions/obs-additions.h"
#include "app/GlobalConfig.h"
#include "tools/devpeers/CameraPeer.h"
#include "tools/devpeers/SimCamera.h"

#include <util/config-file.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QJsonObject>
#include <QPushButton>
#include <QScopeGuard>
#include <QMenu>
#include <QTimer>
#include <QToolTip>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <QDirIterator>
#include <QFileInfo>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cmath>
#include <cstring>
#include <functional>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The video packets of a recording that libavformat reads back, and whether
// the first is a key frame; -1 when the file does not open.
int PlayableVideoPackets(const QString& path, bool* startsWithKey)
{
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(fc, nullptr);
    const int video = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    int packets = 0;
    while (video >= 0 && av_read_frame(fc, pkt) >= 0) {
        if (pkt->stream_index == video && packets++ == 0)
            *startsWithKey = pkt->flags & AV_PKT_FLAG_KEY;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    return packets;
}

// A small tmpfs at a folder of the test's own mount namespace, nearly full.
class FullDisk {
public:
    explicit FullDisk(const QString& folder) : m_path(folder.toUtf8())
    {
        QDir().mkpath(folder);
        if (::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=1m") != 0) {
            m_why = QString("tmpfs at %1: %2").arg(folder, std::strerror(errno));
            return;
        }
        m_mounted = true;
        QDir(folder).mkpath("rec");
        QDir(folder).mkpath("snap");
        // Room for a second or two of the stream, no more.
        struct statvfs fs {};
        ::statvfs(m_path.constData(), &fs);
        const qint64 left = qint64(fs.f_bavail) * qint64(fs.f_frsize) - 24 * 1024;
        QFile filler(QDir(folder).filePath("filler"));
        if (left > 0 && filler.open(QIODevice::WriteOnly))
            filler.write(QByteArray(left, 'x'));
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    QString Why() const { return m_why; }

private:
    QByteArray m_path;
    QString m_why;
    bool m_mounted = false;
};

constexpr int kCameras = 2;
constexpr int kFourCells = 2;  // the layout with four cells per page
constexpr int kTolerance = 14;

const QColor kGridGrey(127, 127, 127);
const QColor kLockedHover(115, 251, 253);
const QColor kSelectionRed(255, 0, 0);
const QColor kWhite(255, 255, 255);
// The names' outline colour (0xBBGGRR 0xffb33d).
const QColor kNameOutline(0x3d, 0xb3, 0xff);
constexpr int kSixteenCells = 8;  // the layout with sixteen cells per page

bool Near(QRgb c, const QColor& want, int tolerance = kTolerance)
{
    return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
           std::abs(qBlue(c) - want.blue()) <= tolerance;
}

int CountNear(const QImage& shot, const QRect& area, const QColor& want)
{
    int count = 0;
    const QRect r = area.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += Near(shot.pixel(x, y), want);
    return count;
}

}  // namespace

class TileOverlaysTest : public QObject {
    Q_OBJECT

    LiveWindow m_live{kCameras};
    SignedInPeers& m_peers = m_live.Peers();
    Basic* m_window = nullptr;  // m_live's

    QString Vuid(int i) const { return m_live.Vuid(i); }
    PPCSDeviceObj* Camera(int i) const { return m_live.Camera(i); }
    QTreeWidgetItem* Row(int camera) const { return m_live.Row(camera); }
    QPoint RowOnScreen(QTreeWidgetItem* row) const
    {
        SourceListWidget* tree = m_window->deviceTree();
        tree->scrollToItem(row);
        return tree->viewport()->mapToGlobal(tree->visualItemRect(row).center());
    }

    QRect SceneRectOnScreen(float x, float y, float w, float h) const { return m_live.SceneRectOnScreen(x, y, w, h); }
    QRect CellOnScreen(int layout, int cell) const { return m_live.CellOnScreen(layout, cell); }
    QRect CanvasOnScreen() const { return SceneRectOnScreen(0, 0, grid::kCanvasWidth, grid::kCanvasHeight); }
    // Shows a page; a layout shown again shows every tile's still picture
    // and unbinds the tiles of live cameras until their next frame, so the
    // wait goes on until the cameras' tiles hear clicks again.
    void ShowPage(int layout, int page)
    {
        QVERIFY(m_live.ShowPage(layout, page));
        for (int i = 0; i < kCameras; ++i) {
            PPCSDeviceObj* camera = Camera(i);
            obs_source_t* tile = camera ? camera->LiveSource(0) : nullptr;
            if (tile && camera->IsConnected())
                QVERIFY2(WaitFor([&] { return obs_source_get_obj(camera->LiveSource(0)) == camera; }),
                         qPrintable(QString("camera %1's tile did not take a frame again").arg(i)));
        }
    }

    // The real pointer to p, its move delivered.
    static bool PointTo(QPoint p) { return XdotoolDelivered(MoveTo(p)); }
    QWidget* Preview() const { return m_window->previewDisplay(); }
    QWidget* TreeViewport() const { return m_window->deviceTree()->viewport(); }

    // Waits until check passes on a screenshot; the last complaint otherwise.
    QString OnScreen(const std::function<QString(const QImage&)>& check, const char* artefact = nullptr)
    {
        QString why = "no screenshot";
        QImage shot;
        const bool ok = WaitFor([&] {
            shot = GrabScreen();
            why = check(shot);
            return why.isEmpty();
        });
        if (artefact)
            SaveArtefact(shot, artefact);
        return ok ? QString() : why;
    }

    void Bind(int camera, int tile)
    {
        PPCSDeviceObj* device = Camera(camera);
        QVERIFY(device);
        if (device->LiveSource(0) == m_window->Grid()->Slot(tile))
            return;
        // On another tile: off that one first.
        if (device->LiveSource(0)) {
            device->StopLive(QString());
            QVERIFY(WaitFor([&] { return !device->LiveSource(0); }));
        }
        device->SetSensorPositions(uint32_t(tile) | uint32_t(tile + 1) << 8 | uint32_t(tile + 2) << 16 |
                                   uint32_t(tile + 3) << 24);
        device->StartLive();
        QVERIFY2(WaitFor([&] { return device->LiveSource(0) == m_window->Grid()->Slot(tile); }),
                 qPrintable(QString("camera %1 not on tile %2").arg(camera).arg(tile)));
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // A sound card of the test's own, for listening and talk-back.
        QString why;
        QVERIFY2(SoundCard::Install(QDir::current().absoluteFilePath("speaker.raw"),
                                    QDir::current().absoluteFilePath("microphone.raw"), &why),
                 qPrintable(why));
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
    }

    void cleanupTestCase()
    {
        m_live.Stop();
        m_window = nullptr;
    }

    // Page 0 of every layout: each cell's four borders show the grey of the
    // grid lines (one band per side of a border between two cells, each as
    // wide as the line thickness), read back from the screen.
    void gridLinesLieOnTheCellBorders_data()
    {
        QTest::addColumn<int>("layout");
        for (int layout = 1; layout <= grid::kLayoutCount; ++layout)
            QTest::newRow(qPrintable(QString("%1 cells").arg(grid::CellCount(layout)))) << layout;
    }
    void gridLinesLieOnTheCellBorders()
    {
        QFETCH(int, layout);
        ShowPage(layout, 0);
        const int thickness = int(std::ceil(m_window->getDevicePixelRatio()));
        const int cells = grid::CellCount(layout);
        const QString why = OnScreen(
            [&](const QImage& shot) -> QString {
                for (int cell = 0; cell < cells; ++cell) {
                    const QString framed = Framed(shot, CellOnScreen(layout, cell), kGridGrey, 2 * thickness + 1);
                    if (!framed.isEmpty())
                        return QString("cell %1: %2").arg(cell).arg(framed);
                }
                return {};
            },
            qPrintable(QString("grid_lines_%1.png").arg(cells)));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // A real click on a camera's row frames its tile (the page's other
    // tiles stay unframed); a camera whose tiles lie on another page frames
    // nothing; selecting it on that page frames its tile there; a click on
    // the tree's empty space takes the frames away.
    void selectingACameraFramesItsTiles()
    {
        Bind(0, 0);  // page 0, cell 0 of the four-cell layout
        Bind(1, 5);  // page 1, cell 1
        ShowPage(kFourCells, 0);
        auto framedOnly = [&](int framedCell) {
            return [this, framedCell](const QImage& shot) -> QString {
                for (int cell = 0; cell < 4; ++cell) {
                    const QRect r = CellOnScreen(kFourCells, cell);
                    if (cell == framedCell) {
                        const QString framed = Framed(shot, r, kHighlightRed, 6);
                        if (!framed.isEmpty())
                            return QString("cell %1: %2").arg(cell).arg(framed);
                    } else if (const int red = CountNear(shot, r.adjusted(2, 2, -2, -2), kHighlightRed); red > 0) {
                        return QString("cell %1 shows %2 highlight pixels").arg(cell).arg(red);
                    }
                }
                return {};
            };
        };

        QVERIFY(ClickAt(RowOnScreen(Row(0)), TreeViewport()));
        QString why = OnScreen(framedOnly(0), "highlight_camera0.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // Camera 1's tile is on page 1: nothing framed on page 0.
        QVERIFY(ClickAt(RowOnScreen(Row(1)), TreeViewport()));
        why = OnScreen(framedOnly(-1));
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // On page 1, selected again, its tile there (cell 1) is framed.
        ShowPage(kFourCells, 1);
        QVERIFY(ClickAt(RowOnScreen(Row(0)), TreeViewport()));
        QVERIFY(ClickAt(RowOnScreen(Row(1)), TreeViewport()));
        why = OnScreen(framedOnly(1), "highlight_camera1_page1.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // The tree's empty space below its rows: no selection, no frame.
        SourceListWidget* tree = m_window->deviceTree();
        const QPoint empty = tree->viewport()->mapToGlobal(
            QPoint(tree->viewport()->width() / 2, tree->viewport()->height() - 5));
        QVERIFY(!tree->itemAt(tree->viewport()->mapFromGlobal(empty)));
        QVERIFY(ClickAt(empty, TreeViewport()));
        QVERIFY(WaitFor([&] { return tree->selectedItems().isEmpty(); }));
        why = OnScreen(framedOnly(-1));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        {
            std::lock_guard<std::mutex> lock(m_window->previewDisplay()->highlightMutex);
            QVERIFY(m_window->previewDisplay()->highlightItems.empty());
        }
        ShowPage(kFourCells, 0);
    }

    // The pointer over a camera's row frames its (locked) tiles in the
    // hover colour; leaving the tree takes the frame away.
    void hoveringARowFramesItsTiles()
    {
        ShowPage(kFourCells, 0);
        QVERIFY(Camera(0)->LiveSource(0) == m_window->Grid()->Slot(0));
        QVERIFY(PointTo(RowOnScreen(Row(0))));
        QString why = OnScreen(
            [&](const QImage& shot) {
                QString framed = Framed(shot, CellOnScreen(kFourCells, 0), kLockedHover, 4);
                for (int cell = 1; cell < 4 && framed.isEmpty(); ++cell)
                    if (CountNear(shot, CellOnScreen(kFourCells, cell), kLockedHover) > 0)
                        framed = QString("cell %1 shows the hover colour").arg(cell);
                return framed;
            },
            "hover_camera0.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // Off the tree, onto the window's title bar.
        QVERIFY(PointTo(m_window->mapToGlobal(QPoint(m_window->width() / 2, 10))));
        why = OnScreen(
            [&](const QImage& shot) {
                const int left = CountNear(shot, CanvasOnScreen().adjusted(-3, -3, 3, 3), kLockedHover);
                return left ? QString("%1 hover pixels left").arg(left) : QString();
            },
            "hover_gone.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // A free tile (no camera re-places it meanwhile) pressed near its
    // top-left corner and dragged with the real mouse until the pointer lies
    // in the next tile's bottom-right part: that tile is tinted light grey (its still-uncovered top-left part lighter
    // than before) with a white border. The release puts the dragged tile
    // back and takes the tint away.
    void draggingATileTintsTheTarget()
    {
        ShowPage(kFourCells, 0);
        obs_scene_t* scene = m_window->currentScene();
        OBSSceneItemAutoRelease dragged = obs_scene_sceneitem_from_source(scene, m_window->Grid()->Slot(2));
        QVERIFY(dragged);
        vec2 start{};
        obs_sceneitem_get_pos(dragged, &start);

        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(m_window->Grid()->Slot(2))));
        const QRect from = CellOnScreen(kFourCells, 2);
        const QRect target = CellOnScreen(kFourCells, 3);
        // The part of the target that the dragged tile does not cover.
        const QRect uncovered(target.topLeft() + QPoint(10, 10), QSize(target.width() / 2, target.height() / 2));
        const QImage before = GrabScreen();

        const QPoint press = from.topLeft() + QPoint(from.width() / 10, from.height() / 10);
        const QPoint over = target.topLeft() + QPoint(target.width() * 9 / 10, target.height() * 9 / 10);
        QVERIFY(PressAt(press, Preview()));
        auto up = qScopeGuard([] { XdotoolDelivered({"mouseup", "1"}); });
        QVERIFY(MoveInSteps(press, over, 10));

        QString why = OnScreen(
            [&](const QImage& shot) -> QString {
                const QString border = Framed(shot, target, kWhite, 4);
                if (!border.isEmpty())
                    return "white border: " + border;
                int lighter = 0, all = 0;
                for (int y = uncovered.top(); y < uncovered.bottom(); y += 7)
                    for (int x = uncovered.left(); x < uncovered.right(); x += 7, ++all) {
                        const QRgb was = before.pixel(x, y), now = shot.pixel(x, y);
                        // A fifth of light grey over the picture.
                        const auto tinted = [](int c) { return int(0.8 * c + 0.2 * 178.5); };
                        lighter += std::abs(qRed(now) - tinted(qRed(was))) <= 10 &&
                                   std::abs(qGreen(now) - tinted(qGreen(was))) <= 10 &&
                                   std::abs(qBlue(now) - tinted(qBlue(was))) <= 10;
                    }
                if (lighter < all * 9 / 10)
                    return QString("%1 of %2 pixels tinted").arg(lighter).arg(all);
                return {};
            },
            "drag_tint.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        vec2 during{};
        obs_sceneitem_get_pos(dragged, &during);
        QVERIFY(during.x > start.x + 100 && during.y > start.y);  // it followed the pointer

        up.dismiss();
        QVERIFY(XdotoolDelivered({"mouseup", "1"}));
        QVERIFY(WaitFor([&] {
            vec2 now{};
            obs_sceneitem_get_pos(dragged, &now);
            return now.x == start.x && now.y == start.y;
        }));
        why = OnScreen([&](const QImage& shot) {
            const int white = CountNear(shot, target.adjusted(-3, -3, 3, 3), kWhite);
            return white > 20 ? QString("%1 white pixels left").arg(white) : QString();
        });
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // A selected item of the custom scene reaching past the canvas's left
    // edge: the display's strip left of the canvas shows the overflow
    // picture's stripes there, and not once the item is deselected.
    void itemPastTheCanvasShowsOverflowMarks()
    {
        ShowPage(0, 0);
        obs_scene_t* scene = m_window->currentScene();
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "width", 400);
        obs_data_set_int(settings, "height", 400);
        obs_data_set_int(settings, "color", 0xff303030);
        OBSSourceAutoRelease source = obs_source_create_private("color_source_v3", nullptr, settings);
        obs_sceneitem_t* item = grid::CameraGrid::AddSourceToScene(source, scene);
        QVERIFY(item);
        auto remove = qScopeGuard([&] { obs_sceneitem_remove(item); });
        vec2 pos{};
        vec2_set(&pos, -300.0f, 200.0f);
        obs_sceneitem_set_pos(item, &pos);

        // The strip between the display's left edge and the canvas, beside the item.
        const QRect canvas = CanvasOnScreen();
        const QPoint displayLeft = m_window->previewDisplay()->mapToGlobal(QPoint(0, 0));
        const QRect beside = SceneRectOnScreen(0, 200, 0, 400);
        const QRect strip(QPoint(displayLeft.x(), beside.top()), QPoint(canvas.left() - 2, beside.bottom()));
        QVERIFY2(strip.width() >= 2, qPrintable(QString("strip %1 wide").arg(strip.width())));
        auto bright = [&](const QImage& shot) {
            int count = 0;
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x)
                    count += qGray(shot.pixel(x, y)) > qGray(shot.pixel(strip.left(), strip.top() - 30)) + 30;
            return count;
        };
        QString why = OnScreen([&](const QImage& shot) {
            const int marks = bright(shot);
            return marks == 0 ? QString() : QString("%1 bright pixels before selecting").arg(marks);
        });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        obs_sceneitem_select(item, true);
        why = OnScreen(
            [&](const QImage& shot) {
                const int marks = bright(shot);
                return marks >= strip.height() / 20 ? QString() : QString("%1 bright pixels").arg(marks);
            },
            "overflow_marks.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        ShowPage(kFourCells, 0);
    }

    // In the custom scene, items whose box has a zero side, selected,
    // hovered and highlighted, lie before and after a normal selected item:
    // they draw nothing, and the normal one still gets its red frame.
    void zeroSizeItemsDrawNothing()
    {
        ShowPage(0, 0);
        obs_scene_t* scene = m_window->currentScene();
        OBSBasicPreview* preview = m_window->previewDisplay();
        auto colour = [](int width, int height) {
            OBSDataAutoRelease settings = obs_data_create();
            obs_data_set_int(settings, "width", width);
            obs_data_set_int(settings, "height", height);
            obs_data_set_int(settings, "color", 0xff303030);
            return OBSSourceAutoRelease(obs_source_create_private("color_source_v3", nullptr, settings));
        };
        OBSSourceAutoRelease normal = colour(400, 400), flat = colour(0, 200), none = colour(0, 0);
        std::vector<obs_sceneitem_t*> items;
        auto add = [&](obs_source_t* source, float x, float y, float sx, float sy) {
            obs_sceneitem_t* item = grid::CameraGrid::AddSourceToScene(source, scene);
            vec2 pos{}, scale{};
            vec2_set(&pos, x, y);
            vec2_set(&scale, sx, sy);
            obs_sceneitem_set_pos(item, &pos);
            obs_sceneitem_set_scale(item, &scale);
            obs_sceneitem_select(item, true);
            items.push_back(item);
            return item;
        };
        add(normal, 100, 100, 0, 0);
        add(flat, 300, 100, 1, 1);
        obs_sceneitem_t* framed = add(normal, 700, 300, 1, 1);
        add(none, 400, 400, 1, 1);
        add(normal, 1200, 100, 1, 0);
        add(normal, 1200, 500, 0, 1);
        auto remove = qScopeGuard([&] {
            for (obs_sceneitem_t* item : items)
                obs_sceneitem_remove(item);
            std::lock_guard<std::mutex> h(preview->highlightMutex);
            preview->highlightItems.clear();
        });
        {
            std::lock_guard<std::mutex> lock(preview->highlightMutex);
            preview->highlightItems = items;
        }
        {
            std::lock_guard<std::mutex> lock(preview->itemsMutex);
            preview->hoverItems = items;
        }
        const QRect box = SceneRectOnScreen(700, 300, 400, 400);
        const QString why = OnScreen(
            [&](const QImage& shot) -> QString {
                const QString f = Framed(shot, box, kSelectionRed, 4);
                if (!f.isEmpty())
                    return f;
                // The handles: 8 x 8 squares on the corners and the middles of the sides.
                for (QPoint handle : {box.topLeft(), box.bottomRight(), QPoint(box.center().x(), box.top()),
                                      QPoint(box.left(), box.center().y())})
                    if (const int red = CountNear(shot, QRect(handle - QPoint(4, 4), QSize(8, 8)), kSelectionRed);
                        red < 40)
                        return QString("handle at %1,%2: %3 red pixels").arg(handle.x()).arg(handle.y()).arg(red);
                // Nothing red where the zero-size items lie.
                for (QRect r : {SceneRectOnScreen(60, 60, 80, 80), SceneRectOnScreen(280, 80, 40, 240),
                                SceneRectOnScreen(380, 380, 40, 40), SceneRectOnScreen(1180, 80, 400, 40),
                                SceneRectOnScreen(1180, 480, 40, 400)})
                    if (const int red = CountNear(shot, r, kSelectionRed))
                        return QString("%1 red pixels at a zero-size item").arg(red);
                return {};
            },
            "zero_size_items.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(obs_sceneitem_selected(framed));
        ShowPage(kFourCells, 0);
    }

    // The pointer over camera 0's tile shows the control bar at the tile's
    // bottom-right corner; over a free tile it goes within two seconds.
    // Each button, clicked with the real mouse: listening sends audio on
    // and off and follows in its check state; a snapshot writes the
    // camera's picture as a JPEG that decodes; recording on and off leaves
    // a recording file; stop ends the live view and frees the tile.
    void controlBarOverABoundTile()
    {
        Bind(0, 0);
        ShowPage(kFourCells, 0);
        auto* bar = m_window->findChild<ViewContrlBar*>();
        QVERIFY(bar);
        // (The camera's own waits would block this thread, and with it the
        // clicks: the checks poll while the window's events run.)
        devpeers::SimCamera& camera = m_peers->Camera(0);
        const QRect tile = CellOnScreen(kFourCells, 0);
        // A page shown anew binds its tiles again with their next picture.
        QVERIFY(WaitFor([&] { return obs_source_get_obj(m_window->Grid()->Slot(0)) == Camera(0); }));
        QVERIFY2(m_live.ShowBarOver(kFourCells, 0), m_live.Why());
        // A pointer resting on the bar keeps it, tick after tick of its
        // hiding countdown (it went after 1 to 20 s, and the next click
        // fell through to the tile): half a minute of ticks, then the
        // buttons below must still take their clicks.
        const QList<QTimer*> timers = bar->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(timers.size(), 1);
        QVERIFY(PointTo(bar->frameGeometry().center()));
        QVERIFY(bar->isVisible());
        QSignalSpy ticked(timers.front(), &QTimer::timeout);
        constexpr int kRestingTicks = 30;
        QVERIFY(
            WaitFor([&] { return ticked.count() >= kRestingTicks || !bar->isVisible(); }, 3 * testsupport::kPatience));
        QVERIFY2(bar->isVisible(), qPrintable(QString("hidden after %1 ticks").arg(ticked.count())));
        const QRect barRect = bar->frameGeometry();
        QVERIFY2((barRect.bottomRight() - tile.bottomRight()).manhattanLength() <= 4,
                 qPrintable(QString("bar ends at %1,%2, tile at %3,%4")
                                .arg(barRect.right())
                                .arg(barRect.bottom())
                                .arg(tile.right())
                                .arg(tile.bottom())));
        SaveArtefact(GrabScreen(), "control_bar.png");
        // Clicked again only when the button did not get the click.
        auto click = [&](const char* name) {
            auto* button = bar->findChild<QPushButton*>(name);
            if (m_live.ClickBarButton(button))
                return true;
            QWidget* over = button ? QApplication::widgetAt(Centre(button)) : nullptr;
            qWarning("the click on %s did not reach it (%s): the bar %s, over the button's middle %s (%s), tool tip %s",
                     name, m_live.Why(), bar->isVisible() ? "shown" : "hidden",
                     over ? over->metaObject()->className() : "-", over ? qPrintable(over->objectName()) : "-",
                     QToolTip::isVisible() ? qPrintable(QToolTip::text()) : "none");
            return false;
        };
        auto* voice = bar->findChild<QPushButton*>("pushButton_voice");

        // Listening on and off.
        camera.ClearRequests();
        QVERIFY(click("pushButton_voice"));
        QVERIFY2(WaitFor([&] { return camera.CountRequests("audiostream.cgi") >= 1; }),
                 qPrintable(QString("bar %1 at %2,%3; under the pointer: %4")
                                .arg(bar->isVisible())
                                .arg(bar->x())
                                .arg(bar->y())
                                .arg(QApplication::widgetAt(QCursor::pos())
                                         ? QApplication::widgetAt(QCursor::pos())->objectName()
                                         : QString("nothing"))));
        QVERIFY(camera.Requests().filter("audiostream.cgi?streamid=7").size() == 1);
        QVERIFY(WaitFor([&] { return voice->isChecked() && (Camera(0)->GetSensorState(-1) & 2); }));
        QVERIFY(click("pushButton_voice"));
        QVERIFY(WaitFor([&] { return camera.Requests().filter("audiostream.cgi?streamid=16").size() == 1; }));
        QVERIFY(WaitFor([&] { return !voice->isChecked(); }));

        // A snapshot: the camera's JPEG in the snapshot folder, and the bar's
        // tip saying where it went.
        const QString folder = QString::fromStdString(cfg::Snapshot());
        QDir(folder).removeRecursively();
        ShownToolTips tips;
        QVERIFY(click("pushButton_photo"));
        QVERIFY(WaitFor([&] { return camera.CountRequests("snapshot.cgi") >= 1; }));
        QStringList pictures;
        QVERIFY(WaitFor([&] {
            pictures = QDir(folder).entryList({"*.jpg"}, QDir::Files);
            return pictures.size() == 1;
        }));
        const QImage picture(folder + "/" + pictures.first());
        QVERIFY2(!picture.isNull() && picture.width() > 0, qPrintable(pictures.first()));
        const QString saved = TranslateKey("Saved") + ":";
        QVERIFY2(WaitFor([&] {
                     const QStringList shown = tips.Texts();
                     return std::any_of(shown.begin(), shown.end(),
                                        [&](const QString& text) { return text.startsWith(saved); });
                 }),
                 qPrintable(tips.Texts().join(", ")));
        // The tip lies over the bar's next buttons until the pointer leaves
        // the button it belongs to, as a user's would: onto the tile.
        QVERIFY(PointTo(tile.center()));
        QVERIFY(WaitFor([] { return !QToolTip::isVisible(); }));

        // Recording on, then off: a file in the recording folder.
        const QString recordings = QString::fromStdString(cfg::LiveRecordSaveDir());
        auto* record = bar->findChild<QPushButton*>("pushButton_video");
        QVERIFY(click("pushButton_video"));
        QVERIFY(WaitFor([&] { return record->isChecked(); }));
        QVERIFY(WaitFor([&] { return Camera(0)->GetSensorState(-1) & 1; }));
        auto recorded = [&] {
            QDirIterator it(recordings, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (QFileInfo(it.next()).size() > 0)
                    return true;
            return false;
        };
        QVERIFY2(WaitFor(recorded), qPrintable("nothing recorded in " + recordings));
        QVERIFY(click("pushButton_video"));
        QVERIFY(WaitFor([&] { return !record->isChecked() && !(Camera(0)->GetSensorState(-1) & 1); }));

        // Away from the tile (onto a free one): the bar goes, and so does
        // the tip saying where the recording went.
        QVERIFY(PointTo(CellOnScreen(kFourCells, 3).center()));
        QVERIFY(WaitFor([&] { return !bar->isVisible() && !QToolTip::isVisible(); }));

        // Stop: the live view ends and the tile is free again.
        QVERIFY(WaitFor([&] { return obs_source_get_obj(m_window->Grid()->Slot(0)) == Camera(0); }));
        QVERIFY(PointTo(tile.center()));
        QVERIFY(WaitFor([&] { return bar->isVisible(); }));
        QVERIFY(click("pushButton_onOff"));
        QVERIFY(WaitFor([&] { return camera.Requests().filter("livestream.cgi?streamid=16").size() >= 1; }));
        QVERIFY(WaitFor([&] { return !Camera(0)->LiveSource(0); }));
        QVERIFY(grid::IsFreeSlotName(obs_source_get_name(m_window->Grid()->Slot(0))));
    }

    // The recording folder on a full disk: a real click starts recording;
    // the first write that fails stops it: the button goes off, the bar's
    // tip says the disk is full and where the recording is, the log says it
    // once (not for every packet that follows), and the file plays what it
    // holds. A snapshot on that disk is refused with a text that says why.
    void aFullDiskStopsTheRecording()
    {
        Bind(0, 0);
        ShowPage(kFourCells, 0);
        auto* bar = m_window->findChild<ViewContrlBar*>();
        QVERIFY(bar);
        const QString root = QDir(TestRoot()).filePath("full-disk");
        FullDisk disk(root);
        if (!disk.Why().isEmpty())
            QSKIP(qPrintable(disk.Why() + " (needs the mount namespace of an isolated run)"));
        const std::string recordFolder = cfg::LiveRecordSaveDir(), snapshotFolder = cfg::Snapshot();
        auto restore = qScopeGuard([&] {
            cfg::SetLiveRecordSaveDir(recordFolder);
            cfg::SetSnapshot(snapshotFolder);
        });
        cfg::SetLiveRecordSaveDir((root + "/rec").toStdString());
        cfg::SetSnapshot((root + "/snap").toStdString());

        const QRect tile = CellOnScreen(kFourCells, 0);
        QVERIFY(WaitFor([&] { return obs_source_get_obj(m_window->Grid()->Slot(0)) == Camera(0); }));
        QVERIFY(PointTo(tile.center()));
        QVERIFY(WaitFor([&] { return bar->isVisible(); }));
        auto* record = bar->findChild<QPushButton*>("pushButton_video");
        QVERIFY(record);
        // The button as the screen shows it: lit (its blue picture) or not.
        auto lit = [&](const QImage& shot) {
            const QRect area(record->mapToGlobal(QPoint(0, 0)), record->size());
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.blue() - c.red() > 80)
                        return true;
                }
            return false;
        };
        LogCapture log;
        ShownToolTips tips;
        QVERIFY2(m_live.ClickBarButton(record), m_live.Why());
        QVERIFY(WaitFor([&] { return record->isChecked() && lit(GrabScreen()); }));
        // The disk fills; the recording ends by itself.
        QVERIFY2(WaitFor([&] { return !record->isChecked() && !(Camera(0)->GetSensorState(-1) & 1); }),
                 qPrintable(log.Lines().join('\n')));
        const QStringList files = QDir(root + "/rec").entryList({"*.mov"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString file = QDir(root + "/rec").filePath(files[0]);
        const QString told = TranslateKey("RecordingStopped").arg(TranslateKey("DiskFull"), file);
        // The tip as the screen shows it: its text stands out from its own
        // background (the bar's see-through dark once made both dark).
        auto tipContrast = [&](const QImage& shot) {
            QWidget* tip = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible())
                    tip = w;
            if (!tip)
                return -1;
            const QRect area = tip->frameGeometry().intersected(shot.rect());
            std::vector<int> levels;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    levels.push_back(qGray(shot.pixel(x, y)));
            if (levels.empty())
                return -1;
            std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
            const int background = levels[levels.size() / 2];
            int most = 0;
            for (int level : levels)
                most = std::max(most, std::abs(level - background));
            return most;
        };
        // Measured while it is up (it may go before the checks below).
        int contrast = -1;
        QVERIFY2(WaitFor([&] {
                     if (contrast < 0 && QToolTip::isVisible() && QToolTip::text() == told)
                         contrast = tipContrast(GrabScreen());
                     return tips.Showed(told) && (contrast >= 0 || !QToolTip::isVisible());
                 }),
                 qPrintable(tips.Texts().join(" | ")));
        if (contrast >= 0)
            QVERIFY2(contrast >= 150,
                     qPrintable(QString("the tip's text differs from its background by %1 grey levels").arg(contrast)));
        else
            qWarning("the tip went before it could be measured");
        QCOMPARE(record->toolTip(), told);
        QImage shot;
        QVERIFY(WaitFor([&] {
            shot = GrabScreen();
            return !lit(shot);
        }));
        SaveArtefact(shot, "recording_disk_full.png");

        // A second of the stream later the log still has one line about it.
        const int sent = m_peers->Camera(0).VideoFramesSent();
        QVERIFY(WaitFor([&] { return m_peers->Camera(0).VideoFramesSent() > sent + 15; }));
        QCOMPARE(log.Lines().filter("the recording stops").size(), 1);
        QCOMPARE(log.Lines().filter("cannot write").size(), 0);
        QVERIFY(!(Camera(0)->GetSensorState(-1) & 1));

        bool key = false;
        const int packets = PlayableVideoPackets(file, &key);
        QVERIFY2(packets > 0 && key, qPrintable(QString("%1: %2 video packets").arg(file).arg(packets)));

        // A snapshot on the same disk.
        QVERIFY(PointTo(tile.center()));
        QVERIFY(WaitFor([&] { return bar->isVisible(); }));
        QVERIFY2(m_live.ClickBarButton(bar->findChild<QPushButton*>("pushButton_photo")), m_live.Why());
        const QString refused = TranslateKey("SnapshotNotSaved").arg(root + "/snap", TranslateKey("DiskFull"));
        QVERIFY2(WaitFor([&] { return tips.Showed(refused); }), qPrintable(tips.Texts().join(" | ")));
        QVERIFY(QDir(root + "/snap").entryList(QDir::Files).isEmpty());

        // Off the tile: the bar and its tip go.
        QVERIFY(PointTo(CellOnScreen(kFourCells, 3).center()));
        QVERIFY(WaitFor([&] { return !bar->isVisible() && !QToolTip::isVisible(); }));
    }

    // Real presses on camera 0's tile reach the camera object: a left press
    // with the left button's flag (and Ctrl's with Ctrl held), type 1, not a
    // release; a right press and release one click at the release, type 2,
    // released, without the right button's flag.
    void clicksOnATileReachTheCamera()
    {
        Bind(0, 0);
        ShowPage(kFourCells, 0);
        QSignalSpy clicks(Camera(0), &PPCSDeviceObj::sigMouseModifiers);
        const QPoint at = CellOnScreen(kFourCells, 0).center();
        // The camera hears the preview's mouse events as they are handled:
        // once the click's press and release have reached the preview, all
        // it sends is in.
        QVERIFY(ClickAt(at, Preview()));
        QCOMPARE(clicks.size(), 1);  // the release sends nothing
        auto m = clicks.takeFirst().at(0).value<PPCSourceFrontendMouseModifiers>();
        QCOMPARE(m.modifiers, 0x10u);
        QCOMPARE(m.type, 1);
        QVERIFY(!m.mouse_up);
        QCOMPARE(m.click_count, 1u);
        QCOMPARE(m.x, 0);
        QCOMPARE(m.y, 0);

        // A little beside the first click, so that the two are not a double
        // click (which brings the press a second time).
        QVERIFY(XdotoolDelivered(QStringList{"keydown", "ctrl"} + MoveTo(at + QPoint(20, 0)) +
                                 QStringList{"click", "1", "keyup", "ctrl"}));
        QCOMPARE(clicks.size(), 1);
        m = clicks.takeFirst().at(0).value<PPCSourceFrontendMouseModifiers>();
        QCOMPARE(m.modifiers, 0x14u);

        // The right click opens the tile's picture menu, which runs its own
        // loop: a timer closes it once it is open.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (QMenu* menu = m_window->pictureMenu()->OpenMenu(); menu && menu->isVisible()) {
                closer.stop();
                menu->close();
            }
        });
        closer.start(10);
        PressWatch right(Preview(), Qt::RightButton);
        QVERIFY(XdotoolDelivered({"mousedown", "3"}));
        QCOMPARE(right.Presses(), 1);
        QCOMPARE(clicks.size(), 0);  // nothing at the press
        QVERIFY(XdotoolDelivered({"mouseup", "3"}));
        QCOMPARE(right.Releases(), 1);
        QCOMPARE(clicks.size(), 1);
        m = clicks.takeFirst().at(0).value<PPCSourceFrontendMouseModifiers>();
        QCOMPARE(m.type, 2);
        QVERIFY(m.mouse_up);
        QCOMPARE(m.modifiers & 0x40u, 0u);
        QVERIFY(WaitFor([&] { return !m_window->pictureMenu()->OpenMenu(); }));
    }

    // Camera 0 on tile 0, camera 1 on tile 1: tile 0 dragged with the real
    // mouse onto tile 1 and released swaps them (each tile keeps its cell),
    // and the cameras' preferred tiles follow.
    void draggingATileOntoAnotherSwapsTheCameras()
    {
        Bind(0, 0);
        Bind(1, 1);
        ShowPage(kFourCells, 0);
        obs_source_t* tile0 = m_window->Grid()->Slot(0);
        obs_source_t* tile1 = m_window->Grid()->Slot(1);
        const QRect from = CellOnScreen(kFourCells, 0), to = CellOnScreen(kFourCells, 1);
        QVERIFY(PressAt(from.center(), Preview()));
        auto up = qScopeGuard([] { XdotoolDelivered({"mouseup", "1"}); });
        QVERIFY(MoveInSteps(from.center(), to.center(), 10));
        up.dismiss();
        QVERIFY(XdotoolDelivered({"mouseup", "1"}));
        QVERIFY2(WaitFor([&] { return Camera(0)->LiveSource(0) == tile1 && Camera(1)->LiveSource(0) == tile0; }),
                 "the cameras did not change tiles");
        QCOMPARE(int(Camera(0)->SensorPositions() & 0xFF), 1);
        QCOMPARE(int(Camera(1)->SensorPositions() & 0xFF), 0);
        // Both tiles are back in their cells.
        for (int n : {0, 1}) {
            OBSSceneItemAutoRelease item = obs_scene_sceneitem_from_source(m_window->currentScene(),
                                                                           m_window->Grid()->Slot(n));
            vec2 pos{};
            obs_sceneitem_get_pos(item, &pos);
            grid::CellRect cell;
            QVERIFY(m_window->Grid()->Cells().Cell(kFourCells, n, &cell));
            QVERIFY2(std::abs(pos.x - cell.x) < 1 && std::abs(pos.y - cell.y) < 1,
                     qPrintable(QString("tile %1 at %2,%3").arg(n).arg(pos.x).arg(pos.y)));
        }
        // Back as before for the other cases.
        Camera(1)->StopLive(QString());
        QVERIFY(WaitFor([&] { return !Camera(1)->LiveSource(0); }));
        Camera(0)->StopLive(QString());
        QVERIFY(WaitFor([&] { return !Camera(0)->LiveSource(0); }));
    }

    // One selected item 120 canvas pixels from the left edge, 200 from the
    // top: a red guide runs from the left edge to its left side along its
    // middle, with a label reading "120 px" above it, and so on for the other
    // three edges. With a second item selected, no guide is drawn.
    void oneSelectedItemShowsSpacingGuides()
    {
        ShowPage(0, 0);
        obs_scene_t* scene = m_window->currentScene();
        auto colour = [](uint32_t argb) {
            OBSDataAutoRelease settings = obs_data_create();
            obs_data_set_int(settings, "width", 400);
            obs_data_set_int(settings, "height", 400);
            obs_data_set_int(settings, "color", argb);
            return OBSSourceAutoRelease(obs_source_create_private("color_source_v3", nullptr, settings));
        };
        OBSSourceAutoRelease first = colour(0xff303030), second = colour(0xff404040);
        obs_sceneitem_t* item = grid::CameraGrid::AddSourceToScene(first, scene);
        obs_sceneitem_t* other = grid::CameraGrid::AddSourceToScene(second, scene);
        QVERIFY(item && other);
        auto remove = qScopeGuard([&] {
            obs_sceneitem_remove(item);
            obs_sceneitem_remove(other);
        });
        vec2 pos{};
        vec2_set(&pos, 120.0f, 200.0f);
        obs_sceneitem_set_pos(item, &pos);
        vec2_set(&pos, 1000.0f, 300.0f);
        obs_sceneitem_set_pos(other, &pos);
        obs_sceneitem_select(item, true);

        // The label texts: private text sources reading "<n> px".
        auto labels = [] {
            QStringList texts;
            obs_enum_all_sources(
                [](void* param, obs_source_t* source) {
                    if (strcmp(obs_source_get_id(source), "text_gdiplus") == 0) {
                        OBSDataAutoRelease settings = obs_source_get_settings(source);
                        const QString text = QString::fromUtf8(obs_data_get_string(settings, "text"));
                        if (text.endsWith(" px"))
                            static_cast<QStringList*>(param)->append(text);
                    }
                    return true;
                },
                &texts);
            texts.sort();
            return texts;
        };
        // Left 120, top 200, right 1600 - 520 = 1080, bottom 900 - 600 = 300.
        const QStringList expected{"1080 px", "120 px", "200 px", "300 px"};
        QVERIFY2(WaitFor([&] { return labels() == expected; }), qPrintable(labels().join(", ")));

        // The guide to the left edge, at the item's middle (y = 400), and its
        // label's white text above it.
        const QRect leftGap = SceneRectOnScreen(4, 400 - 3, 110, 6);
        const QRect aboveGap = SceneRectOnScreen(10, 400 - 40, 100, 46);
        QString why = OnScreen(
            [&](const QImage& shot) -> QString {
                if (const int red = CountNear(shot, leftGap, kSelectionRed); red < leftGap.width() / 2)
                    return QString("%1 guide pixels left of the item").arg(red);
                if (const int white = CountNear(shot, aboveGap, kWhite); white < 5)
                    return QString("%1 label pixels above the guide").arg(white);
                return {};
            },
            "spacing_guides.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));

        obs_sceneitem_select(other, true);
        why = OnScreen([&](const QImage& shot) {
            const int red = CountNear(shot, leftGap, kSelectionRed), white = CountNear(shot, aboveGap, kWhite);
            return red || white ? QString("%1 guide and %2 label pixels with two selected").arg(red).arg(white)
                                : QString();
        });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        ShowPage(kFourCells, 0);
    }

    // Names on with a real click on the name button: the bound tiles of the
    // page shown carry their camera's name in their top band (the outline
    // colour there), free tiles none; the name is exactly as wide as its
    // tile. A page change shows the names of the new page. A name longer
    // than its tile is cut to it: nothing of it reaches the next tile. A
    // rename in the cloud reaches the tile with the next device list. Names
    // off takes every name away, and a tile taken meanwhile shows none.
    void namesShowOnTheTilesOfBoundCameras()
    {
        Bind(0, 0);
        Bind(1, 5);
        ShowPage(kFourCells, 0);
        grid::NameOverlays* names = m_window->Grid()->Names();
        QVERIFY(names);
        auto top = [&](int layout, int cell) {
            const QRect r = CellOnScreen(layout, cell);
            return QRect(r.topLeft(), QSize(r.width(), r.height() / 6));
        };
        // Outline pixels in the top band of each listed cell: named ones
        // must have some, the others none.
        auto namesOn = [&](int layout, QList<int> named, QList<int> bare) {
            return [=](const QImage& shot) -> QString {
                for (int cell : named)
                    if (const int n = CountNear(shot, top(layout, cell), kNameOutline); n < 20)
                        return QString("cell %1: %2 outline pixels").arg(cell).arg(n);
                for (int cell : bare)
                    if (const int n = CountNear(shot, top(layout, cell), kNameOutline); n > 0)
                        return QString("cell %1 shows %2 outline pixels").arg(cell).arg(n);
                return QString();
            };
        };
        QString why = OnScreen(namesOn(kFourCells, {}, {0, 1, 2, 3}));
        QVERIFY2(why.isEmpty(), qPrintable("names off: " + why));

        auto* button = m_window->findChild<QPushButton*>("pushButton_showTitle");
        QVERIFY(button && !button->isChecked());
        auto clickButton = [&] { return ClickSeen(button); };
        QVERIFY(clickButton());
        QVERIFY(WaitFor([&] { return button->isChecked(); }));
        why = OnScreen(namesOn(kFourCells, {0}, {1, 2, 3}), "names_page0.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // As wide as the tile: the camera's 16:9 picture fills its 800 x 450 cell.
        QVERIFY(WaitFor([&] { return obs_source_get_width(names->Overlay(0)) == 800; }));

        ShowPage(kFourCells, 1);
        why = OnScreen(namesOn(kFourCells, {1}, {0, 2, 3}), "names_page1.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // A long name for camera 1 in the cloud, fetched with the device list.
        const QString longName = "Camera over the back gate beside the old greenhouse, east side";
        QJsonArray devices = m_peers.Cloud().Devices();
        m_peers.Cloud().ClearDevices();
        bool renamed = false;
        for (const QJsonValue& value : devices) {
            QJsonObject record = value.toObject();
            if (record.value("did").toString() == Vuid(1)) {
                QJsonObject info = record.value("info").toObject();
                info.insert("nickname", longName);
                record.insert("info", info);
                renamed = true;
            }
            m_peers.Cloud().AddDevice(record);
        }
        QVERIFY(renamed);
        UserInfo::instance()->ReqDevListV2();
        auto overlayText = [&](int slot) {
            OBSDataAutoRelease settings = obs_source_get_settings(names->Overlay(slot));
            return QString::fromUtf8(obs_data_get_string(settings, "text"));
        };
        QVERIFY(WaitFor([&] { return overlayText(5) == longName; }));

        // Sixteen cells: tile 5 is cell 5 (400 x 225), its right neighbour cell 6.
        ShowPage(kSixteenCells, 0);
        why = OnScreen(namesOn(kSixteenCells, {0, 5}, {1, 4, 6, 9}), "names_cut.png");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(WaitFor([&] { return obs_source_get_width(names->Overlay(5)) == 400; }),
                 qPrintable(QString::number(obs_source_get_width(names->Overlay(5)))));

        QVERIFY(clickButton());
        QVERIFY(WaitFor([&] { return !button->isChecked(); }));
        why = OnScreen(namesOn(kSixteenCells, {}, {0, 1, 4, 5, 6, 9}));
        QVERIFY2(why.isEmpty(), qPrintable("names off again: " + why));

        // Taken again while names are off: still no name.
        Camera(0)->StopLive(QString());
        QVERIFY(WaitFor([&] { return !Camera(0)->LiveSource(0); }));
        Bind(0, 0);
        why = OnScreen(namesOn(kSixteenCells, {}, {0, 5}));
        QVERIFY2(why.isEmpty(), qPrintable("taken while off: " + why));
        ShowPage(kFourCells, 0);
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    TileOverlaysTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_tile_overlays.moc"
