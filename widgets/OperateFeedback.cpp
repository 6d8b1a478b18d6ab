/*
 * Turns the outcome of adding a device into text for the user. ReplyDetail takes a detail from the
 * reply body, or from the code when the body is no JSON object, and ManualAddLine shapes a code
 * and a detail into a styled line. LogSuffix and OutcomeLine build their strings on their own.
 * Nothing is kept between calls.
 */
#include "OperateFeedback.h"

#include "app/Locale.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace feedback {

namespace {

// A scoped enum does not convert to int by itself; constexpr lets the result serve as a case
// label.
constexpr int Code(OperateFeedbackType type)
{
    return int(type);
}

}  // namespace

QString ReplyDetail(const QByteArray& body, int code)
{
    const QJsonDocument json = QJsonDocument::fromJson(body);
    // A JSON object decides alone and code is ignored: device_mark gives an empty detail even
    // beside a msg, and a missing msg gives an empty one too.
    if (json.isObject()) {
        const QJsonObject object = json.object();
        if (object.contains("device_mark"))
            return {};
        return object.value("msg").toString();
    }
    switch (code) {
    case Code(OperateFeedbackType::PwdErr): return TranslateKey("PromptPwdErr");
    case Code(OperateFeedbackType::CloseConnect): return TranslateKey("ConnectionFailed");
    case Code(OperateFeedbackType::InvalidDevice): return TranslateKey("InvalidDevice");
    case Code(OperateFeedbackType::SynchronousFailed): return TranslateKey("SynchronousFaild");
    case Code(OperateFeedbackType::UpdateDeviceArgsFailed): return TranslateKey("UpdateDeviceArgsFaild");
    case Code(OperateFeedbackType::DeviceNotRegist): return TranslateKey("DeviceNotRegist");
    case Code(OperateFeedbackType::Timeout): return TranslateKey("AddDeviceTimeout");
    case Code(OperateFeedbackType::RequestFailed): return TranslateKey("AddDeviceRequestFailed");
    case Code(OperateFeedbackType::Progressing):
    case Code(OperateFeedbackType::RepeatAdding): return QString::fromUtf8(body);
    default: return {};
    }
}

ResultLine ManualAddLine(int code, const QString& detail)
{
    // Code 0 with a detail does not count as success: it falls through to the red line, which then
    // ends in (0).
    if (code == Code(OperateFeedbackType::Succeed) && detail.isEmpty())
        return {TranslateKey("AddDeviceSucced"), "color:green;", true};
    if (code == Code(OperateFeedbackType::Progressing) && !detail.isEmpty())
        return {TranslateKey("Progressing") + QString(":%1").arg(detail), "color:blue;", false};
    return {QString("%1,%2 (%3)").arg(TranslateKey("AddDeviceFaild"), detail).arg(code), "color:red;", true};
}

QString LogSuffix(int type)
{
    const char* key = nullptr;
    switch (type) {
    case Code(OperateFeedbackType::PwdErr): key = "PromptPwdErr"; break;
    // The key differs from ReplyDetail, which uses ConnectionFailed for this code.
    case Code(OperateFeedbackType::CloseConnect): key = "CloseConnect"; break;
    case Code(OperateFeedbackType::InvalidDevice): key = "InvalidDevice"; break;
    case Code(OperateFeedbackType::SynchronousFailed): key = "SynchronousFaild"; break;
    case Code(OperateFeedbackType::UpdateDeviceArgsFailed): key = "UpdateDeviceArgsFaild"; break;
    case Code(OperateFeedbackType::DeviceNotRegist): key = "DeviceNotRegist"; break;
    case Code(OperateFeedbackType::Timeout): key = "AddDeviceTimeout"; break;
    case Code(OperateFeedbackType::RequestFailed): key = "AddDeviceRequestFailed"; break;
    default: return {};
    }
    // The default case has already returned, so key is set here.
    return "\n" + TranslateKey(key);
}

QString OutcomeLine(bool succeeded, const QString& detail, bool withBlank)
{
    return TranslateKey(succeeded ? "OperationSucceed" : "OperationFailed") + (withBlank ? " " : "") + detail;
}

}  // namespace feedback
