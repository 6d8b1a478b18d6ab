// The one function of the feedback page's browser module (feedback-view.so,
// built from widgets/webview/module), shared by the module, which defines
// it, and the loader (FeedbackView.cpp), which finds it by name at run time:
// the module links Qt WebEngine, the program does not.
#pragma once

class QWidget;

namespace webview {

// Makes the page's web view (objectName "feedbackView") as a child of
// `parent`, sets "Accept-Language: <language>" on every request of the
// default web profile and loads `url`; both texts are UTF-8. The view
// belongs to `parent`.
using FeedbackViewCreate = QWidget*(QWidget* parent, const char* url, const char* language);
inline constexpr char kFeedbackViewCreateSymbol[] = "orvalis_feedback_view_create";

}  // namespace webview

extern "C" QWidget* orvalis_feedback_view_create(QWidget* parent, const char* url, const char* language);
