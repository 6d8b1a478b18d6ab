// The application's settings page (the main window's tab 4): two tabs,
// General and Video, over the keys of "global.ini" that the program's own
// behaviour reads (sections General and PPCSDevice). The page applies
// nothing itself: each Save writes its own tab's keys and saves the file, and
// every key takes effect when the code that uses it next reads it (most at
// their next use, the language, the graphics module, the log count and the
// service area at the next start).
//
// Linux in place of Windows: the graphics choice offers the one renderer
// libobs has here, OpenGL, stored as its module name "libobs-opengl" (also
// the key's default). A file from the Windows program may hold
// "libobs-opengl.dll", read as OpenGL too, or "libobs-d3d11.dll", which
// leaves the one choice shown; the next General save stores OpenGL's name.
// The folder fields are checked on Save: a missing folder is made, and one
// that cannot be made or written to is refused with a prompt, the tab's keys
// all left as they were. When global.ini cannot be written the page says
// so with the error prompt, keeps its edits and puts the tab's keys back to
// what the file holds.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QButtonGroup;
class QLineEdit;

namespace Ui {
class SystemSettings;
}

class SystemSettings : public QWidget {
    Q_OBJECT
public:
    explicit SystemSettings(QWidget* parent = nullptr);
    ~SystemSettings() override;

    // Every control shows its key's stored value (unsaved edits are lost).
    // The main window calls it each time it shows the page.
    void LoadConfig();
    // The General tab's Save: GraphicsAPI, MaxLogs, Language,
    // CloseWindowModel, ServerRegion, then the file and the prompt.
    void SaveGeneralConfig();
    // The Video tab's Save: the three folders (checked first), the two
    // countdowns, the reconnection count, automatic live view, the recording
    // segment, then the file and the prompt.
    void SaveVideoConfig();

    // The graphics module names: what a save stores, and what a stored text
    // is read as (true: OpenGL, the renderer of libobs on Linux).
    static constexpr char kOpenGlModule[] = "libobs-opengl";
    static bool IsOpenGlModule(const QString& stored);

    // The playback cache folder shown read-only: the account's user cache
    // folder + "/RecordPlayVideos".
    static QString PlaybackCacheFolder();

    Ui::SystemSettings& Form() const { return *m_ui; }

private:
    void Browse(QLineEdit* field);
    // Opens a folder with the desktop's file manager.
    static void OpenFolder(const QString& folder);
    // A prompt over the main window: iconType 0 success, 1 error.
    void Prompt(const QString& message, int iconType);
    // A Save whose file could not be written: the log line and the error
    // prompt (the caller puts the tab's keys back first).
    void NotSaved();
    // A folder a Video save may store: empty when it is one (made when it
    // was missing; made is true then), else why not.
    static QString CheckFolder(const QString& folder, QString* made);

    std::unique_ptr<Ui::SystemSettings> m_ui;
    QButtonGroup* m_tabButtons = nullptr;
};
