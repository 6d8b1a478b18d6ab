// The main window's screen lock: locking takes any text (the empty text
// too) as the password; unlocking asks for exactly that text again. The
// prompts are the screen-password dialog; the lock prompt runs over a dark
// backdrop on the window, the unlock prompt on its own (the window is
// hidden then).
//
// GUI thread. The unlock prompt runs a nested event loop; a second unlock
// request meanwhile returns at once.
#pragma once

#include <QString>

class QWidget;

namespace window {

class ScreenLock {
public:
    bool Locked() const { return m_locked; }
    // True while the unlock prompt runs.
    bool Unlocking() const { return m_unlockRunning; }

    // Asks for the password over window; true when the window is locked
    // now (false: the prompt was closed without OK).
    bool Lock(QWidget* window);

    enum class Unlock { Busy, StillLocked, Open };
    // Asks for the password while locked: Busy when the prompt runs
    // already, StillLocked when it was closed without the right text,
    // Open when the window may show.
    Unlock RequestUnlock();

private:
    bool m_locked = false;
    bool m_unlockRunning = false;
    QString m_password;
};

}  // namespace window
