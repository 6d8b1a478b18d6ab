/*
 * Shows the camera's detection, push and siren settings and sends the user's changes back. Load
 * asks for the settings and shows the battery or the mains page; the Show methods then copy the
 * parameters kept in the context into the controls. In the other direction the signals connected
 * in the constructor turn a new item or switch state into commands for the context's apply object.
 * Item numbers and camera values do not always agree, so ShowMotionPush and DurationIndex
 * translate on the way in, and SetMotionDetection and SetCloudVideoDuration on the way out.
 */
#include "settings/device/monitoring/MonitoringPage.h"

#include "device/protocol/CommandIds.h"
#include "settings/device/DeviceSettingsContext.h"
#include "settings/device/FormFill.h"
#include "settings/device/apply/SettingApply.h"
#include "settings/device/form/DeviceSettingsPagesForm.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QComboBox>
#include <QWidget>

#include <iterator>

namespace devicesettings {

namespace {

constexpr int kMainsPage = 2;
constexpr int kBatteryPage = 3;

// Reply waits.
constexpr int kPlanWaitMs = 2000;
constexpr int kStatusWaitMs = 2000;
constexpr int kReplyWaitMs = 3000;
constexpr int kFallbackWaitMs = 2000;

// Items of the motion detection combo.
constexpr int kMotionOff = 0;
constexpr int kMotionMoving = 1;
constexpr int kMotionHumanoid = 2;

// The duration combo's items after "auto", in seconds.
constexpr const char* kDurations[] = {"5", "10", "15", "30"};

}  // namespace

MonitoringPage::MonitoringPage(DeviceSettingsContext& context, Ui::DeviceSettingsPagesForm& ui, QObject* parent)
    : QObject(parent), m_context(context), m_ui(ui)
{
    // The handlers look up m_context.apply only when a control changes, so it must be set by then.
    // The inline ones send the item's index, or 1 and 0 for the switch, unchanged.
    connect(m_ui.comboBox_7, &QComboBox::currentIndexChanged, this, &MonitoringPage::SetMotionDetection);
    connect(m_ui.comboBox_4, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_context.apply->Apply(m_ui.comboBox_4, {{kCmdSetHumanoidFrame, QString::number(index)}});
    });
    connect(m_ui.comboBox_5, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_context.apply->Apply(m_ui.comboBox_5, {{kCmdSetTracking, QString::number(index)}});
    });
    connect(m_ui.comboBox_17, &QComboBox::currentIndexChanged, this, &MonitoringPage::SetDetectionDistance);
    connect(m_ui.comboBox_19, &QComboBox::currentIndexChanged, this, &MonitoringPage::SetCloudVideo);
    connect(m_ui.comboBox_20, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetCloudVideoDuration(index, m_ui.comboBox_20); });
    connect(m_ui.pushButton_10, &QAbstractButton::toggled, this, [this](bool on) {
        m_context.apply->Apply(m_ui.pushButton_10,
                               {{kCmdSetPirSettings, QStringLiteral("humanDetection=%1").arg(on ? 1 : 0)}});
    });
    connect(m_ui.comboBox_21, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_context.apply->Apply(m_ui.comboBox_21, {{kCmdSetSiren, QString::number(index)}});
    });
}

void MonitoringPage::Load()
{
    // The plan entries only refresh what the camera object keeps; neither
    // request carries a client mark, so each step runs at the end of its wait.
    m_context.Ask(kCmdGetPlanType3, kPlanWaitMs,
                  [this](int) { m_context.Ask(kCmdGetPlanEntries, kPlanWaitMs, [](int) {}); });
    m_context.Notice("RecordSettingLoadTips0");
    // The reply steps ignore the code they are given and read whatever the context holds at that
    // moment.
    if (m_context.lowPower) {
        m_context.Ask(kCmdGetStatus, kStatusWaitMs, [this](int) { ShowPirLevel(); });
        m_context.Ask(kCmdGetPirSettings, kReplyWaitMs, [this](int) { ShowPir(); });
        m_context.Ask(kCmdGetPirPush, kReplyWaitMs, [this](int) { ShowPush(); });
        m_context.Ask(kCmdGetLightSiren, kReplyWaitMs, [this](int) { ShowSiren(); });
    } else {
        // No step waits for this one; ShowMotionPush asks again if it needs the answer.
        m_context.Send(kCmdGetPirSettings);
        m_context.Ask(kCmdGetMotionPushPlan, kReplyWaitMs, [this](int) { ShowMotionPush(); });
        // An unsupported feature has its widgets hidden and its setting is not requested. Any
        // nonzero value enables the humanoid frame, while tracking needs exactly 1, so a 2 there
        // keeps it hidden.
        const bool frame = m_context.IntParam("support_humanoidframe", kStatus) != 0;
        m_ui.widget_14->setVisible(frame);
        if (frame)
            m_context.Ask(kCmdGetHumanoidSettings, kReplyWaitMs,
                          [this](int) { FillIndex(m_ui.comboBox_4, m_context.IntParam("bhumanoidframe", kParams)); });
        const bool tracking = m_context.IntParam("support_humandetect", kStatus) == 1;
        m_ui.widget_16->setVisible(tracking);
        m_ui.widget_21->setVisible(tracking);
        if (tracking)
            m_context.Ask(kCmdGetTracking, kReplyWaitMs,
                          [this](int) { FillIndex(m_ui.comboBox_5, m_context.IntParam("track_enable", kParams)); });
        // The same request as in the battery case, but here the light status is read from the
        // answer instead of the siren status.
        m_context.Ask(kCmdGetLightSiren, kReplyWaitMs, [this](int) {
            FillChecked(m_ui.pushButton_8, m_context.IntParam("sigle_lightstatus", kParams) != 0);
        });
    }
    m_context.ShowPage(m_context.lowPower ? kBatteryPage : kMainsPage);
}

void MonitoringPage::ShowPirLevel()
{
    bool reported = false;
    // The found flag tells a reported 0 from a missing field; a missing one selects the combo's
    // second item.
    const int level = m_context.IntParam("support_pir_level", kStatus, &reported);
    FillIndex(m_ui.comboBox_17, reported ? level : 1);
}

void MonitoringPage::ShowPir()
{
    // One value feeds two controls: the switch shows only zero or nonzero, the combo takes the
    // number as its index.
    const int detection = m_context.IntParam("pir_humandetection", kParams);
    FillChecked(m_ui.pushButton_10, detection != 0);
    FillIndex(m_ui.comboBox_8, detection);
}

void MonitoringPage::ShowPush()
{
    m_ui.widget_45->setEnabled(m_context.IntParam("pir_pirpushswitch", kParams) != 0);
    const int video = m_context.IntParam("pir_pirpushswitchvideo", kParams);
    FillIndex(m_ui.comboBox_19, video);
    // The same rule as in SetCloudVideo: widget_48 is visible only while cloud video is not 0.
    m_ui.widget_48->setVisible(video != 0);
    FillIndex(m_ui.comboBox_20, DurationIndex(m_context));
}

void MonitoringPage::ShowSiren()
{
    FillIndex(m_ui.comboBox_21, m_context.IntParam("sigle_sirenstatus", kParams));
}

void MonitoringPage::ShowMotionPush()
{
    // Camera values 1 and 6 both become item 1, and 5 becomes item 2, matching the 5 that
    // SetMotionDetection sends for humanoid detection. Other values pass through, so 0 stays
    // "off". A negative value starts the fallback, which decides from the PIR settings instead.
    int v = m_context.IntParam("sigle_motion_push_enable", kParams);
    if (v == 1 || v == 6)
        v = kMotionMoving;
    else if (v == 5)
        v = kMotionHumanoid;
    FillIndex(m_ui.comboBox_7, v);
    m_context.Send(kCmdRefreshHumanoidSettings);
    if (v < 0)
        m_context.Ask(kCmdGetPirSettings, kFallbackWaitMs, [this](int) { ShowHumanoidFallback(); });
}

void MonitoringPage::ShowHumanoidFallback()
{
    // Index -1 means no selection in a QComboBox, so without a positive value no mode is claimed.
    FillIndex(m_ui.comboBox_7, m_context.IntParam("pir_humanoiddetection", kParams) > 0 ? kMotionHumanoid : -1);
}

void MonitoringPage::SetMotionDetection(int index)
{
    // "Off" clears the push plan before disarming, "movingDetection" arms
    // before setting the plan; humanoid detection leaves the arming alone.
    QList<SetCommand> commands;
    if (index <= kMotionOff)
        commands = {{kCmdSetPlan, QStringLiteral("motion_push_plan_enable=0&command=2")},
                    {kCmdSetMotionArmed, QStringLiteral("0")}};
    else if (index == kMotionMoving)
        commands = {{kCmdSetMotionArmed, QStringLiteral("1")},
                    {kCmdSetPlan, QStringLiteral("motion_push_plan_enable=1&command=2")}};
    else if (index == kMotionHumanoid)
        commands = {{kCmdSetPlan, QStringLiteral("motion_push_plan_enable=5&command=2")}};
    // The commands are passed in list order. For item 2 the list holds the single plan command
    // with the value 5.
    m_context.apply->Apply(m_ui.comboBox_7, commands);
}

void MonitoringPage::SetDetectionDistance(int index)
{
    // The PIR switch goes along as the camera last reported it, as a number.
    m_context.apply->Apply(m_ui.comboBox_17,
                           {{kCmdSetPirSettings, QStringLiteral("humanDetection=%1&DistanceAdjust=%2")
                                                     .arg(m_context.IntParam("pir_humandetection", kParams))
                                                     .arg(index + 1)}});
}

void MonitoringPage::SetCloudVideo(int index)
{
    if (!m_context.hasDevice)
        return;
    m_ui.widget_48->setVisible(index != 0);
    // The step handed to Apply reads the combo again rather than reusing index, so widget_48
    // follows the item the combo holds when the step runs.
    if (index >= 0)
        m_context.apply->Apply(m_ui.comboBox_19, {{kCmdSetPirPush, QStringLiteral("pirPushSwitchVideo=%1").arg(index)}},
                               [this] { m_ui.widget_48->setVisible(m_ui.comboBox_19->currentIndex() != 0); });
}

// Item 0 is "auto" and sends autoRecordMode=1 with a duration of 10; the others send
// autoRecordMode=0 with their own seconds. Both forms also set the cloud video switch to 1. A null
// control stands for comboBox_20.
void MonitoringPage::SetCloudVideoDuration(int index, QComboBox* control)
{
    if (index < 0)
        return;
    if (!control)
        control = m_ui.comboBox_20;
    if (index == 0) {
        m_context.apply->Apply(
            control, {{kCmdSetPirPush, QStringLiteral("pirPushSwitchVideo=1&CloudVideoDuration=10&autoRecordMode=1")}});
        return;
    }
    // Item 0 has no entry in the table, hence the shift by one: index 3 reads kDurations[2], which
    // is 15. The bound check keeps a larger index from reading past the array.
    const QString seconds = index <= int(std::size(kDurations)) ? QString::fromLatin1(kDurations[index - 1])
                                                                : QString();
    m_context.apply->Apply(
        control,
        {{kCmdSetPirPush, QStringLiteral("pirPushSwitchVideo=1&CloudVideoDuration=%1&autoRecordMode=0").arg(seconds)}});
}

// The reverse of SetCloudVideoDuration. Automatic mode wins over any stored duration; otherwise 15
// gives item 3. The match is on the exact text, and a duration not in the table, such as 20, falls
// back to item 0.
int MonitoringPage::DurationIndex(const DeviceSettingsContext& context)
{
    if (context.IntParam("pir_autorecordmode", kParams) != 0)
        return 0;
    const QString duration = context.Param("pir_cloudvideoduration", kParams);
    for (int i = 0; i < int(std::size(kDurations)); ++i)
        if (duration == QLatin1String(kDurations[i]))
            return i + 1;
    return 0;
}

}  // namespace devicesettings
