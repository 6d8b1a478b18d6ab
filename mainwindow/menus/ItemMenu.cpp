/*
 * Keeps one menu for the preview's lifetime and ties its two actions to the clicked item only
 * while the menu is open. A right click has to pass two tests first: the custom scene must be
 * showing and an item must lie under the pointer.
 */
#include "mainwindow/menus/ItemMenu.h"

#include "app/Locale.h"
#include "views/OBSBasicPreview.h"
#include "widgets/MenuStyle.h"

#include <obs.hpp>

#include <QCursor>
#include <QMenu>

ItemMenu::ItemMenu(OBSBasicPreview* preview, std::function<bool()> customSceneShown)
    : QObject(preview), m_preview(preview), m_customSceneShown(std::move(customSceneShown))
{
    m_menu = new QMenu(preview);
    m_menu->setObjectName("itemMenu");
    m_menu->setStyleSheet(kMenuStyle);
    m_remove = m_menu->addAction(TranslateKey("Remove"));
    m_remove->setObjectName("Remove");
    m_lock = m_menu->addAction(TranslateKey("LockItem"));
    m_lock->setObjectName("Lock");
    m_lock->setCheckable(true);
    m_preview->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_preview, &QWidget::customContextMenuRequested, this, &ItemMenu::Show);
}

void ItemMenu::Show(const QPoint& pos)
{
    // A missing callback counts as the custom scene not being shown, so no menu opens.
    if (!m_customSceneShown || !m_customSceneShown())
        return;
    OBSSceneItem item = m_preview->GetCameraItemAtPos(QPointF(pos));
    if (!item)
        return;
    // The connections hold the item for as long as the menu is open.
    const QMetaObject::Connection removed = connect(m_remove, &QAction::triggered, this,
                                                    [item] { obs_sceneitem_remove(item); });
    // Setting the check mark from code does not emit triggered, so preparing the menu leaves the
    // item's lock unchanged.
    m_lock->setChecked(obs_sceneitem_locked(item));
    const QMetaObject::Connection locked = connect(m_lock, &QAction::triggered, this,
                                                   [item](bool on) { obs_sceneitem_set_locked(item, on); });
    m_open = m_menu;
    m_menu->exec(QCursor::pos());
    m_open = nullptr;
    // The actions outlive this call. Without disconnecting, the next choice would also act on the
    // item of an earlier opening, and the captured item reference would be kept.
    disconnect(removed);
    disconnect(locked);
}
