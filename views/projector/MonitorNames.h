// The texts by which menus name the monitors: one per screen of the
// application's screen list, in its order, "name: WxH @ x,y" with the size
// in device pixels.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QRect>
#include <QString>

// One screen's text: its name with white space simplified, or the text of
// "Display" and index + 1 when that is empty; then width and height times the device
// pixel ratio (shortest form, six significant digits) and the signed
// position in logical pixels.
QString MonitorName(int index, const QString& name, const QRect& geometry, qreal devicePixelRatio);

// MonitorName for each screen of QGuiApplication::screens().
QList<QString> ListMonitorNames();
