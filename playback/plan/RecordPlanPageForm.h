// The record plan page's form: the widget tree the page builds first, with
// the object names, sizes and styles the rest of the page finds its widgets
// by. Texts go through QCoreApplication::translate in the context
// "RecordPlanPage" (answered by the program's translator). The form
// connects nothing; the page makes every connection.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

class RecordPlanPage {
public:
    QGridLayout* gridLayout = nullptr;
    QWidget* widget = nullptr;  // the left column: filter and device tree
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_3 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLineEdit* lineEdit = nullptr;        // tree filter
    QPushButton* pushButton_5 = nullptr;  // search
    QWidget* widget_4 = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QTreeWidget* treeWidget = nullptr;
    QWidget* widget_2 = nullptr;  // the right-hand side
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_5 = nullptr;  // the record configure group
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* label = nullptr;
    QWidget* widget_8 = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QWidget* widget_7 = nullptr;  // storage usage and formatting
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_3 = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* label_7 = nullptr;  // the SD card's state
    QPushButton* pushButton_20 = nullptr;
    QWidget* widget_11 = nullptr;  // record resolution
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_4 = nullptr;
    QRadioButton* radioButton_4 = nullptr;
    QRadioButton* radioButton_5 = nullptr;
    QRadioButton* radioButton_6 = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QWidget* widget_12 = nullptr;  // recording mode
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* label_5 = nullptr;
    QRadioButton* radioButton_7 = nullptr;   // 24 hours
    QRadioButton* radioButton_8 = nullptr;   // schedule
    QRadioButton* radioButton_9 = nullptr;   // motion detection
    QRadioButton* radioButton_10 = nullptr;  // none
    QSpacerItem* horizontalSpacer_3 = nullptr;
    QWidget* widget_13 = nullptr;  // sound recording
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QCheckBox* checkBox = nullptr;
    QLabel* label_6 = nullptr;
    QSpacerItem* horizontalSpacer_4 = nullptr;
    QWidget* widget_6 = nullptr;  // the plan area
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* widget_10 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label_2 = nullptr;
    QRadioButton* radioButton = nullptr;    // all days
    QRadioButton* radioButton_2 = nullptr;  // Monday to Friday
    QRadioButton* radioButton_3 = nullptr;  // custom (editable rows)
    QPushButton* pushButton_3 = nullptr;    // Save
    QLabel* label_8 = nullptr;              // editing hint
    QSpacerItem* horizontalSpacer = nullptr;
    QWidget* widget_9 = nullptr;  // the plan view's host
    QGridLayout* gridLayout_4 = nullptr;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

}  // namespace Ui
