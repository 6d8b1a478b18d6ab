// The feedback page's browser, loaded when the page opens. The module
// feedback-view.so (widgets/webview/module) is the only part of the program
// that links Qt WebEngine, so the program maps WebEngine, Qt Quick and the
// graphics driver (Mesa's driver and LLVM) only once a user opens the page,
// not before its login dialog.
#pragma once

#include <QString>

class QWidget;

namespace webview {

// The module's file: <program folder>/../plugins/feedback-view/bin/64bit/
// feedback-view.so, beside the libobs plug-ins, as the build tree, ./run.sh
// and a sandbox copy of the program lay them out; or the file that
// SetModuleFile named.
QString ModuleFile();
// Points the loader at another file (tests); empty: the program's own again.
// GUI thread only.
void SetModuleFile(const QString& file);

// The page's web view (objectName "feedbackView"), a child of `parent`,
// loading `url` with "Accept-Language: <language>" on every request of the
// default web profile. nullptr when the module is missing or does not load,
// which the log tells with the reason. GUI thread only.
QWidget* CreateFeedbackView(QWidget* parent, const QString& url, const QString& language);

}  // namespace webview
