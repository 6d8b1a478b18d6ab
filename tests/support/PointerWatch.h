// What the window tests watch while the real pointer and keyboard act, seen
// as it happens (an event filter on the application sees each event before
// any widget does): the presses, releases and double clicks that reached a
// widget, the tool tips as they show, the top-level windows of a name as
// they show. And pointer steps at a point of the screen that are made again
// only when their input, once delivered, did not reach the widget meant,
// never by the clock. Header only.
#pragma once

#include "support/TestSupport.h"
#include "support/UiScript.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace testsupport {

// The presses, releases and double clicks of one button that reached a
// widget or one inside it. A press a child ignores goes on to its parents
// as a copy with the same time stamp: it counts once.
class PressWatch : public QObject {
public:
    explicit PressWatch(QWidget* target, Qt::MouseButton button = Qt::LeftButton) : m_target(target), m_button(button)
    {
        qApp->installEventFilter(this);
    }
    ~PressWatch() override { qApp->removeEventFilter(this); }
    PressWatch(const PressWatch&) = delete;
    PressWatch& operator=(const PressWatch&) = delete;

    int Presses() const { return m_presses; }
    // Where the last press was, on the screen.
    QPoint LastPress() const { return m_lastPress; }
    int Releases() const { return m_releases; }
    int DoubleClicks() const { return m_doubleClicks; }
    // A press, then a release after it.
    bool Clicked() const { return m_clicked; }
    void Reset()
    {
        m_presses = m_releases = m_doubleClicks = 0;
        m_pressed = m_clicked = false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        if (!watched->isWidgetType() || !m_target)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != m_button || (widget != m_target && !m_target->isAncestorOf(widget)))
            return false;
        const auto key = std::make_pair(int(type), mouse->timestamp());
        if (key == m_last)
            return false;  // the same event, handed on to a parent
        m_last = key;
        switch (type) {
        case QEvent::MouseButtonPress:
            ++m_presses;
            m_pressed = true;
            m_lastPress = mouse->globalPosition().toPoint();
            break;
        case QEvent::MouseButtonDblClick:
            ++m_doubleClicks;
            m_pressed = true;
            break;
        default:
            ++m_releases;
            m_clicked = m_clicked || m_pressed;
            m_pressed = false;
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> m_target;
    const Qt::MouseButton m_button;
    std::pair<int, quint64> m_last{0, 0};
    int m_presses = 0;
    int m_releases = 0;
    int m_doubleClicks = 0;
    bool m_pressed = false;
    bool m_clicked = false;
    QPoint m_lastPress;
};

// The presses of a key that reached a window (any widget in it), a
// shortcut's included: a key that a shortcut takes reaches the focus widget
// only as the shortcut's override query, which counts.
class KeyWatch : public QObject {
public:
    KeyWatch(QWidget* window, int key) : m_window(window), m_key(key) { qApp->installEventFilter(this); }
    ~KeyWatch() override { qApp->removeEventFilter(this); }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    int Presses() const { return m_presses; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            watched->isWidgetType() && m_window && static_cast<QWidget*>(watched)->window() == m_window) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == m_key && key->timestamp() != m_last) {
                m_last = key->timestamp();
                ++m_presses;
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    const int m_key;
    quint64 m_last = 0;
    int m_presses = 0;
};

// How often a top-level widget of a name was shown while the watch lived.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(QString name) : m_name(std::move(name)) { qApp->installEventFilter(this); }
    ~ShowWatch() override { qApp->removeEventFilter(this); }
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;

    int Count() const { return m_count; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->objectName() == m_name &&
            static_cast<QWidget*>(watched)->isWindow())
            ++m_count;
        return false;
    }

private:
    const QString m_name;
    int m_count = 0;
};

// Calls act each time `watched` gets an event of `type`, before the object
// itself handles it (for acting at the moment a state comes, such as the
// page controls going off as a page starts sliding in).
class EventHook : public QObject {
public:
    EventHook(QObject* watched, QEvent::Type type, std::function<void()> act)
        : m_watched(watched), m_type(type), m_act(std::move(act))
    {
        watched->installEventFilter(this);
    }
    ~EventHook() override
    {
        if (m_watched)
            m_watched->removeEventFilter(this);
    }
    EventHook(const EventHook&) = delete;
    EventHook& operator=(const EventHook&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_watched && event->type() == m_type)
            m_act();
        return false;
    }

private:
    QPointer<QObject> m_watched;
    const QEvent::Type m_type;
    const std::function<void()> m_act;
};

// Runs one xdotool to its end with the event loop turning, then makes sure
// its input has reached the widgets.
inline bool XdotoolDelivered(const QStringList& args)
{
    if (!Xdotool(args))
        return false;
    DeliverInput();
    return true;
}

// Clicks (count 2: double-clicks) at p on the screen, again while `target`
// (or a widget inside it) did not get the whole click once the input was
// delivered: a click that came while a menu closed or a window was being
// placed is lost. For clicks that open nothing modal.
inline bool ClickAt(QPoint p, QWidget* target, Qt::MouseButton button = Qt::LeftButton, int count = 1)
{
    const QPointer<QWidget> guard(target);
    PressWatch watch(target, button);
    const QString name = QString::number(button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 2 : 1);
    QStringList click = MoveTo(p) + QStringList{"click"};
    if (count > 1)
        click << "--repeat" << QString::number(count) << "--delay"
              << "80";
    click << name;
    for (int attempt = 0; attempt < 5 && guard; ++attempt) {
        if (!XdotoolDelivered(click))
            return false;
        if (count > 1 ? watch.DoubleClicks() > 0 && watch.Releases() >= count : watch.Clicked())
            return true;
        qInfo("a click at %d,%d did not reach %s (%d presses, %d releases, %d double clicks); clicking again", p.x(),
              p.y(), qPrintable(guard ? guard->objectName() : QString("a widget that went")), watch.Presses(),
              watch.Releases(), watch.DoubleClicks());
        watch.Reset();
    }
    return false;
}

// Presses the button at p and keeps it down, again (after letting go) while
// `target` did not get the press once the input was delivered.
inline bool PressAt(QPoint p, QWidget* target, Qt::MouseButton button = Qt::LeftButton)
{
    PressWatch watch(target, button);
    const QString name = QString::number(button == Qt::RightButton ? 3 : 1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        QStringList args = MoveTo(p) + QStringList{"mousedown", name};
        if (attempt > 0)
            args = QStringList{"mouseup", name} + args;
        if (!XdotoolDelivered(args))
            return false;
        if (watch.Presses() > 0)
            return true;
        qInfo("a press at %d,%d did not reach %s; pressing again", p.x(), p.y(), qPrintable(target->objectName()));
    }
    return false;
}

// Moves the pointer from `from` to `to` in steps (a button may be held), each
// move delivered before the next.
inline bool MoveInSteps(QPoint from, QPoint to, int steps)
{
    for (int step = 1; step <= steps; ++step)
        if (!XdotoolDelivered(MoveTo(from + (to - from) * step / steps)))
            return false;
    return true;
}

// A step of a script that clicks an entry of an open menu, found by `find`
// (entries without a name of their own), once the menu has settled; again
// until the menu has closed or opened the entry's submenu.
inline void ClickEntryFound(Script& script, std::function<QMenu*()> menu, std::function<QAction*(QMenu*)> find,
                            const QString& what)
{
    script.WhenSettled([menu] { return static_cast<QWidget*>(menu()); }, "menu for " + what);
    auto submenu = std::make_shared<QPointer<QMenu>>();
    script.XdoUntil(
        [menu, find, submenu] {
            QMenu* m = menu();
            QAction* action = m && m->isVisible() ? find(m) : nullptr;
            if (action)
                *submenu = action->menu();
            return action ? ClickEntryArgs(m, action) : QStringList{"sleep", "0"};
        },
        [menu, submenu] {
            QMenu* m = menu();
            return !m || !m->isVisible() || (*submenu && (*submenu)->isVisible());
        },
        "entry " + what);
}

}  // namespace testsupport
