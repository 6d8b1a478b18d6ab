// The real main window signed in to the development peers: the simulated
// cloud with N cameras of the own engine in the account, the window made
// and shown, every camera listed in the device tree and connected. What the
// window tests then need to find on the screen: a camera's object and row,
// where a rectangle of the shown scene lies, and a page shown.
//
// Run only in the test's own network namespace (run-isolated).
#pragma once

#include "support/SignedInPeers.h"

#include <QRect>
#include <QString>

class Basic;
class PPCSDeviceObj;
class QTreeWidgetItem;
class QWidget;

namespace testsupport {

class LiveWindow {
public:
    explicit LiveWindow(int cameras) : m_cameras(cameras) {}
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // Not empty: the signed-in account's user cache folder, set after the
    // sign-in and before the window is made, as the login dialog does.
    QString userCacheDir;

    // False with a reason (Why) when a step did not come.
    bool Start();
    // The window (with the account and its cameras), libobs, the cameras
    // and the P2P back ends, in that order.
    void Stop();
    // The client started afresh against the same peers, as a restart of the
    // program does: the window with the account and its camera objects, and
    // libobs, ended and made anew; the simulated cameras keep what they
    // store. The earlier window's pointers are gone.
    bool Restart();

    SignedInPeers& Peers() { return m_peers; }
    Basic* Window() const { return m_window; }

    QString Vuid(int camera) const;
    PPCSDeviceObj* Camera(int camera) const;
    QTreeWidgetItem* Row(int camera) const;

    // Where a rectangle of the shown scene lies on the screen, from where
    // the window put the canvas in the preview (both corners rounded).
    QRect SceneRectOnScreen(float x, float y, float width, float height) const;
    QRect CellOnScreen(int layout, int cell) const;

    // Shows page `page` of a layout (0: the custom scene) and waits until
    // the preview shows it (a page slides in first).
    bool ShowPage(int layout, int page);

    // Clicks a button of a tile's control bar as a user does: the pointer
    // comes onto the button from the tile above the bar, then the click.
    // The bar hides a moment after the pointer last moved over its tile,
    // unless the pointer is on it, and a move over the tile shows it again:
    // so the bar is under the pointer however slowly the click comes.
    bool ClickBarButton(QWidget* button);

    const char* Why() const { return m_why.constData(); }

private:
    bool Fail(const QString& why);
    bool OpenWindow();

    const int m_cameras;
    SignedInPeers m_peers;
    Basic* m_window = nullptr;
    QByteArray m_why;
};

}  // namespace testsupport
