// How the rows of a combo box's open drop-down list look on the screen, read
// back from the X server (what a compositor, when one runs, has put there):
// each row's background (its most frequent colour) and its ink (the pixels
// far from that background, the text). A row whose ink is missing is a
// blank row: its text is drawn in its background's colour, or not at all.
#pragma once

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QList>
#include <QScreen>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

struct ListRowLook {
    QColor background;
    QColor ink;         // the mean colour of the ink pixels
    int inkPixels = 0;  // pixels far from the background
};

inline int ColourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

inline ListRowLook LookOf(const QImage& row)
{
    ListRowLook look;
    QHash<QRgb, int> counts;
    for (int y = 0; y < row.height(); ++y)
        for (int x = 0; x < row.width(); ++x)
            ++counts[row.pixel(x, y) | 0xFF000000u];
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            look.background = QColor::fromRgb(it.key());
        }
    long r = 0, g = 0, b = 0;
    for (int y = 0; y < row.height(); ++y)
        for (int x = 0; x < row.width(); ++x) {
            const QColor c = QColor::fromRgb(row.pixel(x, y));
            if (ColourDistance(c, look.background) < 96)
                continue;
            ++look.inkPixels;
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    if (look.inkPixels > 0)
        look.ink = QColor(int(r / look.inkPixels), int(g / look.inkPixels), int(b / look.inkPixels));
    return look;
}

// The screen's picture of an open list's popup (null when it is closed).
inline QImage OpenListShot(QComboBox* combo, QRect* where = nullptr)
{
    QWidget* popup = combo->view()->window();
    if (!popup->isVisible())
        return {};
    const QRect global(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    if (where)
        *where = global;
    QScreen* screen = popup->screen() ? popup->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(0, global.x(), global.y(), global.width(), global.height()).toImage();
}

// Each row of the open list, in the list's order, as the screen shows it.
inline QList<ListRowLook> OpenListRows(QComboBox* combo, QImage* shot = nullptr)
{
    QRect popup;
    const QImage picture = OpenListShot(combo, &popup);
    if (shot)
        *shot = picture;
    QList<ListRowLook> rows;
    if (picture.isNull())
        return rows;
    QAbstractItemView* view = combo->view();
    for (int i = 0; i < combo->count(); ++i) {
        const QRect r = view->visualRect(view->model()->index(i, combo->modelColumn()));
        const QRect global(view->viewport()->mapToGlobal(r.topLeft()), r.size());
        rows << LookOf(picture.copy(global.translated(-popup.topLeft())));
    }
    return rows;
}

// What is wrong with the open list's rows ("" when nothing): every row has
// text (ink) on its background; the current row is drawn as selected, on
// selectedBackground (in ink of selectedInk unless that is invalid), the
// others on background.
inline QString OpenListFault(QComboBox* combo, const QColor& background, const QColor& selectedBackground,
                             const QColor& selectedInk, QImage* shot = nullptr)
{
    const QList<ListRowLook> rows = OpenListRows(combo, shot);
    if (rows.size() != combo->count())
        return QString("%1: the list is not open").arg(combo->objectName());
    const int current = combo->view()->currentIndex().row();
    for (int i = 0; i < int(rows.size()); ++i) {
        const ListRowLook& row = rows[i];
        const bool selected = i == current;
        const QColor wanted = selected ? selectedBackground : background;
        QString fault;
        if (ColourDistance(row.background, wanted) > 24)
            fault = "background " + row.background.name() + ", not " + wanted.name();
        else if (row.inkPixels < 8)
            fault = "blank (no text on it)";
        else if (selected && selectedInk.isValid() && ColourDistance(row.ink, selectedInk) > 64)
            fault = "text " + row.ink.name() + ", not " + selectedInk.name();
        if (!fault.isEmpty())
            return QString("%1 row %2 (\"%3\"%4): %5")
                .arg(combo->objectName())
                .arg(i)
                .arg(combo->itemText(i), selected ? ", the current one" : "")
                .arg(fault);
    }
    return {};
}

}  // namespace testsupport
