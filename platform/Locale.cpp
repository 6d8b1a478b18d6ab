/*
 * Copies Qt's list of interface languages into UTF-8 strings, keeping its order.
 */
#include "Locale.h"

#include <QLocale>
#include <QStringList>

namespace platform {

std::vector<std::string> GetUserPreferredUILanguages()
{
    std::vector<std::string> names;
    for (const QString& name : QLocale::system().uiLanguages()) {
        // The limit counts UTF-8 bytes, not characters.
        QByteArray utf8 = name.toUtf8().left(259);
        names.emplace_back(utf8.constData(), utf8.size());
    }
    return names;
}

}  // namespace platform
