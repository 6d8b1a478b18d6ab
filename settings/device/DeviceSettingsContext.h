// What the pages of one camera's settings dialog share: the camera, whether
// one is bound, its low-power flag, the dialog's notice label and its page
// stack; and the ways a page talks to the camera. A request whose answer
// matters registers a step with a wait and sends its client mark; a command
// whose answer does not matter goes out with client mark 0 and nothing
// awaited; a change the user makes goes through apply, which holds it to the
// camera's answer. Values are read afterwards from the camera object's
// tables. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class CustomTooltip;
class PPCSDeviceObj;
class QTabWidget;
class QWidget;

namespace devicesettings {

class SettingApply;

// Every notice of the dialog shows this long.
constexpr int kNoticeMs = 1000;

// The camera object's value tables.
enum ParamTable : int { kStatus = 0, kParams = 1, kCameraParams = 2, kWifiScan = 3 };

struct DeviceSettingsContext {
    QWidget* dialog = nullptr;        // receiver of every reply step; prompts sit over it
    PPCSDeviceObj* device = nullptr;  // not owned; the account's camera objects live as long as the program
    bool hasDevice = false;           // a camera is bound: loaders and setters act only then
    bool lowPower = false;            // a battery camera ("support_low_power" present and not 0)
    CustomTooltip* tooltip = nullptr;
    QTabWidget* pages = nullptr;
    // Sends a change of a control and stands by the camera's answer (made by the dialog).
    SettingApply* apply = nullptr;

    // A notice with the text of the key, for kNoticeMs.
    void Notice(const char* key) const;
    // A request whose answer matters. step(result) runs on the dialog's thread
    // on the answer (0 or the camera's code) or at the end of the wait (-9),
    // and never once the dialog has gone. Nothing is sent without a camera.
    void Ask(int command, int waitMs, std::function<void(int)> step, const QString& argument = QString()) const;
    // A setting: client mark 0, nothing awaited. Nothing without a camera.
    void Send(int command, const QString& argument = QString()) const;
    // A value of one of the camera's tables; "" (and found false) when the
    // camera never reported it.
    QString Param(const char* key, ParamTable table, bool* found = nullptr) const;
    // The same read as a decimal integer; 0 when absent or not a number.
    int IntParam(const char* key, ParamTable table, bool* found = nullptr) const;
    // Makes a page of the stack current.
    void ShowPage(int index) const;
    // A prompt with the text of the key over the dialog, run modally on a
    // dark backdrop: OK and Cancel (true when the user chose OK), or OK
    // alone. The prompt's object name names it for tests.
    bool Prompt(const char* key, const char* objectName, bool okOnly, int icon, double radius = 10) const;
};

}  // namespace devicesettings
