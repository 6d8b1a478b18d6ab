// Records the text of every tip as it shows: the program's fading notices
// (CustomTooltip) and Qt's tool tips. A tip may show for a moment only (the
// tests scale the program's waits down, and a tool tip goes at the next key
// or focus change), so a test asks what showed rather than what shows now.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace testsupport {

// A tip shown again while it shows, with the same text, gives no event: the
// record begins by putting away the tips that show, so that every tip the
// program shows afterwards is a new one.
class ShownTips : public QObject {
public:
    ShownTips()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (IsTip(widget) && widget->isVisible())
                widget->hide();
        qApp->installEventFilter(this);
    }
    ~ShownTips() override { qApp->removeEventFilter(this); }

    static bool IsTip(const QObject* object)
    {
        return object->isWidgetType() && (object->inherits("CustomTooltip") || object->inherits("QTipLabel"));
    }

    // Every text shown, in order (a tip shown again with the same text
    // counts again).
    QStringList Texts() const { return m_texts; }
    bool Seen(const QString& text) const { return m_texts.contains(text); }
    void Clear() { m_texts.clear(); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Paint && type != QEvent::Hide)
            return false;
        if (!IsTip(watched))
            return false;
        auto* tip = static_cast<QLabel*>(watched);
        if (type == QEvent::Hide) {
            m_showing.remove(tip);
            return false;
        }
        // A tip shown again while it shows gets a new text and a repaint,
        // but no show event.
        const auto showing = m_showing.constFind(tip);
        if (type == QEvent::Show || showing == m_showing.cend() || *showing != tip->text()) {
            m_showing.insert(tip, tip->text());
            m_texts << tip->text();
        }
        return false;
    }

private:
    QStringList m_texts;
    QHash<QObject*, QString> m_showing;  // the text each visible tip showed last
};

}  // namespace testsupport

namespace testsupport {

// Records every text a label showed, as it was painted: a state the program
// shows for a moment only is seen although the test looks later.
class TextsShown : public QObject {
public:
    explicit TextsShown(QLabel* label) : m_label(label)
    {
        label->installEventFilter(this);
        m_texts << label->text();
    }
    ~TextsShown() override
    {
        if (m_label)
            m_label->removeEventFilter(this);
    }
    QStringList Texts() const { return m_texts; }
    bool Seen(const QString& text) const { return m_texts.contains(text); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if ((event->type() == QEvent::Paint || event->type() == QEvent::Show) && m_label &&
            m_label->text() != m_texts.last())
            m_texts << m_label->text();
        return false;
    }

private:
    QPointer<QLabel> m_label;
    QStringList m_texts;  // the first one: what it showed when the record began
};

}  // namespace testsupport
