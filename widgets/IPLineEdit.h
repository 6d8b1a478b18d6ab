// A four-part field for a dotted IPv4 address: four line edits of at most
// three characters with one shared 0..255 validator, separated by dots.
#pragma once

#include <QWidget>

class QLineEdit;
class QIntValidator;

class IPLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit IPLineEdit(QWidget* parent = nullptr);

    // The parts joined with "."; an empty part counts as "0".
    QString text() const;
    // Pieces 1..4 of address (split at ".", empty pieces kept) into the
    // parts, each cut to three characters; parts without a piece keep theirs.
    void setText(const QString& address);
    // Every part empty or a number 0..255.
    bool PartsInRange() const;
    QLineEdit* Part(int index) const { return m_parts[index]; }

private:
    QLineEdit* m_parts[4] = {};
    QIntValidator* m_validator = nullptr;
};
