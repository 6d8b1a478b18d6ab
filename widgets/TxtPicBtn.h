// A checkable square picture button with a caption and an underline; a click
// on the caption toggles it as well.
#pragma once

#include <QWidget>

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class TxtPicBtn : public QWidget {
    Q_OBJECT
public:
    explicit TxtPicBtn(QWidget* parent = nullptr);

    // The form's parts, reached directly by the callers.
    QPushButton* pushButton = nullptr;
    QLabel* label = nullptr;
    QFrame* line = nullptr;

    // Picture names under ":/imgs/" for the two states.
    QString uncheckedPicture;
    QString checkedPicture;

public slots:
    void SlotHandleClick(bool is_check);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGridLayout* m_gridLayout = nullptr;
    QVBoxLayout* m_verticalLayout = nullptr;
    QWidget* m_lineHolder = nullptr;
};
