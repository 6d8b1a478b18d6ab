/*
 * Turns events of the tree and the tiles into highlight frames, side panel bindings and page
 * changes. Selection and hover fill separate lists of the preview, each with its own mutex, for
 * the scene shown at that moment. A double click on a camera without a tile leaves it in
 * m_pageCamera, and the timer m_pageFollow looks again until the tile is there or the wish has
 * lapsed.
 */
#include "mainwindow/tree/CameraFocus.h"

#include "mainwindow/grid/PageNavigator.h"
#include "mainwindow/grid/TileHighlight.h"
#include "mainwindow/panel/SidePanel.h"
#include "mainwindow/tree/DeviceTreeController.h"
#include "mainwindow/tree/DeviceTreeView.h"

#include "app/Timing.h"
#include "app/UserInfo.h"
#include "views/OBSBasicPreview.h"
#include "views/SourceListWidget.h"

#include <QEvent>
#include <QTimer>

#include <chrono>

namespace tree {

namespace {

constexpr auto kDevicePageDelay = std::chrono::milliseconds(1000);  // a camera without a tile yet gets one meanwhile
constexpr auto kTileLookAgain = std::chrono::milliseconds(100);     // still without one after that

}  // namespace

CameraFocus::CameraFocus(DeviceTreeView* view, DeviceTreeController* controller, SidePanel* panel,
                         OBSBasicPreview* preview, grid::PageNavigator* navigator,
                         std::function<obs_scene_t*()> shownScene, QObject* parent)
    : QObject(parent), m_view(view), m_controller(controller), m_panel(panel), m_preview(preview),
      m_navigator(navigator), m_shownScene(std::move(shownScene))
{
    // FollowToPage decides after each look whether another is needed, and starts the timer again
    // itself.
    m_pageFollow.setSingleShot(true);
    connect(&m_pageFollow, &QTimer::timeout, this, &CameraFocus::FollowToPage);
    SourceListWidget* tree = view->Tree();
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &CameraFocus::OnRowDoubleClicked, Qt::DirectConnection);
    connect(tree, &QTreeWidget::itemClicked, this, &CameraFocus::OnRowClicked, Qt::DirectConnection);
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &CameraFocus::FrameSelected, Qt::DirectConnection);
    connect(tree, &QTreeWidget::itemEntered, this, &CameraFocus::FrameHovered, Qt::DirectConnection);
    // Space without a row has no item to enter, so the frames of the last row are cleared here.
    connect(
        tree, &QTreeWidget::viewportEntered, this, [this] { FrameHovered(nullptr); }, Qt::DirectConnection);
    // The Leave event goes to the viewport, not to the tree widget around it.
    tree->viewport()->installEventFilter(this);
    connect(controller, &DeviceTreeController::tileMouseEvent, this, &CameraFocus::OnTileMouse);
}

PPCSDeviceObj* CameraFocus::RowCamera(const QTreeWidgetItem* row)
{
    // Doesn't rely on an account being there: without one, no row has a camera.
    UserInfo* account = UserInfo::instanceIfAny();
    if (!row || !account)
        return nullptr;
    // Group rows carry no ID and so give null. The returned pointer is for use at once; to keep
    // it, put it in a QPointer.
    const QString id = row->data(0, Qt::UserRole).toString();
    return id.isEmpty() ? nullptr : account->GetPPCSDeviceObj(id).data();
}

void CameraFocus::FrameSelected()
{
    if (!m_preview)
        return;
    const QList<QTreeWidgetItem*> selected = m_view->Tree()->selectedItems();
    // Only the first selected row counts; with none, the null camera leaves no tile framed.
    PPCSDeviceObj* camera = selected.isEmpty() ? nullptr : RowCamera(selected.first());
    grid::TileHighlight::Fill(m_preview->highlightItems, m_preview->highlightMutex, m_shownScene(), camera);
}

void CameraFocus::FrameHovered(QTreeWidgetItem* row)
{
    if (m_preview)
        grid::TileHighlight::Fill(m_preview->hoverItems, m_preview->itemsMutex, m_shownScene(), RowCamera(row));
}

bool CameraFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Leave && watched == m_view->Tree()->viewport())
        FrameHovered(nullptr);
    return QObject::eventFilter(watched, event);
}

void CameraFocus::OnRowClicked(QTreeWidgetItem* row)
{
    // A click on the row already selected changes no selection, so the frames are renewed here for
    // the scene shown now.
    FrameSelected();
    m_controller->onDeviceClicked(row);
    // A group row leaves the panel bound as it was, while a row with an ID but no camera object
    // unbinds it.
    if (const QString id = row ? row->data(0, DeviceIdRole).toString() : QString(); !id.isEmpty())
        m_panel->Bind(RowCamera(row), [this](int code) { m_controller->onPresetListBound(code); });
}

void CameraFocus::OnRowDoubleClicked(QTreeWidgetItem* row)
{
    // The last double click is the page the user wants.
    m_pageFollow.stop();
    // Cleared before openLive, so the earlier camera's page is given up even when this row opens
    // nothing.
    m_pageCamera = nullptr;
    QPointer<PPCSDeviceObj> camera = m_controller->openLive(row);
    if (!camera)
        return;
    // Only the low byte, the first tile, is tested: 0x0205 gives 5, while 0x0200 gives 0 and
    // counts as no tile.
    if ((camera->SensorPositions() & 0xFF) != 0) {
        m_navigator->ShowCameraPage(camera);
        return;
    }
    // No tile yet: the live task takes one meanwhile.
    m_pageCamera = camera;
    m_pageFollow.start(ScaledMs(kDevicePageDelay));
}

void CameraFocus::FollowToPage()
{
    const QPointer<PPCSDeviceObj> camera = m_pageCamera;
    // Ends the repeated looks when the camera is gone or its live view is no longer wanted;
    // otherwise a camera that never gets a tile would keep the timer going. With unscaled delays,
    // a tile that comes after 1050 ms is missed at 1000 and found at 1100.
    if (!camera || !camera->LiveWanted()) {
        m_pageCamera = nullptr;
        return;
    }
    if ((camera->SensorPositions() & 0xFF) == 0) {
        // A busy machine's live task may take longer than the delay: the
        // page follows the tile when it comes, not the page of no tile.
        m_pageFollow.start(ScaledMs(kTileLookAgain));
        return;
    }
    m_pageCamera = nullptr;
    m_navigator->ShowCameraPage(camera);
}

void CameraFocus::OnTileMouse(QPointer<PPCSDeviceObj> camera, PPCSourceFrontendMouseModifiers event)
{
    constexpr std::uint32_t kLeftButtonBit = 0x10;
    // Only the press counts, so one click binds the panel once and its release does nothing.
    if (!(event.modifiers & kLeftButtonBit) || event.mouse_up)
        return;
    // The tile's camera becomes the selected device.
    if (QTreeWidgetItem* row = camera ? m_view->FindDeviceRow(camera->Key()) : nullptr) {
        // Clearing first leaves this row as the only selected one, the one FrameSelected reads.
        // The selection signal then draws the frames, but no itemClicked follows, so the binding
        // is done below.
        m_view->Tree()->clearSelection();
        row->setSelected(true);
    }
    // The panel's pages follow the camera, as after a click on its row.
    if (camera && !camera->IsConnected())
        m_controller->onPresetListBound(0);
    // Bind drops the callback for an unconnected camera, which is why code 0 was reported just
    // before. A camera deleted meanwhile arrives as null and unbinds both pages.
    m_panel->Bind(camera, [this](int code) { m_controller->onPresetListBound(code); });
}

}  // namespace tree
