// Results that arrive on other threads (camera workers, the thread pool,
// network replies) reach a dialog only on the GUI thread, and only while the
// dialog still exists.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>

// The result callback of the dialogs: 0 success, anything else a failure with
// a message or detail. May be called on any thread.
using DialogResultCallback = std::function<void(int code, const QString& text)>;

// Runs fn(target) on the GUI thread, later, if target still exists then.
// Callable from any thread: the work is always posted to the application
// object and the guard is tested on the GUI thread, so a result for a dialog
// that has gone is dropped instead of reaching a dead object.
template <class T, class Fn> void PostToGui(const QPointer<T>& target, Fn fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, fn = std::move(fn)]() mutable {
            if (T* object = target.data())
                fn(object);
        },
        Qt::QueuedConnection);
}

// A result callback that applies (code, text) to the dialog on the GUI thread.
template <class T>
DialogResultCallback MakeDialogResultCallback(T* dialog, std::function<void(T*, int, const QString&)> apply)
{
    QPointer<T> guard(dialog);
    return [guard, apply = std::move(apply)](int code, const QString& text) {
        const QString copy = text;  // the caller's string may not outlive the call
        PostToGui(guard, [apply, code, copy](T* target) { apply(target, code, copy); });
    };
}
