// The native widget that every video view is built on: it owns one libobs
// display bound to its own X11 window, creates it as soon as the window is
// exposed, keeps its size in device pixels in step with the widget, and
// destroys it before the native surface goes away. It draws nothing itself:
// whoever owns a view adds its draw callback on DisplayCreated.
//
// GUI thread only. Draw callbacks added by owners run on libobs's graphics
// thread; this widget never touches them.
#pragma once

#include <obs.h>

#include <QColor>
#include <QMetaObject>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <vector>

class OBSQTDisplay;

// Watches the widget's native window: makes the display once the window is
// exposed (a paint need not follow), and destroys it when the native surface
// is about to go (a window flag change or reparenting makes Qt recreate it);
// from then on the widget never shows video again.
class SurfaceEventFilter : public QObject {
    Q_OBJECT
public:
    explicit SurfaceEventFilter(OBSQTDisplay* widget);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    OBSQTDisplay* m_widget;  // non-owning: the filter is the widget's child
};

class OBSQTDisplay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor displayBackgroundColor READ GetDisplayBackgroundColor WRITE SetDisplayBackgroundColor)

public:
    static constexpr uint32_t kDefaultBackgroundColor = 0xff4c4c4c;  // opaque grey 76, 76, 76

    explicit OBSQTDisplay(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~OBSQTDisplay() override;

    // The current display or null. Owners add draw callbacks to it and the
    // like; they never destroy it.
    obs_display_t* GetDisplay() const { return display; }

    // Creates the display when none exists, the surface has not announced its
    // end and the window is exposed. Safe to call at any time. When libobs
    // can't make one, nothing is announced and no further try is made until
    // the window is shown again or moves to another screen.
    void CreateDisplay();
    // Destroys the display for good: no display is created afterwards.
    void DestroyDisplay();

    QColor GetDisplayBackgroundColor() const;
    void SetDisplayBackgroundColor(const QColor& color);

    // The widget's logical size times its device pixel ratio, each dimension
    // rounded to the nearest integer with halves away from zero.
    static QSize GetPixelSize(QWidget* widget);

    // Colour word of libobs (red in bits 0-7, green 8-15, blue 16-23, alpha
    // 24-31) to and from a Qt colour.
    static QColor ColorFromWord(uint32_t word);
    static uint32_t WordFromColor(const QColor& color);

    QPaintEngine* paintEngine() const override { return nullptr; }

signals:
    void DisplayCreated(OBSQTDisplay* widget);
    void DisplayResized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnVisibleChanged(bool visible);
    void OnScreenChanged();
    void UpdateColorSpace();
    void WatchScreen(QScreen* screen);

    obs_display_t* display = nullptr;  // owned; obs_display_destroy when replaced or cleared
    bool destroying = false;           // set once the native surface announced its end; never cleared
    bool m_createFailed = false;       // the last try failed; cleared when shown again or on another screen
    uint32_t backgroundColor = kDefaultBackgroundColor;

    SurfaceEventFilter* m_surfaceFilter = nullptr;  // child of this widget
    // Connections to the window, the application and the screens. They are
    // cut first thing in the destructor, since the window and the screens
    // outlive this object's own part of the destruction.
    std::vector<QMetaObject::Connection> m_connections;
};
