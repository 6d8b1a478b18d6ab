/*
 * Runs the General page of a camera's settings dialog: it shows what the camera reports and turns
 * the user's edits into camera commands or, for the nickname, an update of the account record.
 * Load leads to Fill, which writes the known identity at once and asks the camera for the rest;
 * ShowCameraParams and ShowPowerOnSound then fill the controls as answers arrive. The slots wired
 * in ConnectControls carry edits the other way, mostly through the context's Apply. Both
 * directions share m_flip, m_nightList and m_nickname, which filling sets and the slots rely on,
 * so the page must be filled before its edits mean anything.
 */
#include "settings/device/general/GeneralPage.h"

#include "settings/device/FormFill.h"
#include "settings/device/apply/SettingApply.h"
#include "settings/device/form/SingleDeviceSettingsForm.h"

#include "app/Locale.h"
#include "app/Log.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolTip>

namespace devicesettings {

namespace {

constexpr int kFlipNone = 0;
constexpr int kFlipVertical = 3;  // what the camera takes for an upside-down mount
constexpr int kFullColourStarlight = 3;

// A null pointer becomes an empty string, so callers can compare and store the result without a
// test of their own.
QString Utf8(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

// Sets info.nickname of the account's record with the given "did" (under
// the record lock), when there is such a record with an "info" object.
void SetRecordNickname(const QString& key, const QString& name)
{
    // Runs from a network answer that may come late, so it takes the account only if one still
    // exists and does not create it.
    UserInfo* account = UserInfo::instanceIfAny();
    if (!account)
        return;
    account->ForEachDevRecord(
        [account, &name](OBSData record, QVariant wanted) {
            if (Utf8(obs_data_get_string(record, "did")) != wanted.toString())
                return true;
            OBSDataAutoRelease info = obs_data_get_obj(record, "info");
            if (info) {
                // Held only around the write. The info object is a counted reference to the one
                // inside the record, so setting the nickname here changes the record itself.
                const auto locked = account->LockDevRecords();
                obs_data_set_string(info, "nickname", name.toUtf8().constData());
            }
            return false;
        },
        key);
}

}  // namespace

GeneralPage::GeneralPage(DeviceSettingsContext& context, Ui::SingleDeviceSettings& ui, QObject* parent)
    : QObject(parent), m_context(context), m_ui(ui)
{}

// Call once: a second call would connect every slot twice and send each command twice.
// currentIndexChanged and toggled also fire when code changes a control, which is why the filling
// methods have to keep signals from reaching these slots.
void GeneralPage::ConnectControls()
{
    connect(m_ui.comboBox, &QComboBox::currentIndexChanged, this, &GeneralPage::SetImageFlip);
    connect(m_ui.pushButton_7, &QPushButton::toggled, this, &GeneralPage::SetDisplayTime);
    connect(m_ui.pushButton, &QPushButton::clicked, this, &GeneralPage::RebootDevice);
    connect(m_ui.pushButton_15, &QPushButton::toggled, this, &GeneralPage::SetPowerOnSound);
    m_ui.lineEdit->setToolTip(TranslateKey("PressEnterSave"));
    connect(m_ui.lineEdit, &QLineEdit::returnPressed, this, &GeneralPage::RenameDevice);
    connect(m_ui.comboBox_2, &QComboBox::currentIndexChanged, this, &GeneralPage::SetLightAntiInterference);
    connect(m_ui.comboBox_3, &QComboBox::currentIndexChanged, this, &GeneralPage::SetNightVisionMode);
}

// A button losing its check calls this too, with false, and must neither reload nor switch the
// page.
void GeneralPage::Load(bool checked)
{
    if (!checked || !m_context.hasDevice)
        return;
    Fill();
    m_context.ShowPage(0);
}

void GeneralPage::Fill()
{
    if (!m_context.device)
        return;
    const CGICmdParams params = m_context.device->GetCGICmdParams();
    m_ui.lineEdit_2->setText(params[CGICmdParams::kDid]);
    m_ui.lineEdit->setText(params[CGICmdParams::kName]);
    // Kept as the last accepted name; OnRenameReply puts it back into the field when a rename is
    // refused.
    m_nickname = params[CGICmdParams::kName];
    m_context.Notice("RecordSettingLoadTips0");
    m_context.Ask(kCmdGetCameraParams, kCameraParamsWaitMs, [this](int) { ShowCameraParams(); });
    m_context.Ask(kCmdGetTipSound, kTipSoundWaitMs, [this](int) { ShowPowerOnSound(); });
}

// An index other than 0 or 1, such as -1 for no selection, leaves the hint as it was.
void GeneralPage::ShowFlipHint(int index)
{
    if (index == 0)
        m_ui.label_3->setText(TranslateKey("FlipTips0"));
    else if (index == 1)
        m_ui.label_3->setText(TranslateKey("FlipTips1"));
}

void GeneralPage::ShowCameraParams()
{
    // Shown, not changed: the controls' setters must not hear this.
    m_flip = m_context.IntParam("flip", kCameraParams);
    // Any non-zero flip shows as the second item, while m_flip keeps the camera's raw value for
    // the comparison in SetImageFlip.
    const int flipIndex = m_flip != 0 ? 1 : 0;
    FillIndex(m_ui.comboBox, flipIndex);
    ShowFlipHint(flipIndex);
    FillChecked(m_ui.pushButton_7, m_context.IntParam("osdenable", kCameraParams) != 0);
    const int mode = m_context.IntParam("mode", kCameraParams);
    // A mode outside the list leaves the selection alone.
    if (mode >= 0 && mode < m_ui.comboBox_2->count())
        FillIndex(m_ui.comboBox_2, mode);
    FillNightVision();
    // The item the list shows now is what the camera has, as far as it tells.
    FillIndex(m_ui.comboBox_3, m_ui.comboBox_3->currentIndex());
    ++m_answersShown;
}

// Picks one of four item lists from the camera's capabilities, tested in a fixed order: black
// light, full colour, white light, then infrared as the fallback. m_nightList records the choice,
// and SetNightVisionMode reads it to know what an item means, so a list and its tag must change
// together.
void GeneralPage::FillNightVision()
{
    QComboBox* combo = m_ui.comboBox_3;
    // Clearing, adding and selecting items all emit currentIndexChanged; unblocked, a mere refill
    // would send night vision commands to the camera.
    const QSignalBlocker blocked(combo);
    auto rebuild = [combo](std::initializer_list<std::pair<const char*, const char*>> items) {
        combo->clear();
        for (const auto& [key, value] : items)
            combo->addItem(TranslateKey(key), value ? QVariant(QString::fromLatin1(value)) : QVariant());
    };

    bool blackLightFound = false;
    const int blackLight = m_context.IntParam("support_black_light_mode", kStatus, &blackLightFound);
    if (blackLightFound && blackLight > 0) {
        m_nightList = NightList::BlackLight;
        rebuild({{"BlackLightMode", nullptr}});
        combo->setCurrentIndex(0);
        return;
    }
    m_context.Param("support_smart_uvcolor", kStatus, &m_uvColorSupported);
    bool ircutFound = false;
    int ircut = m_context.IntParam("ircut", kCameraParams, &ircutFound);
    // A camera that does not report the cut is treated as having it on, which selects the first
    // item in the full-colour list when night_vision_mode is 0, and the automatic item in the
    // infrared list.
    if (!ircutFound)
        ircut = 1;
    const int nightMode = m_context.IntParam("night_vision_mode", kCameraParams);
    if (m_context.IntParam("support_full_color_night_vision_mode", kStatus) > 0) {
        m_nightList = NightList::FullColour;
        // The other lists built here have one to three items, so four items mean this list is
        // already in place.
        if (combo->count() != 4)
            rebuild({{"BlackAndWhiteNightVision", nullptr},
                     {"FullColorNightVision", nullptr},
                     {"IntelligentNightVision", nullptr},
                     {"StarlightNightVision", nullptr}});
        // A non-zero mode is the item's index: 2 selects the third item. Mode 0 is split by the
        // infrared cut: with ircut 1 it gives item 0, with ircut 0 it gives item 3, starlight.
        const int index = nightMode != 0 ? nightMode : (ircut == 1 ? 0 : kFullColourStarlight);
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
        return;
    }
    m_nightVisionByCapability = true;
    m_whiteLightControl = m_context.IntParam("support_whiteled_ctrl", kStatus);
    if (m_whiteLightControl > 0) {
        m_nightList = NightList::WhiteLight;
        // The item data holds the value to send, because index and value differ: item 1 carries
        // "2".
        rebuild({{"BlackAndWhiteNightVision", "0"}, {"IntelligentNightVision", "2"}});
        if (nightMode == 0)
            combo->setCurrentIndex(0);
        else if (nightMode == 2)
            combo->setCurrentIndex(1);
        return;
    }
    m_nightList = NightList::Infrared;
    if (m_uvColorSupported)
        rebuild({{"AutoNightVision", "1"}, {"IntelligentWhiteLightMode", "3"}, {"Off", "0"}});
    else
        rebuild({{"AutoNightVision", "1"}, {"Off", "0"}});
    // The item the camera's infrared cut setting names.
    const int current = combo->findData(QString::number(ircut));
    // With ircut 0 this finds "Off", at index 2 of the long list or 1 of the short one. A value
    // without an item, such as 3 in the short list, gives -1 and falls back to the first item.
    combo->setCurrentIndex(current >= 0 ? current : 0);
}

// The whole row is hidden when the camera does not report the setting, so an absent value is not
// shown as switched off.
void GeneralPage::ShowPowerOnSound()
{
    bool present = false;
    const int enabled = m_context.IntParam("tipsoundenable", kStatus, &present);
    m_ui.widget_68->setVisible(present);
    if (present)
        FillChecked(m_ui.pushButton_15, enabled != 0);
    ++m_answersShown;
}

void GeneralPage::SetImageFlip(int index)
{
    int value = kFlipNone;
    if (index == 1)
        value = kFlipVertical;
    ShowFlipHint(index);
    // Choosing what the camera already has sends nothing: with m_flip at 3, item 1 maps to 3 and
    // stops here.
    if (!m_context.hasDevice || !m_context.device || value == m_flip)
        return;
    const int before = m_flip;
    m_flip = value;
    // m_flip already holds the new value while the command is under way. The callback undoes that
    // and takes the hint from the list's index at that moment, so hint and list agree.
    m_context.apply->Apply(m_ui.comboBox, {{kCmdSetImageFlip, QString::number(value)}}, [this, before] {
        m_flip = before;
        ShowFlipHint(m_ui.comboBox->currentIndex());
    });
}

void GeneralPage::SetLightAntiInterference(int index)
{
    // The index itself is the value sent; -1, meaning no selection, is not a value for the camera.
    if (index >= 0)
        m_context.apply->Apply(m_ui.comboBox_2, {{kCmdSetMainsFrequency, QString::number(index)}});
}

void GeneralPage::SetNightVisionMode(int)
{
    if (!m_context.hasDevice)
        return;
    const int index = m_ui.comboBox_3->currentIndex();
    if (index < 0)
        return;
    // Only the white light and infrared items carry data. For the full-colour list this is empty,
    // and the index is used instead.
    const QString value = m_ui.comboBox_3->itemData(index).toString();
    QList<SetCommand> commands;
    switch (m_nightList) {
    case NightList::BlackLight:
        // One item, and nothing to choose.
        return;
    case NightList::FullColour:
        // Loading reads night_vision_mode as the item's index (0 with the
        // infrared cut on, which starlight switches off): the same value goes
        // back. The infrared cut follows the mode on the same channel, so the
        // camera takes them in this order.
        if (index == kFullColourStarlight)
            commands = {{kCmdSetNightVision, "0"}, {kCmdSetInfraredCut, "0"}};
        else
            commands = {{kCmdSetNightVision, QString::number(index)}, {kCmdSetInfraredCut, "1"}};
        break;
    // Picking the second item sends mode "2" and then turns the infrared cut on with "1".
    case NightList::WhiteLight: commands = {{kCmdSetNightVision, value}, {kCmdSetInfraredCut, "1"}}; break;
    case NightList::Infrared: commands = {{kCmdSetInfraredCut, value}}; break;
    }
    m_context.apply->Apply(m_ui.comboBox_3, commands);
}

void GeneralPage::SetDisplayTime(bool checked)
{
    if (m_context.device)
        m_context.apply->Apply(m_ui.pushButton_7, {{kCmdSetOsdEnable, checked ? "1" : "0"}});
}

void GeneralPage::SetPowerOnSound(bool checked)
{
    m_context.apply->Apply(m_ui.pushButton_15, {{kCmdSetTipSound, checked ? "1" : "0"}});
}

void GeneralPage::RebootDevice()
{
    const bool accepted = m_context.Prompt("ConfirmRestartSetQuestion", "rebootPrompt", false, 0);
    // The device is tested after the question is answered, so the test holds for the moment of
    // sending.
    if (accepted && m_context.device)
        m_context.Send(kCmdReboot);
}

void GeneralPage::RenameDevice()
{
    // The name goes to the cloud through the camera's account record; a
    // rename that cannot go out says so, in the log and at the field.
    if (!m_context.device || !m_context.device->IsConnected()) {
        blog(LOG_WARNING, "Rename not sent: the camera is not connected");
        RefuseRename("DeviceOfflineSingleSetTips");
        return;
    }
    const QString key = m_context.device->GetCGICmdParams()[CGICmdParams::kKey];
    // Cleared before the walk and set by RenameInRecord. It is still false afterwards when no
    // record matched or the matching one had no info object.
    m_renameSent = false;
    UserInfo::instance()->ForEachDevRecord([this](OBSData record, QVariant k) { return RenameInRecord(record, k); },
                                           key);
    if (!m_renameSent) {
        blog(LOG_WARNING, "[PPCS: '%s'] Rename not sent: the account lists no record of the camera with its info",
             LogDeviceId(key).constData());
        RefuseRename("RenameFail");
    }
}

void GeneralPage::RefuseRename(const char* key)
{
    QToolTip::showText(m_ui.lineEdit->mapToGlobal(QPoint(0, 0)), TranslateKey(key), m_ui.lineEdit);
}

// Returns true to go on to the next record and false to stop, which it does at the matching record
// whether or not that one can be renamed.
bool GeneralPage::RenameInRecord(OBSData record, QVariant key)
{
    const QString did = key.toString();
    if (Utf8(obs_data_get_string(record, "did")) != did)
        return true;
    OBSDataAutoRelease info = obs_data_get_obj(record, "info");
    if (!info)
        return false;
    m_renameSent = true;
    const QString name = m_ui.lineEdit->text();
    QString before;
    {
        // Reading the old name and writing the new one under one lock makes "before" exactly the
        // name that was replaced. The scope ends the lock before the request is made.
        const auto locked = UserInfo::instance()->LockDevRecords();
        before = Utf8(obs_data_get_string(info, "nickname"));
        obs_data_set_string(info, "nickname", name.toUtf8().constData());
    }
    // The record goes out as JSON, so any text is carried escaped. A refused
    // name is taken out of the account's copy again, even when the dialog
    // has gone by the time the answer comes.
    QPointer<GeneralPage> page(this);
    UserInfo::instance()->ReqUpdateDeviceV2(
        record,
        [page, did, name, before](const QByteArray& body, int code, void*) {
            // Only a JSON object with "device_mark" counts as success. An empty or malformed body
            // parses to a null document and so counts as a refusal.
            const QJsonDocument reply = QJsonDocument::fromJson(body);
            if (!(reply.isObject() && reply.object().contains("device_mark")))
                SetRecordNickname(did, before);
            if (page)
                page->OnRenameReply(body, code);
            return true;
        },
        nullptr);
    return false;
}

// On success the new name becomes the one to fall back to, the device list is requested again and
// focus leaves the name field. Otherwise the reason is shown at the field and the last accepted
// name returns to it.
void GeneralPage::OnRenameReply(const QByteArray& body, int)
{
    QString text = TranslateKey("RenameFail");
    const QJsonDocument reply = QJsonDocument::fromJson(body);
    const QPoint at = m_ui.lineEdit->mapToGlobal(QPoint(0, 0));
    if (reply.isObject()) {
        const QJsonObject answer = reply.object();
        if (answer.contains("device_mark")) {
            m_nickname = m_ui.lineEdit->text();
            UserInfo::instance()->ReqDevListV2();
            m_ui.comboBox->setFocus(Qt::OtherFocusReason);
            QToolTip::showText(at, TranslateKey("SaveSuccessed"), m_ui.lineEdit);
            return;
        }
        // Going through a variant lets a numeric "msg" be shown as well as a text: 12 would append
        // ",12" to the failure text.
        if (answer.contains("msg"))
            text += "," + answer.value("msg").toVariant().toString();
    }
    QToolTip::showText(at, text, m_ui.lineEdit);
    m_ui.lineEdit->setText(m_nickname);
}

}  // namespace devicesettings
