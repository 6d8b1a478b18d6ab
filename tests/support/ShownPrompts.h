// Records every prompt (a BaseDialog built as a prompt) as it shows: its
// object name, its message and the picture its header shows, so that a test
// can tell a success prompt from a failure prompt by what the user sees, and
// can say that a prompt never showed.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

namespace testsupport {

struct ShownPrompt {
    QString name;     // the dialog's object name
    QString message;  // the text of its "message" label
    QString icon;     // the picture of its header's "icon" label (":/imgs/err.png"), "" without one
};

class ShownPrompts : public QObject {
public:
    ShownPrompts() { qApp->installEventFilter(this); }
    ~ShownPrompts() override { qApp->removeEventFilter(this); }

    QList<ShownPrompt> Prompts() const { return m_prompts; }
    int Count(const QString& name) const
    {
        int n = 0;
        for (const ShownPrompt& p : m_prompts)
            n += p.name == name ? 1 : 0;
        return n;
    }
    // The last prompt of that name, or an empty record.
    ShownPrompt Last(const QString& name) const
    {
        for (auto it = m_prompts.crbegin(); it != m_prompts.crend(); ++it)
            if (it->name == name)
                return *it;
        return {};
    }

    // The picture a label's style sheet draws ("image:url(...)").
    static QString Picture(const QLabel* label)
    {
        static const QRegularExpression url(QStringLiteral("image\\s*:\\s*url\\(([^)]*)\\)"));
        const QRegularExpressionMatch m = url.match(label ? label->styleSheet() : QString());
        return m.hasMatch() ? m.captured(1).trimmed() : QString();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType() || !watched->inherits("BaseDialog"))
            return false;
        auto* dialog = static_cast<QWidget*>(watched);
        const auto* message = dialog->findChild<QLabel*>("message");
        if (!message)
            return false;  // not a prompt
        m_prompts << ShownPrompt{dialog->objectName(), message->text(), Picture(dialog->findChild<QLabel*>("icon"))};
        return false;
    }

private:
    QList<ShownPrompt> m_prompts;
};

}  // namespace testsupport
