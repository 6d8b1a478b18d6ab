// libobs for tests, started as the program starts it (views/obs): the X11/EGL
// platform on the test's Xvfb display, the program's graphics module and
// video settings over a canvas of the test's size, plug-ins loaded one by one
// (never libobs's default module folders), and pictures rendered into a
// texture and read back.
#pragma once

#include <obs.h>

#include <QImage>
#include <QString>

namespace testsupport {

class ObsFixture {
public:
    ObsFixture() = default;
    ~ObsFixture();
    ObsFixture(const ObsFixture&) = delete;
    ObsFixture& operator=(const ObsFixture&) = delete;

    // Needs a QGuiApplication on the xcb platform. Returns false with a reason.
    bool Start(uint32_t width = 320, uint32_t height = 180, QString* why = nullptr);
    void Stop();

    // Loads one module file with its data folder.
    bool LoadModule(const QString& file, const QString& dataFolder);
    // Debian's unchanged obs-transitions module.
    bool LoadTransitions();

    // Renders the source into a width x height RGBA texture on libobs's
    // graphics thread (between two ticks, as libobs draws) and reads it back.
    // frameTime, when given, gets libobs's video frame time of the frame in
    // which the picture was drawn (the time the sources were ticked to).
    QImage Render(obs_source_t* source, uint32_t width, uint32_t height, uint64_t* frameTime = nullptr);

private:
    bool m_started = false;
};

}  // namespace testsupport
