// Pages 2 to 5 of the camera settings dialog's form: monitoring for mains
// cameras (tab_3) and for battery cameras (tab_7), the power consumption mode
// (tab_4) and TF-card recording (tab_6). The dialog's form record derives
// from this one, so every control is reached by its object name as a member
// of the one record. The form holds no behaviour.
#pragma once

class QTabWidget;
class QWidget;

namespace Ui {

struct DeviceSettingsPagesForm {
    QWidget* tab_3 = nullptr;
    QWidget* tab_7 = nullptr;
    QWidget* tab_4 = nullptr;
    QWidget* tab_6 = nullptr;

    // Builds the four pages and adds them to the page stack, which holds
    // pages 0 and 1 by then.
    void setupPages(QTabWidget* tabWidget);
    // Their texts and tab titles.
    void retranslatePages(QTabWidget* tabWidget);
};

}  // namespace Ui
