#include "widgets/RemovalFailedPrompt.h"

#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include "app/Locale.h"
#include "app/UserInfo.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace removalfailed {

namespace {

struct Pending {
    QPointer<QWidget> owner;
    QString message;
};

std::deque<Pending> g_pending;
bool g_showing = false;

void ShowPending()
{
    if (g_showing)
        return;
    g_showing = true;
    while (!g_pending.empty()) {
        const Pending next = g_pending.front();
        g_pending.pop_front();
        if (!next.owner)
            continue;
        bool accepted = false;
        BaseDialog prompt(3.0, 3.0);
        prompt.setObjectName(kPromptName);
        prompt.DesignedPromptUI(next.message, &accepted, true, BaseDialog::kIconError);
        // The reason is the service's text: shown as it is, never as markup.
        if (auto* label = prompt.findChild<QLabel*>("message"))
            label->setTextFormat(Qt::PlainText);
        DarkOverlay overlay(next.owner, &prompt);
        overlay.ExecDialog();
    }
    g_showing = false;
}

// The prompt's text: our line with the device ID, then the service's reason
// (UTF-8, controls made blanks, cut) when it is not blank.
QString Message(const QString& did, const QByteArray& reason)
{
    QString text = QString::fromUtf8(reason);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    text = text.simplified();
    if (text.size() > kMaxReason)
        text = text.left(kMaxReason) + QStringLiteral("…");
    QString message = TranslateKey("RemoveDevFailed").arg(did);
    if (!text.isEmpty())
        message += QLatin1Char('\n') + text;
    return message;
}

// Shows the prompt for did over owner once the event loop runs again.
void Report(QWidget* owner, const QString& did, const QByteArray& reason)
{
    if (!owner)
        return;
    g_pending.push_back({QPointer<QWidget>(owner), Message(did, reason)});
    QTimer::singleShot(0, owner, &ShowPending);
}

}  // namespace

void Remove(QWidget* owner, const QString& did, std::function<void()> removed)
{
    CamDev device;
    device[CamDev::kDid] = did;
    device[CamDev::kDefaultPassword] = "472915";
    device[CamDev::kState] = "0";
    QPointer<QWidget> window(owner);
    UserInfo::RemoveDevByDID(
        nullptr, &device,
        [window, did, removed = std::move(removed)](const QByteArray& reason, int status, void*) {
            if (!window)
                return true;
            if (status != UserInfo::kCloudOk)
                Report(window, did, reason);
            else if (removed)
                removed();
            return true;
        },
        nullptr);
}

}  // namespace removalfailed
