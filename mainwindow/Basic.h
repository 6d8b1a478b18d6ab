// The main window. For now a plain window with the entries start-up and the
// account menu rely on; the camera grid, device tree and tray come later.
#pragma once

#include "app/CoreApp.h"

#include <QMainWindow>

class Basic : public QMainWindow, public MainWindowLink {
    Q_OBJECT
public:
    explicit Basic(QWidget* parent = nullptr);
    ~Basic() override;

    // Applies the stored layout once the window has its size.
    static void startLayoutTimer(Basic* window);

    // MainWindowLink
    QWidget* Widget() override { return this; }
    void SetQuitting(bool quitting) override { m_quitting = quitting; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showAccountMenu();

    bool m_quitting = false;
};
