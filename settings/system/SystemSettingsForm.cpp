#include "settings/system/SystemSettingsForm.h"

#include <QCoreApplication>
#include <QFont>
#include <QPalette>

namespace Ui {

namespace {

// One row of a tab: a widget with a horizontal layout (margins 11).
QWidget* Row(QWidget* tab, QVBoxLayout* column, const char* name, const char* layoutName, QHBoxLayout** layout)
{
    auto* row = new QWidget(tab);
    row->setObjectName(name);
    *layout = new QHBoxLayout(row);
    (*layout)->setObjectName(layoutName);
    (*layout)->setSpacing(10);
    (*layout)->setContentsMargins(11, 11, 11, 11);
    column->addWidget(row);
    return row;
}

// The name at the start of a row: at least 200 x 30 (at most maxWidth wide).
QLabel* NameLabel(QWidget* row, QHBoxLayout* layout, const char* name, int maxWidth = QWIDGETSIZE_MAX)
{
    auto* label = new QLabel(row);
    label->setObjectName(name);
    label->setMinimumSize(200, 30);
    label->setMaximumWidth(maxWidth);
    layout->addWidget(label);
    return label;
}

// The explanation after a row's control, in grey.
QLabel* TipLabel(QWidget* row, QHBoxLayout* layout, const char* name)
{
    auto* label = new QLabel(row);
    label->setObjectName(name);
    label->setMinimumHeight(30);
    label->setStyleSheet("color: #6B6F7A;");
    layout->addWidget(label);
    return label;
}

// The rest of a row stays empty.
void EndRow(QHBoxLayout* layout)
{
    layout->addStretch(1);
}

QComboBox* Combo(QWidget* row, QHBoxLayout* layout, const char* name, int minWidth, int maxWidth)
{
    auto* combo = new QComboBox(row);
    combo->setObjectName(name);
    combo->setEditable(false);
    combo->setMinimumSize(minWidth, 30);
    combo->setMaximumWidth(maxWidth);
    layout->addWidget(combo);
    return combo;
}

QSpinBox* Spin(QWidget* row, QHBoxLayout* layout, const char* name, int minimum, int maximum, int minWidth,
               int maxWidth)
{
    auto* spin = new QSpinBox(row);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setSingleStep(1);
    spin->setMinimumSize(minWidth, 30);
    spin->setMaximumWidth(maxWidth);
    layout->addWidget(spin);
    return spin;
}

QPushButton* Button(QWidget* row, QHBoxLayout* layout, const char* name, int minWidth, int maxWidth)
{
    auto* button = new QPushButton(row);
    button->setObjectName(name);
    button->setMinimumSize(minWidth, 30);
    button->setMaximumWidth(maxWidth);
    layout->addWidget(button);
    return button;
}

// The small open-folder button after a path field.
QPushButton* OpenFolderButton(QWidget* row, QHBoxLayout* layout, const char* name)
{
    auto* button = new QPushButton(row);
    button->setObjectName(name);
    button->setMinimumSize(20, 20);
    button->setMaximumSize(23, 23);
    // (No frame or padding of the tab's push buttons: the picture is the button.)
    button->setStyleSheet("QPushButton { image: url(:/imgs/zoom.png); border: none; padding: 1px; }");
    layout->addWidget(button);
    return button;
}

// A path field: at least 300 x 30, taking what the row leaves.
QLineEdit* PathField(QWidget* row, QHBoxLayout* layout, const char* name)
{
    auto* field = new QLineEdit(row);
    field->setObjectName(name);
    field->setMinimumSize(300, 30);
    layout->addWidget(field, 1);
    return field;
}

// The Save row: the button between two spacers.
QPushButton* SaveRow(QWidget* row, QHBoxLayout* layout, const char* name, QSpacerItem** left, QSpacerItem** right)
{
    *left = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout->addItem(*left);
    auto* button = new QPushButton(row);
    button->setObjectName(name);
    button->setMinimumSize(140, 42);
    layout->addWidget(button);
    *right = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout->addItem(*right);
    return button;
}

}  // namespace

void SystemSettings::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName("SystemSettings");
    page->resize(1150, 781);
    page->setMinimumWidth(1000);
    QPalette palette = page->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QColor(0xF3, 0xF5, 0xFB));
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    // The main window's tab widget gives every widget inside it its grey
    // background; here the header, the left column and the tabs are white
    // (the page by its class: the window renames it).
    page->setStyleSheet("QWidget { background-color: white; }"
                        "SystemSettings, QWidget#widget, QWidget#widget_3 { background-color: #F3F5FB; }"
                        "QLineEdit:read-only { background-color: #F3F5FB; }");

    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName("gridLayout");
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(horizontalSpacer, 0, 0);
    widget = new QWidget(page);
    widget->setObjectName("widget");
    widget->setMinimumWidth(800);
    gridLayout->addWidget(widget, 0, 1);
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(horizontalSpacer_2, 0, 2);

    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(10);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    widget_2 = new QWidget(widget);
    widget_2->setObjectName("widget_2");
    widget_2->setMaximumHeight(70);
    horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(30, 0, 0, 0);
    label = new QLabel(widget_2);
    label->setObjectName("label");
    label->setMinimumHeight(70);
    QFont titleFont = label->font();
    titleFont.setPointSize(14);
    titleFont.setWeight(QFont::Bold);
    label->setFont(titleFont);
    horizontalLayout->addWidget(label);
    verticalLayout->addWidget(widget_2);

    widget_3 = new QWidget(widget);
    widget_3->setObjectName("widget_3");
    horizontalLayout_2 = new QHBoxLayout(widget_3);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setSpacing(10);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);

    widget_4 = new QWidget(widget_3);
    widget_4->setObjectName("widget_4");
    widget_4->setMinimumWidth(240);
    verticalLayout_2 = new QVBoxLayout(widget_4);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(20, 20, 20, 20);
    pushButton = new QPushButton(widget_4);
    pushButton->setObjectName("pushButton");
    pushButton->setCheckable(true);
    pushButton->setMinimumHeight(42);
    verticalLayout_2->addWidget(pushButton);
    pushButton_2 = new QPushButton(widget_4);
    pushButton_2->setObjectName("pushButton_2");
    pushButton_2->setCheckable(true);
    pushButton_2->setMinimumHeight(42);
    verticalLayout_2->addWidget(pushButton_2);
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(verticalSpacer);
    horizontalLayout_2->addWidget(widget_4);

    tabWidget = new QTabWidget(widget_3);
    tabWidget->setObjectName("tabWidget");
    tabWidget->setTabPosition(QTabWidget::West);
    tabWidget->setMinimumWidth(800);
    horizontalLayout_2->addWidget(tabWidget, 1);
    verticalLayout->addWidget(widget_3, 1);

    // General.
    tab = new QWidget();
    tab->setObjectName("tab");
    verticalLayout_3 = new QVBoxLayout(tab);
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(10, 10, 10, 10);

    widget_5 = Row(tab, verticalLayout_3, "widget_5", "horizontalLayout_3", &horizontalLayout_3);
    label_2 = NameLabel(widget_5, horizontalLayout_3, "label_2", 230);
    comboBox = Combo(widget_5, horizontalLayout_3, "comboBox", 150, 150);
    label_4 = TipLabel(widget_5, horizontalLayout_3, "label_4");
    EndRow(horizontalLayout_3);

    widget_6 = Row(tab, verticalLayout_3, "widget_6", "horizontalLayout_4", &horizontalLayout_4);
    label_3 = NameLabel(widget_6, horizontalLayout_4, "label_3", 230);
    comboBox_2 = Combo(widget_6, horizontalLayout_4, "comboBox_2", 150, 150);
    label_5 = TipLabel(widget_6, horizontalLayout_4, "label_5");
    EndRow(horizontalLayout_4);

    widget_7 = Row(tab, verticalLayout_3, "widget_7", "horizontalLayout_5", &horizontalLayout_5);
    label_6 = NameLabel(widget_7, horizontalLayout_5, "label_6", 230);
    spinBox = Spin(widget_7, horizontalLayout_5, "spinBox", 1, 99, 50, 60);
    label_9 = TipLabel(widget_7, horizontalLayout_5, "label_9");
    pushButton_9 = Button(widget_7, horizontalLayout_5, "pushButton_9", 60, 100);
    EndRow(horizontalLayout_5);

    widget_8 = Row(tab, verticalLayout_3, "widget_8", "horizontalLayout_6", &horizontalLayout_6);
    label_10 = NameLabel(widget_8, horizontalLayout_6, "label_10", 230);
    comboBox_9 = Combo(widget_8, horizontalLayout_6, "comboBox_9", 100, 120);
    for (int i = 0; i < 3; ++i)
        comboBox_9->addItem(QString());
    label_11 = TipLabel(widget_8, horizontalLayout_6, "label_11");
    EndRow(horizontalLayout_6);

    widget_9 = Row(tab, verticalLayout_3, "widget_9", "horizontalLayout_7", &horizontalLayout_7);
    label_26 = NameLabel(widget_9, horizontalLayout_7, "label_26", 230);
    comboBox_10 = Combo(widget_9, horizontalLayout_7, "comboBox_10", 100, 120);
    for (int i = 0; i < 5; ++i)
        comboBox_10->addItem(QString());
    label_27 = TipLabel(widget_9, horizontalLayout_7, "label_27");
    EndRow(horizontalLayout_7);

    widget_10 = Row(tab, verticalLayout_3, "widget_10", "horizontalLayout_8", &horizontalLayout_8);
    widget_10->setMinimumHeight(120);
    pushButton_3 = SaveRow(widget_10, horizontalLayout_8, "pushButton_3", &horizontalSpacer_3, &horizontalSpacer_4);

    verticalSpacer_2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_3->addItem(verticalSpacer_2);
    tabWidget->addTab(tab, QString());

    // Video.
    tab_2 = new QWidget();
    tab_2->setObjectName("tab_2");
    verticalLayout_4 = new QVBoxLayout(tab_2);
    verticalLayout_4->setObjectName("verticalLayout_4");
    verticalLayout_4->setSpacing(0);
    verticalLayout_4->setContentsMargins(10, 10, 10, 10);

    struct PathRow {
        QWidget** row;
        const char* rowName;
        QHBoxLayout** layout;
        const char* layoutName;
        QLabel** name;
        const char* nameName;
        QLineEdit** field;
        const char* fieldName;
        QPushButton** browse;
        const char* browseName;
        QPushButton** open;
        const char* openName;
        QLabel** formatLabel;
        const char* formatLabelName;
        QComboBox** format;
        const char* formatName;
    };
    const PathRow paths[] = {
        {&widget_11, "widget_11", &horizontalLayout_9, "horizontalLayout_9", &label_8, "label_8", &lineEdit, "lineEdit",
         &pushButton_5, "pushButton_5", &pushButton_10, "pushButton_10", &label_7, "label_7", &comboBox_6,
         "comboBox_6"},
        {&widget_12, "widget_12", &horizontalLayout_10, "horizontalLayout_10", &label_12, "label_12", &lineEdit_2,
         "lineEdit_2", &pushButton_6, "pushButton_6", &pushButton_11, "pushButton_11", &label_13, "label_13",
         &comboBox_7, "comboBox_7"},
        {&widget_13, "widget_13", &horizontalLayout_11, "horizontalLayout_11", &label_14, "label_14", &lineEdit_3,
         "lineEdit_3", &pushButton_7, "pushButton_7", &pushButton_12, "pushButton_12", &label_15, "label_15",
         &comboBox_8, "comboBox_8"},
    };
    for (const PathRow& p : paths) {
        QWidget* row = *p.row = Row(tab_2, verticalLayout_4, p.rowName, p.layoutName, p.layout);
        *p.name = NameLabel(row, *p.layout, p.nameName);
        *p.field = PathField(row, *p.layout, p.fieldName);
        *p.browse = Button(row, *p.layout, p.browseName, 80, 120);
        *p.open = OpenFolderButton(row, *p.layout, p.openName);
        auto* formatLabel = new QLabel(row);
        formatLabel->setObjectName(p.formatLabelName);
        (*p.layout)->addWidget(formatLabel);
        *p.formatLabel = formatLabel;
        *p.format = Combo(row, *p.layout, p.formatName, 70, 90);
    }

    widget_14 = Row(tab_2, verticalLayout_4, "widget_14", "horizontalLayout_12", &horizontalLayout_12);
    label_16 = NameLabel(widget_14, horizontalLayout_12, "label_16");
    lineEdit_4 = PathField(widget_14, horizontalLayout_12, "lineEdit_4");
    lineEdit_4->setReadOnly(true);
    pushButton_8 = Button(widget_14, horizontalLayout_12, "pushButton_8", 80, 120);

    widget_15 = Row(tab_2, verticalLayout_4, "widget_15", "horizontalLayout_13", &horizontalLayout_13);
    label_17 = NameLabel(widget_15, horizontalLayout_13, "label_17");
    spinBox_2 = Spin(widget_15, horizontalLayout_13, "spinBox_2", 0, 9999, 50, 50);
    label_18 = TipLabel(widget_15, horizontalLayout_13, "label_18");
    EndRow(horizontalLayout_13);

    widget_16 = Row(tab_2, verticalLayout_4, "widget_16", "horizontalLayout_14", &horizontalLayout_14);
    label_24 = NameLabel(widget_16, horizontalLayout_14, "label_24");
    spinBox_5 = Spin(widget_16, horizontalLayout_14, "spinBox_5", 0, 9999, 50, 50);
    label_25 = TipLabel(widget_16, horizontalLayout_14, "label_25");
    EndRow(horizontalLayout_14);

    widget_17 = Row(tab_2, verticalLayout_4, "widget_17", "horizontalLayout_15", &horizontalLayout_15);
    label_19 = NameLabel(widget_17, horizontalLayout_15, "label_19");
    spinBox_3 = Spin(widget_17, horizontalLayout_15, "spinBox_3", 0, 99999999, 90, 90);
    pushButton_13 = Button(widget_17, horizontalLayout_15, "pushButton_13", 35, 35);
    pushButton_13->setStyleSheet("QPushButton { padding: 0px; }");
    label_20 = TipLabel(widget_17, horizontalLayout_15, "label_20");
    EndRow(horizontalLayout_15);

    widget_18 = Row(tab_2, verticalLayout_4, "widget_18", "horizontalLayout_16", &horizontalLayout_16);
    label_21 = NameLabel(widget_18, horizontalLayout_16, "label_21");
    checkBox = new QCheckBox(widget_18);
    checkBox->setObjectName("checkBox");
    checkBox->setMinimumHeight(30);
    horizontalLayout_16->addWidget(checkBox);
    horizontalSpacer_5 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_16->addItem(horizontalSpacer_5);

    widget_19 = Row(tab_2, verticalLayout_4, "widget_19", "horizontalLayout_17", &horizontalLayout_17);
    label_22 = NameLabel(widget_19, horizontalLayout_17, "label_22");
    spinBox_4 = Spin(widget_19, horizontalLayout_17, "spinBox_4", 1, 1440, 55, 60);
    label_23 = TipLabel(widget_19, horizontalLayout_17, "label_23");
    EndRow(horizontalLayout_17);

    widget_20 = Row(tab_2, verticalLayout_4, "widget_20", "horizontalLayout_18", &horizontalLayout_18);
    widget_20->setMinimumHeight(160);
    pushButton_4 = SaveRow(widget_20, horizontalLayout_18, "pushButton_4", &horizontalSpacer_6, &horizontalSpacer_7);

    verticalSpacer_3 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_4->addItem(verticalSpacer_3);
    tabWidget->addTab(tab_2, QString());

    tabWidget->setCurrentIndex(0);
    retranslateUi(page);
}

void SystemSettings::retranslateUi(QWidget* page)
{
    const char* context = "SystemSettings";
    auto tr = [context](const char* key) { return QCoreApplication::translate(context, key); };
    page->setWindowTitle(tr("SystemSettings"));
    label->setText(tr("SystemSettings"));
    pushButton->setText(tr("General"));
    pushButton_2->setText(tr("Video"));

    label_2->setText(tr("SystemLanguage"));
    label_4->setText(tr("SystemLanguageTips"));
    label_3->setText(tr("GraphicsRendering"));
    label_5->setText(tr("GraphicsRenderingTips"));
    label_6->setText(tr("MaxLogFileNum"));
    label_9->setText(tr("MaxLogFileNumTips"));
    pushButton_9->setText(tr("OpenDir"));
    label_10->setText(tr("CloseMainWindow"));
    comboBox_9->setItemText(0, tr("AwaysQuestion"));
    comboBox_9->setItemText(1, tr("ExitDirectly"));
    comboBox_9->setItemText(2, tr("MinimumTray"));
    label_11->setText(tr("CloseMainWindowTips"));
    label_26->setText(tr("ServiceArea"));
    comboBox_10->setItemText(0, tr("GeneralArea"));
    comboBox_10->setItemText(1, tr("China"));
    comboBox_10->setItemText(2, tr("Asia"));
    comboBox_10->setItemText(3, tr("NorthAmerica"));
    comboBox_10->setItemText(4, tr("Europe"));
    label_27->setToolTip(tr("ServiceAreaTips"));
    label_27->setText(tr("ServiceAreaTips"));
    pushButton_3->setText(tr("Save"));
    tabWidget->setTabText(tabWidget->indexOf(tab), tr("Tab 1"));

    label_8->setText(tr("LiveVideoSavePath"));
    pushButton_5->setText(tr("Browse"));
    pushButton_10->setToolTip(tr("OpenDir"));
    label_7->setText(tr("FileFormat"));
    label_12->setText(tr("LiveVideoSnapshotSavePath"));
    pushButton_6->setText(tr("Browse"));
    pushButton_11->setToolTip(tr("OpenDir"));
    label_13->setText(tr("FileFormat"));
    label_14->setText(tr("VideoPlaybackSnapshotSavePath"));
    pushButton_7->setText(tr("Browse"));
    pushButton_12->setToolTip(tr("OpenDir"));
    label_15->setText(tr("FileFormat"));
    label_16->setText(tr("VideoPlaybackCachePath"));
    pushButton_8->setText(tr("OpenDir"));
    label_17->setText(tr("AutoRemovePlay"));
    label_18->setText(tr("AutoRemovePlayTips"));
    label_24->setToolTip(tr("AutoRemovePlayLw"));
    label_24->setText(tr("AutoRemovePlayLw"));
    label_25->setToolTip(tr("AutoRemovePlayTipsLw"));
    label_25->setText(tr("AutoRemovePlayTipsLw"));
    label_19->setText(tr("AutoReconnectionTimes"));
    pushButton_13->setText(tr("MAX"));
    label_20->setText(tr("AutoReconnectionTimesTips"));
    label_21->setText(tr("AutoPlay"));
    checkBox->setText(tr("AutoStartLivePlayTips"));
    label_22->setText(tr("RecordingSegmentation"));
    label_23->setText(tr("ReconnectionDurationTimesTips"));
    pushButton_4->setText(tr("Save"));
    tabWidget->setTabText(tabWidget->indexOf(tab_2), tr("页"));
}

}  // namespace Ui
