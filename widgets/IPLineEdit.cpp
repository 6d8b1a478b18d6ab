/*
 * Four line edits hold the parts of one address; text and setText convert between them and a
 * dotted string, and PartsInRange checks what they hold.
 */
#include "IPLineEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

IPLineEdit::IPLineEdit(QWidget* parent) : QWidget(parent), m_validator(new QIntValidator(0, 255, this))
{
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            row->addWidget(new QLabel(".", this));
        m_parts[i] = new QLineEdit(this);
        m_parts[i]->setObjectName(QString("part%1").arg(i));
        m_parts[i]->setMaxLength(3);
        m_parts[i]->setValidator(m_validator);
        m_parts[i]->setAlignment(Qt::AlignCenter);
        row->addWidget(m_parts[i]);
    }
}

QString IPLineEdit::text() const
{
    QStringList parts;
    for (const QLineEdit* part : m_parts)
        parts << (part->text().isEmpty() ? QString("0") : part->text());
    // Parts 10, empty, 0 and 7 give 10.0.0.7.
    return parts.join('.');
}

void IPLineEdit::setText(const QString& address)
{
    const QStringList pieces = address.split('.');
    for (int i = 0; i < 4 && i < pieces.size(); ++i)
        m_parts[i]->setText(pieces[i]);  // the maximum length cuts it to three
}

// Needed besides the validator: QLineEdit does not validate text set from code, so after setText
// with 999 in a piece that part holds 999 and this returns false.
bool IPLineEdit::PartsInRange() const
{
    for (const QLineEdit* part : m_parts) {
        // An empty part passes because text() turns it into 0.
        if (part->text().isEmpty())
            continue;
        bool number = false;
        const int value = part->text().toInt(&number);
        if (!number || value < 0 || value > 255)
            return false;
    }
    return true;
}
