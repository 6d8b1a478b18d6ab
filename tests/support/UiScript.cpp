#include "support/UiScript.h"

#include "support/ClientMessage.h"
#include "support/TestSupport.h"
#include "support/WindowManagerSync.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <execinfo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace testsupport {

QWidget* Shown(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == name)
            return widget;
    return nullptr;
}

int ShownCount(const QString& name)
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isVisible() && widget->objectName() == name;
    return count;
}

namespace {

// The functions the calling thread is in, innermost first (exported names
// only: enough to tell which part of Qt did something).
QString CallerStack()
{
    void* frames[40];
    const int count = backtrace(frames, 40);
    char** names = backtrace_symbols(frames, count);
    if (!names)
        return {};
    QStringList lines;
    for (int i = 1; i < count; ++i)
        lines << QString::fromLocal8Bit(names[i]);
    std::free(names);
    return lines.join('\n');
}

}  // namespace

QStringList At(QPoint p)
{
    return {QString::number(p.x()), QString::number(p.y())};
}

QPoint Centre(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

QStringList ClickArgs(const QWidget* widget, const char* button)
{
    const QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, widget->rect().center());
    return {"mousemove", "--window", QString::number(window->winId()), QString::number(at.x()), QString::number(at.y()),
            "click",     button};
}

QStringList ClickEntryArgs(const QMenu* menu, QAction* action)
{
    const QPoint at = menu->actionGeometry(action).center();
    return {"mousemove", "--window", QString::number(menu->winId()), QString::number(at.x()), QString::number(at.y()),
            "click",     "1"};
}

QStringList MoveTo(QPoint p)
{
    return QStringList{"mousemove"} + At(p);
}

namespace {

// A window of the program's own X connection that is never shown, to which
// numbered marks are sent. The X server queues a mark behind every event it
// made before, and Qt reads the connection's events on a thread of its own
// and hands them to the GUI thread in order: once the GUI thread has seen a
// mark, every event the server made before it has been handed over too (a
// reply on the connection, by contrast, says nothing about whether the
// reader thread has passed the events before it on yet).
class InputMark : public QAbstractNativeEventFilter {
public:
    InputMark()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return;
        m_conn = x11->connection();
        static constexpr char kName[] = "ORVALIS_TEST_INPUT_MARK";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, sizeof kName - 1, kName), nullptr), &std::free);
        if (!atom)
            return;
        m_type = atom->atom;
        m_window = new QWindow;  // kept for the life of the process
        m_window->create();
        qApp->installNativeEventFilter(this);
    }

    bool Usable() const { return m_window != nullptr; }

    // Sends a mark and turns the event loop until it has come back.
    bool RoundTrip(std::chrono::milliseconds limit)
    {
        const std::uint32_t number = ++m_sent;
        xcb_client_message_event_t mark{};
        mark.response_type = XCB_CLIENT_MESSAGE;
        mark.format = 32;
        mark.window = xcb_window_t(m_window->winId());
        mark.type = m_type;
        mark.data.data32[0] = number;
        // No event mask: the message goes to the client that made the window.
        xcb_send_event(m_conn, 0, mark.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
        xcb_flush(m_conn);
        QTimer wake;  // the wait below also ends on the limit without other events
        wake.start(20);
        const QDeadlineTimer deadline(limit);
        while (m_seen < number && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return m_seen >= number;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* mark = ClientMessageTo(type, message, m_type, xcb_window_t(m_window->winId()));
        if (!mark)
            return false;
        m_seen = std::max(m_seen, mark->data.data32[0]);
        return true;
    }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_atom_t m_type = XCB_ATOM_NONE;
    QWindow* m_window = nullptr;
    std::uint32_t m_sent = 0;
    std::uint32_t m_seen = 0;
};

}  // namespace

void DeliverInput()
{
    WindowManagerRoundTrip(kPatience);
    // GUI thread only; one per application object, kept for its life.
    static QCoreApplication* markedFor = nullptr;
    static InputMark* mark = nullptr;
    if (markedFor != QCoreApplication::instance()) {
        markedFor = QCoreApplication::instance();
        mark = new InputMark;
    }
    if (!mark->Usable() || !mark->RoundTrip(kPatience))
        QCursor::pos();  // asks the X server where the pointer is: a round trip
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

Script::Script() : m_xdotoolLimit(kPatience)
{
    connect(&m_tick, &QTimer::timeout, this, [this] { Tick(); });
    m_tick.start(10);
    qApp->installEventFilter(this);
    // Where typed keys go: a step whose keys never take often shows why here.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* now) { NoteInput("focus to " + (now ? now->objectName() : QString("none"))); });
}

Script::~Script()
{
    qApp->removeEventFilter(this);
    if (m_xdotool) {
        m_xdotool->kill();
        m_xdotool->waitForFinished(1000);
    }
}

bool Script::eventFilter(QObject* watched, QEvent* event)
{
    QString seen;
    const auto name = [watched] {
        return QString("%1(%2)").arg(watched->metaObject()->className(), watched->objectName());
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (watched->isWidgetType()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->globalPosition().toPoint();
            seen = QString("%1 %2 at %3,%4 on %5")
                       .arg(event->type() == QEvent::MouseButtonPress      ? "press"
                            : event->type() == QEvent::MouseButtonDblClick ? "double press"
                                                                           : "release")
                       .arg(int(mouse->button()))
                       .arg(at.x())
                       .arg(at.y())
                       .arg(name());
        }
        break;
    case QEvent::ContextMenu: seen = "context menu on " + name(); break;
    case QEvent::KeyPress:
        if (watched->isWidgetType())
            seen = QString("key %1 on %2").arg(static_cast<QKeyEvent*>(event)->key()).arg(name());
        break;
    case QEvent::Show:
    case QEvent::Hide:
        // Windows (menus, prompts and their backdrops) coming and going.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            seen = name() + (event->type() == QEvent::Show ? " shown" : " hidden");
        if (qobject_cast<QMenu*>(watched)) {
            // Who closed it: a menu that closes with no input seen is
            // otherwise a riddle in the give-up message.
            if (event->type() == QEvent::Hide)
                m_lastMenuHide = CallerStack();
        }
        break;
    default: break;
    }
    if (!seen.isEmpty())
        NoteInput(seen);
    return false;
}

void Script::NoteInput(const QString& seen)
{
    if (m_inputTrail.empty() || m_inputTrail.back() != seen)
        m_inputTrail.push_back(seen);
    if (m_inputTrail.size() > 40)
        m_inputTrail.pop_front();
}

void Script::When(std::function<bool()> ready, std::function<void()> act, QString what)
{
    m_steps.push_back({std::move(ready), std::move(act), std::move(what)});
}

void Script::Do(std::function<void()> act, QString what)
{
    When([] { return true; }, std::move(act), std::move(what));
}

void Script::Xdo(std::function<QStringList()> args, QString what)
{
    Do([this, args = std::move(args)] { StartXdotool(args()); }, std::move(what));
}

void Script::ClickOn(std::function<QWidget*()> widget, QString what, const char* button)
{
    Xdo(
        [widget = std::move(widget), button] {
            QWidget* w = widget();
            return w ? ClickArgs(w, button) : QStringList{"click", button};
        },
        std::move(what));
}

void Script::Type(QString text)
{
    Xdo([text] { return QStringList{"type", "--delay", "20", text}; }, "type " + text);
}

void Script::Retried(std::function<QStringList()> args, std::function<void()> before, std::function<bool()> took,
                     std::function<bool()> seen, QString what)
{
    auto runs = std::make_shared<int>(0);
    auto start = [this, args, before, runs] {
        ++*runs;
        if (before)
            before();
        StartXdotool(args());
    };
    Do(start, what);
    When(
        [this, start, took, seen, runs, what] {
            if (seen())
                return true;
            if (!InputDealtWith() || took())
                return false;
            if (*runs >= kMaxRuns) {
                GiveUp(what + QString(" (made %1 times, never took)").arg(*runs));
                return false;
            }
            qInfo("%s did not take; made again", qPrintable(what));
            start();
            return false;
        },
        [] {}, what + " seen");
}

void Script::XdoUntil(std::function<QStringList()> args, std::function<bool()> seen, QString what,
                      std::function<bool()> took)
{
    Retried(std::move(args), {}, took ? std::move(took) : seen, seen, std::move(what));
}

namespace {

// Notes a press and, after it, a release that both reached a widget (or one
// inside it); for the right button the press alone (its release goes to the
// menu it opened). A release alone is not a click: the press may have gone
// to a popup that was closing, or to the window manager. Sees the events
// before any widget does; a press a child ignores goes on to its parents as
// a copy with the same time stamp.
class ClickWatch : public QObject {
public:
    ClickWatch(QWidget* target, bool pressIsEnough) : m_target(target), m_pressIsEnough(pressIsEnough)
    {
        qApp->installEventFilter(this);
    }
    ~ClickWatch() override { qApp->removeEventFilter(this); }
    bool Seen() const { return m_seen; }
    void Reset(QWidget* target)
    {
        m_target = target;
        m_pressed = m_seen = false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A second click soon after the first comes as a double click.
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if ((press || event->type() == QEvent::MouseButtonRelease) && watched->isWidgetType() && m_target) {
            auto* widget = static_cast<QWidget*>(watched);
            const bool onTarget = widget == m_target || m_target->isAncestorOf(widget);
            const auto time = static_cast<QMouseEvent*>(event)->timestamp();
            if (press) {
                m_pressed = (time == m_pressTime && m_pressed) || onTarget;
                m_pressTime = time;
                m_seen = m_seen || (m_pressed && m_pressIsEnough);
            } else {
                m_seen = m_seen || (m_pressed && onTarget);
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_target;
    const bool m_pressIsEnough;
    quint64 m_pressTime = 0;
    bool m_pressed = false;
    bool m_seen = false;
};

}  // namespace

void Script::ClickUntil(std::function<QWidget*()> widget, std::function<bool()> seen, QString what, const char* button)
{
    auto watch = std::make_shared<std::unique_ptr<ClickWatch>>();
    const bool right = QByteArray(button) == "3";
    Retried(
        [widget, button] {
            QWidget* w = widget();
            return w ? ClickArgs(w, button) : QStringList{"sleep", "0"};
        },
        [widget, watch, right] {
            if (!*watch)
                *watch = std::make_unique<ClickWatch>(widget(), right);
            else
                (*watch)->Reset(widget());
        },
        [watch] { return *watch && (*watch)->Seen(); }, std::move(seen), std::move(what));
}

void Script::TypeInto(std::function<QLineEdit*()> field, QString text, QString what)
{
    // The field takes the focus within its window first: keys typed while
    // the field before it still had it would overwrite that one.
    ClickUntil([field] { return static_cast<QWidget*>(field()); },
               [field] {
                   // (a spin box holds the focus for its own field)
                   QLineEdit* f = field();
                   QWidget* holder = f ? f->window()->focusWidget() : nullptr;
                   return holder && (holder == f || holder->isAncestorOf(f));
               },
               what + " focused");
    auto runs = std::make_shared<int>(0);
    XdoUntil(
        [field, text, runs] {
            QLineEdit* f = field();
            QStringList args;
            // With no window manager, Qt can miss the focus the X server gave
            // a prompt as it appeared (seen right after a menu closed to open
            // it): the X focus is on the prompt, Qt still counts the window
            // under it as focused and hands it the keys, which the prompt
            // blocks; clicks do not mend it, as the X focus does not move. A
            // window manager would move the focus on the click. Here the
            // X focus goes to the window Qt counts as focused and then to the
            // prompt, so that Qt sees the prompt take it.
            QWindow* focused = QGuiApplication::focusWindow();
            if (++*runs > 1 && f && focused && focused != f->window()->windowHandle())
                args << "windowfocus" << QString::number(focused->winId()) << "windowfocus"
                     << QString::number(f->window()->winId());
            return args + QStringList{"key", "ctrl+a", "type", "--delay", "20", text};
        },
        [field, text] {
            QLineEdit* f = field();
            return f && f->text() == text;
        },
        what);
}

std::function<bool()> Settled(std::function<QWidget*()> window)
{
    auto last = std::make_shared<std::pair<QRect, int>>();
    return [window = std::move(window), last] {
        QWidget* w = window();
        if (!w || !w->isVisible()) {
            last->second = 0;
            return false;
        }
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        last->second = at == last->first ? last->second + 1 : 0;
        last->first = at;
        return last->second >= 5;
    };
}

void Script::WhenSettled(std::function<QWidget*()> window, QString what)
{
    When(
        Settled(std::move(window)), [] {}, what);
}

void Script::ClickButton(std::function<QAbstractButton*()> button, QString what)
{
    auto clicked = std::make_shared<bool>(false);
    auto target = std::make_shared<QPointer<QAbstractButton>>();
    Retried(
        [target] {
            return *target ? ClickArgs(*target) : QStringList{"sleep", "0"};
        },
        [this, button, clicked, target] {
            QAbstractButton* b = button();
            if (b && b != *target) {
                *target = b;
                connect(b, &QAbstractButton::clicked, this, [clicked] { *clicked = true; });
            }
        },
        [clicked] { return *clicked; }, [clicked] { return *clicked; }, what);
}

void Script::OpenMenu(std::function<QStringList()> args, std::function<QMenu*()> menu, QString what)
{
    Retried(
        std::move(args), {},
        [menu] {
            QMenu* m = menu();
            return m && m->isVisible();
        },
        Settled([menu] { return static_cast<QWidget*>(menu()); }), std::move(what));
}

void Script::ClickEntry(std::function<QMenu*()> menu, QString entry)
{
    WhenSettled([menu] { return static_cast<QWidget*>(menu()); }, "menu for " + entry);
    // Taken once the menu has closed, or has opened the entry's submenu.
    auto submenu = std::make_shared<QPointer<QMenu>>();
    XdoUntil(
        [menu, entry, submenu] {
            QMenu* m = menu();
            QAction* action = m && m->isVisible() ? m->findChild<QAction*>(entry) : nullptr;
            if (action)
                *submenu = action->menu();
            return action ? ClickEntryArgs(m, action) : QStringList{"sleep", "0"};
        },
        [menu, submenu] {
            QMenu* m = menu();
            return !m || !m->isVisible() || (*submenu && (*submenu)->isVisible());
        },
        "entry " + entry);
}

QString Script::Pending() const
{
    if (!m_failed.isEmpty())
        return m_failed;
    return m_steps.empty() ? QString("xdotool") : m_steps.front().what;
}

void Script::StartXdotool(const QStringList& args)
{
    m_xdotool = new QProcess(this);
    m_xdotoolArgs = args.join(' ');
    m_xdotoolSince.start();
    connect(m_xdotool, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (code != 0 || status != QProcess::NormalExit)
            qWarning("xdotool %s ended with %d (%s): %s", qPrintable(m_xdotoolArgs), code,
                     status == QProcess::NormalExit ? "exit" : "crash",
                     m_xdotool->readAllStandardError().trimmed().constData());
        m_xdotool->deleteLater();
        m_xdotool = nullptr;
        m_inputPending = true;
    });
    m_xdotool->start("xdotool", args);
}

void Script::StopXdotool()
{
    QProcess* running = std::exchange(m_xdotool, nullptr);
    running->disconnect(this);
    running->kill();
    running->waitForFinished(int(kPatience.count()));
    running->deleteLater();
    m_inputPending = true;
}

bool Script::InputDealtWith() const
{
    return !m_xdotool && !m_inputPending && m_ticksSinceDelivery >= kJudgeTicks;
}

void Script::Tick()
{
    // The time a step waits counts only while the event loop turns: a
    // window that blocks the loop while it builds itself (the feedback
    // page starting its browser) does not use up the step's time.
    // Time with an xdotool running counts against the xdotool, not the step.
    // The step's own check counts in full (see below): one that takes long
    // (a screenshot on a busy machine) must not stretch the patience.
    const qint64 gap = m_lastTick.isValid() ? m_lastTick.restart() : (m_lastTick.start(), 0);
    if (!m_xdotool)
        m_waitedMs += std::min<qint64>(gap, kMaxTickGap.count());
    // The input of an xdotool that ended is fetched from the X server, then
    // the event loop's turns are counted.
    if (m_inputPending && !m_xdotool) {
        QCursor::pos();  // a round trip: the xdotool's events come before its reply
        m_inputPending = false;
        m_ticksSinceDelivery = 0;
    } else if (m_ticksSinceDelivery < kJudgeTicks) {
        ++m_ticksSinceDelivery;
    }
    // An xdotool that does not end (one waiting for something that never
    // comes) ends the script; it is not run again, as what it did before it
    // got stuck may have acted already.
    if (m_xdotool && m_xdotoolSince.elapsed() > m_xdotoolLimit.count()) {
        qWarning("xdotool %s still running after %lld ms; stopped", qPrintable(m_xdotoolArgs),
                 static_cast<long long>(m_xdotoolSince.elapsed()));
        StopXdotool();
        GiveUp("xdotool " + m_xdotoolArgs + " (stuck)");
        return;
    }
    bool ready = false;
    if (!m_xdotool && !m_steps.empty()) {
        QElapsedTimer checking;
        checking.start();
        ready = m_steps.front().ready();
        m_waitedMs += checking.elapsed();
        m_lastTick.restart();
    }
    if (ready) {
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_waitedMs = 0;
        qInfo("step: %s", qPrintable(step.what));
        step.act();
        return;
    }
    if (!m_steps.empty() && m_waitedMs >= kPatience.count())
        GiveUp(m_steps.front().what + " (never came)");
}

void Script::GiveUp(const QString& why)
{
    // A step that never comes must not leave the test waiting inside a
    // prompt's loop for good: the script gives up and closes what is
    // open, and the test's own wait then fails with the step's name.
    m_failed = why;
    m_steps.clear();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        SaveArtefact(screen->grabWindow(0).toImage(), "script_gave_up.png");
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    QWidget* popup = QApplication::activePopupWidget();
    QWindow* focusWindow = QGuiApplication::focusWindow();
    qWarning("gave up at %s: xdotool %s; pointer %d,%d over %s (%s); popup %s; modal %s; active %s; focus window %s; "
             "mouse grabber %s; keyboard grabber %s",
             qPrintable(m_failed), m_xdotool ? qPrintable("running " + m_xdotoolArgs) : "idle", QCursor::pos().x(),
             QCursor::pos().y(), under ? under->metaObject()->className() : "-",
             under ? qPrintable(under->objectName()) : "-", popup ? qPrintable(popup->objectName()) : "-",
             QApplication::activeModalWidget() ? qPrintable(QApplication::activeModalWidget()->objectName()) : "-",
             QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->objectName()) : "-",
             focusWindow ? qPrintable(focusWindow->objectName()) : "-",
             QWidget::mouseGrabber() ? qPrintable(QWidget::mouseGrabber()->objectName()) : "-",
             QWidget::keyboardGrabber() ? qPrintable(QWidget::keyboardGrabber()->objectName()) : "-");
    {
        // Where the X server sends typed keys, which may differ from where
        // Qt believes its focus is.
        QProcess ask;
        ask.start("xdotool", {"getwindowfocus"});
        QString xFocus = ask.waitForFinished(5000) ? QString::fromLatin1(ask.readAllStandardOutput()).trimmed() : "?";
        QString owner = "none of ours";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->internalWinId() && QString::number(w->internalWinId()) == xFocus)
                owner = w->metaObject()->className() + QString(" ") + w->objectName() +
                        (w->isVisible() ? "" : " (hidden)");
        qWarning("X focus window %s: %s", qPrintable(xFocus), qPrintable(owner));
    }
    QStringList trail(m_inputTrail.begin(), m_inputTrail.end());
    qWarning("input the program saw last: %s", trail.isEmpty() ? "none" : qPrintable(trail.join("; ")));
    if (!m_lastMenuHide.isEmpty())
        qWarning("the last menu closed from:\n%s", qPrintable(m_lastMenuHide));
    if (m_xdotool)
        StopXdotool();
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    if (QWidget* open = QApplication::activePopupWidget())
        open->close();
    m_waitedMs = 0;
}

bool Xdotool(const QStringList& args)
{
    Script script;
    script.Xdo([args] { return args; }, "xdotool");
    return WaitFor([&] { return script.Done(); });
}

bool ClickSeen(QWidget* widget, const char* button)
{
    const QPointer<QWidget> target(widget);
    if (!target)
        return false;
    ClickWatch watch(target, QByteArray(button) == "3");
    // Each attempt waits until the widget is what the pointer would hit at
    // its middle (not hidden, not under a tip or a window being placed).
    // The event loop turns meanwhile: the widget may go.
    const auto hittable = [&target] {
        if (!target || !target->isVisible())
            return false;
        const QWidget* at = QApplication::widgetAt(Centre(target));
        return at && (at == target || target->isAncestorOf(at));
    };
    for (int attempt = 0; attempt < 6 && target; ++attempt) {
        if (!WaitFor(hittable)) {
            if (target)
                qWarning("%s never came to be under its own middle", qPrintable(target->objectName()));
            return false;
        }
        if (!Xdotool(MoveTo(Centre(target)) + QStringList{"click", button}))
            return false;
        DeliverInput();
        if (watch.Seen())
            return true;
        if (target)
            qInfo("a click on %s did not reach it; clicking again", qPrintable(target->objectName()));
    }
    return false;
}

}  // namespace testsupport
