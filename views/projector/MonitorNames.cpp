/*
 * Builds the monitor texts for menus; entry i describes screen i, so a text's position can serve
 * as a monitor index for as long as the screen list stays the same.
 */
#include "views/projector/MonitorNames.h"

#include "app/Locale.h"

#include <QGuiApplication>
#include <QScreen>

// A geometry of 1536x864 at ratio 1.25 reads 1920x1080, since only the size is multiplied.
QString MonitorName(int index, const QString& name, const QRect& geometry, qreal devicePixelRatio)
{
    QString shown = name.simplified();
    if (shown.isEmpty())
        shown = QString("%1 %2").arg(TranslateKey("Display"), QString::number(index + 1));
    // One substitution for all five: a "%4" inside a name stays as it is.
    return QString("%1: %2x%3 @ %4,%5")
        .arg(shown, QString::number(geometry.width() * devicePixelRatio, 'g', 6),
             QString::number(geometry.height() * devicePixelRatio, 'g', 6), QString::number(geometry.x()),
             QString::number(geometry.y()));
}

QList<QString> ListMonitorNames()
{
    QList<QString> names;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        names.append(MonitorName(i, screens[i]->name(), screens[i]->geometry(), screens[i]->devicePixelRatio()));
    return names;
}
