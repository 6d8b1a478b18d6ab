#include "settings/device/tfcard/TFCardPage.h"

#include "app/Locale.h"
#include "app/Timing.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/AsynCallbackTaskManager.h"
#include "device/protocol/CommandIds.h"
#include "device/command/RecordPlanArgs.h"
#include "device/recordsettings/RecordSettings.h"
#include "settings/device/DeviceSettingsContext.h"
#include "settings/device/FormFill.h"
#include "settings/device/apply/SettingApply.h"
#include "settings/device/form/DeviceSettingsPagesForm.h"
#include "views/CircularProgressBar.h"
#include "widgets/BaseDialog.h"
#include "widgets/SettingFailedPrompt.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <iterator>

using namespace std::chrono_literals;

namespace devicesettings {

namespace {

constexpr int kRecordWaitMs = 3000;
constexpr int kFormatWaitMs = 2000;
// The card is read again this long after a format request: formatting takes
// the camera about a minute.
constexpr auto kFormatReload = 60s;

constexpr const char* kCardStates[] = {
    "TFNotInserted",
    "Normal",
    "Recording",
    "TF card file system error",
    "TF card is being formatted",
    "The TF card is not mounted",
    "The TF card is damaged",
    "TF card format failed",
    "TF card read-only",
};

// The states in which the card can be used and formatted.
bool Usable(int status)
{
    return status == 1 || status == 2;
}

// Items of the recording mode combo.
enum RecordMode : int { kNoRecording = 0, kAllDay = 1, kMotion = 2, kSchedule = 3 };

// What each recording mode sends: two plan switches (command 56) in this
// order, then the schedule with its 24-hour flag.
struct ModeRequests {
    const char* first;
    const char* second;
    int allDay;
};
constexpr ModeRequests kModeRequests[] = {
    {"command=3&record_plan_enable=0", "command=1&motion_record_plan_enable=0", 0},
    {"motion_record_plan_enable=0&command=1", "record_plan_enable=0&command=3", 1},
    {"command=3&record_plan_enable=0", "motion_record_plan_enable=1&command=1", 0},
    {"motion_record_plan_enable=0&command=1", "record_plan_enable=1&command=3", 0},
};

int Number(const QMap<QString, QString>& map, const char* key)
{
    return recordplan::NumberOr(map.value(QString::fromLatin1(key)).trimmed(), 0);
}

}  // namespace

TFCardPage::TFCardPage(DeviceSettingsContext& context, Ui::DeviceSettingsPagesForm& ui, QWidget* dialog)
    : QObject(dialog), m_context(context), m_ui(ui), m_usageRing(new CircularProgressBar(ui.widget_35))
{
    m_usageRing->setObjectName("usageRing");
    m_usageRing->setGeometry(70, 30, 120, 120);
    connect(m_ui.comboBox_14, &QComboBox::currentIndexChanged, this, &TFCardPage::SetRecordAudio);
    connect(m_ui.comboBox_15, &QComboBox::currentIndexChanged, this, &TFCardPage::SetRecordMode);
    connect(m_ui.comboBox_16, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_context.apply->Apply(m_ui.comboBox_16, {{kCmdSetRecordResolution, QString::number(index)}});
    });
    connect(m_ui.pushButton_5, &QPushButton::clicked, this, &TFCardPage::FormatTFCard);
}

const char* TFCardPage::CardStateKey(int status)
{
    if (status < 0 || status >= int(std::size(kCardStates)))
        return nullptr;
    return kCardStates[status];
}

void TFCardPage::Load()
{
    if (!m_context.hasDevice)
        return;
    bool reported = false;
    const int lowPower = m_context.IntParam("support_low_power", kStatus, &reported);
    m_context.lowPower = reported && lowPower > 0;
    m_ui.widget_31->setEnabled(!m_context.lowPower);
    const int status = m_context.IntParam("record_sd_status", kStatus);
    const char* key = CardStateKey(status);
    m_ui.label_63->setText(key ? TranslateKey(key) : QString());
    // get_record carries no client mark: its step runs at the end of the wait.
    m_context.Ask(kCmdGetRecord, kRecordWaitMs, [this, status](int) {
        m_context.Ask(kCmdGetRecordResolution, kRecordWaitMs, [this, status](int) { ShowRecordConfig(status); });
    });
}

void TFCardPage::ShowRecordConfig(int status)
{
    if (!m_context.device)
        return;
    const QMap<QString, QString> record = m_context.device->GetRecordParams();
    const QMap<QString, QString> trans = m_context.device->GetTransCmdParams();
    ShowRecordSettings();
    FillIndex(m_ui.comboBox_16, Number(trans, "record_resolution"));

    if (Usable(status)) {
        const int total = Number(record, "sdtotal");
        m_usageRing->SetMaximum(total);
        m_usageRing->SetValue(total - Number(record, "sdfree"));
    }
    m_ui.widget_28->setEnabled(Usable(status));
}

void TFCardPage::ShowRecordSettings()
{
    if (!m_context.device)
        return;
    const QMap<QString, QString> record = m_context.device->GetRecordParams();
    const QMap<QString, QString> trans = m_context.device->GetTransCmdParams();
    const int motion = Number(trans, "motion_record_enable");
    const int plan = Number(trans, "record_plan_enable");
    const int time = Number(record, "record_time_enable");

    // Flag combinations without a mode of their own leave the combo as it is.
    int mode = m_ui.comboBox_15->currentIndex();
    if (motion == 0 && plan == 0 && time == 0)
        mode = kNoRecording;
    else if (time == 1)
        mode = kAllDay;
    else if (plan == 0 && motion == 1)
        mode = kMotion;
    else if (plan == 1 && motion == 0)
        mode = kSchedule;
    FillIndex(m_ui.comboBox_15, mode);
    FillIndex(m_ui.comboBox_14, Number(record, "record_audio"));
}

void TFCardPage::ChangeRecordSettings(const recordsettings::RecordChange& change)
{
    // Built on the camera's own values, after any change still on its way;
    // the controls then show what the camera keeps, and a change that did
    // not take is reported as the dialog's other settings are.
    recordsettings::RecordSettings::Of(m_context.device)->Apply(change, this, [this](recordsettings::Outcome outcome) {
        ShowRecordSettings();
        if (outcome != recordsettings::Outcome::Applied)
            settingfailed::Show(m_context.dialog, outcome == recordsettings::Outcome::Refused
                                                      ? settingfailed::Failure::Refused
                                                      : settingfailed::Failure::Unanswered);
    });
}

void TFCardPage::SetRecordAudio(int index)
{
    if (!m_context.hasDevice || !m_context.device || index < 0)
        return;
    recordsettings::RecordChange change;
    change.audio = index;
    ChangeRecordSettings(change);
}

void TFCardPage::SetRecordMode(int index)
{
    if (!m_context.hasDevice || !m_context.device || index < 0 || index >= int(std::size(kModeRequests)))
        return;
    const ModeRequests& mode = kModeRequests[index];
    recordsettings::RecordChange change;
    change.planSwitches = {QString::fromLatin1(mode.first), QString::fromLatin1(mode.second)};
    change.allDay = mode.allDay;
    ChangeRecordSettings(change);
}

void TFCardPage::FormatTFCard()
{
    if (!m_context.hasDevice)
        return;
    // Formatting erases the card: the question carries the warning icon.
    if (!m_context.Prompt("PromptFormatting", "formatPrompt", false, BaseDialog::kIconWarning, 3.0))
        return;
    m_context.Ask(kCmdGetStatus, kFormatWaitMs, [this](int) {
        if (!Usable(m_context.IntParam("record_sd_status", kStatus))) {
            m_context.Notice("UnableFormatTFCard");
            return;
        }
        m_context.Ask(kCmdFormatSd, kFormatWaitMs, [this](int result) { ShowFormatting(result); });
    });
}

void TFCardPage::ShowFormatting(int result)
{
    // No answer within the wait counts as accepted: the camera may be busy formatting.
    if (result != 0 && result != kReplyTimedOut)
        return;
    m_ui.label_63->setText(TranslateKey("TFCardFormatting"));
    m_usageRing->SetValue(0);
    QTimer::singleShot(ScaledMs(kFormatReload), this, [this] { Load(); });
}

}  // namespace devicesettings
