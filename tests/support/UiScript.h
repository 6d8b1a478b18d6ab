// What a user does with the real mouse and keyboard (xdotool), for window
// tests, and a script of such steps played from a timer: menus, prompts and
// dialogs run their own event loops, and while one is open the test's code
// waits inside it, so what the user does in it is scripted beforehand.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

class QAbstractButton;
class QAction;
class QLineEdit;
class QMenu;
class QProcess;
class QWidget;

namespace testsupport {

// A visible top-level widget by object name, or null; how many there are.
QWidget* Shown(const QString& name);
int ShownCount(const QString& name);

QStringList At(QPoint p);
QPoint Centre(const QWidget* widget);

// xdotool's arguments that move the pointer onto the middle of a widget,
// relative to its window as the X server has it (a window manager may have
// placed a new window before Qt learns where), and click.
QStringList ClickArgs(const QWidget* widget, const char* button = "1");
// The same for an entry of an open menu.
QStringList ClickEntryArgs(const QMenu* menu, QAction* action);
// A check that holds once the window is shown and has stayed where it is
// for a few calls (the window manager places new windows after they show).
std::function<bool()> Settled(std::function<QWidget*()> window);
// Moves the pointer to p (xdotool's --sync would wait for good when the
// pointer is there already).
QStringList MoveTo(QPoint p);

// One step after another: a step waits until its condition holds, then
// acts; an act may start xdotool, and the next step waits until xdotool has
// ended. An xdotool still running after 6 s is stopped and run again, twice
// at most. A step that does not come within 15 s (of a turning event loop),
// or an xdotool stuck a third time, ends the script: what is open is
// closed, so the test's own wait fails with the step's name (Pending)
// rather than hanging inside a loop.
class Script : public QObject {
public:
    Script();
    ~Script() override;

    // Keeps the last input events the program saw (for the give-up message).
    bool eventFilter(QObject* watched, QEvent* event) override;

    void When(std::function<bool()> ready, std::function<void()> act, QString what);
    void Do(std::function<void()> act, QString what);
    // xdotool with arguments worked out when the step runs.
    void Xdo(std::function<QStringList()> args, QString what);
    void ClickOn(std::function<QWidget*()> widget, QString what, const char* button = "1");
    void Type(QString text);
    // Clicks a line edit, selects its text and types over it, again until
    // it reads text (on a busy machine the first keys may reach the field
    // that had the focus before the click).
    void TypeInto(std::function<QLineEdit*()> field, QString text, QString what);
    // Runs xdotool with args, again until seen() holds (a click that came
    // while a menu was closing or a window was being placed is lost; with
    // Settled, a menu that closed again at once is clicked for anew).
    void XdoUntil(std::function<QStringList()> args, std::function<bool()> seen, QString what);
    // Waits until a window is shown and has stayed where it is for a few
    // ticks (the window manager places new windows after they show).
    void WhenSettled(std::function<QWidget*()> window, QString what);
    // Clicks a button and waits until the button saw the click.
    void ClickButton(std::function<QAbstractButton*()> button, QString what);
    // Clicks the entry of an open menu (found by object name) once the menu
    // has settled, again until the menu has closed or opened the entry's
    // submenu.
    void ClickEntry(std::function<QMenu*()> menu, QString entry);

    // Every step done (never true once the script gave up).
    bool Done() const { return m_steps.empty() && !m_xdotool && m_failed.isEmpty(); }
    // The step that did not come (for the failure message).
    QString Pending() const;

private:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
        QString what;
    };
    void StartXdotool(const QStringList& args, int restarts = 0);
    // Stops the running xdotool; its end is not reported.
    void StopXdotool();
    // Whether a click made at since, not yet seen, is due to be made again.
    bool ReclickDue(const QElapsedTimer& since) const;
    void Tick();
    void GiveUp(const QString& why);

    static constexpr std::chrono::milliseconds kStepTimeout{15000};
    static constexpr std::chrono::milliseconds kReclick{3000};
    static constexpr std::chrono::milliseconds kStuckXdotool{6000};
    static constexpr std::chrono::milliseconds kMaxTickGap{100};
    QElapsedTimer m_lastTick;
    qint64 m_waitedMs = 0;  // event-loop time the front step has waited
    QString m_failed;
    QTimer m_tick;
    std::deque<Step> m_steps;
    QProcess* m_xdotool = nullptr;
    QStringList m_xdotoolArgList;      // the running (or last) xdotool's arguments
    QString m_xdotoolArgs;             // the same, joined for messages
    int m_xdotoolRestarts = 0;         // times it was stopped and run again
    QElapsedTimer m_xdotoolSince;      // since it started
    QElapsedTimer m_xdotoolEnded;      // since the last one ended
    std::deque<QString> m_inputTrail;  // newest last
};

// Runs xdotool to its end with the event loop turning.
bool Xdotool(const QStringList& args);

// Clicks the middle of a widget with xdotool, again until the widget (or one
// inside it) got both the button's press and its release: a click that comes
// while a menu closes or a window is being placed is lost. A disabled widget
// gets the click too (and does nothing with it). For clicks that open
// nothing modal.
bool ClickSeen(QWidget* widget, const char* button = "1");

}  // namespace testsupport
