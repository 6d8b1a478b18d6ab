// Locale texts: one process-wide text table built at start-up from
// data/Locales/zh-CN.ini with the user's language laid over it.
#pragma once

#include "GlobalConfig.h"

#include <QString>
#include <QTranslator>

#include <string>
#include <utility>
#include <vector>

// Builds the text table (General/Language, first-start language search) and
// makes the language Qt's default locale. False, with a log line and a call
// of reportError, when the base texts cannot be loaded.
bool InitLocale(config_t* config, const ErrorReporter& reportError);

// Destroys the text table (teardown).
void DestroyLocale();

// The key's text; the key itself when the table lacks it; empty for null. A
// key with blanks is found under its blank-free spelling too (a locale
// file's keys cannot hold blanks).
QString TranslateKey(const char* key);

// Serves Qt's own translation calls from the same table: the source text with
// its blanks removed is the key.
class OBSTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// (code, display name) pairs of data/locale.ini in file order. Throws
// std::runtime_error "Could not find locale.ini path" or "Could not open locale.ini".
std::vector<std::pair<std::string, std::string>> LoadLocaleList();

// out = "data/" + name; true when the file exists.
bool GetDataFilePath(const char* name, std::string& out);

// The user's preferred interface languages matched against the locale list,
// without duplicates, in the user's order.
std::vector<std::string> GetPreferredLocales(const std::vector<std::string>& uiLanguages,
                                             const std::vector<std::pair<std::string, std::string>>& localeList);
