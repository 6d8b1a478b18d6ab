/*
 * Builds the camera settings dialog in code: a left column of checkable page buttons beside a tab
 * widget whose pages are created in a fixed index order. The file-local helpers create a control,
 * give it its object name, parent it and mostly put it in its layout, while setupUi stores the
 * results in the record's members. Pages 2 to 5 come from setupPages of the base record, called
 * between the information page and the upgrade page. Controls are created without texts;
 * retranslateUi fills these in from translation keys and relies on every control already existing.
 * Initial indexes are set after that, and slots are connected by name last.
 */
#include "settings/device/form/SingleDeviceSettingsForm.h"

#include <QCoreApplication>
#include <QFont>
#include <QStyle>

namespace Ui {

namespace {

// Serves twice: as the translation context of each lookup in Tr and as the object name given to a
// nameless dialog. The #SingleDeviceSettings rule in kDialogSheet has to spell the same name.
constexpr char kContext[] = "SingleDeviceSettings";

// The open lists draw their entries as menu items, which the rules of the
// list view's items do not reach: the combo box's own item rules give them
// their background (else the current entry showed white on white). (A list
// view in place of the menu, as the settings page has, shows black behind
// its entries here: the dialog's window is translucent, and so is the
// list's.)
constexpr char kDialogSheet[] =
    "QComboBox::item { color: #1C1C28; background-color: #FFFFFF; }\n"
    "QComboBox::item:selected { color: #FFFFFF; background-color: #3DB3CC; }\n"
    "QComboBox QAbstractItemView { color: #1C1C28; background-color: #FFFFFF; "
    "selection-color: #FFFFFF; selection-background-color: #3DB3CC; }\n"
    "QComboBox QAbstractItemView::item:selected { color: #FFFFFF; background-color: #3DB3CC; }\n"
    "#SingleDeviceSettings { background-color: rgb(243, 245, 251); }";
// Without a selector, a style sheet applies to the widget it is set on and to its descendants, so
// children of the column and of the tab widget are transparent too unless a sheet of their own
// says otherwise.
constexpr char kTransparent[] = "background-color: rgba(255, 255, 255, 0);";
// The plain rule covers every state and the :checked rule then overrides it, so the button of the
// selected page is the filled one.
constexpr char kPageButton[] =
    "QPushButton { border: none; background-color: #FFFFFF; color: #1C1C28; text-align: center; }\n"
    "QPushButton:checked { border-radius: 3px; border: 1px solid #3DB3CC; background-color: #3DB3CC; "
    "color: #FFFFFF; width: 105px; height: 30px; }";
// Appended to kPageButton for a button that may be disabled. Without it a disabled button would
// look like an enabled one, since kPageButton sets the colours for all states.
constexpr char kPageButtonDisabled[] =
    "QPushButton:disabled { border-radius: 3px; border: 1px solid #C2C6CE; background-color: #FFFFFF; "
    "color: #C2C6CE; }";
// Turns a checkable button into an on/off switch: the picture follows the checked state, so the
// button must be checkable and have no text.
constexpr char kSwitch[] = "QPushButton { border: none; image: url(:/imgs/Off2x.png); }\n"
                           "QPushButton:checked { image: url(:/imgs/On2x.png); }";
constexpr char kInfoBox[] = "QGroupBox { border-radius: 5px; border: 1px solid #ffffff; }";
constexpr char kTintedBox[] = "QGroupBox { border-radius: 8px; border: 1px solid #ffffff; background-color: #EEF9FC; }";
// Pressed and disabled override the first rule, so the button keeps its shape and changes only its
// colours.
constexpr char kUpgradeButton[] =
    "QPushButton { border-radius: 5px; border: 1px solid #C2C6CE; background-color: #FFFFFF; color: #1C1C28; "
    "text-align: center; width: 105px; height: 30px; }\n"
    "QPushButton:pressed { border: 1px solid #3DB3CC; background-color: #3DB3CC; color: #FFFFFF; }\n"
    "QPushButton:disabled { border: 1px solid #C2C6CE; background-color: #FFFFFF; color: #C2C6CE; }";
constexpr char kClear[] = "background-color:rgba(255,255,255,0)";
constexpr char kGrey[] = "color:grey";
// Shown in the value labels until real data is put there.
constexpr char kPlaceholder[] = "--";

// Looks the key up in the installed translators under kContext. If none has an entry, Qt returns
// the key itself, so a missing translation shows up as the raw key in the dialog. Keys are read as
// UTF-8, which the Chinese ones below depend on.
QString Tr(const char* key)
{
    return QCoreApplication::translate(kContext, key);
}

// Returns the same pointer with its own type, so creating, naming and assigning fit in one
// expression. The names are functional: the #name style rules and connectSlotsByName both look
// them up.
template <class T> T* Named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The rule is bound to the page's own name, for example #tab{background:#FFFFFF;}, so the white
// stays on the page and is not passed on to its children. The page has no parent when it is
// returned; it gets its owner when addTab takes it into the tab widget.
QWidget* WhitePage(const char* name)
{
    auto* page = Named(new QWidget(), name);
    page->setStyleSheet(QStringLiteral("#%1{background:#FFFFFF;}").arg(QLatin1String(name)));
    return page;
}

// Starts from the application's default font, not from the font of the widget it is meant for.
// Size and weight are both set explicitly, so a label given PointFont(8) stays normal even inside
// a bold parent.
QFont PointFont(int points, bool bold = false)
{
    QFont font;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// A row of the General page: a widget with a horizontal box, margins 11
// unless given.
QWidget* Row(QWidget* parent, QVBoxLayout* column, const char* name, const char* layoutName, QHBoxLayout** layout,
             int spacing, QMargins margins = QMargins(11, 11, 11, 11))
{
    // Constructing the box with the row as its parent installs it as the row's layout. The layout
    // is handed back through the pointer argument, so the caller's member is filled before Caption
    // and Combo use it.
    auto* row = Named(new QWidget(parent), name);
    *layout = Named(new QHBoxLayout(row), layoutName);
    (*layout)->setSpacing(spacing);
    (*layout)->setContentsMargins(margins);
    // Rows stack in the order of the calls, so the order in setupUi is the order on the page.
    column->addWidget(row);
    return row;
}

// A row's caption: at least 200 x 30, right-aligned, margin 8.
QLabel* Caption(QWidget* row, QHBoxLayout* layout, const char* name)
{
    // The caption is added to the layout at once. It must therefore be created before the row's
    // control to stand to the left of it.
    auto* label = Named(new QLabel(row), name);
    label->setMinimumSize(200, 30);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMargin(8);
    layout->addWidget(label);
    return label;
}

// Adds the given number of blank entries, which retranslateUi fills by index. The two must agree:
// setItemText ignores an index that does not exist, and a surplus item stays blank. comboBox_3,
// for instance, is made with 4 items and receives texts 0 to 3.
QComboBox* Combo(QWidget* row, QHBoxLayout* layout, const char* name, int items)
{
    auto* combo = Named(new QComboBox(row), name);
    combo->setMinimumSize(200, 30);
    for (int i = 0; i < items; ++i)
        combo->addItem(QString());
    layout->addWidget(combo);
    return combo;
}

// A value row of the information boxes: a grey caption (min width 140,
// right-aligned) and a grey value that starts as the placeholder; both
// selectable with the mouse.
void InfoRow(QGroupBox* box, QGridLayout* grid, int row, QLabel** caption, const char* captionName, QLabel** value,
             const char* valueName)
{
    *caption = Named(new QLabel(box), captionName);
    (*caption)->setMinimumWidth(140);
    (*caption)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*caption)->setMargin(0);
    *value = Named(new QLabel(box), valueName);
    // Neither label sets a font, so both take the bold 10-point font that InfoBox gave the box.
    for (QLabel* label : {*caption, *value}) {
        label->setStyleSheet(kGrey);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    grid->addWidget(*caption, row, 0);
    grid->addWidget(*value, row, 1);
}

// Makes a titled box at a fixed place, because the information page has no layout; the boxes do
// not move or grow with the dialog. The grid is returned through the last argument for the InfoRow
// calls that follow.
QGroupBox* InfoBox(QWidget* page, const char* name, QRect place, const char* gridName, QGridLayout** grid)
{
    auto* box = Named(new QGroupBox(page), name);
    // The three boxes on the left are placed by hand with equal gaps: the first ends at 0 + 121 =
    // 121 and the second starts at 140; that one ends at 140 + 91 = 231 and the third starts at
    // 250. Changing one height means moving the boxes below it.
    box->setGeometry(place);
    box->setStyleSheet(kInfoBox);
    box->setFont(PointFont(10, true));
    *grid = Named(new QGridLayout(box), gridName);
    (*grid)->setContentsMargins(0, 20, (*grid)->contentsMargins().right(), (*grid)->contentsMargins().bottom());
    return box;
}

// A label without a background of its own, so the colour of the box behind it shows through. It is
// not added to a layout; the caller chooses the cell.
QLabel* ClearLabel(QWidget* parent, const char* name)
{
    auto* label = Named(new QLabel(parent), name);
    label->setStyleSheet(kClear);
    return label;
}

}  // namespace

// Call once per dialog, before any member is used. The dialog becomes the owner of the widget tree
// through Qt parents. The addTab order fixes the page indexes: 0 and 1 here, 2 to 5 in setupPages,
// then 6 and 7, so a page cannot be moved without changing the indexes used elsewhere.
void SingleDeviceSettings::setupUi(QDialog* dialog)
{
    // A name set by the caller is kept. With a name other than SingleDeviceSettings, the
    // background rule at the end of kDialogSheet does not match the dialog.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QString::fromLatin1(kContext));
    dialog->resize(952, 506);
    QSizePolicy dialogPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A newly made size policy has this flag off, so it is copied from the dialog to survive the
    // replacement.
    dialogPolicy.setHeightForWidth(dialog->sizePolicy().hasHeightForWidth());
    dialog->setSizePolicy(dialogPolicy);
    dialog->setStyleSheet(kDialogSheet);

    horizontalLayout = Named(new QHBoxLayout(dialog), "horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);

    // The left column.
    widget = Named(new QWidget(dialog), "widget");
    // Fixed horizontally, so extra width goes to the tab widget and the button column keeps its
    // size.
    QSizePolicy columnPolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    widget->setSizePolicy(columnPolicy);
    widget->setMinimumSize(270, 420);
    widget->setStyleSheet(kTransparent);
    verticalLayout = Named(new QVBoxLayout(widget), "verticalLayout");
    verticalLayout->setSpacing(1);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    // Creates one button of the left column; the calls below give the order from top to bottom.
    // Checkable, since the selected look in kPageButton hangs on the checked state.
    auto pageButton = [this](const char* name, bool disabledLook) {
        auto* button = Named(new QPushButton(widget), name);
        button->setCheckable(true);
        button->setMinimumHeight(40);
        // The first piece is converted to a QString because two character arrays cannot be joined
        // with a plus sign.
        button->setStyleSheet(disabledLook ? QString::fromLatin1(kPageButton) + "\n" + kPageButtonDisabled
                                           : QString::fromLatin1(kPageButton));
        verticalLayout->addWidget(button);
        return button;
    };
    pushButtonGeneralSettings = pageButton("pushButtonGeneralSettings", false);
    pushButton_2Healthy = pageButton("pushButton_2Healthy", false);
    pushButton_3MonitoringFunction = pageButton("pushButton_3MonitoringFunction", false);
    pushButton_6PowerConsumptionMode = pageButton("pushButton_6PowerConsumptionMode", true);
    pushButton_4TFCardRecording = pageButton("pushButton_4TFCardRecording", false);
    // Takes up the spare height below the buttons and so keeps them together at the top. Spacers
    // are not QObjects: they have no object name, and the layout owns them once added.
    verticalSpacer = new QSpacerItem(20, 165, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);
    horizontalLayout->addWidget(widget);

    tabWidget = Named(new QTabWidget(dialog), "tabWidget");
    tabWidget->setStyleSheet(kTransparent);

    // Page 0, General.
    tab = WhitePage("tab");
    widget_2 = Named(new QWidget(tab), "widget_2");
    // The page itself has no layout, so this container keeps its place and size when the dialog is
    // resized.
    widget_2->setGeometry(9, 9, 531, 562);
    verticalLayout_2 = Named(new QVBoxLayout(widget_2), "verticalLayout_2");
    verticalLayout_2->setSpacing(3);
    {
        // Only the left and right margins are replaced; top and bottom keep what the style gave
        // them.
        const QMargins m = verticalLayout_2->contentsMargins();
        verticalLayout_2->setContentsMargins(10, m.top(), 90, m.bottom());
    }
    // Row sets all four margins of its layout, so rows that want the style's usual side margins
    // have to ask the style for them. Top and bottom are left at 0 here and chosen per row.
    const QStyle* style = dialog->style();
    const QMargins styleMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin), 0,
                                style->pixelMetric(QStyle::PM_LayoutRightMargin), 0);

    widget_10 = Row(widget_2, verticalLayout_2, "widget_10", "horizontalLayout_10", &horizontalLayout_10, 7);
    label_7 = Caption(widget_10, horizontalLayout_10, "label_7");
    lineEdit_2 = Named(new QLineEdit(widget_10), "lineEdit_2");
    lineEdit_2->setMinimumSize(200, 30);
    // Still selectable for copying, but not editable, unlike the nickname field in the next row.
    lineEdit_2->setReadOnly(true);
    horizontalLayout_10->addWidget(lineEdit_2);

    widget_8 = Row(widget_2, verticalLayout_2, "widget_8", "horizontalLayout_8", &horizontalLayout_8, 7);
    label = Caption(widget_8, horizontalLayout_8, "label");
    lineEdit = Named(new QLineEdit(widget_8), "lineEdit");
    lineEdit->setMinimumSize(200, 30);
    horizontalLayout_8->addWidget(lineEdit);

    widget_7 = Row(widget_2, verticalLayout_2, "widget_7", "horizontalLayout_7", &horizontalLayout_7, 6);
    label_2 = Caption(widget_7, horizontalLayout_7, "label_2");
    comboBox = Combo(widget_7, horizontalLayout_7, "comboBox", 2);

    // The hint belonging to the image flip combo above. No vertical margins, so it sits close
    // under that row.
    widget_6 = Row(widget_2, verticalLayout_2, "widget_6", "horizontalLayout_6", &horizontalLayout_6, 7,
                   QMargins(styleMargins.left(), 0, styleMargins.right(), 0));
    // Stands where the other rows have their 200-wide caption, which brings the hint under the
    // combo instead of under the caption.
    horizontalSpacer_6 = new QSpacerItem(198, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_6->addItem(horizontalSpacer_6);
    label_3 = Named(new QLabel(widget_6), "label_3");
    label_3->setMinimumSize(200, 20);
    label_3->setFont(PointFont(8));
    label_3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    horizontalLayout_6->addWidget(label_3);

    widget_5 = Row(widget_2, verticalLayout_2, "widget_5", "horizontalLayout_5", &horizontalLayout_5, 7);
    label_4 = Caption(widget_5, horizontalLayout_5, "label_4");
    comboBox_2 = Combo(widget_5, horizontalLayout_5, "comboBox_2", 2);

    widget_4 = Row(widget_2, verticalLayout_2, "widget_4", "horizontalLayout_4", &horizontalLayout_4, 7);
    label_5 = Caption(widget_4, horizontalLayout_4, "label_5");
    comboBox_3 = Combo(widget_4, horizontalLayout_4, "comboBox_3", 4);

    // The two switch rows: caption, then an inner box with the switch and a spacer.
    auto switchRow = [&](const char* rowName, const char* rowLayout, QHBoxLayout** outer, const char* captionName,
                         QLabel** caption, const char* innerName, const char* innerLayout, QWidget** inner,
                         QHBoxLayout** innerBox, const char* buttonName, QPushButton** button, QSpacerItem** spacer) {
        // Row has to run first: it creates the layout that outer points to, and the next statement
        // already reads it. The same holds for the inner widget and its box, which are created
        // before the button is placed in them.
        QWidget* row = Row(widget_2, verticalLayout_2, rowName, rowLayout, outer, 3,
                           QMargins(styleMargins.left(), 3, styleMargins.right(), 6));
        *caption = Caption(row, *outer, captionName);
        *inner = Named(new QWidget(row), innerName);
        *innerBox = Named(new QHBoxLayout(*inner), innerLayout);
        (*innerBox)->setSpacing(6);
        (*innerBox)->setContentsMargins(0, 0, (*innerBox)->contentsMargins().right(), 0);
        *button = Named(new QPushButton(*inner), buttonName);
        (*button)->setCheckable(true);
        (*button)->setMinimumSize(70, 25);
        (*button)->setStyleSheet(kSwitch);
        (*innerBox)->addWidget(*button);
        *spacer = new QSpacerItem(109, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        (*innerBox)->addItem(*spacer);
        (*outer)->addWidget(*inner);
        return row;
    };
    // The members are passed by address and filled inside; only the row widget comes back as the
    // return value.
    widget_3 = switchRow("widget_3", "horizontalLayout_3", &horizontalLayout_3, "label_6", &label_6, "widget_9",
                         "horizontalLayout_9", &widget_9, &horizontalLayout_9, "pushButton_7", &pushButton_7,
                         &horizontalSpacer_9);
    widget_68 = switchRow("widget_68", "horizontalLayout_68", &horizontalLayout_68, "label_12", &label_12, "widget_69",
                          "horizontalLayout_69", &widget_69, &horizontalLayout_69, "pushButton_15", &pushButton_15,
                          &horizontalSpacer_69);

    // Three columns with an empty widget on each side. The button is at most 100 wide, so the
    // outer two take the remaining width and keep it in the middle.
    widget_70 = Named(new QWidget(widget_2), "widget_70");
    gridLayout_70 = Named(new QGridLayout(widget_70), "gridLayout_70");
    gridLayout_70->setVerticalSpacing(0);
    {
        const QMargins m = gridLayout_70->contentsMargins();
        gridLayout_70->setContentsMargins(m.left(), 0, m.right(), m.bottom());
    }
    widget_71 = Named(new QWidget(widget_70), "widget_71");
    gridLayout_70->addWidget(widget_71, 0, 0);
    pushButton = Named(new QPushButton(widget_70), "pushButton");
    pushButton->setMinimumHeight(30);
    pushButton->setMaximumWidth(100);
    gridLayout_70->addWidget(pushButton, 0, 1);
    widget_72 = Named(new QWidget(widget_70), "widget_72");
    gridLayout_70->addWidget(widget_72, 0, 2);
    verticalLayout_2->addWidget(widget_70);
    verticalSpacer_2 = new QSpacerItem(20, 96, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(verticalSpacer_2);
    // The title stays empty here and is set in retranslateUi. From this call on the tab widget
    // owns the page.
    tabWidget->addTab(tab, QString());

    // Page 1, Device information.
    tab_2 = WhitePage("tab_2");
    groupBox = InfoBox(tab_2, "groupBox", QRect(10, 0, 321, 121), "gridLayout", &gridLayout);
    InfoRow(groupBox, gridLayout, 0, &label_8, "label_8", &label_12SerialNumber, "label_12SerialNumber");
    InfoRow(groupBox, gridLayout, 1, &label_9, "label_9", &label_13MACAddr, "label_13MACAddr");
    InfoRow(groupBox, gridLayout, 2, &label_10, "label_10", &label_14MCU, "label_14MCU");

    groupBox_2 = Named(new QGroupBox(tab_2), "groupBox_2");
    // Stands to the right of the information boxes, which end at 10 + 321 = 331.
    groupBox_2->setGeometry(360, 20, 271, 301);
    groupBox_2->setStyleSheet(kTintedBox);
    groupBox_2->setAlignment(Qt::AlignCenter);
    gridLayout_2 = Named(new QGridLayout(groupBox_2), "gridLayout_2");
    gridLayout_2->setHorizontalSpacing(10);
    gridLayout_2->setVerticalSpacing(30);
    gridLayout_2->setContentsMargins(7, 20, gridLayout_2->contentsMargins().right(), 35);
    label_16 = ClearLabel(groupBox_2, "label_16");
    label_16->setMinimumSize(150, 50);
    label_16->setFont(PointFont(11, true));
    label_16->setAlignment(Qt::AlignCenter);
    label_16->setMargin(0);
    // Spans both columns, as do the tip and the upgrade button; only the two version rows use the
    // columns separately.
    gridLayout_2->addWidget(label_16, 1, 0, 1, 2);
    // The same fixed width for both captions lines up the version values. It needs groupBox_2 to
    // exist and leaves the placing to the caller.
    auto versionCaption = [this](const char* name) {
        QLabel* caption = ClearLabel(groupBox_2, name);
        caption->setFixedWidth(120);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setMargin(0);
        return caption;
    };
    label_19 = versionCaption("label_19");
    gridLayout_2->addWidget(label_19, 2, 0);
    label_21_CurrentVersion = ClearLabel(groupBox_2, "label_21_CurrentVersion");
    // Lets the user mark the version with the mouse and copy it.
    label_21_CurrentVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    gridLayout_2->addWidget(label_21_CurrentVersion, 2, 1);
    label_17 = versionCaption("label_17");
    gridLayout_2->addWidget(label_17, 3, 0);
    label_22_NewVersion = ClearLabel(groupBox_2, "label_22_NewVersion");
    label_22_NewVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    gridLayout_2->addWidget(label_22_NewVersion, 3, 1);
    label_18_hupgradeTips = ClearLabel(groupBox_2, "label_18_hupgradeTips");
    label_18_hupgradeTips->setMinimumWidth(150);
    label_18_hupgradeTips->setAlignment(Qt::AlignCenter);
    label_18_hupgradeTips->setMargin(0);
    gridLayout_2->addWidget(label_18_hupgradeTips, 4, 0, 1, 2);
    pushButton_8_upgrade = Named(new QPushButton(groupBox_2), "pushButton_8_upgrade");
    pushButton_8_upgrade->setMinimumHeight(40);
    pushButton_8_upgrade->setFont(PointFont(10));
    pushButton_8_upgrade->setStyleSheet(kUpgradeButton);
    gridLayout_2->addWidget(pushButton_8_upgrade, 5, 0, 1, 2);

    groupBox_3 = InfoBox(tab_2, "groupBox_3", QRect(10, 140, 321, 91), "gridLayout_3", &gridLayout_3);
    InfoRow(groupBox_3, gridLayout_3, 0, &label_20, "label_20", &label_27PowerSupplyMethod,
            "label_27PowerSupplyMethod");
    // Here the descriptive name belongs to the caption: label_26BatteryLevel holds the fixed text,
    // and the level itself goes into label_28.
    InfoRow(groupBox_3, gridLayout_3, 1, &label_26BatteryLevel, "label_26BatteryLevel", &label_28, "label_28");
    groupBox_4 = InfoBox(tab_2, "groupBox_4", QRect(10, 250, 321, 131), "gridLayout_4", &gridLayout_4);
    // Mind the names: label_35WiFiSignalStrength is the value beside the connection type caption.
    // The signal strength value is label_35WiFiSignalStrength_2 in the next row.
    InfoRow(groupBox_4, gridLayout_4, 0, &label_connectType, "label_connectType", &label_35WiFiSignalStrength,
            "label_35WiFiSignalStrength");
    InfoRow(groupBox_4, gridLayout_4, 1, &label_WiFiSignalStrength_2, "label_WiFiSignalStrength_2",
            &label_35WiFiSignalStrength_2, "label_35WiFiSignalStrength_2");
    InfoRow(groupBox_4, gridLayout_4, 2, &label_WiFiName, "label_WiFiName", &label_36WiFiName, "label_36WiFiName");
    // Has to come before setupPages, which appends its pages at the end; otherwise the later
    // indexes would shift.
    tabWidget->addTab(tab_2, QString());

    // Pages 2 to 5.
    setupPages(tabWidget);

    // Page 6, firmware upgrade progress.
    tab_5 = WhitePage("tab_5");
    gridLayout_10 = Named(new QGridLayout(tab_5), "gridLayout_10");
    widget_27 = Named(new QWidget(tab_5), "widget_27");
    widget_27->setLayoutDirection(Qt::RightToLeft);
    gridLayout_11 = Named(new QGridLayout(widget_27), "gridLayout_11");
    label_50 = Named(new QLabel(widget_27), "label_50");
    label_50->setMinimumSize(400, 250);
    label_50->setMaximumWidth(400);
    // The picture is drawn by the style sheet, so the label has neither text nor pixmap.
    label_50->setStyleSheet("image:url(:/imgs/device_upgrade.png)");
    label_50->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    gridLayout_11->addWidget(label_50, 0, 0);
    progressBar = Named(new QProgressBar(widget_27), "progressBar");
    progressBar->setFixedWidth(400);
    // Children inherit the right-to-left direction set on widget_27. The bar goes back to
    // left-to-right so that it fills from the left.
    progressBar->setLayoutDirection(Qt::LeftToRight);
    // With the default range of 0 to 100 the bar shows 24 percent until the first real progress
    // value is set.
    progressBar->setValue(24);
    progressBar->setTextDirection(QProgressBar::TopToBottom);
    gridLayout_11->addWidget(progressBar, 1, 0);
    label_52 = Named(new QLabel(widget_27), "label_52");
    label_52->setFixedWidth(400);
    label_52->setAlignment(Qt::AlignCenter);
    gridLayout_11->addWidget(label_52, 2, 0);
    label_53 = Named(new QLabel(widget_27), "label_53");
    label_53->setMinimumWidth(400);
    label_53->setFont(PointFont(8));
    label_53->setStyleSheet(kGrey);
    label_53->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_53->setWordWrap(true);
    gridLayout_11->addWidget(label_53, 3, 0);
    gridLayout_10->addWidget(widget_27, 0, 0);
    // Becomes index 6, the page setupUi makes current at its end.
    tabWidget->addTab(tab_5, QString());

    // Page 7, detection-area drawing.
    tab_8 = WhitePage("tab_8");
    // Three bands from top to bottom: picture with explanations, the drawing tools, and the Save
    // and Cancel buttons.
    verticalLayout_12 = Named(new QVBoxLayout(tab_8), "verticalLayout_12");
    verticalLayout_12->setSpacing(6);
    widget_52 = Named(new QWidget(tab_8), "widget_52");
    widget_52->setMinimumHeight(250);
    gridLayout_52 = Named(new QGridLayout(widget_52), "gridLayout_52");
    label_71 = Named(new QLabel(widget_52), "label_71");
    // A 16:9 area: 400 = 25 x 16 and 225 = 25 x 9. Change both values together to keep the ratio.
    label_71->setMinimumSize(400, 225);
    label_71->setSizeIncrement(16, 9);
    label_71->setBaseSize(160, 90);
    gridLayout_52->addWidget(label_71, 0, 0);
    widget_55 = Named(new QWidget(widget_52), "widget_55");
    verticalLayout_55 = Named(new QVBoxLayout(widget_55), "verticalLayout_55");
    label_72 = ClearLabel(widget_55, "label_72");
    label_72->setMinimumHeight(30);
    label_72->setFont(PointFont(10, true));
    label_72->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_72->setMargin(0);
    verticalLayout_55->addWidget(label_72);
    label_73 = Named(new QLabel(widget_55), "label_73");
    label_73->setStyleSheet(kGrey);
    label_73->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without wrapping, the long sentence would demand its full width and squeeze the picture
    // beside it.
    label_73->setWordWrap(true);
    verticalLayout_55->addWidget(label_73);
    label_74 = Named(new QLabel(widget_55), "label_74");
    verticalLayout_55->addWidget(label_74);
    label_75 = Named(new QLabel(widget_55), "label_75");
    label_75->setFont(PointFont(8));
    label_75->setStyleSheet(kGrey);
    label_75->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_75->setWordWrap(true);
    verticalLayout_55->addWidget(label_75);
    gridLayout_52->addWidget(widget_55, 0, 1);
    verticalLayout_12->addWidget(widget_52);

    widget_53 = Named(new QWidget(tab_8), "widget_53");
    gridLayout_53 = Named(new QGridLayout(widget_53), "gridLayout_53");
    // Builds one drawing tool, a radio button with a hint under it, in a box of its own; the
    // caller places the box in the grid. Qt's automatic exclusion works among buttons with the
    // same parent, so it does not link the two tools.
    auto tool = [this](const char* boxName, const char* layoutName, QWidget** box, QVBoxLayout** layout,
                       const char* radioName, QRadioButton** radio, const char* labelName, QLabel** hint) {
        *box = Named(new QWidget(widget_53), boxName);
        *layout = Named(new QVBoxLayout(*box), layoutName);
        *radio = Named(new QRadioButton(*box), radioName);
        // Copies the button's own font and changes only the weight, so family and size stay as
        // they are; PointFont would replace the size as well.
        QFont bold = (*radio)->font();
        bold.setBold(true);
        (*radio)->setFont(bold);
        (*layout)->addWidget(*radio);
        *hint = Named(new QLabel(*box), labelName);
        (*hint)->setFont(PointFont(8));
        (*hint)->setStyleSheet(kGrey);
        (*hint)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        (*hint)->setWordWrap(true);
        (*hint)->setMargin(0);
        (*layout)->addWidget(*hint);
    };
    tool("widget_56", "verticalLayout_56", &widget_56, &verticalLayout_56, "radioButton_4", &radioButton_4, "label_76",
         &label_76);
    gridLayout_53->addWidget(widget_56, 0, 0);
    tool("widget_57", "verticalLayout_57", &widget_57, &verticalLayout_57, "radioButton_5", &radioButton_5, "label_77",
         &label_77);
    gridLayout_53->addWidget(widget_57, 1, 0);
    pushButton_12 = Named(new QPushButton(widget_53), "pushButton_12");
    pushButton_12->setMinimumHeight(25);
    pushButton_12->setMaximumWidth(80);
    gridLayout_53->addWidget(pushButton_12, 0, 1);
    // An empty widget under the clear button. Its minimum width keeps column 1 at 280 or more,
    // although the button above it is at most 80 wide.
    widget_58 = Named(new QWidget(widget_53), "widget_58");
    widget_58->setMinimumWidth(280);
    gridLayout_53->addWidget(widget_58, 1, 1);
    verticalLayout_12->addWidget(widget_53);

    widget_54 = Named(new QWidget(tab_8), "widget_54");
    horizontalLayout_54 = Named(new QHBoxLayout(widget_54), "horizontalLayout_54");
    horizontalLayout_54->setSpacing(40);
    {
        const QMargins m = horizontalLayout_54->contentsMargins();
        horizontalLayout_54->setContentsMargins(m.left(), 0, m.right(), 0);
    }
    // This spacer and the equal one after the buttons share the spare width, which centres the
    // pair.
    horizontalSpacer_54 = new QSpacerItem(173, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_54->addItem(horizontalSpacer_54);
    pushButton_13 = Named(new QPushButton(widget_54), "pushButton_13");
    pushButton_13->setMinimumHeight(30);
    horizontalLayout_54->addWidget(pushButton_13);
    pushButton_14 = Named(new QPushButton(widget_54), "pushButton_14");
    pushButton_14->setMinimumHeight(30);
    horizontalLayout_54->addWidget(pushButton_14);
    horizontalSpacer_55 = new QSpacerItem(173, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_54->addItem(horizontalSpacer_55);
    verticalLayout_12->addWidget(widget_54);
    // Index 7, the last page.
    tabWidget->addTab(tab_8, QString());

    // Added after the button column, which puts the pages to the right of it.
    horizontalLayout->addWidget(tabWidget);

    // Reads nearly every control without checking for null, so it can run only once all pages are
    // built.
    retranslateUi(dialog);

    // Index 6 is the upgrade progress page, so code that shows the dialog has to select the page
    // it wants. Set before the slots are connected, this change does not reach a slot bound by
    // name.
    tabWidget->setCurrentIndex(6);
    // Qt selects the first item added to an empty combo, so the selection has to be removed after
    // setupPages has filled it.
    comboBox_9->setCurrentIndex(-1);  // one item, none shown
    // Connects slots named on_<object name>_<signal> on the dialog to its child objects. It comes
    // last because it finds only children that already exist and have their names.
    QMetaObject::connectSlotsByName(dialog);
}

// Can be run again after a language change, and combo selections survive because the items are
// changed in place. It also resets the value labels to the placeholder and empties the tip labels,
// so the device data must be filled in again afterwards.
void SingleDeviceSettings::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(Tr("prew.DeviceSettings"));
    pushButtonGeneralSettings->setText(Tr("GeneralSettings"));
    pushButton_2Healthy->setText(Tr("Healthy"));
    pushButton_3MonitoringFunction->setText(Tr("MonitoringFunction"));
    pushButton_6PowerConsumptionMode->setText(Tr("PowerConsumptionMode"));
    pushButton_4TFCardRecording->setText(Tr("TFCardRecording"));

    label_7->setText(Tr("UID"));
    label->setText(Tr("DevNickname"));
    label_2->setText(Tr("ImageFlip"));
    // The indexes must match the item counts passed to Combo in setupUi.
    comboBox->setItemText(0, Tr("NotFlipped"));
    comboBox->setItemText(1, Tr("FlipUpAndDown"));
    label_3->setText(Tr("FlipTips0"));
    label_4->setText(Tr("LightAntiInterference"));
    comboBox_2->setItemText(0, Tr("50Hz"));
    comboBox_2->setItemText(1, Tr("60Hz"));
    label_5->setText(Tr("NightVisionMode"));
    comboBox_3->setItemText(0, Tr("BlackAndWhiteNightVision"));
    comboBox_3->setItemText(1, Tr("FullColorNightVision"));
    comboBox_3->setItemText(2, Tr("IntelligentNightVision"));
    comboBox_3->setItemText(3, Tr("StarlightNightVision"));
    label_6->setText(Tr("DisplayTime"));
    // Kept empty so that only the switch picture of kSwitch is visible.
    pushButton_7->setText(QString());
    label_12->setText(Tr("PowerOnSound"));
    pushButton_15->setText(QString());
    pushButton->setText(Tr("Reboot"));
    // The index is looked up from the page itself, so the title stays with its page if the order
    // changes.
    tabWidget->setTabText(tabWidget->indexOf(tab), Tr("Tab 1"));

    groupBox->setTitle(Tr("DeviceInfo"));
    label_8->setText(Tr("SerialNumber"));
    label_12SerialNumber->setText(kPlaceholder);
    label_9->setText(Tr("MACAddr"));
    label_13MACAddr->setText(kPlaceholder);
    label_10->setText(Tr("MCU"));
    label_14MCU->setText(kPlaceholder);
    groupBox_2->setTitle(QString());
    label_16->setText(Tr("hardwareVersionInfo"));
    label_19->setText(Tr("CurrentVersion"));
    label_21_CurrentVersion->setText(kPlaceholder);
    label_17->setText(Tr("NewVersion"));
    label_22_NewVersion->setText(kPlaceholder);
    label_18_hupgradeTips->setText(QString());
    pushButton_8_upgrade->setText(Tr("UpgradeDevice"));
    groupBox_3->setTitle(Tr("Battery"));
    label_20->setText(Tr("PowerSupplyMethod"));
    label_27PowerSupplyMethod->setText(kPlaceholder);
    label_26BatteryLevel->setText(Tr("BatteryLevel"));
    label_28->setText(kPlaceholder);
    groupBox_4->setTitle(Tr("Network"));
    label_connectType->setText(Tr("NetworkConnectType"));
    label_35WiFiSignalStrength->setText(kPlaceholder);
    label_WiFiSignalStrength_2->setText(Tr("NetworkSignalStrength"));
    label_35WiFiSignalStrength_2->setText(kPlaceholder);
    label_WiFiName->setText(Tr("NetworkName"));
    label_36WiFiName->setText(kPlaceholder);
    tabWidget->setTabText(tabWidget->indexOf(tab_2), Tr("Tab 2"));

    // Texts of pages 2 to 5; it needs the controls that setupPages created.
    retranslatePages(tabWidget);

    label_50->setText(QString());
    label_52->setText(Tr("FirmwareUpgrading"));
    label_53->setText(Tr("FirmwareUpgradTips"));
    // From here on some keys are Chinese text instead of identifiers, so without a translation the
    // Chinese wording itself appears.
    tabWidget->setTabText(tabWidget->indexOf(tab_5), Tr("页"));

    // Setting a text replaces a label's whole content, so a picture placed here with setPixmap is
    // lost when the texts are reloaded.
    label_71->setText(QString());
    label_72->setText(Tr("默认全部区域报警"));
    label_73->setText(Tr("不需要侦测的区域请涂改，被涂盖的区域，摄"));
    label_74->setText(QString());
    label_75->setText(Tr("按住鼠标左键拖动，画出需要涂抹的地方"));
    radioButton_4->setText(Tr("涂抹"));
    // The blanks are added after the lookup, so they are not part of the key, and both hints share
    // one translation.
    label_76->setText(QStringLiteral("      ") + Tr("可在侦测区域涂改"));  // indented under its heading
    radioButton_5->setText(Tr("橡皮擦"));
    label_77->setText(QStringLiteral("      ") + Tr("可在侦测区域涂改"));  // indented under its heading
    pushButton_12->setText(Tr("全部清除"));
    pushButton_13->setText(Tr("Save"));
    pushButton_14->setText(Tr("Cancel"));
    tabWidget->setTabText(tabWidget->indexOf(tab_8), Tr("区域绘制"));
}

}  // namespace Ui
