// The playback page's form: the widget tree the page builds first, with the
// object names, sizes and styles the rest of the page finds its widgets by.
// Texts go through QCoreApplication::translate in the context
// "VideoRecordedReplayPage" (answered by the program's translator).
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace Ui {

class VideoRecordedReplayPage {
public:
    QGridLayout* gridLayout = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;  // the calendar's host
    QGridLayout* gridLayout_2 = nullptr;
    QFrame* frame_3 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_7 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* pushButton_5 = nullptr;  // search
    QTreeWidget* treeWidget = nullptr;
    QFrame* frame_2 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* widget_2 = nullptr;  // the preview's host
    QGridLayout* gridLayout_4 = nullptr;
    QWidget* widget_3 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* widget_4 = nullptr;  // the control bar
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* widget_6 = nullptr;  // the record-type boxes
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QCheckBox* checkBox_timing = nullptr;
    QCheckBox* checkBox_Alarm = nullptr;
    QCheckBox* checkBox_HumanoidDetection = nullptr;
    QCheckBox* checkBox_motionDetection = nullptr;
    QCheckBox* checkBox_other = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QWidget* widget_8 = nullptr;  // the player buttons
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* pushButton = nullptr;    // play / pause
    QPushButton* pushButton_2 = nullptr;  // double speed
    QPushButton* pushButton_3 = nullptr;  // snapshot
    QPushButton* pushButton_4 = nullptr;  // sound
    QPushButton* pushButton_6 = nullptr;  // projector
    QSpacerItem* horizontalSpacer = nullptr;
    QWidget* widget_5 = nullptr;  // the time line's host
    QGridLayout* gridLayout_3 = nullptr;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

}  // namespace Ui
