// The playback page's calendar: a month view that marks the days on which
// the ticked cameras have recordings, one coloured dot per camera slot
// (slot i = the i-th ticked camera in tree order) in a row near the top
// right corner of the day cell. GUI thread only.
#pragma once

#include <QCalendarWidget>
#include <QMap>
#include <QRgb>
#include <QSet>

#include <array>

class CustomCalendarWidget : public QCalendarWidget {
    Q_OBJECT

public:
    static constexpr int kSlots = 4;
    // year -> month -> days
    using DayMarks = QMap<int, QMap<int, QSet<int>>>;

    explicit CustomCalendarWidget(QWidget* parent = nullptr);
    ~CustomCalendarWidget() override;

    std::array<DayMarks, kSlots> dayMarks;
    const std::array<QRgb, kSlots> slotColours = {qRgb(77, 206, 233), qRgb(255, 0, 0), qRgb(55, 255, 0),
                                                  qRgb(215, 115, 0)};

    void ClearMarks();
    void AddMark(int slot, const QDate& date);
    bool HasMark(int slot, const QDate& date) const;
    // Where slot i's dot of a cell stands.
    static QPoint DotCentre(const QRect& cell, int slot) { return {cell.right() - 27 + 6 * slot, cell.top() + 5}; }

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;
};
