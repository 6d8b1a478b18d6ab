// The camera settings dialog's form: a left column of five page buttons
// beside a page stack whose tab bar the dialog hides. This record builds the
// column, the General page (tab), the Device-information page (tab_2), the
// firmware upgrade progress (tab_5) and the detection-area drawing page
// (tab_8); the pages between them come from DeviceSettingsPagesForm. Every
// member is named by its object name and declared in the order setupUi makes
// it. Texts go through QCoreApplication::translate in the context
// "SingleDeviceSettings" (answered by the program's translator). The form
// holds no behaviour.
#pragma once

#include "settings/device/form/DeviceSettingsPagesForm.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

struct SingleDeviceSettings : DeviceSettingsPagesForm {
    QHBoxLayout* horizontalLayout = nullptr;
    // The left column.
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* pushButtonGeneralSettings = nullptr;
    QPushButton* pushButton_2Healthy = nullptr;
    QPushButton* pushButton_3MonitoringFunction = nullptr;
    QPushButton* pushButton_6PowerConsumptionMode = nullptr;
    QPushButton* pushButton_4TFCardRecording = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QTabWidget* tabWidget = nullptr;

    // Page 0, General.
    QWidget* tab = nullptr;
    QWidget* widget_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_10 = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* label_7 = nullptr;
    QLineEdit* lineEdit_2 = nullptr;  // the device ID
    QWidget* widget_8 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* label = nullptr;
    QLineEdit* lineEdit = nullptr;  // the nickname
    QWidget* widget_7 = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QLabel* label_2 = nullptr;
    QComboBox* comboBox = nullptr;  // flip
    QWidget* widget_6 = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QSpacerItem* horizontalSpacer_6 = nullptr;
    QLabel* label_3 = nullptr;  // the hint under the flip row
    QWidget* widget_5 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* label_4 = nullptr;
    QComboBox* comboBox_2 = nullptr;  // mains frequency
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_5 = nullptr;
    QComboBox* comboBox_3 = nullptr;  // night vision
    QWidget* widget_3 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_6 = nullptr;
    QWidget* widget_9 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QPushButton* pushButton_7 = nullptr;  // time display switch
    QSpacerItem* horizontalSpacer_9 = nullptr;
    QWidget* widget_68 = nullptr;
    QHBoxLayout* horizontalLayout_68 = nullptr;
    QLabel* label_12 = nullptr;
    QWidget* widget_69 = nullptr;
    QHBoxLayout* horizontalLayout_69 = nullptr;
    QPushButton* pushButton_15 = nullptr;  // power-on sound switch
    QSpacerItem* horizontalSpacer_69 = nullptr;
    QWidget* widget_70 = nullptr;
    QGridLayout* gridLayout_70 = nullptr;
    QWidget* widget_71 = nullptr;
    QPushButton* pushButton = nullptr;  // reboot
    QWidget* widget_72 = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;

    // Page 1, Device information.
    QWidget* tab_2 = nullptr;
    QGroupBox* groupBox = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label_8 = nullptr;
    QLabel* label_12SerialNumber = nullptr;
    QLabel* label_9 = nullptr;
    QLabel* label_13MACAddr = nullptr;
    QLabel* label_10 = nullptr;
    QLabel* label_14MCU = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QLabel* label_16 = nullptr;
    QLabel* label_19 = nullptr;
    QLabel* label_21_CurrentVersion = nullptr;
    QLabel* label_17 = nullptr;
    QLabel* label_22_NewVersion = nullptr;
    QLabel* label_18_hupgradeTips = nullptr;
    QPushButton* pushButton_8_upgrade = nullptr;
    QGroupBox* groupBox_3 = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* label_20 = nullptr;
    QLabel* label_27PowerSupplyMethod = nullptr;
    QLabel* label_26BatteryLevel = nullptr;
    QLabel* label_28 = nullptr;
    QGroupBox* groupBox_4 = nullptr;
    QGridLayout* gridLayout_4 = nullptr;
    QLabel* label_connectType = nullptr;
    QLabel* label_35WiFiSignalStrength = nullptr;
    QLabel* label_WiFiSignalStrength_2 = nullptr;
    QLabel* label_35WiFiSignalStrength_2 = nullptr;
    QLabel* label_WiFiName = nullptr;
    QLabel* label_36WiFiName = nullptr;

    // Page 6, firmware upgrade progress.
    QWidget* tab_5 = nullptr;
    QGridLayout* gridLayout_10 = nullptr;
    QWidget* widget_27 = nullptr;
    QGridLayout* gridLayout_11 = nullptr;
    QLabel* label_50 = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* label_52 = nullptr;
    QLabel* label_53 = nullptr;

    // Page 7, detection-area drawing (never shown).
    QWidget* tab_8 = nullptr;
    QVBoxLayout* verticalLayout_12 = nullptr;
    QWidget* widget_52 = nullptr;
    QGridLayout* gridLayout_52 = nullptr;
    QLabel* label_71 = nullptr;
    QWidget* widget_55 = nullptr;
    QVBoxLayout* verticalLayout_55 = nullptr;
    QLabel* label_72 = nullptr;
    QLabel* label_73 = nullptr;
    QLabel* label_74 = nullptr;
    QLabel* label_75 = nullptr;
    QWidget* widget_53 = nullptr;
    QGridLayout* gridLayout_53 = nullptr;
    QWidget* widget_56 = nullptr;
    QVBoxLayout* verticalLayout_56 = nullptr;
    QRadioButton* radioButton_4 = nullptr;
    QLabel* label_76 = nullptr;
    QWidget* widget_57 = nullptr;
    QVBoxLayout* verticalLayout_57 = nullptr;
    QRadioButton* radioButton_5 = nullptr;
    QLabel* label_77 = nullptr;
    QPushButton* pushButton_12 = nullptr;
    QWidget* widget_58 = nullptr;
    QWidget* widget_54 = nullptr;
    QHBoxLayout* horizontalLayout_54 = nullptr;
    QSpacerItem* horizontalSpacer_54 = nullptr;
    QPushButton* pushButton_13 = nullptr;
    QPushButton* pushButton_14 = nullptr;
    QSpacerItem* horizontalSpacer_55 = nullptr;

    // Builds the whole tree on the dialog and sets its texts; page 6 is
    // left current.
    void setupUi(QDialog* dialog);
    // Every text of the tree through the translator.
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui
