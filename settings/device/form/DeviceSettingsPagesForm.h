// Pages 2 to 5 of the camera settings dialog's form: monitoring for mains
// cameras (tab_3) and for battery cameras (tab_7), the power consumption mode
// (tab_4) and TF-card recording (tab_6). The dialog's form record derives
// from this one, so every control is reached by its object name as a member
// of the one record. Members are declared in the order setupPages creates
// them. The form holds no behaviour: combos get empty items without data
// (the index is a combo's only value) and their texts in retranslatePages.
#pragma once

// Forward declarations are enough here because the record holds nothing but pointers; a source
// file that calls into a control has to include that control's own header. They stand outside
// namespace Ui on purpose: moved inside it, each line would declare a new, unrelated Ui type
// instead of the Qt class or the global ClickableGroupBox.
class ClickableGroupBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace Ui {

// The pointers own nothing: the controls belong to the Qt parent tree, so destroying this record
// deletes no widget, and after the dialog is gone the pointers dangle. They are null until
// setupPages has run, which is why setupUi calls it before retranslateUi reaches retranslatePages.
struct DeviceSettingsPagesForm {
    // Page 2: monitoring of mains-powered cameras.
    QWidget* tab_3 = nullptr;
    QGridLayout* gridLayout_24 = nullptr;
    QWidget* widget_11 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* widget_20 = nullptr;
    // A layout whose name carries a widget's number is declared right after that widget. The
    // prefix gives its kind: rowLayout_ is a horizontal box, blockLayout_ a grid and boxLayout_ a
    // vertical box.
    QHBoxLayout* rowLayout_20 = nullptr;
    QLabel* label_25 = nullptr;
    QWidget* widget_60 = nullptr;
    QHBoxLayout* rowLayout_60 = nullptr;
    // Numbers do not follow the order on the page: the combos here run 7, 4, 5, 6. Since the index
    // is the only value, inserting or reordering items changes what an index means to the code
    // that reads it.
    QComboBox* comboBox_7 = nullptr;
    QWidget* widget_61 = nullptr;
    QWidget* widget_14 = nullptr;
    QHBoxLayout* rowLayout_14 = nullptr;
    QLabel* label_18 = nullptr;
    QWidget* widget_62 = nullptr;
    QHBoxLayout* rowLayout_62 = nullptr;
    QComboBox* comboBox_4 = nullptr;
    QWidget* widget_63 = nullptr;
    QWidget* widget_15 = nullptr;
    QHBoxLayout* rowLayout_15 = nullptr;
    // Not to be confused with label_21_CurrentVersion on the information page; likewise label_22
    // below and label_22_NewVersion are two separate controls.
    QLabel* label_21 = nullptr;
    QWidget* widget_16 = nullptr;
    QHBoxLayout* rowLayout_16 = nullptr;
    QLabel* label_22 = nullptr;
    QWidget* widget_64 = nullptr;
    QHBoxLayout* rowLayout_64 = nullptr;
    QComboBox* comboBox_5 = nullptr;
    QWidget* widget_65 = nullptr;
    QWidget* widget_21 = nullptr;
    QHBoxLayout* rowLayout_21 = nullptr;
    QLabel* label_23 = nullptr;
    QWidget* widget_22 = nullptr;
    QHBoxLayout* rowLayout_22 = nullptr;
    QLabel* label_29 = nullptr;
    QWidget* widget_59 = nullptr;
    QHBoxLayout* rowLayout_59 = nullptr;
    QComboBox* comboBox_6 = nullptr;
    // setupUi ends with connectSlotsByName, which finds slots by object name. Renaming a button
    // therefore also means renaming any slot of the form on_pushButton_11_clicked that is bound to
    // it.
    QPushButton* pushButton_11 = nullptr;
    QWidget* widget_17 = nullptr;
    QHBoxLayout* rowLayout_17 = nullptr;
    QLabel* label_30 = nullptr;
    QWidget* widget_66 = nullptr;
    QHBoxLayout* rowLayout_66 = nullptr;
    QPushButton* pushButton_9 = nullptr;
    QWidget* widget_67 = nullptr;
    QWidget* widget_18 = nullptr;
    QHBoxLayout* rowLayout_18 = nullptr;
    QLabel* label_24 = nullptr;
    QWidget* widget_19 = nullptr;
    QHBoxLayout* rowLayout_19 = nullptr;
    // A different button from pushButton_8_upgrade, which starts the upgrade box's last row on the
    // information page.
    QPushButton* pushButton_8 = nullptr;
    QWidget* widget_12 = nullptr;
    QWidget* widget_23 = nullptr;
    QHBoxLayout* rowLayout_23 = nullptr;
    QWidget* widget_73 = nullptr;
    QGridLayout* blockLayout_73 = nullptr;
    QWidget* widget_74 = nullptr;
    QWidget* widget_75 = nullptr;
    QHBoxLayout* rowLayout_75 = nullptr;
    // label_14, label_13 and label_26 are separate from label_14MCU, label_13MACAddr and
    // label_26BatteryLevel on the information page.
    QLabel* label_14 = nullptr;
    QLabel* label_13 = nullptr;
    QLabel* label_26 = nullptr;
    QLabel* label_32 = nullptr;
    QSlider* horizontalSlider = nullptr;

    // Page 3: monitoring of low-power cameras.
    QWidget* tab_7 = nullptr;
    QGridLayout* gridLayout_21 = nullptr;
    QWidget* widget_39 = nullptr;
    QHBoxLayout* rowLayout_39 = nullptr;
    QLabel* label_64 = nullptr;
    QWidget* widget_40 = nullptr;
    QHBoxLayout* rowLayout_40 = nullptr;
    QPushButton* pushButton_10 = nullptr;
    QWidget* widget_41 = nullptr;
    // Three blocks of this page share one pattern, widget_42, widget_45 and widget_49: a grid, a
    // row with label and combo, then a plain widget and a further label. widget_44 and widget_48
    // are single rows with a label and a combo.
    QWidget* widget_42 = nullptr;
    QGridLayout* blockLayout_42 = nullptr;
    QWidget* widget_38 = nullptr;
    QHBoxLayout* rowLayout_38 = nullptr;
    QLabel* label_54 = nullptr;
    QComboBox* comboBox_17 = nullptr;
    QWidget* widget_43 = nullptr;
    QLabel* label_51 = nullptr;
    QWidget* widget_44 = nullptr;
    QHBoxLayout* rowLayout_44 = nullptr;
    QLabel* label_65 = nullptr;
    QComboBox* comboBox_18 = nullptr;
    QWidget* widget_45 = nullptr;
    QGridLayout* blockLayout_45 = nullptr;
    QWidget* widget_46 = nullptr;
    QHBoxLayout* rowLayout_46 = nullptr;
    QLabel* label_66 = nullptr;
    QComboBox* comboBox_19 = nullptr;
    QWidget* widget_47 = nullptr;
    QLabel* label_67 = nullptr;
    QWidget* widget_49 = nullptr;
    QGridLayout* blockLayout_49 = nullptr;
    QWidget* widget_50 = nullptr;
    QHBoxLayout* rowLayout_50 = nullptr;
    QLabel* label_69 = nullptr;
    QComboBox* comboBox_21 = nullptr;
    QWidget* widget_51 = nullptr;
    QLabel* label_70 = nullptr;
    QWidget* widget_48 = nullptr;
    QHBoxLayout* rowLayout_48 = nullptr;
    QLabel* label_68 = nullptr;
    QComboBox* comboBox_20 = nullptr;

    // Page 4: power consumption mode.
    QWidget* tab_4 = nullptr;
    QGridLayout* gridLayout_10 = nullptr;
    QWidget* widget_13 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QLabel* label_11 = nullptr;
    QGroupBox* groupBox_5 = nullptr;
    QGridLayout* gridLayout_5 = nullptr;
    // The options repeat one group of four members: clickable box, vertical layout, radio button,
    // label. Keep the groups whole when adding an option.
    ClickableGroupBox* groupBox_6 = nullptr;
    QVBoxLayout* boxLayout_6 = nullptr;
    QRadioButton* radioButton = nullptr;
    QLabel* label_47 = nullptr;
    ClickableGroupBox* groupBox_7 = nullptr;
    QVBoxLayout* boxLayout_7 = nullptr;
    QRadioButton* radioButton_2 = nullptr;
    QLabel* label_48 = nullptr;
    ClickableGroupBox* groupBox_8 = nullptr;
    QVBoxLayout* boxLayout_8 = nullptr;
    QRadioButton* radioButton_3 = nullptr;
    QLabel* label_49 = nullptr;
    // The numbers jump because groupBox_9 is on the TF-card page and radioButton_4 and
    // radioButton_5 are on the drawing page.
    ClickableGroupBox* groupBox_10 = nullptr;
    QVBoxLayout* boxLayout_10 = nullptr;
    QRadioButton* radioButton_6 = nullptr;
    QLabel* label_78 = nullptr;
    ClickableGroupBox* groupBox_11 = nullptr;
    QVBoxLayout* boxLayout_11 = nullptr;
    QRadioButton* radioButton_7 = nullptr;
    QLabel* label_79 = nullptr;
    QWidget* widget_24 = nullptr;
    QVBoxLayout* boxLayout_24 = nullptr;
    QWidget* widget_25 = nullptr;
    QGridLayout* gridLayout_6 = nullptr;
    QLabel* label_15 = nullptr;
    QLabel* label_33 = nullptr;
    QComboBox* comboBox_8 = nullptr;
    // setupUi sets this combo to index -1 after the pages are built, so code reading it must
    // expect -1 until something is selected.
    QComboBox* comboBox_9 = nullptr;
    QLabel* label_37 = nullptr;
    QLabel* label_38 = nullptr;
    // Mirrors widget_25: a grid, two labels, two combos and two more labels.
    QWidget* widget_26 = nullptr;
    QGridLayout* gridLayout_8 = nullptr;
    QLabel* label_43 = nullptr;
    QLabel* label_44 = nullptr;
    QComboBox* comboBox_12 = nullptr;
    QComboBox* comboBox_13 = nullptr;
    QLabel* label_45 = nullptr;
    QLabel* label_46 = nullptr;

    // Page 5: TF-card recording.
    QWidget* tab_6 = nullptr;
    QGridLayout* gridLayout_12 = nullptr;
    QWidget* widget_28 = nullptr;
    QVBoxLayout* verticalLayout_9 = nullptr;
    QGroupBox* groupBox_9 = nullptr;
    QGridLayout* gridLayout_13 = nullptr;
    QWidget* widget_35 = nullptr;
    QLabel* label_55 = nullptr;
    QLabel* label_63 = nullptr;
    QWidget* widget_36 = nullptr;
    QLabel* label_62 = nullptr;
    QWidget* widget_29 = nullptr;
    QGridLayout* gridLayout_17 = nullptr;
    // widget_30, widget_31 and widget_32 repeat the same group: grid, label, combo, label.
    QWidget* widget_30 = nullptr;
    QGridLayout* blockLayout_30 = nullptr;
    QLabel* label_56 = nullptr;
    QComboBox* comboBox_14 = nullptr;
    QLabel* label_57 = nullptr;
    QWidget* widget_31 = nullptr;
    QGridLayout* blockLayout_31 = nullptr;
    QLabel* label_58 = nullptr;
    QComboBox* comboBox_15 = nullptr;
    QLabel* label_59 = nullptr;
    QWidget* widget_32 = nullptr;
    QGridLayout* blockLayout_32 = nullptr;
    QLabel* label_60 = nullptr;
    QComboBox* comboBox_16 = nullptr;
    QLabel* label_61 = nullptr;
    QWidget* widget_33 = nullptr;
    QWidget* widget_34 = nullptr;
    QPushButton* pushButton_5 = nullptr;

    // Builds the four pages and adds them to the page stack, which holds
    // pages 0 and 1 by then.
    void setupPages(QTabWidget* tabWidget);
    // Their texts and tab titles.
    void retranslatePages(QTabWidget* tabWidget);
};

}  // namespace Ui
