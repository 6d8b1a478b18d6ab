#include "platform/session/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

constexpr char kEntryName[] = "corvanPC.desktop";

}  // namespace

QString AutostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/" + kEntryName;
}

bool IsAutostart()
{
    return QFileInfo(AutostartEntryPath()).isFile();
}

QString AutostartExecValue(const QString& program)
{
    // Inside the double quotes of an Exec argument, '"', '`', '$' and '\'
    // take a backslash; '%' is doubled (field codes). The whole value is then
    // a desktop-entry string, in which a backslash is written twice.
    QString quoted;
    for (QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    QString value = "\"" + quoted + "\"";
    value.replace("\\", "\\\\");
    // A line break would end the key; the entry's string escapes keep it.
    value.replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t");
    return value;
}

bool SetAutostart(bool on, const QString& program, QString* error)
{
    const QString path = AutostartEntryPath();
    if (!on) {
        QFile entry(path);
        if (!entry.exists() || entry.remove())
            return true;
        if (error)
            *error = entry.errorString();
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = "cannot make the folder " + QFileInfo(path).absolutePath();
        return false;
    }
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly)) {
        if (error)
            *error = entry.errorString();
        return false;
    }
    const QString text = QString("[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=CorvanPC\n"
                                 "Exec=%1\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n")
                             .arg(AutostartExecValue(program));
    entry.write(text.toUtf8());
    if (!entry.commit()) {
        if (error)
            *error = entry.errorString();
        return false;
    }
    return true;
}

}  // namespace platform
