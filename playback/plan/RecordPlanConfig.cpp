// The record configure group: the record settings refresh and display, the
// record resolution, the SD card's state and usage, and formatting.
#include "playback/plan/RecordPlanPage.h"

#include "playback/plan/SdCardState.h"
#include "playback/timeline/TimeViewContainer.h"

#include "app/Locale.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <obs-module.h>
#include <obs.hpp>

#include <QTimer>
#include <QToolTip>

using namespace std::chrono_literals;

namespace {

// get_record carries no client mark: the fill comes when this wait ends.
constexpr int kRecordConfigWaitMs = 3000;
// Used for both steps of formatting: the status request and the format command itself.
constexpr int kFormatWaitMs = 2000;
// A card takes its time to format; the group is read again after it.
constexpr auto kFormatReload = 60000ms;

QPointer<PPCSDeviceObj> Lookup(const QString& uid)
{
    return UserInfo::instance()->GetPPCSDeviceObj(uid);
}

// Signals are blocked while the button is set, so showing a camera's value does not run the
// handlers connected to that button as a user's click would.
void CheckQuietly(QAbstractButton* button, bool checked)
{
    const QSignalBlocker block(button);
    button->setChecked(checked);
}

}  // namespace

// Sends both requests and fills the group once from the camera's stored parameters. The callback
// ignores its result, since it normally runs because the wait has ended.
void RecordPlanPage::slotRefreshRecordConfig(const QString& uid)
{
    const QPointer<PPCSDeviceObj> device = Lookup(uid);
    if (!Usable(device))
        return;
    const int mark = device->RegisterReply(UsrFuncArg(
        [this, device, uid](obs_data_t*, int) {
            // The user may pick another camera during the wait; its settings must not be
            // overwritten with those of the camera asked before.
            if (device && device == m_current)
                FillRecordConfig(uid);
            return true;
        },
        nullptr, QPointer<QObject>(m_planView), kRecordConfigWaitMs));
    device->SendCmd(kCmdGetRecordResolution, QString(), 0);
    device->SendCmd(kCmdGetRecord, QString(), mark);
}

// Resets the group first, then fills each part only if its data is there, so a part without an
// answer keeps what the reset left.
void RecordPlanPage::FillRecordConfig(const QString& uid)
{
    const QPointer<PPCSDeviceObj> device = Lookup(uid);
    if (!Usable(device))
        return;
    const QMap<QString, QString> rec = device->GetRecordParams();
    const QMap<QString, QString> tc = device->GetTransCmdParams();
    ResetRecordConfig();

    // With five entries or fewer, mode and resolution are not filled in.
    if (tc.size() > 5) {
        ShowRecordMode(rec, tc);
        QRadioButton* resolutions[] = {m_ui.radioButton_4, m_ui.radioButton_5, m_ui.radioButton_6};
        // A missing or unreadable value converts to 0 and so selects the first button. The range
        // test keeps other numbers from indexing past the three buttons.
        const int r = tc.value("record_resolution").toInt();
        if (r >= 0 && r <= 2)
            CheckQuietly(resolutions[r], true);
    }

    if (!rec.isEmpty()) {
        const int s = device->GetParam("record_sd_status", 0).toInt();
        const recordplan::SdCardState state = recordplan::SdCardStateOf(s);
        if (state.filled) {
            m_ui.label_7->hide();
            if (state.textKey && state.style) {
                m_ui.label_7->setText(TranslateKey(state.textKey));
                m_ui.label_7->setStyleSheet(state.style);
                m_ui.label_7->show();
            }
            const int total = rec.value("sdtotal").toInt();
            const int free = rec.value("sdfree").toInt();
            m_ui.progressBar->setRange(0, total);
            // The bar shows used space. With sdtotal 30000 and sdfree 12000 the value is 18000,
            // and the text reads 60% (18000 M/30000 M).
            m_ui.progressBar->setValue(total - free);
            m_ui.progressBar->setFormat(TranslateKey("Used") + ":%p% (%v M/%m M)");
            // Without a total the range would be 0 to 0, which QProgressBar draws as a moving busy
            // bar. A range of 0 to 1 at value 0 gives a still, empty bar, and the text is hidden
            // because its numbers would mean nothing.
            if (m_ui.progressBar->value() <= 0 && total <= 0) {
                m_ui.progressBar->setRange(0, 1);
                m_ui.progressBar->setValue(0);
                m_ui.progressBar->setTextVisible(false);
            } else {
                m_ui.progressBar->setTextVisible(true);
            }
            CheckQuietly(m_ui.checkBox, rec.value("record_audio").toInt() == 1);
        } else if (state.textKey) {
            m_ui.label_7->setText(TranslateKey(state.textKey));
            m_ui.label_7->setStyleSheet(state.style);
            m_ui.label_7->show();
        }
    }

    bool found = false;
    const int lowPower = device->GetParam("support_low_power", 0, &found).toInt();
    // A camera that does not report the parameter leaves the widget enabled; only a reported value
    // other than 0 disables it.
    m_ui.widget_12->setEnabled(!(found && lowPower != 0));
}

// Turns three flags into one mode button. The order matters: m == 1 wins whatever k and j are.
// With m at 0, j alone gives radioButton_9 and k alone radioButton_8, and these two also enable
// widget_6. With k and j both 1 and m at 0 no branch matches, and buttons and widget_6 stay as
// they were.
void RecordPlanPage::ShowRecordMode(const QMap<QString, QString>& rec, const QMap<QString, QString>& tc)
{
    const int k = tc.value("record_plan_enable").toInt();
    const int j = tc.value("motion_record_enable").toInt();
    const int m = rec.value("record_time_enable").toInt();
    QRadioButton* mode = nullptr;
    bool planArea = false;
    if (k == 0 && j == 0 && m == 0) {
        mode = m_ui.radioButton_10;
    } else if (m == 1) {
        mode = m_ui.radioButton_7;
    } else if (k == 0 && j == 1) {
        mode = m_ui.radioButton_9;
        planArea = true;
    } else if (k == 1 && j == 0) {
        mode = m_ui.radioButton_8;
        planArea = true;
    }
    if (mode) {
        CheckQuietly(mode, true);
        m_ui.widget_6->setEnabled(planArea);
    }
}

// Unlike FillRecordConfig this does no reset, so where data is missing the values on show remain.
// A camera other than the current one is ignored.
void RecordPlanPage::ShowRecordSettingsOf(const QString& uid)
{
    PPCSDeviceObj* device = m_current.data();
    if (!device || device->Key() != uid)
        return;
    // Mode and sound only: the plan being edited and the card's line stay.
    const QMap<QString, QString> rec = device->GetRecordParams();
    const QMap<QString, QString> tc = device->GetTransCmdParams();
    if (tc.size() > 5)
        ShowRecordMode(rec, tc);
    const int s = device->GetParam("record_sd_status", 0).toInt();
    if (!rec.isEmpty() && recordplan::SdCardStateOf(s).filled)
        CheckQuietly(m_ui.checkBox, rec.value("record_audio").toInt() == 1);
}

void RecordPlanPage::ResetRecordConfig()
{
    m_ui.progressBar->setRange(0, 1);
    m_ui.progressBar->setValue(0);
    m_ui.progressBar->setTextVisible(false);
    m_ui.label_7->hide();
    for (QRadioButton* radio : {m_ui.radioButton, m_ui.radioButton_2, m_ui.radioButton_3})
        radio->setChecked(false);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             m_ui.radioButton_4, m_ui.radioButton_5, m_ui.radioButton_6, m_ui.radioButton_7, m_ui.radioButton_8,
             m_ui.radioButton_9, m_ui.radioButton_10, m_ui.checkBox})
        CheckQuietly(button, false);
    // Stays disabled until ShowRecordMode finds a mode that uses it.
    m_ui.widget_6->setEnabled(false);
}

void RecordPlanPage::SetRecordResolution(int value)
{
    PPCSDeviceObj* device = m_current.data();
    if (!Usable(device))
        return;
    device->SendCmd(kCmdSetRecordResolution, QString::number(value), 0);
    // The stored parameter is updated at once, without waiting for an answer, so a fill from the
    // stored values shows the new choice. FillRecordConfig has buttons for 0 to 2.
    device->SetTransCmdParam("record_resolution", QString::number(value));
}

// Runs in steps: the user's consent, a status request to learn the card's present state, the
// format command, and a later refresh of the group. Each camera step starts from the callback of
// the one before.
void RecordPlanPage::FormatSDCard()
{
    if (!Usable(m_current))
        return;
    bool accepted = false;
    {
        // The inner block destroys the overlay and the dialog before any command is sent.
        BaseDialog dialog(3.0, 3.0);
        dialog.setObjectName("formatPrompt");
        // Formatting erases the card: the question carries the warning icon.
        dialog.DesignedPromptUI(TranslateKey("PromptFormatting"), &accepted, false, BaseDialog::kIconWarning);
        DarkOverlay overlay(window(), &dialog);
        overlay.ExecDialog();
    }
    // The camera may have gone while the prompt was open.
    if (!accepted || !Usable(m_current))
        return;
    const QPointer<PPCSDeviceObj> asked = m_current;
    const int mark = asked->RegisterReply(UsrFuncArg(
        [this](obs_data_t*, int) {
            PPCSDeviceObj* device = m_current.data();
            if (!device)
                return true;
            const int s = device->GetParam("record_sd_status", 0).toInt();
            // Only the states 1 and 2 go on to formatting; for any other value the tooltip says
            // why nothing happens.
            if (s != 1 && s != 2) {
                QToolTip::showText(m_ui.pushButton_20->mapToGlobal(QPoint(0, 0)), TranslateKey("UnableFormatTFCard"),
                                   m_ui.pushButton_20, QRect());
                return true;
            }
            OBSDataAutoRelease payload = obs_data_create();
            // The uid travels with the reply, so the later refresh asks for the camera that was
            // told to format, even if another one is selected by then.
            obs_data_set_string(payload, "uid", device->Key().toUtf8().constData());
            const int formatMark = device->RegisterReply(UsrFuncArg(
                [this](obs_data_t* data, int result) {
                    // A timeout counts as formatting under way, because a card can take far longer
                    // than the two-second wait. Only an answer with another non-zero result is a
                    // failure, and the display is then left alone.
                    if (result != 0 && result != kReplyTimedOut) {
                        blog(LOG_WARNING, "SD card not formatted: result %d", result);
                        return true;
                    }
                    m_ui.label_7->setText(TranslateKey("TFCardFormatting"));
                    // A range of 0 to 0 makes the bar a busy indicator; the next fill sets a real
                    // range again.
                    m_ui.progressBar->setRange(0, 0);
                    m_ui.progressBar->setValue(0);
                    m_ui.progressBar->setTextVisible(false);
                    const QString uid = QString::fromUtf8(data ? obs_data_get_string(data, "uid") : "");
                    // The page is the timer's context object, so the refresh is dropped if the
                    // page is destroyed first. The refresh itself fills the group only if that
                    // camera is still the current one.
                    QTimer::singleShot(ScaledMs(kFormatReload), this, [this, uid] { slotRefreshRecordConfig(uid); });
                    return true;
                },
                payload, QPointer<QObject>(this), kFormatWaitMs));
            device->SendCmd(kCmdFormatSd, QString(), formatMark);
            return true;
        },
        nullptr, QPointer<QObject>(this), kFormatWaitMs));
    asked->SendCmd(kCmdGetStatus, QString(), mark);
}
