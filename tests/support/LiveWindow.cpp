/*
 * Builds a signed-in main window on simulated peers in stages, then translates camera numbers,
 * scene rectangles and grid cells into the objects and screen places that tests act on. First
 * start and restart share OpenWindow, so the peers must already run when it is called. Steps that
 * wait turn a timeout into false, mostly with a reason kept by Fail. The lookups read the window
 * and the account afresh at each call, so they need a window that is up.
 */
#include "support/LiveWindow.h"

#include "support/LogCapture.h"
#include "support/PointerWatch.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"

#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/Basic.h"
#include "mainwindow/grid/CameraGrid.h"
#include "p2p/P2PIface.h"
#include "views/OBSBasicPreview.h"

#include <QCursor>
#include <QTest>
#include <QTreeWidgetItem>

#include <cmath>

using namespace std::chrono_literals;

namespace testsupport {

// Returns false so that a caller can report and leave in one statement. The text is kept as UTF-8
// bytes because Why hands out a pointer into them, good until the next failure.
bool LiveWindow::Fail(const QString& why)
{
    m_why = why.toUtf8();
    return false;
}

// A failed step undoes nothing: what came up before it stays up until Stop.
bool LiveWindow::Start()
{
    if (!m_peers.Start({.loopbackLan = true}))
        return Fail(m_peers.Why());
    if (!m_peers.StartCameras({.ownEngine = m_cameras,
                               .waitMedia = true,
                               .password = "pw-%1",
                               .registerWithCloud = true,
                               .wakeup = true}))
        return Fail(m_peers.Why());
    return OpenWindow();
}

bool LiveWindow::Restart()
{
    delete m_window;  // takes the account and its cameras along
    m_window = nullptr;
    if (obs_initialized())
        obs_shutdown();
    return OpenWindow();
}

bool LiveWindow::OpenWindow()
{
    if (!m_peers.SignIn())
        return Fail(m_peers.Why());
    if (!userCacheDir.isEmpty())
        UserInfo::instance()->SetUserCacheDir(userCacheDir);

    // Listening starts before the window is made, or the tree's log line could pass unseen and the
    // wait below would run out.
    LogCapture log;
    m_window = new Basic();
    if (!m_window->obsReady())
        return Fail("libobs did not start in the window");
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window, int(testsupport::kPatience.count())))
        return Fail("the window was not shown");
    if (!WaitFor([&] { return log.Contains(QString("sort finished! count:%1").arg(m_cameras)); }))
        return Fail("the device tree did not list the cameras");
    // Each camera gets a full wait of its own. The object and the row may both still be null, so
    // each is tested before it is used.
    for (int i = 0; i < m_cameras; ++i)
        if (!WaitFor([&] { return Camera(i) && Camera(i)->IsConnected() && Row(i) && !Row(i)->icon(0).isNull(); }))
            return Fail(QString("camera %1 not connected").arg(i));
    return true;
}

void LiveWindow::Stop()
{
    delete m_window;  // takes the account and its cameras along
    m_window = nullptr;
    if (obs_initialized())
        obs_shutdown();
    m_peers.StopCameras();
    hlIfaceVtable.DeInitialize();
    ppcsIfaceVtable.DeInitialize();
}

QString LiveWindow::Vuid(int camera) const
{
    return QString::fromStdString(m_peers->Cameras()[size_t(camera)].vuid);
}

PPCSDeviceObj* LiveWindow::Camera(int camera) const
{
    return UserInfo::instance()->GetPPCSDeviceObj(Vuid(camera));
}

// Matches by device id, so the order of the tree does not matter. Null while the camera has no row
// directly under the root.
QTreeWidgetItem* LiveWindow::Row(int camera) const
{
    QTreeWidgetItem* root = m_window->deviceRootItem();
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->data(0, Basic::DeviceIdRole).toString() == Vuid(camera))
            return root->child(i);
    return nullptr;
}

// The preview's offset and scale are divided by the pixel ratio to get widget coordinates. With
// ratio 2, scale 1 and offset 20, x 100 and width 101 give corners 60 and 111 (110.5 rounded), so
// the width is 51. A neighbour starting at x 201 also begins at 111, without gap or overlap.
QRect LiveWindow::SceneRectOnScreen(float x, float y, float width, float height) const
{
    const float ratio = m_window->getDevicePixelRatio();
    const float scale = m_window->previewScale() / ratio;
    const QPointF origin(m_window->previewX() / ratio, m_window->previewY() / ratio);
    const QPoint from(int(std::lround(origin.x() + x * scale)), int(std::lround(origin.y() + y * scale)));
    const QPoint to(int(std::lround(origin.x() + (x + width) * scale)),
                    int(std::lround(origin.y() + (y + height) * scale)));
    return QRect(m_window->previewDisplay()->mapToGlobal(from), QSize(to.x() - from.x(), to.y() - from.y()));
}

// An empty rectangle means that the layout has no such cell.
QRect LiveWindow::CellOnScreen(int layout, int cell) const
{
    grid::CellRect r;
    if (!m_window->Grid()->Cells().Cell(layout, cell, &r))
        return {};
    return SceneRectOnScreen(r.x, r.y, r.width, r.height);
}

bool LiveWindow::ShowPage(int layout, int page)
{
    m_window->setLayout(layout);
    m_window->jumpToPage(page);
    obs_scene_t* expected = layout ? m_window->Grid()->PageScene(layout, page) : m_window->Grid()->BaseScene();
    return WaitFor([&] { return m_window->currentScene() == expected; });
}

bool LiveWindow::ClickBarButton(QWidget* button)
{
    if (!button)
        return Fail("the bar has no such button");
    QWidget* bar = button->window();
    // From a point of the tile just above the bar: a pointer that moves onto
    // the button's place shows the bar there again if it was gone, while
    // one already there moves nothing.
    const QPoint above = bar->frameGeometry().topLeft() + QPoint(bar->width() / 2, -20);
    // The button's centre is worked out only after the first move was delivered, when the bar may
    // have come back.
    if (!XdotoolDelivered(MoveTo(above)) || !XdotoolDelivered(MoveTo(Centre(button))))
        return Fail("the pointer did not move onto " + button->objectName());
    if (!WaitFor([&] { return bar->isVisible() && bar->frameGeometry().contains(QCursor::pos()); }))
        return Fail("the bar did not come under the pointer at " + button->objectName());
    return ClickSeen(button) || Fail("the click did not reach " + button->objectName());
}

}  // namespace testsupport
