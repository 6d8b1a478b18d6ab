// The General page of the camera settings dialog: the device ID and the
// nickname (renamed in the cloud account), picture flip, mains frequency,
// night vision, time display, power-on sound and the reboot.
//
// Loading fills the controls with their signals blocked, so that showing
// the camera's values never sends them back; only a change by the user goes
// out. The night-vision list depends on what the camera supports: black
// light (one item), full colour (the form's four items), white light
// (black-and-white and intelligent) or the plain infrared list.
//
// GUI thread.
#pragma once

#include "settings/device/DeviceSettingsContext.h"

#include <obs.hpp>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

namespace Ui {
struct SingleDeviceSettings;
}

namespace devicesettings {

class GeneralPage : public QObject {
    Q_OBJECT
public:
    // Wait for the camera parameters and for the power-on sound setting.
    static constexpr int kCameraParamsWaitMs = 2500;
    static constexpr int kTipSoundWaitMs = 3000;

    GeneralPage(DeviceSettingsContext& context, Ui::SingleDeviceSettings& ui, QObject* parent);

    // The page's controls to their setters, and the nickname's tool tip.
    void ConnectControls();
    // The page button's loader: nothing unless checked and a camera is bound.
    void Load(bool checked);
    // The device ID and name, a notice and the two requests whose answers
    // fill the page (also what binding a camera does).
    void Fill();

    // Reply steps: the camera parameters, the power-on sound.
    void ShowCameraParams();
    void ShowPowerOnSound();

    // Setters: each sends only when a camera is bound.
    void SetImageFlip(int index);
    void SetLightAntiInterference(int index);
    void SetNightVisionMode(int index);
    void SetDisplayTime(bool checked);
    void SetPowerOnSound(bool checked);
    void RebootDevice();
    void RenameDevice();
    // The visitor of the account's device records: renames the camera's
    // record (key = the camera's account key) and stops the walk there.
    bool RenameInRecord(OBSData record, QVariant key);
    // A rename that could not go out: the key's text at the name field.
    void RefuseRename(const char* key);
    // The cloud's answer to a rename.
    void OnRenameReply(const QByteArray& body, int code);

    QString Nickname() const { return m_nickname; }
    // How many of the two answers of a load (camera parameters, power-on
    // sound) the page has shown since it was made.
    int AnswersShown() const { return m_answersShown; }
    bool NightVisionByCapability() const { return m_nightVisionByCapability; }
    int WhiteLightControl() const { return m_whiteLightControl; }
    bool UvColorSupported() const { return m_uvColorSupported; }

private:
    // The night-vision list for what the camera reports, its current item chosen.
    void FillNightVision();
    void ShowFlipHint(int index);

    DeviceSettingsContext& m_context;
    Ui::SingleDeviceSettings& m_ui;
    QString m_nickname;         // the name last shown or saved
    bool m_renameSent = false;  // set by RenameInRecord when the walk found the record
    bool m_nightVisionByCapability = false;
    int m_whiteLightControl = 0;
    bool m_uvColorSupported = false;
    // The flip value the camera holds as far as the page knows: the loaded
    // one, then the one last sent.
    int m_flip = 0;
    // Which night-vision list the combo holds.
    enum class NightList { BlackLight, FullColour, WhiteLight, Infrared };
    NightList m_nightList = NightList::FullColour;
    int m_answersShown = 0;
};

}  // namespace devicesettings
