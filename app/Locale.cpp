#include "Locale.h"

#include "platform/Locale.h"

#include <util/base.h>
#include <util/dstr.h>
#include <util/config-file.h>
#include <util/platform.h>
#include <util/text-lookup.h>

#include <QFile>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace {

constexpr const char* kBaseLanguage = "zh-CN";
constexpr const char* kBaseLocaleFile = "Locales/zh-CN.ini";

// Built on the GUI thread before any other thread exists, then only read.
lookup_t* textTable = nullptr;

void SetDefaultLocale(const std::string& code)
{
    QString name = QString::fromStdString(code);
    name.replace('-', '_');
    QLocale::setDefault(QLocale(name));
}

// A locale file is UTF-8 text: a file that is not (another encoding, binary
// garbage) would only put unreadable texts on the screen.
bool IsUtf8Text(const std::string& path)
{
    constexpr qint64 kMaxLocaleFileBytes = 16 * 1024 * 1024;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLocaleFileBytes)
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

std::string LocaleFileName(const std::string& code)
{
    std::ostringstream name;
    name << "Locales/" << code << ".ini";
    return name.str();
}

}  // namespace

bool GetDataFilePath(const char* name, std::string& out)
{
    out = std::string("data/") + name;
    blog(LOG_DEBUG, "Attempted path: %s", out.c_str());
    // Only a regular file counts: libobs's readers abort the process on a
    // folder that stands where a file should be.
    struct stat st {};
    return stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::pair<std::string, std::string>> LoadLocaleList()
{
    std::string path;
    if (!GetDataFilePath("locale.ini", path))
        throw std::runtime_error("Could not find locale.ini path");

    config_t* ini = nullptr;
    if (config_open(&ini, path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
        throw std::runtime_error("Could not open locale.ini");

    std::vector<std::pair<std::string, std::string>> list;
    const size_t sections = config_num_sections(ini);
    for (size_t i = 0; i < sections; ++i) {
        const char* code = config_get_section(ini, i);
        const char* name = config_get_string(ini, code, "Name");
        list.emplace_back(code, name ? name : "");
    }
    config_close(ini);
    return list;
}

std::vector<std::string> GetPreferredLocales(const std::vector<std::string>& uiLanguages,
                                             const std::vector<std::pair<std::string, std::string>>& localeList)
{
    std::vector<std::string> result;
    for (const std::string& language : uiLanguages) {
        const std::string* match = nullptr;
        for (const auto& [code, name] : localeList) {
            if (language.compare(0, code.size(), code) == 0) {
                match = &code;
                break;
            }
        }
        if (!match) {
            for (const auto& [code, name] : localeList) {
                if (language.size() >= 2 && code.size() >= 2 && code.compare(0, 2, language, 0, 2) == 0) {
                    match = &code;
                    break;
                }
            }
        }
        if (match && std::find(result.begin(), result.end(), *match) == result.end())
            result.push_back(*match);
    }
    return result;
}

bool InitLocale(config_t* config, const ErrorReporter& reportError)
{
    const std::string stored = cfg::Language(config);
    const bool firstStart = !cfg::HasLanguage(config) || stored.empty();
    std::string language = firstStart ? kBaseLanguage : stored;
    // A first start shows the base language until a preferred language of the
    // system is found below. Only a language that matched is stored: one the
    // system never asked for (no locale, "C", a language without a file)
    // would pin every later start to it.
    if (firstStart)
        cfg::UseLanguageUnsaved(kBaseLanguage, config);
    SetDefaultLocale(language);

    // Without the base texts the program cannot go on: the error goes to the
    // log as well as to the user.
    auto fail = [&reportError](const std::string& message) {
        blog(LOG_ERROR, "%s", message.c_str());
        if (reportError)
            reportError(message);
        return false;
    };
    std::string basePath;
    if (!GetDataFilePath(kBaseLocaleFile, basePath))
        return fail("Failed to find locale/zh-CN.ini");
    if (textTable)
        text_lookup_destroy(textTable);
    textTable = text_lookup_create(basePath.c_str());
    if (!textTable)
        return fail("Failed to create locale from file '" + basePath + "'");

    if (!firstStart) {
        if (astrcmpi(language.c_str(), kBaseLanguage) == 0)
            return true;
        const std::string name = LocaleFileName(language);
        std::string path;
        if (!GetDataFilePath(name.c_str(), path))
            blog(LOG_ERROR, "Could not find locale file '%s'", name.c_str());
        else if (!IsUtf8Text(path) || !text_lookup_add(textTable, path.c_str()))
            blog(LOG_ERROR, "Failed to add locale file '%s'", path.c_str());
        return true;
    }

    // First start: the user's first preferred language that we have a file for.
    std::vector<std::pair<std::string, std::string>> localeList;
    try {
        localeList = LoadLocaleList();
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "%s; using the base language", e.what());
        return true;
    }
    for (const std::string& code : GetPreferredLocales(platform::GetUserPreferredUILanguages(), localeList)) {
        if (code == kBaseLanguage) {
            cfg::SetLanguage(code, config);
            break;
        }
        std::string path;
        if (!GetDataFilePath(LocaleFileName(code).c_str(), path))
            continue;
        if (!IsUtf8Text(path) || !text_lookup_add(textTable, path.c_str())) {
            blog(LOG_ERROR, "Failed to add locale file '%s'", path.c_str());
            continue;
        }
        blog(LOG_INFO, "Using preferred locale '%s'", code.c_str());
        SetDefaultLocale(code);
        // Keep the language the user sees, so that the next start shows the same.
        cfg::SetLanguage(code, config);
        break;
    }
    return true;
}

void DestroyLocale()
{
    text_lookup_destroy(textTable);
    textTable = nullptr;
}

QString TranslateKey(const char* key)
{
    if (!key)
        return {};
    const char* text = nullptr;
    if (textTable && text_lookup_getstr(textTable, key, &text))
        return QString::fromUtf8(text);
    // A locale file's key ends at its first blank, so a key with blanks is
    // written there without them (as for the translator below).
    if (textTable && std::strchr(key, ' ')) {
        QByteArray compact(key);
        compact.replace(' ', "");
        if (text_lookup_getstr(textTable, compact.constData(), &text))
            return QString::fromUtf8(text);
    }
    return QString::fromUtf8(key);
}

QString OBSTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    if (!sourceText)
        return {};
    QString key = QString::fromUtf8(sourceText);
    key.remove(' ');
    const char* text = nullptr;
    if (textTable && text_lookup_getstr(textTable, key.toUtf8().constData(), &text))
        return QString::fromUtf8(text);
    return QString::fromUtf8(sourceText);
}
