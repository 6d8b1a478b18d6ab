// The settings page's form: the widget tree the page builds first, with the
// object names, sizes and styles the rest of the page finds its widgets by.
// Texts go through QCoreApplication::translate in the context
// "SystemSettings" (answered by the program's translator).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

class SystemSettings {
public:
    QGridLayout* gridLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;    // left of the centre
    QSpacerItem* horizontalSpacer_2 = nullptr;  // right of the centre
    QWidget* widget = nullptr;                  // the centre
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_2 = nullptr;  // the white header strip
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;      // the title
    QWidget* widget_3 = nullptr;  // the left column and the tabs
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QWidget* widget_4 = nullptr;  // the white left column with the tab buttons
    QVBoxLayout* verticalLayout_2 = nullptr;
    QPushButton* pushButton = nullptr;    // General
    QPushButton* pushButton_2 = nullptr;  // Video
    QSpacerItem* verticalSpacer = nullptr;
    QTabWidget* tabWidget = nullptr;

    // The General tab.
    QWidget* tab = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* widget_5 = nullptr;  // language
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_2 = nullptr;
    QComboBox* comboBox = nullptr;
    QLabel* label_4 = nullptr;
    QWidget* widget_6 = nullptr;  // graphics
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_3 = nullptr;
    QComboBox* comboBox_2 = nullptr;
    QLabel* label_5 = nullptr;
    QWidget* widget_7 = nullptr;  // log files
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* label_6 = nullptr;
    QSpinBox* spinBox = nullptr;
    QLabel* label_9 = nullptr;
    QPushButton* pushButton_9 = nullptr;  // the log folder
    QWidget* widget_8 = nullptr;          // closing the main window
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* label_10 = nullptr;
    QComboBox* comboBox_9 = nullptr;
    QLabel* label_11 = nullptr;
    QWidget* widget_9 = nullptr;  // service area
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QLabel* label_26 = nullptr;
    QComboBox* comboBox_10 = nullptr;
    QLabel* label_27 = nullptr;
    QWidget* widget_10 = nullptr;  // Save
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QSpacerItem* horizontalSpacer_3 = nullptr;
    QPushButton* pushButton_3 = nullptr;
    QSpacerItem* horizontalSpacer_4 = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;

    // The Video tab.
    QWidget* tab_2 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* widget_11 = nullptr;  // live recordings
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QLabel* label_8 = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* pushButton_5 = nullptr;   // Browse
    QPushButton* pushButton_10 = nullptr;  // open the folder
    QLabel* label_7 = nullptr;
    QComboBox* comboBox_6 = nullptr;
    QWidget* widget_12 = nullptr;  // live snapshots
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* label_12 = nullptr;
    QLineEdit* lineEdit_2 = nullptr;
    QPushButton* pushButton_6 = nullptr;
    QPushButton* pushButton_11 = nullptr;
    QLabel* label_13 = nullptr;
    QComboBox* comboBox_7 = nullptr;
    QWidget* widget_13 = nullptr;  // playback snapshots
    QHBoxLayout* horizontalLayout_11 = nullptr;
    QLabel* label_14 = nullptr;
    QLineEdit* lineEdit_3 = nullptr;
    QPushButton* pushButton_7 = nullptr;
    QPushButton* pushButton_12 = nullptr;
    QLabel* label_15 = nullptr;
    QComboBox* comboBox_8 = nullptr;
    QWidget* widget_14 = nullptr;  // the playback cache (read-only)
    QHBoxLayout* horizontalLayout_12 = nullptr;
    QLabel* label_16 = nullptr;
    QLineEdit* lineEdit_4 = nullptr;
    QPushButton* pushButton_8 = nullptr;
    QWidget* widget_15 = nullptr;  // live-view countdown
    QHBoxLayout* horizontalLayout_13 = nullptr;
    QLabel* label_17 = nullptr;
    QSpinBox* spinBox_2 = nullptr;
    QLabel* label_18 = nullptr;
    QWidget* widget_16 = nullptr;  // live-view countdown of low-power cameras
    QHBoxLayout* horizontalLayout_14 = nullptr;
    QLabel* label_24 = nullptr;
    QSpinBox* spinBox_5 = nullptr;
    QLabel* label_25 = nullptr;
    QWidget* widget_17 = nullptr;  // reconnections
    QHBoxLayout* horizontalLayout_15 = nullptr;
    QLabel* label_19 = nullptr;
    QSpinBox* spinBox_3 = nullptr;
    QPushButton* pushButton_13 = nullptr;  // MAX
    QLabel* label_20 = nullptr;
    QWidget* widget_18 = nullptr;  // automatic live view
    QHBoxLayout* horizontalLayout_16 = nullptr;
    QLabel* label_21 = nullptr;
    QCheckBox* checkBox = nullptr;
    QSpacerItem* horizontalSpacer_5 = nullptr;
    QWidget* widget_19 = nullptr;  // recording segments
    QHBoxLayout* horizontalLayout_17 = nullptr;
    QLabel* label_22 = nullptr;
    QSpinBox* spinBox_4 = nullptr;
    QLabel* label_23 = nullptr;
    QWidget* widget_20 = nullptr;  // Save
    QHBoxLayout* horizontalLayout_18 = nullptr;
    QSpacerItem* horizontalSpacer_6 = nullptr;
    QPushButton* pushButton_4 = nullptr;
    QSpacerItem* horizontalSpacer_7 = nullptr;
    QSpacerItem* verticalSpacer_3 = nullptr;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

}  // namespace Ui
