// Sets "Accept-Language" on every request of the web profile it serves.
// Part of the feedback-view module (it links Qt WebEngine).
#pragma once

#include <QString>
#include <QWebEngineUrlRequestInterceptor>

#include <mutex>

class QWebEngineProfile;

class LanguageInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
    Q_PROPERTY(QString language READ Language)  // read by tests, which link no WebEngine
public:
    explicit LanguageInterceptor(QObject* parent = nullptr) : QWebEngineUrlRequestInterceptor(parent) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    QString Language() const;
    void SetLanguage(const QString& language);

    // One interceptor per profile, made on first use and owned by the profile
    // (the profile keeps using it after any dialog has gone); later calls
    // only update its language.
    static LanguageInterceptor* InstallOn(QWebEngineProfile* profile, const QString& language);

private:
    mutable std::mutex m_mutex;    // interceptRequest runs on WebEngine's IO thread
    QString m_language = "en-US";  // -- protected by m_mutex
};
