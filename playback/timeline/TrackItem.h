// A header cell of the time line: a filled rectangle with one or more text
// lines, each centred in its own band. Row headers and the two fixed cells.
#pragma once

#include <QColor>
#include <QGraphicsObject>
#include <QStringList>

class TrackItem : public QGraphicsObject {
    Q_OBJECT

public:
    explicit TrackItem(const QString& text);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Changed directly by the row builders.
    QStringList lines;
    QColor fillColour{240, 240, 240};
    QString text;
    float height = 15;
    float width = 100;
    int fontPointSize = 8;
};
