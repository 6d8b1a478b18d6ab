/*
 * Offers the stream qualities of a clicked camera and a fullscreen entry suited to the number of
 * monitors. The menu and its four stream entries are built once; each opening rewrites their check
 * marks and connects them to the current camera for the length of the modal run. Choosing a
 * quality sends the command to the camera and records the value as its preferred stream.
 * Fullscreen requests go to the owner's callback with the camera, the source and a monitor index.
 */
#include "mainwindow/menus/PictureMenu.h"

#include "app/Locale.h"
#include "device/protocol/CommandIds.h"
#include "widgets/MenuStyle.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QWidget>

namespace {

constexpr std::uint32_t kLeftButtonBit = 0x10;
constexpr int kRightButtonType = 2;

}  // namespace

// The submenu has no parent widget and belongs to its unique_ptr, since addMenu does not take
// ownership. The stream menu is a child of the preview.
PictureMenu::PictureMenu(QWidget* preview, Actions actions)
    : QObject(preview), m_actions(std::move(actions)), m_streamMenu(new QMenu(preview)),
      m_fullscreenMenu(std::make_unique<QMenu>(TranslateKey("Fullscreen")))
{
    m_streamMenu->setObjectName("streamMenu");
    m_streamMenu->setStyleSheet(kMenuStyle);
    m_fullscreenMenu->setObjectName("fullscreenMenu");
    m_fullscreenMenu->setStyleSheet(kMenuStyle);
    for (int i = 0; i < 4; ++i) {
        QAction* entry = m_streamMenu->addAction(TranslateKey(kStreamKeys[i]));
        entry->setObjectName(kStreamKeys[i]);
        entry->setCheckable(true);
        // The second entry is only the initial mark; Show sets the marks again from the camera's
        // stream before each opening.
        entry->setChecked(i == 1);
        m_streamEntries[i] = entry;
    }
    m_fullscreenAction = m_streamMenu->addMenu(m_fullscreenMenu.get());
}

PictureMenu::~PictureMenu() = default;

void PictureMenu::SetStreamQuality(QPointer<PPCSDeviceObj> camera, const QString& value, bool checked)
{
    // A checkable entry reports its new state, so choosing the current stream arrives here as
    // false and sends nothing.
    if (!checked || !camera)
        return;
    camera->SendCmd(kCmdSetStreamQuality, value, 0);
    camera->SetPreferredStream(value);
}

void PictureMenu::Show(QPointer<PPCSDeviceObj> camera, const PPCSourceFrontendMouseModifiers& event)
{
    // The menu opens on the release of the right button. The m_open test matters because exec runs
    // a nested event loop, in which another click could get here while the menu is still showing.
    if (event.type != kRightButtonType || !event.mouse_up || !camera || m_open)
        return;
    if (m_actions.customSceneShown && m_actions.customSceneShown())
        return;
    obs_source_t* source = event.source;
    const QList<QString> monitors = m_actions.monitors ? m_actions.monitors() : QList<QString>{};
    if (monitors.size() > 1) {
        if (m_singleFullscreenAction)
            m_streamMenu->removeAction(m_singleFullscreenAction.get());
        // Removing the action before adding it again keeps it in the menu once and as the last
        // entry, also when the previous opening used the single entry instead.
        m_streamMenu->removeAction(m_fullscreenAction);
        m_streamMenu->addAction(m_fullscreenAction);
        // Clearing deletes the old monitor entries together with their connections, which still
        // carry the camera and source of an earlier opening. With two monitors the new entries
        // pass index 0 and 1.
        m_fullscreenMenu->clear();
        for (int i = 0; i < monitors.size(); ++i) {
            QAction* entry = m_fullscreenMenu->addAction(monitors[i]);
            entry->setProperty("monitor", i);
            connect(entry, &QAction::triggered, this, [this, camera, source, i] {
                if (camera && m_actions.openFullscreen)
                    m_actions.openFullscreen(camera, source, i);
            });
        }
    } else if (monitors.size() == 1) {
        m_streamMenu->removeAction(m_fullscreenAction);
        if (m_singleFullscreenAction)
            m_streamMenu->removeAction(m_singleFullscreenAction.get());
        // Replacing the action destroys the previous one and with it the handler bound to an
        // earlier camera. With a single monitor no submenu is needed, and the index passed is 0.
        m_singleFullscreenAction = std::make_unique<QAction>(TranslateKey("Fullscreen"), m_streamMenu);
        m_singleFullscreenAction->setObjectName("singleFullscreenAction");
        m_streamMenu->addAction(m_singleFullscreenAction.get());
        connect(m_singleFullscreenAction.get(), &QAction::triggered, this, [this, camera, source] {
            if (camera && m_actions.openFullscreen)
                m_actions.openFullscreen(camera, source, 0);
        });
    }

    // The entry of the stream the camera sends now is checked; choosing an
    // entry checks it (an entry that was checked already unchecks itself
    // and sends nothing).
    const QString current = camera->CurrentStream();
    QList<QMetaObject::Connection> connections;
    for (int i = 0; i < 4; ++i) {
        // A stream value that matches none of the four leaves every entry unchecked, so choosing
        // any of them then sends its command.
        m_streamEntries[i]->setChecked(current == kStreamValues[i]);
        const QString value = kStreamValues[i];
        connections.append(connect(m_streamEntries[i], &QAction::triggered, this,
                                   [camera, value](bool checked) { SetStreamQuality(camera, value, checked); }));
    }
    m_open = m_streamMenu;
    // Blocks until the menu closes. A choice is delivered during this call, so the connections
    // must exist before it and may go after it.
    m_streamMenu->exec(QCursor::pos());
    m_open = nullptr;
    // The four entries are reused, so a connection left behind would send the next choice to this
    // camera as well.
    for (const QMetaObject::Connection& c : connections)
        disconnect(c);
}
