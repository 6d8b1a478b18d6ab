// The custom scene's item menu: a right click on a camera's item there
// offers "Remove" (takes the item out of the scene) and "Lock" (checked
// while the item is locked against moving and resizing). Not offered on
// the grid pages, whose tiles have the picture menu instead.
//
// GUI thread.
#pragma once

#include <QObject>

#include <functional>

class OBSBasicPreview;
class QAction;
class QMenu;

class ItemMenu : public QObject {
    Q_OBJECT
public:
    // customSceneShown: whether the preview shows the custom scene now.
    ItemMenu(OBSBasicPreview* preview, std::function<bool()> customSceneShown);

    // pos in the preview's coordinates; opens at the pointer.
    void Show(const QPoint& pos);

    QMenu* Menu() const { return m_menu; }
    // The menu while it is open (for tests), else null.
    QMenu* OpenMenu() const { return m_open; }

private:
    OBSBasicPreview* m_preview;
    std::function<bool()> m_customSceneShown;
    QMenu* m_menu;  // child of the preview
    QAction* m_remove;
    QAction* m_lock;
    QMenu* m_open = nullptr;
};
