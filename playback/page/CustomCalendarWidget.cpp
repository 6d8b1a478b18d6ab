/*
 * Keeps the marked days of each camera slot and paints them as dots over the normal month cells.
 * AddMark files a date under year, month and day. paintCell runs for each cell drawn and asks
 * HasMark once per slot, so the look-up has to stay cheap. AddMark and ClearMarks change the data
 * alone and ask for no repaint.
 */
#include "playback/page/CustomCalendarWidget.h"

#include <QPainter>
#include <QTextCharFormat>

CustomCalendarWidget::CustomCalendarWidget(QWidget* parent) : QCalendarWidget(parent)
{
    setFirstDayOfWeek(Qt::Sunday);
    setGridVisible(false);
    setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setNavigationBarVisible(true);
    setStyleSheet("QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: rgb(235, 235, 235); }"
                  "QCalendarWidget QToolButton { background-color: rgb(215, 215, 215); color: rgb(144, 144, 144); "
                  "border-radius: 5px; }"
                  "QCalendarWidget QToolButton#qt_calendar_prevmonth { qproperty-icon: url(:/imgs/left_arrow.png); "
                  "icon-size: 16px 16px; background-color: rgb(245, 245, 245); }"
                  "QCalendarWidget QToolButton#qt_calendar_nextmonth { qproperty-icon: url(:/imgs/ptz_right.png); "
                  "icon-size: 16px 16px; background-color: rgb(245, 245, 245); }"
                  "QCalendarWidget QToolButton#qt_calendar_monthbutton { margin-right: 15px; min-width: 100px; }"
                  "QCalendarWidget QAbstractItemView { selection-background-color: rgb(70, 188, 213); "
                  "selection-color: white; outline: 0px; }");
}

CustomCalendarWidget::~CustomCalendarWidget()
{
    ClearMarks();
}

void CustomCalendarWidget::ClearMarks()
{
    for (DayMarks& marks : dayMarks)
        marks.clear();
}

void CustomCalendarWidget::AddMark(int slot, const QDate& date)
{
    // A slot outside 0 to 3 or an invalid date is dropped silently, before the slot becomes an
    // array index.
    if (slot < 0 || slot >= kSlots || !date.isValid())
        return;
    // Missing year and month levels are made on the way, and a repeated date changes nothing
    // because the days are a set. 5 March 2024 in slot 1 ends as day 5 in dayMarks[1][2024][3].
    dayMarks[std::size_t(slot)][date.year()][date.month()].insert(date.day());
}

bool CustomCalendarWidget::HasMark(int slot, const QDate& date) const
{
    if (slot < 0 || slot >= kSlots)
        return false;
    const DayMarks& marks = dayMarks[std::size_t(slot)];
    // constFind keeps a look-up from adding empty years or months, which operator[] on a non-const
    // map would do.
    const auto year = marks.constFind(date.year());
    if (year == marks.constEnd())
        return false;
    const auto month = year->constFind(date.month());
    return month != year->constEnd() && month->contains(date.day());
}

void CustomCalendarWidget::paintCell(QPainter* painter, const QRect& rect, QDate date) const
{
    // The base class paints first, so the dots lie on top of the day number and the selection
    // colour.
    QCalendarWidget::paintCell(painter, rect, date);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < kSlots; ++i) {
        if (!HasMark(i, date))
            continue;
        painter->setBrush(QColor::fromRgb(slotColours[std::size_t(i)]));
        // With a cell whose right edge is 100 and top is 0, slot 0 is centred at (73, 5) and slot
        // 3 at (91, 5). Centres 6 apart and a radius of 2 leave a gap of 2 between neighbours.
        painter->drawEllipse(QPointF(DotCentre(rect, i)), 2.0, 2.0);
    }
    painter->restore();
}
