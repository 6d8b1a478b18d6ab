// The texts of the tool tips shown while it lives, noted as they show: a tip
// that is up for a moment is never missed by a test that looks later. The
// tip's label is caught when it shows and when it repaints (a tip that is
// already up takes a new text without showing again).
#pragma once

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QStringList>

namespace testsupport {

class ShownToolTips : public QObject {
public:
    ShownToolTips() { qApp->installEventFilter(this); }
    ~ShownToolTips() override { qApp->removeEventFilter(this); }
    ShownToolTips(const ShownToolTips&) = delete;
    ShownToolTips& operator=(const ShownToolTips&) = delete;

    // Each text once for each time it came up, in order.
    QStringList Texts() const { return m_texts; }
    bool Showed(const QString& text) const { return m_texts.contains(text); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Paint)
            if (watched->inherits("QTipLabel"))
                if (auto* label = qobject_cast<QLabel*>(watched))
                    if (m_texts.isEmpty() || m_texts.last() != label->text())
                        m_texts << label->text();
        return false;
    }

private:
    QStringList m_texts;
};

}  // namespace testsupport
