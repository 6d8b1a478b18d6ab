// A ring that shows a fill level, clockwise from 12 o'clock, with the
// percentage and the word "Used" in its middle. GUI thread only.
#pragma once

#include <QWidget>

class CircularProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressBar(QWidget* parent = nullptr);

    // Ignored unless positive and different from the current maximum.
    void SetMaximum(int m);
    // Ignored unless non-negative and different from the current value; a
    // value above the maximum is kept as it is (the arc then wraps round).
    void SetValue(int v);

    int Value() const { return value; }
    int Maximum() const { return maximum; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value = 0;
    int maximum = 100;
    int ringWidth = 7;
};
