// The camera settings dialog's TF-card page (page 5): the card's state and
// usage, sound recording, recording mode and resolution, and formatting.
// Loading reads the record settings and fills the controls without running
// their change handlers; a change of sound or mode goes through the camera's
// record settings (recordsettings::RecordSettings), which build it on what
// the camera keeps, and the combos then show what the camera reports (a
// change that did not take is reported with the failure prompt); the
// resolution goes through the dialog's SettingApply. GUI thread only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class CircularProgressBar;
class QWidget;

namespace recordsettings {
struct RecordChange;
}

namespace Ui {
struct DeviceSettingsPagesForm;
}

namespace devicesettings {

struct DeviceSettingsContext;

class TFCardPage : public QObject {
    Q_OBJECT
public:
    // Makes the usage ring in widget_35 and connects comboBox_14, _15, _16
    // and the format button pushButton_5.
    TFCardPage(DeviceSettingsContext& context, Ui::DeviceSettingsPagesForm& ui, QWidget* dialog);

    // Reads the camera's low-power flag and card state, then asks for the
    // record settings (get_record, then the record resolution). The page
    // button's handler shows the notice and makes page 5 current around it;
    // a format request loads the page again a minute later.
    void Load();
    // The end of the loading chain; status is the card state read when it began.
    void ShowRecordConfig(int status);
    void SetRecordAudio(int index);
    void SetRecordMode(int index);
    // Asks the user, then the camera's card state, then formats a usable card.
    void FormatTFCard();
    CircularProgressBar* UsageRing() const { return m_usageRing; }

    // The text key of a card state (0 to 8), or null for any other value.
    static const char* CardStateKey(int status);

private:
    void ShowFormatting(int result);
    // The recording mode and sound combos from the camera's values.
    void ShowRecordSettings();
    // Sends what the user changed through the camera's record settings.
    void ChangeRecordSettings(const recordsettings::RecordChange& change);

    DeviceSettingsContext& m_context;
    Ui::DeviceSettingsPagesForm& m_ui;
    CircularProgressBar* m_usageRing;  // owned by widget_35
};

}  // namespace devicesettings
