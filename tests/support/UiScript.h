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
// Moves the pointer to p. (Never with xdotool's --sync, which waits for
// good when the pointer is there already: the X server takes a move and
// what follows it in one xdotool run in order.)
QStringList MoveTo(QPoint p);

// Makes sure that every input event the X server made from xdotool runs that
// have ended has reached the widgets: a round trip through the window
// manager, which may hold a press until it has dealt with it, then a mark
// sent through the X server to the program's own connection and waited for
// (the X server handles an xdotool's input before the sync with which the
// xdotool closes its connection, so those events come before the mark),
// then the event loop deals with what came.
void DeliverInput();

// One step after another: a step waits until its condition holds, then
// acts; an act may start xdotool, and the next step waits until xdotool has
// ended. Whether a click or keys took is judged once their input has
// reached the program and the event loop has turned a few times since,
// never by the clock: input that did not take (a click that came while a
// menu was closing or a window was being placed) is made again. A step that
// does not come within kPatience of a turning event loop, or an xdotool
// that does not end within its limit, ends the script: what is open is
// closed, so the test's own wait fails with the step's name (Pending)
// rather than hanging inside a loop.
class Script : public QObject {
public:
    Script();
    ~Script() override;

    // Keeps the last input events the program saw (for the give-up message
    // and for the clicks' judgement).
    bool eventFilter(QObject* watched, QEvent* event) override;

    void When(std::function<bool()> ready, std::function<void()> act, QString what);
    void Do(std::function<void()> act, QString what);
    // xdotool with arguments worked out when the step runs.
    void Xdo(std::function<QStringList()> args, QString what);
    void ClickOn(std::function<QWidget*()> widget, QString what, const char* button = "1");
    void Type(QString text);
    // Clicks a line edit until it has the focus within its window, then
    // selects its text and types over it, again until it reads text.
    void TypeInto(std::function<QLineEdit*()> field, QString text, QString what);
    // Runs xdotool with args, again while its input did not take, and goes
    // on once seen() holds. Without `took`, the input took when seen() holds
    // once it has been dealt with (for what the program does at once: a
    // menu or a list that opens, a window that closes); with `took`, that
    // decides, and seen() is then waited for (what comes later, after an
    // answer of a camera).
    void XdoUntil(std::function<QStringList()> args, std::function<bool()> seen, QString what,
                  std::function<bool()> took = {});
    // Clicks the middle of a widget, again until the widget (or one inside
    // it) got the click (for the right button, its press: the release goes
    // to the menu the press opened), then waits until seen() holds.
    void ClickUntil(std::function<QWidget*()> widget, std::function<bool()> seen, QString what,
                    const char* button = "1");
    // Waits until a window is shown and has stayed where it is for a few
    // ticks (the window manager places new windows after they show).
    void WhenSettled(std::function<QWidget*()> window, QString what);
    // Clicks a button and waits until the button saw the click.
    void ClickButton(std::function<QAbstractButton*()> button, QString what);
    // Runs args (a click that opens a menu) until menu() is open and has
    // settled. A menu that closes again by itself before it settled is
    // opened anew: seen on a busy machine with no window manager, for a
    // click that came right after a prompt closed, while the focus the
    // prompt had was still on its way back (likely Qt closing its menus as
    // the application counts as deactivated; not confirmed).
    void OpenMenu(std::function<QStringList()> args, std::function<QMenu*()> menu, QString what);
    // Clicks the entry of an open menu (found by object name) once the menu
    // has settled, again until the menu has closed or opened the entry's
    // submenu.
    void ClickEntry(std::function<QMenu*()> menu, QString entry);

    // How long an xdotool may run before the script gives up (kPatience
    // unless set).
    void SetXdotoolLimit(std::chrono::milliseconds limit) { m_xdotoolLimit = limit; }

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
    void StartXdotool(const QStringList& args);
    // Stops the running xdotool; its end is not reported.
    void StopXdotool();
    // True once the input of the last xdotool has reached the program and
    // the event loop has turned kJudgeTicks times since.
    bool InputDealtWith() const;
    // A step that runs args, and again while took() is false once the
    // input was dealt with, then waits for seen().
    void Retried(std::function<QStringList()> args, std::function<void()> before, std::function<bool()> took,
                 std::function<bool()> seen, QString what);
    void Tick();
    void GiveUp(const QString& why);
    // Adds what the program saw to the trail the give-up message shows.
    void NoteInput(const QString& seen);

    static constexpr int kJudgeTicks = 8;  // event-loop turns after the input arrived
    static constexpr int kMaxRuns = 5;     // runs of one input before the script gives up
    static constexpr std::chrono::milliseconds kMaxTickGap{100};
    std::chrono::milliseconds m_xdotoolLimit;
    QElapsedTimer m_lastTick;
    qint64 m_waitedMs = 0;  // event-loop time the front step has waited
    QString m_failed;
    QTimer m_tick;
    std::deque<Step> m_steps;
    QProcess* m_xdotool = nullptr;
    QString m_xdotoolArgs;                   // the running (or last) xdotool's arguments, for messages
    QElapsedTimer m_xdotoolSince;            // since it started
    bool m_inputPending = false;             // an xdotool ended; its input is not fetched yet
    int m_ticksSinceDelivery = kJudgeTicks;  // event-loop turns since the input was fetched
    std::deque<QString> m_inputTrail;        // newest last
    QString m_lastMenuHide;                  // where the last menu was hidden from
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
