// The result codes of adding a device and the lines the dialogs show for
// them: a reply's detail text, the manual-add dialog's result line, and the
// operation log's suffix.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

enum class OperateFeedbackType {
    Succeed = 0,
    PwdErr = 1,
    CloseConnect = 2,
    InvalidDevice = 3,
    SynchronousFailed = 4,
    UpdateDeviceArgsFailed = 5,
    DeviceNotRegist = 6,
    Timeout = 7,
    Progressing = 8,  // the only code that does not end a chain
    RepeatAdding = 9,
    RequestFailed = 10,
};

// The operation log's feedback: (type, finished, text); callable from any thread.
using ProgressFeedback = std::function<void(OperateFeedbackType type, bool finished, const QString& text)>;

namespace feedback {

// Reply (body, code) -> the detail text of the manual-add dialog.
QString ReplyDetail(const QByteArray& body, int code);

struct ResultLine {
    QString text;
    QString style;     // the label's style sheet
    bool buttonsBack;  // false only for a progress line
};
// (code, detail) -> the manual-add dialog's result line.
ResultLine ManualAddLine(int code, const QString& detail);

// Type -> the operation log's suffix ("\n" + text), empty for types 0, 8 and 9
// (success, and the codes whose line carries its own text).
QString LogSuffix(int type);

// "OperationSucceed"/"OperationFailed" + detail, with a blank between them
// in labels and none in the address form's tool tip.
QString OutcomeLine(bool succeeded, const QString& detail, bool withBlank);

}  // namespace feedback
