// The baseline of bench_startup: a program that links only Qt Widgets and
// shows one frameless dialog of the given size (the login dialog's) until it
// is ended. It is what starting a Qt Widgets program and mapping a dialog
// costs on this X server, below which no program can go.
//   bench_startup_baseline [width height]
#include <QApplication>
#include <QDialog>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Read before QApplication, which may take arguments of its own out.
    const int width = argc > 2 ? std::atoi(argv[1]) : 767;
    const int height = argc > 2 ? std::atoi(argv[2]) : 481;
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowFlags(Qt::FramelessWindowHint);
    dialog.setFixedSize(width, height);
    dialog.show();
    return QApplication::exec();
}
