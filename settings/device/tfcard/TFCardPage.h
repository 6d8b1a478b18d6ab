// The camera settings dialog's TF-card page (page 5): the card's state and
// usage, sound recording, recording mode and resolution, and formatting.
// Loading reads the record settings and fills the controls without running
// their change handlers; a change by the user sends the new settings, built
// from the camera's values read as numbers. GUI thread only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class CircularProgressBar;
class QWidget;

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
    // A record setting as the camera reported it, read as a number: from
    // get_record, else from the trans-command answers, else fallback.
    int RecordValue(const char* key, int fallback) const;

    DeviceSettingsContext& m_context;
    Ui::DeviceSettingsPagesForm& m_ui;
    CircularProgressBar* m_usageRing;  // owned by widget_35
};

}  // namespace devicesettings
