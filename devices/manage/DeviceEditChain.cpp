/*
 * Carries an edited camera's settings to the camera and then to the cloud, one step per reply.
 * Submit checks the form and sends the password if it changed; OnSetUsersResult continues to
 * StartSetNetwork, and OnSetNetworkResult ends with the cloud update. Each camera command
 * registers a reply under a mark, which either a matching device event or a time-out completes. A
 * failed step reports to the form and stops the chain. The record and the cloud entry live in
 * Run's stack frame and are shared by pointer, so the chain is valid only while Run is blocked in
 * the dialog.
 */
#include "devices/manage/DeviceEditChain.h"

#include "app/Locale.h"
#include "app/Log.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/command/DeviceParams.h"
#include "device/protocol/CommandIds.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

namespace {

// Takes the raw pointer out of a QPointer, so it is null once the camera object is gone, and the
// reply is then ignored.
void CompleteOn(PPCSDeviceObj* dev, int mark, int result)
{
    if (dev)
        dev->replyTable().complete(mark, result);
}

}  // namespace

CamDevItemPC DeviceEditChain::ItemFromDevice(PPCSDeviceObj* dev)
{
    CamDevItemPC item;
    if (!dev)
        return item;
    const CGICmdParams params = dev->GetCGICmdParams();
    item[CamDevItemPC::kDid] = params[CGICmdParams::kKey];
    item[CamDevItemPC::kNickname] = params[CGICmdParams::kName];
    item[CamDevItemPC::kPassword] = params[CGICmdParams::kPassword];
    OBSData record = dev->DeviceRecord();
    // The type is copied while record still holds the data. Without a cloud record the entry
    // simply has no type set.
    if (record)
        item[CamDevItemPC::kDevType] = QString::fromUtf8(obs_data_get_string(record, "type"));
    return item;
}

// dev must not be null; Run checks it first. Missing or non-numeric text becomes 0 through toInt,
// so an absent port arrives as 0, which Submit refuses for a static address.
tagFindCam_Data_BcastParam DeviceEditChain::RecordFromDevice(PPCSDeviceObj* dev, const CamDevItemPC& item)
{
    tagFindCam_Data_BcastParam record{};
    auto param = [dev](const char* key) {
        return dev->GetParam(key, DeviceParamMaps::kParamsTable).toUtf8().toStdString();
    };
    record.dhcp = std::uint8_t(QString::fromStdString(param("dhcpen")).toInt());
    record.port = std::uint16_t(QString::fromStdString(param("port")).toInt());
    findcam::SetFieldText(record.ip, param("ip"));
    findcam::SetFieldText(record.mask, param("mask"));
    findcam::SetFieldText(record.gateway, param("gateway"));
    findcam::SetFieldText(record.dns1, param("dns1"));
    findcam::SetFieldText(record.dns2, param("dns2"));
    findcam::SetFieldText(record.user, param("admin"));
    findcam::SetFieldText(record.password, item[CamDevItemPC::kPassword].toUtf8().toStdString());
    return record;
}

QString DeviceEditChain::PasswordProblem(const QString& password)
{
    if (password.isEmpty())
        return TranslateKey("密码不能为空");
    // Accepts 0x21 to 0x7E apart from the listed characters: "abc!" passes, "a&b" does not. '&'
    // and '=' separate fields in arguments like the one NetworkArgument builds.
    for (QChar c : password)
        if (QStringLiteral("&=#%+? ").contains(c) || c.unicode() < 0x21 || c.unicode() > 0x7E)
            return TranslateKey("密码含有不允许的字符");
    return QString();
}

QString DeviceEditChain::NetworkArgument(const tagFindCam_Data_BcastParam& r)
{
    auto t = [](const char* field) { return QString::fromStdString(findcam::FieldText(field, 16)); };
    return QString("ipaddr=%1&mask=%2&gateway=%3&dns1=%4&dns2=%5&dhcp=%6&port=%7&")
        .arg(t(r.ip), t(r.mask), t(r.gateway), t(r.dns1), t(r.dns2))
        .arg(r.dhcp)
        .arg(r.port);
}

DeviceEditChain::DeviceEditChain(QPointer<BaseDialog> dialog, QPointer<PPCSDeviceObj> dev,
                                 tagFindCam_Data_BcastParam* record, CamDevItemPC* item)
    : m_dialog(std::move(dialog)), m_dev(std::move(dev)), m_record(record), m_item(item)
{}

void DeviceEditChain::Run(QWidget* owner, QPointer<PPCSDeviceObj> dev)
{
    if (!dev)
        return;
    // The entry comes first because the record takes its password from it.
    CamDevItemPC item = ItemFromDevice(dev.data());
    tagFindCam_Data_BcastParam record = RecordFromDevice(dev.data(), item);
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName("editDeviceDialog");
    // The form's submit handler refers to this local object; ExecDialog blocks until the form
    // closes, which keeps chain, record and item alive meanwhile.
    DeviceEditChain chain(QPointer<BaseDialog>(&dialog), dev, &record, &item);
    dialog.DesignedModDevInfoUI(&record, &item,
                                [&chain](BaseDialog::RecordResultCallback result) { chain.Submit(std::move(result)); });
    DarkOverlay overlay(owner ? owner->window() : nullptr, &dialog);
    overlay.ExecDialog();
}

void DeviceEditChain::Submit(Result result)
{
    PPCSDeviceObj* dev = m_dev.data();
    if (!dev || !m_dialog) {
        result(2, TranslateKey("设备连接已断开"), m_record);
        return;
    }
    const QString password = QString::fromStdString(findcam::FieldText(m_record->password));
    const QString problem = PasswordProblem(password);
    if (!problem.isEmpty()) {
        result(1, problem, m_record);
        return;
    }
    if (m_record->dhcp == 0) {
        const QString ip = QString::fromStdString(findcam::FieldText(m_record->ip));
        if (ip.isEmpty() || ip == "0.0.0.0" || m_record->port == 0) {
            blog(LOG_WARNING, "device edit refused: static address '%s' port %d", LogSafe(ip.toUtf8()).constData(),
                 int(m_record->port));
            result(1, TranslateKey("InvalidDeviceArgs"), m_record);
            return;
        }
    }
    // An unchanged password is not sent again: set_users would only repeat it.
    if (password == dev->GetCGICmdParams()[CGICmdParams::kPassword]) {
        StartSetNetwork(result);
        return;
    }
    QPointer<PPCSDeviceObj> guard(dev);
    // The dialog is the receiver here and the context of the connection below, which ends with it.
    // The lambda uses this, which is usable only while the form is open.
    const int mark = dev->RegisterReply(UsrFuncArg(
        [this, password, result](obs_data_t*, int r) {
            OnSetUsersResult(r, password, result);
            return true;
        },
        nullptr, QPointer<QObject>(m_dialog.data()), kReplyTimeoutMs));
    QObject::connect(dev, &PPCSDeviceObj::sigPPCS_Call, m_dialog.data(),
                     [guard, mark](SigPPCSCallInfo info, PPCSDeviceObj*) {
                         // The users event ends the wait with its own result. A plain command
                         // reply ends it only when negative; otherwise the wait goes on for the
                         // event.
                         if (info.kind == kEventUsers || (info.kind == kEventReply && info.result < 0))
                             CompleteOn(guard.data(), mark, info.result);
                     });
    // Sent last, so that the mark and the connection are in place before an answer can arrive.
    dev->SendCmd(kCmdSetUsers, password, mark);
}

void DeviceEditChain::OnSetUsersResult(int r, const QString& password, const Result& result)
{
    if (!m_dialog)
        return;
    // Tested before the general negative case, because the time-out code is itself negative and
    // would otherwise be reported as a wrong password.
    if (r == kReplyTimedOut) {
        result(7, TranslateKey("响应超时"), m_record);
        return;
    }
    if (r < 0) {
        result(1, TranslateKey("密码错误"), m_record);
        return;
    }
    blog(LOG_INFO, "密码修改成功");
    if (PPCSDeviceObj* dev = m_dev.data()) {
        // The camera object must learn the new password too: StartSetNetwork copies it from there
        // into the cloud entry. If the network step then fails and the form is submitted again,
        // the password compares equal and only the network settings are sent.
        CGICmdParams params = dev->GetCGICmdParams();
        params[CGICmdParams::kPassword] = password;
        dev->SetCGICmdParams(params);
    }
    // The cloud entry carries the password the camera now has.
    (*m_item)[CamDevItemPC::kPassword] = password;
    StartSetNetwork(result);
}

void DeviceEditChain::StartSetNetwork(const Result& result)
{
    // Looked up again, since the camera may have disconnected while the password reply was
    // pending.
    PPCSDeviceObj* dev = m_dev.data();
    if (!dev || !m_dialog) {
        if (m_dialog)
            result(2, TranslateKey("设备连接已断开"), m_record);
        return;
    }
    (*m_item)[CamDevItemPC::kPassword] = dev->GetCGICmdParams()[CGICmdParams::kPassword];
    QPointer<PPCSDeviceObj> guard(dev);
    const int mark = dev->RegisterReply(UsrFuncArg(
        [this, result](obs_data_t*, int r) {
            OnSetNetworkResult(r, result);
            return true;
        },
        nullptr, QPointer<QObject>(m_dialog.data()), kReplyTimeoutMs));
    QObject::connect(dev, &PPCSDeviceObj::sigPPCS_Call, m_dialog.data(),
                     [guard, mark](SigPPCSCallInfo info, PPCSDeviceObj*) {
                         // Same scheme as for the password, with a mark of its own: this event or
                         // a negative command reply completes the wait.
                         if (info.kind == kEvent6021 || (info.kind == kEventReply && info.result < 0))
                             CompleteOn(guard.data(), mark, info.result);
                     });
    dev->SendCmd(kCmdSetNetwork, NetworkArgument(*m_record), mark);
}

void DeviceEditChain::OnSetNetworkResult(int r, const Result& result)
{
    blog(LOG_INFO, "网络配置修改成功");
    // Asks for the parameters again whatever the result and even if the form has closed, so this
    // comes before the dialog check.
    if (PPCSDeviceObj* dev = m_dev.data())
        dev->SendCmd(kCmdGetParams, QString(), 0);
    if (!m_dialog)
        return;
    if (r == kReplyTimedOut) {
        result(7, TranslateKey("设置网络响应超时"), m_record);
    } else if (r < 0) {
        result(1, TranslateKey("密码错误"), m_record);
    } else if (r > 0) {
        result(10, TranslateKey("未知错误"), m_record);
    } else {
        // The cloud's answer may come after the form has closed and the chain is gone, so the
        // lambda copies what it needs instead of using this. record is passed on only while the
        // dialog exists, and Run's record outlives the dialog.
        QPointer<BaseDialog> dialog = m_dialog;
        tagFindCam_Data_BcastParam* record = m_record;
        UserInfo::UpdateCamDevItemPC(
            record, m_item,
            [dialog, result, record](const QByteArray& body, int code, void*) {
                if (!dialog)
                    return false;
                // The cloud's code and text become the form's final result.
                result(code, QString::fromUtf8(body), record);
                return true;
            },
            record);
    }
}
