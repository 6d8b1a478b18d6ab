/*
 * Puts the current language on each intercepted request. Setting and reading may happen on
 * different threads, so both go through the mutex, and readers get their own copy.
 */
#include "LanguageInterceptor.h"

#include <QWebEngineProfile>

void LanguageInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    info.setHttpHeader("Accept-Language", Language().toUtf8());
}

QString LanguageInterceptor::Language() const
{
    std::lock_guard lock(m_mutex);
    return m_language;
}

void LanguageInterceptor::SetLanguage(const QString& language)
{
    std::lock_guard lock(m_mutex);
    m_language = language;
}

LanguageInterceptor* LanguageInterceptor::InstallOn(QWebEngineProfile* profile, const QString& language)
{
    // The constructor's parent argument makes the interceptor a direct child, which is how later
    // calls find it.
    auto* interceptor = profile->findChild<LanguageInterceptor*>(QString(), Qt::FindDirectChildrenOnly);
    if (!interceptor) {
        interceptor = new LanguageInterceptor(profile);
        profile->setUrlRequestInterceptor(interceptor);
    }
    interceptor->SetLanguage(language);
    return interceptor;
}
