// Tells the user how to register a cloud account: a code picture and four
// lines of text, closed with OK.
#pragma once

#include <QDialog>

class AccountRegistDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountRegistDialog(QWidget* parent = nullptr);
    ~AccountRegistDialog() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
