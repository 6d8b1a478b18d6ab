#include "Basic.h"

#include "app/Locale.h"
#include "app/UserInfo.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

Basic::Basic(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Basic");
    setWindowTitle(TranslateKey("Basic.Title"));
    resize(960, 600);

    auto* label = new QLabel(TranslateKey("Basic.Placeholder"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);

    QMenu* account = menuBar()->addMenu(TranslateKey("Basic.Menu.Account"));
    account->addAction(TranslateKey("Basic.Menu.SwitchUser"), this, &Basic::showAccountMenu);
}

Basic::~Basic()
{
    // The account goes with the main window; its destructor stops every camera.
    delete UserInfo::instance();
}

void Basic::startLayoutTimer(Basic* window)
{
    constexpr int kFirstLayoutDelayMs = 100;  // once the window has its size
    QTimer::singleShot(kFirstLayoutDelayMs, window, [window] { window->centralWidget()->update(); });
}

void Basic::showAccountMenu()
{
    auto answer = QMessageBox::question(this, windowTitle(), TranslateKey("DiaQuestionSwitchingUsers"));
    if (answer == QMessageBox::Yes)
        CoreApp::Instance()->SwitchLoginUser();
}

void Basic::closeEvent(QCloseEvent* event)
{
    // The close-window policy (ask, quit, tray) comes with the full main
    // window; until then closing quits.
    event->accept();
    if (!m_quitting)
        QCoreApplication::quit();
}
