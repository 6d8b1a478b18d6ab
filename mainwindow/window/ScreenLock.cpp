/*
 * Both prompts work through callbacks that change m_locked while the dialog runs; Lock and
 * RequestUnlock then read that flag, not the dialog's result, so a prompt closed early leaves the
 * state unchanged.
 */
#include "mainwindow/window/ScreenLock.h"

#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <util/base.h>

namespace window {

namespace {

constexpr double kDialogRadius = 3.0;

}  // namespace

bool ScreenLock::Lock(QWidget* window)
{
    // A second Lock keeps the first password and shows no prompt.
    if (m_locked)
        return true;
    BaseDialog dialog(kDialogRadius, kDialogRadius, nullptr);
    dialog.setObjectName("screenLockDialog");
    dialog.DesignedScreenPwdUI([this](const QString& text) {
        m_password = text;
        m_locked = true;
        return 0;
    });
    // Declared after the dialog it points to, so it is destroyed first.
    DarkOverlay overlay(window, &dialog);
    overlay.ExecDialog();
    if (m_locked)
        blog(LOG_INFO, "The main window is locked");
    return m_locked;
}

ScreenLock::Unlock ScreenLock::RequestUnlock()
{
    if (m_unlockRunning)
        return Unlock::Busy;
    if (!m_locked)
        return Unlock::Open;
    BaseDialog dialog(kDialogRadius, kDialogRadius, nullptr);
    dialog.setObjectName("screenUnlockDialog");
    dialog.DesignedScreenPwdUI([this](const QString& text) {
        // The comparison is exact, case included; a mismatch leaves m_locked set.
        if (text != m_password) {
            blog(LOG_INFO, "Wrong screen-lock password");
            return 1;
        }
        m_locked = false;
        return 0;
    });
    m_unlockRunning = true;
    dialog.exec();
    m_unlockRunning = false;
    if (!m_locked)
        blog(LOG_INFO, "The main window is unlocked");
    return m_locked ? Unlock::StillLocked : Unlock::Open;
}

}  // namespace window
