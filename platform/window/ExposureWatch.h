// When part of a widget that another library draws into is uncovered. Such
// a library (libobs) makes a window of its own inside the widget's native
// window and draws there; Qt neither knows that window nor hears when it is
// exposed, and without a compositor an uncovered part keeps whatever covered
// it until the library draws again. The watch asks the X server for the
// exposures of the windows inside the widget's on an X connection of its own
// (so that nothing Qt or the library selected on those windows changes, and
// none of their events is taken from them) and calls `exposed` on the GUI
// thread when one comes.
//
// Does nothing without X11 (the offscreen platform). GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QWidget;
struct xcb_connection_t;

class ExposureWatch : public QObject {
public:
    ExposureWatch(QWidget* widget, std::function<void()> exposed, QObject* parent = nullptr);
    ~ExposureWatch() override;
    ExposureWatch(const ExposureWatch&) = delete;
    ExposureWatch& operator=(const ExposureWatch&) = delete;

    // Looks again for the windows inside the widget's (once the library has
    // made them, or made them anew). Returns how many are watched.
    int Rescan();

private:
    void ReadEvents();

    QPointer<QWidget> m_widget;
    const std::function<void()> m_exposed;
    xcb_connection_t* m_conn = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::uint32_t> m_windows;
};
