/*
 * Fills the power page from the camera's answers and turns the user's choices into set commands.
 * Load sends the requests and shows the page, and their callbacks fill the controls later, so
 * ShowPowerMode runs once the power settings answer has come or its wait has ended. It picks the
 * visible boxes, their texts and the checked mode from values held in the shared context. In the
 * other direction, a click in the button group reaches SetPowerMode, which hands its commands to
 * the context's apply object. The duration combo goes through the monitoring page instead.
 */
#include "settings/device/power/PowerPage.h"

#include "app/Locale.h"
#include "device/protocol/CommandIds.h"
#include "settings/device/DeviceSettingsContext.h"
#include "settings/device/FormFill.h"
#include "settings/device/apply/SettingApply.h"
#include "settings/device/form/ClickableGroupBox.h"
#include "settings/device/form/DeviceSettingsPagesForm.h"
#include "settings/device/monitoring/MonitoringPage.h"

#include <QButtonGroup>
#include <QByteArray>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QVariant>

namespace devicesettings {

namespace {

constexpr int kPowerPage = 4;

constexpr int kPirWaitMs = 3000;
constexpr int kLoadWaitMs = 1000;
constexpr int kPowerWaitMs = 3000;

// The camera's power level that stands for the always-on mode.
constexpr int kAlwaysOnLevel = 10000;

// Bits of "support_new_low_power": which mode boxes the camera offers.
constexpr int kBitFirstMode = 1;
// The bits combine: 11 is 1 + 2 + 8 and offers the first, smart and second boxes, but not
// always-on.
constexpr int kBitSmartMode = 2;
constexpr int kBitAlwaysOn = 4;
constexpr int kBitSecondMode = 8;

}  // namespace

PowerPage::PowerPage(DeviceSettingsContext& context, Ui::DeviceSettingsPagesForm& ui, MonitoringPage& monitoring,
                     QWidget* dialog)
    : QObject(dialog), m_context(context), m_ui(ui), m_monitoring(monitoring), m_group(new QButtonGroup(dialog))
{
    m_group->setObjectName("powerModeGroup");
    // Each radio button sits in a box of its own, where Qt's exclusivity among siblings cannot
    // reach the others. The shared group is what unchecks the previous mode.
    for (QRadioButton* radio :
         {m_ui.radioButton, m_ui.radioButton_2, m_ui.radioButton_3, m_ui.radioButton_6, m_ui.radioButton_7})
        m_group->addButton(radio);
    // idClicked comes from a click, not from setChecked, so a mode checked in code sends no
    // commands.
    connect(
        m_group, &QButtonGroup::idClicked, m_group, [this](int) { SetPowerMode(); }, Qt::DirectConnection);
    connect(m_ui.comboBox_8, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_context.apply->Apply(m_ui.comboBox_8, {{kCmdSetPirSettings, QStringLiteral("humanDetection=%1").arg(index)}});
    });
    // The combo is passed along because the setter would otherwise take the monitoring page's own.
    connect(m_ui.comboBox_12, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_monitoring.SetCloudVideoDuration(index, m_ui.comboBox_12); });
}

void PowerPage::Load()
{
    // Stays hidden until ShowPowerMode knows whether the camera reports sigle_aov_mode_enable.
    m_ui.groupBox_10->hide();
    m_context.Ask(kCmdGetPirSettings, kPirWaitMs, [this](int) {
        FillIndex(m_ui.comboBox_8, m_context.IntParam("pir_humandetection", kParams) != 0 ? 1 : 0);
    });
    m_context.Notice("RecordSettingLoadTips0");
    // The plan is requested only once the power load step has ended. It has no callback, so
    // ShowPowerMode works with whatever plan value the context holds when it runs.
    m_context.Ask(kCmdGetPowerLoad, kLoadWaitMs, [this](int) { m_context.Send(kCmdGetPowerPlan); });
    m_context.Ask(kCmdGetPowerSettings, kPowerWaitMs, [this](int) { ShowPowerMode(); });
    FillIndex(m_ui.comboBox_12, MonitoringPage::DurationIndex(m_context));
    m_context.ShowPage(kPowerPage);
}

void PowerPage::ShowPowerMode()
{
    // The returned value is dropped: only the flag that Param sets chooses between the two sets of
    // texts.
    bool recordStatus = false;
    m_context.Param("start_or_stop_record_status", kStatus, &recordStatus);
    const int smart = m_context.IntParam("support_smart_electricity_sleep", kStatus);
    const int lp = m_context.IntParam("sigle_lowpower", kParams);
    bool aovReported = false;
    const int aov = m_context.IntParam("sigle_aov_mode_enable", kParams, &aovReported);
    const int slp = m_context.IntParam("support_low_power", kStatus);
    bool bitsReported = false;
    const int bits = m_context.IntParam("support_new_low_power", kStatus, &bitsReported);
    const int sw = m_context.IntParam("smart_electricity_sleep_switch", kStatus);
    const int plan = m_context.IntParam("mode_switch_plan_enable", kStatus);

    // The tips key is the mode key plus "Tips", so PowerMode5 takes its tips from PowerMode5Tips.
    auto firstBoxTexts = [&] {
        const char* key = recordStatus ? "PowerMode5" : "PowerMode0";
        m_ui.radioButton->setProperty("PowerModeVal", QString::fromLatin1(key));
        m_ui.radioButton->setText(TranslateKey(key));
        m_ui.label_47->setText(TranslateKey((QByteArray(key) + "Tips").constData()));
    };
    auto secondBoxTexts = [&] {
        m_ui.radioButton_2->setText(TranslateKey(recordStatus ? "PowerMode1" : "PowerMode4"));
        m_ui.label_48->setText(TranslateKey(recordStatus ? "PowerMode1Tips_0" : "PowerMode4Tips"));
    };

    bool first = true, second = false, smartBox = false, alwaysOn = false;
    if (bitsReported) {
        first = bits & kBitFirstMode;
        second = bits & kBitSecondMode;
        smartBox = bits & kBitSmartMode;
        alwaysOn = bits & kBitAlwaysOn;
    } else {
        // Without the bits, support_low_power decides: 1 offers the smart box, 3 both smart and
        // always-on, 7 only always-on, 9 only smart. The first box stays on offer.
        second = smart == 1;
        smartBox = (slp >= 1 && slp <= 6) || slp >= 9;
        alwaysOn = slp == 3 || slp == 4 || slp == 7 || slp == 8;
    }
    m_ui.groupBox_6->setVisible(first);
    if (first)
        firstBoxTexts();
    m_ui.groupBox_7->setVisible(second);
    if (second)
        secondBoxTexts();
    m_ui.groupBox_11->setVisible(smartBox);
    m_ui.groupBox_8->setVisible(alwaysOn);
    // Being reported is enough here: a value of 0 still shows the box.
    m_ui.groupBox_10->setVisible(aovReported);

    // Each step may replace the mode an earlier one checked (the group is
    // exclusive); the buttons are checked without running their handlers.
    if (lp == 0 && sw != 1 && aov != 1 && plan != 1 && smart != 1)
        FillChecked(m_ui.radioButton_7, true);
    else if (lp > 0 && aov == 0)
        FillChecked(m_ui.radioButton, true);
    m_ui.radioButton->setEnabled(false);
    if (aovReported && aov > 0 && plan != 1)
        FillChecked(m_ui.radioButton_6, true);
    m_ui.radioButton_6->setEnabled(false);
    if (lp == 0 && aov == 0) {
        FillChecked(m_ui.radioButton_2, true);
        m_ui.radioButton_2->setEnabled(false);
    } else {
        m_ui.radioButton_2->setEnabled(false);
        // Level 10000 with aov 0 and plan 0 first checks radioButton, as any level above 0 does,
        // and is then moved to radioButton_3. Level 30 stays on radioButton, so this test has to
        // come after the general one.
        if (lp == kAlwaysOnLevel && aov == 0 && plan <= 0)
            FillChecked(m_ui.radioButton_3, true);
    }
    m_ui.radioButton_3->setEnabled(false);
    m_ui.radioButton_7->setEnabled(false);
}

void PowerPage::SetPowerMode()
{
    const int smart = m_context.IntParam("support_smart_electricity_sleep", kStatus);
    if (m_ui.radioButton->isChecked()) {
        QList<SetCommand> commands{{kCmdSetOutPlanMode, QStringLiteral("1")},
                                   {kCmdSetPowerPlan, QStringLiteral("mode_switch_plan_enable=0")},
                                   {kCmdSetLowPower, QStringLiteral("lowPower=30&AOV_mode_enable=0")}};
        // Only a camera with smart sleep support gets this fourth command.
        if (smart == 1)
            commands.append(
                {kCmdSetSmartSleep, QStringLiteral("Smart_Electricity_Sleep_Switch=0&Smart_Electricity_Threshold=50")});
        m_context.apply->Apply(m_ui.radioButton, commands);
    } else if (m_ui.radioButton_2->isChecked()) {
        // The mode number sent is not the button's number: radioButton_2 sends 5, radioButton_3
        // sends 4 and radioButton_6 sends 2.
        m_context.apply->Apply(m_ui.radioButton_2, {{kCmdSetOutPlanMode, QStringLiteral("5")}});
    } else if (m_ui.radioButton_3->isChecked()) {
        m_context.apply->Apply(m_ui.radioButton_3, {{kCmdSetOutPlanMode, QStringLiteral("4")}});
    } else if (m_ui.radioButton_6->isChecked()) {
        m_context.apply->Apply(m_ui.radioButton_6, {{kCmdSetOutPlanMode, QStringLiteral("2")}});
    }
}

}  // namespace devicesettings
