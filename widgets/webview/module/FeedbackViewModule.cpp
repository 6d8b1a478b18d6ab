// The feedback page's browser: the only code of the program that links Qt
// WebEngine. The program loads it when the page opens (widgets/webview/
// FeedbackView.cpp), after it made Qt's global share OpenGL context.
#include "widgets/webview/FeedbackViewApi.h"
#include "widgets/webview/module/LanguageInterceptor.h"

#include <QString>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <type_traits>

static_assert(std::is_same_v<decltype(orvalis_feedback_view_create), webview::FeedbackViewCreate>);

extern "C" Q_DECL_EXPORT QWidget* orvalis_feedback_view_create(QWidget* parent, const char* url, const char* language)
{
    auto* view = new QWebEngineView(parent);
    view->setObjectName("feedbackView");
    LanguageInterceptor::InstallOn(QWebEngineProfile::defaultProfile(), QString::fromUtf8(language));
    view->load(QUrl(QString::fromUtf8(url)));
    return view;
}
