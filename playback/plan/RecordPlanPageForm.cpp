/*
 * Builds the page's widget tree in code: a narrow left column with the filter and the device tree,
 * and a right-hand side with the settings group above the plan area. setupUi creates containers
 * before their contents, hands each widget to a parent that then owns it, and ends with
 * retranslateUi, which needs all of them to exist. Small helpers give the settings rows a common
 * shape. The pointers kept in the class are plain references for the page, which connects the
 * signals and puts the plan view into the grid left empty here.
 */
#include "playback/plan/RecordPlanPageForm.h"

#include <QCoreApplication>
#include <QFont>

namespace Ui {

namespace {

// A row of the record configure group: 35 to 40 high, top and bottom margins
// as given, left and right the style's own.
QWidget* GroupRow(QWidget* parent, const char* name, QHBoxLayout** layout, const char* layoutName, int topBottom)
{
    // The layout is handed back through the pointer argument, since the caller must keep it as a
    // member and add the row's contents to it. The row's height stays between 35 and 40, so spare
    // height goes elsewhere.
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    row->setMinimumHeight(35);
    row->setMaximumHeight(40);
    *layout = new QHBoxLayout(row);
    (*layout)->setObjectName(layoutName);
    (*layout)->setSpacing(6);
    // Read back first so that left and right keep the style's values. With topBottom 3 the margins
    // become left, 3, right, 3.
    const QMargins m = (*layout)->contentsMargins();
    (*layout)->setContentsMargins(m.left(), topBottom, m.right(), topBottom);
    return row;
}

// The common minimum width of 160 lines up the controls that follow in the storage, resolution and
// mode rows, as long as no text needs more.
QLabel* RowLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setMinimumSize(160, 30);
    label->setMargin(3);
    return label;
}

// Radio buttons with the same parent exclude each other by default, so the parent given here
// decides the group. The resolution, mode and day-fill radios sit in three different rows and can
// each have one choice.
QRadioButton* Radio(QWidget* parent, const char* name, QHBoxLayout* layout)
{
    auto* radio = new QRadioButton(parent);
    radio->setObjectName(name);
    layout->addWidget(radio);
    return radio;
}

// The width is only a preferred size. The expanding policy lets the spacer take up spare width,
// which keeps the controls before it to the left. The layout it is added to owns it.
QSpacerItem* Spacer(int width)
{
    return new QSpacerItem(width, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QFont BoldFont(int points)
{
    QFont font;
    font.setPointSize(points);
    font.setWeight(QFont::Bold);
    return font;
}

}  // namespace

// Meant to run once per page: a second call would build a second set of widgets and overwrite the
// pointers to the first.
void RecordPlanPage::setupUi(QWidget* page)
{
    // A name the caller has set is kept.
    if (page->objectName().isEmpty())
        page->setObjectName("RecordPlanPage");
    // A starting size only; a layout that holds the page will resize it.
    page->resize(1239, 749);

    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(6);
    {
        // Only the sides are set to zero, so the columns reach the page's left and right edges;
        // top and bottom stay the style's.
        const QMargins m = gridLayout->contentsMargins();
        gridLayout->setContentsMargins(0, m.top(), 0, m.bottom());
    }

    // The left column.
    widget = new QWidget(page);
    widget->setObjectName("widget");
    // Held between 300 and 310, so a wider window gives its extra width to the right-hand side.
    widget->setMinimumWidth(300);
    widget->setMaximumWidth(310);
    // The #widget selector keeps the background on this one widget; a bare rule would pass on to
    // the children.
    widget->setStyleSheet("QWidget#widget {background-color:rgba(251, 250, 252, 1);}");
    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    widget_3 = new QWidget(widget);
    widget_3->setObjectName("widget_3");
    // Fits the 35 high filter box and button with their margins: 11 + 35 + 11 = 57, between 55 and
    // 60.
    widget_3->setMinimumHeight(55);
    widget_3->setMaximumHeight(60);
    horizontalLayout = new QHBoxLayout(widget_3);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    lineEdit = new QLineEdit(widget_3);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setMinimumHeight(35);
    lineEdit->setFrame(false);
    // Draws the border in place of the style's frame, turned off above.
    lineEdit->setStyleSheet("border: 1px solid rgb(240,240,240);");
    horizontalLayout->addWidget(lineEdit);
    pushButton_5 = new QPushButton(widget_3);
    pushButton_5->setObjectName("pushButton_5");
    pushButton_5->setFixedSize(35, 35);
    // The picture is all the button shows, as retranslateUi gives it an empty text.
    pushButton_5->setStyleSheet("image:url(:/imgs/search.png)");
    horizontalLayout->addWidget(pushButton_5);
    verticalLayout->addWidget(widget_3);

    widget_4 = new QWidget(widget);
    widget_4->setObjectName("widget_4");
    gridLayout_2 = new QGridLayout(widget_4);
    gridLayout_2->setObjectName("gridLayout_2");
    gridLayout_2->setSpacing(6);
    gridLayout_2->setContentsMargins(11, 11, 11, 11);
    treeWidget = new QTreeWidget(widget_4);
    treeWidget->setObjectName("treeWidget");
    // Not seen by the user, because the page hides the header.
    treeWidget->headerItem()->setText(0, "1");
    gridLayout_2->addWidget(treeWidget, 0, 0);
    verticalLayout->addWidget(widget_4);
    gridLayout->addWidget(widget, 0, 0);

    // The right-hand side.
    widget_2 = new QWidget(page);
    widget_2->setObjectName("widget_2");
    widget_2->setEnabled(true);
    verticalLayout_2 = new QVBoxLayout(widget_2);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    widget_5 = new QWidget(widget_2);
    widget_5->setObjectName("widget_5");
    widget_5->setStyleSheet("QWidget#widget_5 {background-color:rgba(251, 250, 252, 1);}");
    verticalLayout_3 = new QVBoxLayout(widget_5);
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(6);
    {
        const QMargins m = verticalLayout_3->contentsMargins();
        // The sides shrink to 3 while top and bottom stay the style's; widget_6 below does the
        // same, so the two panels line up.
        verticalLayout_3->setContentsMargins(3, m.top(), 3, m.bottom());
    }
    label = new QLabel(widget_5);
    label->setObjectName("label");
    label->setMinimumHeight(35);
    label->setMaximumHeight(50);
    label->setFont(BoldFont(10));
    label->setMargin(12);
    verticalLayout_3->addWidget(label);

    widget_8 = new QWidget(widget_5);
    widget_8->setObjectName("widget_8");
    gridLayout_3 = new QGridLayout(widget_8);
    gridLayout_3->setObjectName("gridLayout_3");
    gridLayout_3->setSpacing(6);
    gridLayout_3->setContentsMargins(11, 11, 11, 11);

    // The only group row without vertical margins; its label, bar and button each ask for a height
    // of 30.
    widget_7 = GroupRow(widget_8, "widget_7", &horizontalLayout_3, "horizontalLayout_3", 0);
    label_3 = RowLabel(widget_7, "label_3");
    horizontalLayout_3->addWidget(label_3);
    progressBar = new QProgressBar(widget_7);
    progressBar->setObjectName("progressBar");
    progressBar->setMinimumHeight(30);
    // A start value on the bar's default scale of 0 to 100, shown until the page sets another.
    progressBar->setValue(1);
    progressBar->setTextVisible(true);
    progressBar->setInvertedAppearance(false);
    progressBar->setTextDirection(QProgressBar::TopToBottom);
    horizontalLayout_3->addWidget(progressBar);
    label_7 = new QLabel(widget_7);
    label_7->setObjectName("label_7");
    // Red text, but empty at first, so nothing shows until a card state is set.
    label_7->setStyleSheet("color:red");
    horizontalLayout_3->addWidget(label_7);
    pushButton_20 = new QPushButton(widget_7);
    pushButton_20->setObjectName("pushButton_20");
    pushButton_20->setMinimumHeight(30);
    horizontalLayout_3->addWidget(pushButton_20);
    gridLayout_3->addWidget(widget_7, 0, 0);

    widget_11 = GroupRow(widget_8, "widget_11", &horizontalLayout_4, "horizontalLayout_4", 3);
    label_4 = RowLabel(widget_11, "label_4");
    horizontalLayout_4->addWidget(label_4);
    // The order on screen matches the values the page ties to these radios: 0, 1 and 2 from left
    // to right.
    radioButton_4 = Radio(widget_11, "radioButton_4", horizontalLayout_4);
    radioButton_5 = Radio(widget_11, "radioButton_5", horizontalLayout_4);
    radioButton_6 = Radio(widget_11, "radioButton_6", horizontalLayout_4);
    horizontalSpacer_2 = Spacer(546);
    horizontalLayout_4->addItem(horizontalSpacer_2);
    gridLayout_3->addWidget(widget_11, 1, 0);

    widget_12 = GroupRow(widget_8, "widget_12", &horizontalLayout_5, "horizontalLayout_5", 3);
    label_5 = RowLabel(widget_12, "label_5");
    horizontalLayout_5->addWidget(label_5);
    // Left to right in the order of the page's RecordMode values, 0 to 3.
    radioButton_7 = Radio(widget_12, "radioButton_7", horizontalLayout_5);
    radioButton_8 = Radio(widget_12, "radioButton_8", horizontalLayout_5);
    radioButton_9 = Radio(widget_12, "radioButton_9", horizontalLayout_5);
    radioButton_10 = Radio(widget_12, "radioButton_10", horizontalLayout_5);
    horizontalSpacer_3 = Spacer(546);
    horizontalLayout_5->addItem(horizontalSpacer_3);
    gridLayout_3->addWidget(widget_12, 2, 0);

    widget_13 = GroupRow(widget_8, "widget_13", &horizontalLayout_6, "horizontalLayout_6", 3);
    // The check box leads this row in place of a RowLabel, and the description follows it.
    checkBox = new QCheckBox(widget_13);
    checkBox->setObjectName("checkBox");
    horizontalLayout_6->addWidget(checkBox);
    label_6 = new QLabel(widget_13);
    label_6->setObjectName("label_6");
    // The description may grow too, so it shares spare width with the spacer behind it.
    label_6->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label_6->setMinimumSize(400, 30);
    label_6->setMargin(3);
    horizontalLayout_6->addWidget(label_6);
    horizontalSpacer_4 = Spacer(546);
    horizontalLayout_6->addItem(horizontalSpacer_4);
    gridLayout_3->addWidget(widget_13, 3, 0);

    verticalLayout_3->addWidget(widget_8);
    verticalLayout_2->addWidget(widget_5);

    // The plan area.
    widget_6 = new QWidget(widget_2);
    widget_6->setObjectName("widget_6");
    // Of these 450 at least, widget_10 takes 70 to 80; the rest, less margins and spacing, goes to
    // the plan view.
    widget_6->setMinimumHeight(450);
    widget_6->setStyleSheet("QWidget#widget_6 {background-color:rgba(251, 250, 252, 1);}");
    verticalLayout_4 = new QVBoxLayout(widget_6);
    verticalLayout_4->setObjectName("verticalLayout_4");
    verticalLayout_4->setSpacing(6);
    {
        const QMargins m = verticalLayout_4->contentsMargins();
        verticalLayout_4->setContentsMargins(3, m.top(), 3, m.bottom());
    }
    widget_10 = new QWidget(widget_6);
    widget_10->setObjectName("widget_10");
    widget_10->setMinimumHeight(70);
    widget_10->setMaximumHeight(80);
    horizontalLayout_2 = new QHBoxLayout(widget_10);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(11, 11, 11, 11);
    label_2 = new QLabel(widget_10);
    label_2->setObjectName("label_2");
    label_2->setMinimumSize(130, 35);
    label_2->setMaximumHeight(50);
    label_2->setFont(BoldFont(10));
    label_2->setMargin(6);
    horizontalLayout_2->addWidget(label_2);
    // No radio is checked in this form, so the page starts without a fill or edit choice.
    radioButton = Radio(widget_10, "radioButton", horizontalLayout_2);
    radioButton_2 = Radio(widget_10, "radioButton_2", horizontalLayout_2);
    radioButton_3 = Radio(widget_10, "radioButton_3", horizontalLayout_2);
    pushButton_3 = new QPushButton(widget_10);
    pushButton_3->setObjectName("pushButton_3");
    pushButton_3->setMinimumHeight(30);
    horizontalLayout_2->addWidget(pushButton_3);
    label_8 = new QLabel(widget_10);
    label_8->setObjectName("label_8");
    {
        QFont font;
        font.setPointSize(8);
        label_8->setFont(font);
    }
    horizontalLayout_2->addWidget(label_8);
    horizontalSpacer = Spacer(346);
    horizontalLayout_2->addItem(horizontalSpacer);
    verticalLayout_4->addWidget(widget_10);

    widget_9 = new QWidget(widget_6);
    widget_9->setObjectName("widget_9");
    // Left empty on purpose of the layout: the page adds its plan view at row 0, column 0. The
    // host has no maximum height, so it takes what widget_10 leaves.
    gridLayout_4 = new QGridLayout(widget_9);
    gridLayout_4->setObjectName("gridLayout_4");
    gridLayout_4->setSpacing(6);
    gridLayout_4->setContentsMargins(11, 11, 11, 11);
    verticalLayout_4->addWidget(widget_9);
    verticalLayout_2->addWidget(widget_6);
    gridLayout->addWidget(widget_2, 0, 1);

    // Must stay last, because it writes to widgets from both columns without testing the pointers.
    retranslateUi(page);
}

void RecordPlanPage::retranslateUi(QWidget* page)
{
    // This class is not a QObject and has no tr of its own, so the lambda supplies the context. A
    // key without a translation comes back unchanged: "Save" would show as "Save".
    auto tr = [](const char* key) { return QCoreApplication::translate("RecordPlanPage", key); };
    page->setWindowTitle(tr("RecordPlanPage"));
    pushButton_5->setText(QString());
    label->setText(tr("RecordConfigure"));
    label_3->setText(tr("StorageUsage"));
    // Running this again, say after a language change, also clears a card state the page has put
    // here.
    label_7->setText(QString());
    pushButton_20->setText(tr("DiskFormatting"));
    label_4->setText(tr("RecordingDuration"));
    radioButton_4->setText(tr("ShortestRecordingTime(UHD)"));
    radioButton_5->setText(tr("ShorterRecordingTime(HD)"));
    radioButton_6->setText(tr("LongRecordingTime(SD)"));
    label_5->setText(tr("RecordingMode"));
    radioButton_7->setText(tr("24HoursRecording"));
    radioButton_8->setText(tr("ScheduleRecording"));
    radioButton_9->setText(tr("MotionDetectionVideo"));
    radioButton_10->setText(tr("NoRecording"));
    checkBox->setText(tr("TurnOnSoundRecording"));
    label_6->setText(tr("SoundRecordingDescriptions"));
    label_2->setText(tr("RecordingDateTime"));
    radioButton->setText(tr("AllDay"));
    radioButton_2->setText(tr("OnlyWorkDay"));
    radioButton_3->setText(tr("CustomSetting"));
    pushButton_3->setText(tr("Save"));
    label_8->setText(tr("CustomEditRecordPlanTips"));
}

}  // namespace Ui
