// A frameless, semi-transparent dark window laid over an owner window while a
// modal dialog runs centred over it; over a translucent owner it takes the
// owner's shape.
#pragma once

#include <QDialog>

class DarkOverlay : public QDialog {
public:
    // Build the child completely first: its size is read here. Without a
    // parent the child is centred on the screen and no backdrop is shown.
    DarkOverlay(QWidget* parent, QDialog* child);
    ~DarkOverlay() override;

    // Shows the backdrop, then runs the child modally; the child's result.
    int ExecDialog();

private:
    QDialog* m_child;  // not owned
    bool m_backdrop = true;
};
