/*
 * Builds four settings pages in code and gives them their texts. setupPages creates the widgets of
 * a page, nests them in layouts and appends the finished page to the tab widget; the small helpers
 * above it hold the sizes, fonts and margins that rows share. The widgets are kept in members,
 * through which retranslatePages later writes the captions and combo entries, so setupPages has to
 * run first. Combo boxes start with blank items, whose number has to agree with the list of keys
 * in retranslatePages. No signals are connected here.
 */
#include "settings/device/form/DeviceSettingsPagesForm.h"

#include "settings/device/form/ClickableGroupBox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <tuple>
#include <utility>

namespace Ui {

namespace {

// Draws a checkable button as a switch: the image of the first rule shows while it is off, and the
// :checked rule replaces it when on. The button therefore carries no text.
constexpr char kSwitchSheet[] = "QPushButton{border:none;image:url(:/imgs/Off2x.png);}"
                                "QPushButton:checked{image:url(:/imgs/On2x.png);}";
constexpr char kTintedBoxSheet[] = "QGroupBox{border-radius:8px;border:1px solid #ffffff;background:#EEF9FC;}";
constexpr char kModeBoxSheet[] = "QGroupBox{border-radius:8px;border:1px solid #BCDFEC;background:#FFFFFF;}";
constexpr char kStatusCardSheet[] = "QGroupBox{border-radius:8px;border:1px solid #ffffff;background:#F8F9FB;}";
constexpr char kGrey[] = "color:grey";
constexpr char kClearBackground[] = "background-color:rgba(255,255,255,0)";

// The page has no parent yet; addTab in setupPages hands it to the tab widget, which then owns it.
// The object name doubles as the selector, as in #tab_3{background:#FFFFFF;}, so the white is
// confined to the page and is not passed down to the controls in it.
QWidget* WhitePage(const char* name)
{
    auto* page = new QWidget();
    page->setObjectName(name);
    page->setStyleSheet(QStringLiteral("#%1{background:#FFFFFF;}").arg(QLatin1String(name)));
    return page;
}

// Looks the key up under the dialog's class name, whatever class calls it. Where no translation is
// found, Qt returns the key itself, so a mistyped key appears on screen as it is written.
QString Tr(const char* key)
{
    return QCoreApplication::translate("SingleDeviceSettings", key);
}

QFont Points(int size, bool bold = false)
{
    QFont font;
    font.setPointSize(size);
    if (bold)
        font.setBold(true);
    return font;
}

QWidget* Container(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

// A horizontal box with the spacing given and, where a margin is -1, the
// style's own margin on that side.
QHBoxLayout* HBox(QWidget* on, const char* name, int spacing, int left, int top, int right, int bottom)
{
    auto* box = new QHBoxLayout(on);
    box->setObjectName(name);
    box->setSpacing(spacing);
    // Read while the layout still has the style's margins; once setContentsMargins has run, all
    // four are fixed numbers and no longer follow the style. HBox(row, name, 7, -1, 0, -1, -1)
    // gives spacing 7, top 0 and the style's value on the other three sides.
    const QMargins m = box->contentsMargins();
    box->setContentsMargins(left < 0 ? m.left() : left, top < 0 ? m.top() : top, right < 0 ? m.right() : right,
                            bottom < 0 ? m.bottom() : bottom);
    return box;
}

// Takes -1 for a style margin as HBox does, but leaves the spacing between cells to the caller,
// which can set rows and columns separately.
QGridLayout* Grid(QWidget* on, const char* name, int left, int top, int right, int bottom)
{
    auto* grid = new QGridLayout(on);
    grid->setObjectName(name);
    const QMargins m = grid->contentsMargins();
    grid->setContentsMargins(left < 0 ? m.left() : left, top < 0 ? m.top() : top, right < 0 ? m.right() : right,
                             bottom < 0 ? m.bottom() : bottom);
    return grid;
}

QLabel* Label(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// A row's caption: right-aligned, vertically centred, margin 8.
QLabel* Caption(QWidget* parent, const char* name, int minWidth, int maxWidth = QWIDGETSIZE_MAX)
{
    QLabel* label = Label(parent, name);
    label->setMinimumSize(minWidth, 30);
    label->setMaximumWidth(maxWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMargin(8);
    return label;
}

// A hint under a row: 8 pt, left and top.
QLabel* Tip(QWidget* parent, const char* name, int minHeight)
{
    QLabel* label = Label(parent, name);
    label->setMinimumSize(200, minHeight);
    label->setFont(Points(8));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A description under a control: 8 pt, grey, left and top, wrapped.
QLabel* Description(QWidget* parent, const char* name)
{
    QLabel* label = Label(parent, name);
    label->setFont(Points(8));
    label->setStyleSheet(kGrey);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

// The items are placeholders whose texts are written later by index, so the count has to be right
// here. The first one added becomes the current item, which leaves a new combo at index 0 rather
// than empty.
QComboBox* Combo(QWidget* parent, const char* name, int items, int minWidth = 0, int minHeight = 0)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setMinimumSize(minWidth, minHeight);
    for (int i = 0; i < items; ++i)
        combo->addItem(QString());
    return combo;
}

// Checkable is what makes the :checked rule of kSwitchSheet apply; without it a click would never
// change the picture. The width is capped at 70 so that the button does not stretch along the row.
QPushButton* Switch(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setMinimumHeight(30);
    button->setMaximumWidth(70);
    button->setStyleSheet(kSwitchSheet);
    return button;
}

QSpacerItem* HSpacer(int width)
{
    return new QSpacerItem(width, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The position in the list is the item index: {"Off", "On"} writes Off to item 0 and On to item 1.
// Only texts change, so the current choice survives a second call. A key past the last item has no
// row to go to and is dropped.
void SetTexts(QComboBox* combo, std::initializer_list<const char*> keys)
{
    int i = 0;
    for (const char* key : keys)
        combo->setItemText(i++, Tr(key));
}

}  // namespace

// Call it once per form: a second call would make another set of pages and point the members at
// it. Pages are appended in the order built, so with two tabs present on entry tab_3 gets index 2,
// tab_7 index 3, tab_4 index 4 and tab_6 index 5.
void DeviceSettingsPagesForm::setupPages(QTabWidget* tabWidget)
{
    // Page 2: monitoring of mains-powered cameras.
    tab_3 = WhitePage("tab_3");
    gridLayout_24 = new QGridLayout(tab_3);
    gridLayout_24->setObjectName("gridLayout_24");
    widget_11 = Container(tab_3, "widget_11");
    verticalLayout_3 = new QVBoxLayout(widget_11);
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(3);
    {
        const QMargins m = verticalLayout_3->contentsMargins();
        verticalLayout_3->setContentsMargins(10, m.top(), 30, m.bottom());
    }
    // A row of a caption and a control in an inner container, followed by an
    // empty filler.
    auto controlRow = [this](const char* rowName, QHBoxLayout** rowLayout, const char* rowLayoutName,
                             const char* captionName, QLabel** caption, const char* innerName, QWidget** inner,
                             QHBoxLayout** innerLayout, const char* innerLayoutName) {
        // The lambda writes the widgets it creates through pointers to the members and returns the
        // row for a member of its own; the caller adds the control and the filler to the inner
        // layout. The row joins verticalLayout_3 at once, so the order of the calls is the order
        // on the page from top to bottom.
        QWidget* row = Container(widget_11, rowName);
        *rowLayout = HBox(row, rowLayoutName, 7, 11, 11, 11, 11);
        *caption = Caption(row, captionName, 180, 250);
        (*rowLayout)->addWidget(*caption);
        *inner = Container(row, innerName);
        *innerLayout = HBox(*inner, innerLayoutName, 6, 0, 0, 0, 0);
        (*rowLayout)->addWidget(*inner);
        verticalLayout_3->addWidget(row);
        return row;
    };
    widget_20 = controlRow("widget_20", &rowLayout_20, "rowLayout_20", "label_25", &label_25, "widget_60", &widget_60,
                           &rowLayout_60, "rowLayout_60");
    comboBox_7 = Combo(widget_60, "comboBox_7", 3, 200, 30);
    rowLayout_60->addWidget(comboBox_7);
    widget_61 = Container(widget_60, "widget_61");
    rowLayout_60->addWidget(widget_61);

    widget_14 = controlRow("widget_14", &rowLayout_14, "rowLayout_14", "label_18", &label_18, "widget_62", &widget_62,
                           &rowLayout_62, "rowLayout_62");
    comboBox_4 = Combo(widget_62, "comboBox_4", 2, 200, 30);
    rowLayout_62->addWidget(comboBox_4);
    widget_63 = Container(widget_62, "widget_63");
    rowLayout_62->addWidget(widget_63);

    auto tipRow = [this](const char* rowName, QHBoxLayout** rowLayout, const char* rowLayoutName, const char* tipName,
                         QLabel** tip) {
        // A hint row belongs to the control row made just before it and has to be created right
        // after it. Its top margin is 0, which keeps the two close, and the spacers on both sides
        // take up spare width.
        QWidget* row = Container(widget_11, rowName);
        row->setFixedHeight(20);
        *rowLayout = HBox(row, rowLayoutName, 7, -1, 0, -1, -1);
        (*rowLayout)->addItem(HSpacer(198));
        *tip = Tip(row, tipName, 30);
        (*rowLayout)->addWidget(*tip);
        (*rowLayout)->addItem(HSpacer(40));
        verticalLayout_3->addWidget(row);
        return row;
    };
    widget_15 = tipRow("widget_15", &rowLayout_15, "rowLayout_15", "label_21", &label_21);

    widget_16 = controlRow("widget_16", &rowLayout_16, "rowLayout_16", "label_22", &label_22, "widget_64", &widget_64,
                           &rowLayout_64, "rowLayout_64");
    comboBox_5 = Combo(widget_64, "comboBox_5", 2, 200, 29);
    rowLayout_64->addWidget(comboBox_5);
    widget_65 = Container(widget_64, "widget_65");
    rowLayout_64->addWidget(widget_65);

    widget_21 = tipRow("widget_21", &rowLayout_21, "rowLayout_21", "label_23", &label_23);

    // Built by hand instead of with controlRow, because the inner container holds two controls,
    // the combo and the button for custom periods, with no filler, and the vertical margins
    // differ: 7 outside and 2 inside instead of 11 and 0.
    widget_22 = Container(widget_11, "widget_22");
    rowLayout_22 = HBox(widget_22, "rowLayout_22", 7, -1, 7, -1, 7);
    label_29 = Caption(widget_22, "label_29", 180, 250);
    rowLayout_22->addWidget(label_29);
    widget_59 = Container(widget_22, "widget_59");
    rowLayout_59 = HBox(widget_59, "rowLayout_59", 6, 0, 2, 0, 2);
    comboBox_6 = Combo(widget_59, "comboBox_6", 3, 50, 30);
    rowLayout_59->addWidget(comboBox_6);
    pushButton_11 = new QPushButton(widget_59);
    pushButton_11->setObjectName("pushButton_11");
    rowLayout_59->addWidget(pushButton_11);
    rowLayout_22->addWidget(widget_59);
    verticalLayout_3->addWidget(widget_22);

    widget_17 = controlRow("widget_17", &rowLayout_17, "rowLayout_17", "label_30", &label_30, "widget_66", &widget_66,
                           &rowLayout_66, "rowLayout_66");
    pushButton_9 = new QPushButton(widget_66);
    pushButton_9->setObjectName("pushButton_9");
    pushButton_9->setCheckable(true);
    pushButton_9->setMinimumHeight(30);
    rowLayout_66->addWidget(pushButton_9);
    widget_67 = Container(widget_66, "widget_67");
    rowLayout_66->addWidget(widget_67);

    widget_18 = controlRow("widget_18", &rowLayout_18, "rowLayout_18", "label_24", &label_24, "widget_19", &widget_19,
                           &rowLayout_19, "rowLayout_19");
    {
        // controlRow has set 11 on all sides; this keeps the 11 left and right and drops the
        // vertical ones, so the switch row takes less height than its neighbours.
        const QMargins m = rowLayout_18->contentsMargins();
        rowLayout_18->setContentsMargins(m.left(), 0, m.right(), 0);
    }
    rowLayout_19->setSpacing(0);
    // Set on the widget itself, so it no longer inherits the direction: the switch stays left of
    // its filler even when the application runs right to left. widget_40 on the low-power page
    // does the same.
    widget_19->setLayoutDirection(Qt::LeftToRight);
    pushButton_8 = Switch(widget_19, "pushButton_8");
    rowLayout_19->addWidget(pushButton_8);
    widget_12 = Container(widget_19, "widget_12");
    rowLayout_19->addWidget(widget_12);

    widget_23 = Container(widget_11, "widget_23");
    widget_23->setMinimumHeight(70);
    rowLayout_23 = HBox(widget_23, "rowLayout_23", 7, 11, 0, 11, 11);
    // A grid of two by two puts the scale above the slider: the empty widget_74 and the words in
    // row 0, the caption and the slider in row 1. Because the words share the slider's column,
    // they follow its width when the dialog is resized.
    widget_73 = Container(widget_23, "widget_73");
    widget_73->setMinimumSize(150, 35);
    blockLayout_73 = Grid(widget_73, "blockLayout_73", 0, 0, -1, 0);
    blockLayout_73->setVerticalSpacing(0);
    widget_74 = Container(widget_73, "widget_74");
    blockLayout_73->addWidget(widget_74, 0, 0);
    widget_75 = Container(widget_73, "widget_75");
    rowLayout_75 = HBox(widget_75, "rowLayout_75", 6, -1, 0, -1, 0);
    label_14 = Label(widget_75, "label_14");
    label_14->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    rowLayout_75->addWidget(label_14);
    label_13 = Label(widget_75, "label_13");
    label_13->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    rowLayout_75->addWidget(label_13);
    label_26 = Label(widget_75, "label_26");
    label_26->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    rowLayout_75->addWidget(label_26);
    blockLayout_73->addWidget(widget_75, 0, 1);
    label_32 = Caption(widget_73, "label_32", 180, 250);
    blockLayout_73->addWidget(label_32, 1, 0);
    horizontalSlider = new QSlider(Qt::Horizontal, widget_73);
    horizontalSlider->setObjectName("horizontalSlider");
    // Three steps that match the words above: with the appearance not inverted, 1 lies at the left
    // under label_14 (High), 2 under label_13 (Medium) and 3 at the right under label_26 (Low). A
    // larger value thus reads as a lower sensitivity, which code that reads or fills the slider
    // has to observe.
    horizontalSlider->setRange(1, 3);
    horizontalSlider->setInvertedAppearance(false);
    horizontalSlider->setInvertedControls(false);
    horizontalSlider->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    blockLayout_73->addWidget(horizontalSlider, 1, 1);
    rowLayout_23->addWidget(widget_73);
    verticalLayout_3->addWidget(widget_23);
    verticalLayout_3->addItem(new QSpacerItem(20, 96, QSizePolicy::Minimum, QSizePolicy::Expanding));
    gridLayout_24->addWidget(widget_11, 0, 0);
    tabWidget->addTab(tab_3, QString());

    // Page 3: monitoring of low-power cameras. Its rows are made in the
    // order of grid rows 0, 1, 2, 3, 5, 4.
    tab_7 = WhitePage("tab_7");
    gridLayout_21 = Grid(tab_7, "gridLayout_21", 40, -1, 80, -1);
    gridLayout_21->setVerticalSpacing(0);

    widget_39 = Container(tab_7, "widget_39");
    rowLayout_39 = HBox(widget_39, "rowLayout_39", 6, -1, 0, 20, 0);
    label_64 = Caption(widget_39, "label_64", 200);
    rowLayout_39->addWidget(label_64);
    widget_40 = Container(widget_39, "widget_40");
    widget_40->setLayoutDirection(Qt::LeftToRight);
    rowLayout_40 = HBox(widget_40, "rowLayout_40", 0, 0, 0, 0, 0);
    pushButton_10 = Switch(widget_40, "pushButton_10");
    rowLayout_40->addWidget(pushButton_10);
    widget_41 = Container(widget_40, "widget_41");
    rowLayout_40->addWidget(widget_41);
    rowLayout_39->addWidget(widget_40);
    gridLayout_21->addWidget(widget_39, 0, 0, 1, 3);

    // A block of a caption and a combo over a tip, the tip indented by an
    // empty cell.
    auto tipBlock = [this](const char* blockName, QGridLayout** grid, const char* gridName, const char* rowName,
                           QHBoxLayout** rowLayout, const char* rowLayoutName, const char* captionName,
                           QLabel** caption, const char* comboName, QComboBox** combo, int items, const char* emptyName,
                           QWidget** empty, const char* tipName, QLabel** tip) {
        // Two levels: the inner row with caption and combo spans both columns of the block's grid,
        // and below it the empty cell and the hint take one column each. The caller still has to
        // place the finished block in the page grid.
        QWidget* block = Container(tab_7, blockName);
        *grid = Grid(block, gridName, -1, -1, 20, -1);
        (*grid)->setVerticalSpacing(0);
        QWidget* row = Container(block, rowName);
        *rowLayout = HBox(row, rowLayoutName, 7, 0, -1, 0, -1);
        *caption = Caption(row, captionName, 200);
        (*rowLayout)->addWidget(*caption);
        *combo = Combo(row, comboName, items, 200, 30);
        (*rowLayout)->addWidget(*combo);
        (*grid)->addWidget(row, 0, 0, 1, 2);
        *empty = Container(block, emptyName);
        (*grid)->addWidget(*empty, 1, 0);
        *tip = Tip(block, tipName, 20);
        (*grid)->addWidget(*tip, 1, 1);
        // Two widgets go back to the caller, the block first and the row second; std::tie at the
        // calls assigns them in that order, so swapping either side would cross the members and
        // place the inner row in the page grid.
        return std::pair{block, row};
    };
    std::tie(widget_42, widget_38) = tipBlock("widget_42", &blockLayout_42, "blockLayout_42", "widget_38",
                                              &rowLayout_38, "rowLayout_38", "label_54", &label_54, "comboBox_17",
                                              &comboBox_17, 3, "widget_43", &widget_43, "label_51", &label_51);
    gridLayout_21->addWidget(widget_42, 1, 0, 1, 3);

    widget_44 = Container(tab_7, "widget_44");
    widget_44->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rowLayout_44 = HBox(widget_44, "rowLayout_44", 7, -1, -1, 20, -1);
    label_65 = Caption(widget_44, "label_65", 200);
    rowLayout_44->addWidget(label_65);
    comboBox_18 = Combo(widget_44, "comboBox_18", 1, 200, 30);
    rowLayout_44->addWidget(comboBox_18);
    gridLayout_21->addWidget(widget_44, 2, 0, 1, 3);

    std::tie(widget_45, widget_46) = tipBlock("widget_45", &blockLayout_45, "blockLayout_45", "widget_46",
                                              &rowLayout_46, "rowLayout_46", "label_66", &label_66, "comboBox_19",
                                              &comboBox_19, 2, "widget_47", &widget_47, "label_67", &label_67);
    widget_46->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    gridLayout_21->addWidget(widget_45, 3, 0, 1, 3);

    std::tie(widget_49, widget_50) = tipBlock("widget_49", &blockLayout_49, "blockLayout_49", "widget_50",
                                              &rowLayout_50, "rowLayout_50", "label_69", &label_69, "comboBox_21",
                                              &comboBox_21, 2, "widget_51", &widget_51, "label_70", &label_70);
    // The row number, not the moment of creation, decides the place: this block stands below
    // widget_48, which is made after it. Keyboard focus goes by creation, so Tab reaches
    // comboBox_21 before comboBox_20 unless the order is set elsewhere.
    gridLayout_21->addWidget(widget_49, 5, 0, 1, 3);

    widget_48 = Container(tab_7, "widget_48");
    rowLayout_48 = HBox(widget_48, "rowLayout_48", 7, -1, -1, 20, -1);
    label_68 = Caption(widget_48, "label_68", 200);
    rowLayout_48->addWidget(label_68);
    comboBox_20 = Combo(widget_48, "comboBox_20", 5, 200, 30);
    rowLayout_48->addWidget(comboBox_20);
    gridLayout_21->addWidget(widget_48, 4, 0, 1, 3);
    tabWidget->addTab(tab_7, QString());

    // Page 4: power consumption mode.
    tab_4 = WhitePage("tab_4");
    gridLayout_10 = new QGridLayout(tab_4);
    gridLayout_10->setObjectName("gridLayout_10");
    widget_13 = Container(tab_4, "widget_13");
    widget_13->setMinimumSize(640, 420);
    verticalLayout_4 = new QVBoxLayout(widget_13);
    verticalLayout_4->setObjectName("verticalLayout_4");
    verticalLayout_4->setSpacing(6);
    label_11 = Label(widget_13, "label_11");
    label_11->setMinimumHeight(30);
    label_11->setMaximumHeight(50);
    label_11->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_11->setWordWrap(true);
    verticalLayout_4->addWidget(label_11);

    groupBox_5 = new QGroupBox(widget_13);
    groupBox_5->setObjectName("groupBox_5");
    groupBox_5->setStyleSheet(kTintedBoxSheet);
    groupBox_5->setAlignment(Qt::AlignCenter);
    groupBox_5->setMaximumHeight(140);
    gridLayout_5 = Grid(groupBox_5, "gridLayout_5", 7, 20, -1, 15);
    gridLayout_5->setHorizontalSpacing(10);
    gridLayout_5->setVerticalSpacing(15);
    auto modeBox = [this](const char* boxName, QVBoxLayout** layout, const char* layoutName, const char* radioName,
                          QRadioButton** radio, const char* labelName, QLabel** label, int column) {
        // Each radio button sits in a box of its own. Qt makes radio buttons exclusive only among
        // children of one parent, so these five would not switch each other off by themselves;
        // that takes a QButtonGroup over all of them.
        auto* box = new ClickableGroupBox(groupBox_5);
        box->setObjectName(boxName);
        // The selector QGroupBox also matches the derived ClickableGroupBox. The sheet of
        // groupBox_5 would reach this nested box too, and the one set on the box itself overrides
        // it.
        box->setStyleSheet(kModeBoxSheet);
        *layout = new QVBoxLayout(box);
        (*layout)->setObjectName(layoutName);
        (*layout)->setSpacing(6);
        *radio = new QRadioButton(box);
        (*radio)->setObjectName(radioName);
        (*radio)->setFont(Points(QFont().pointSize(), true));
        (*layout)->addWidget(*radio);
        *label = Description(box, labelName);
        (*layout)->addWidget(*label);
        // The column is passed in because the boxes are not made from left to right. In the row
        // they stand as groupBox_6, groupBox_7, groupBox_11, groupBox_8 and groupBox_10, in
        // columns 0 to 4.
        gridLayout_5->addWidget(box, 0, column);
        return box;
    };
    groupBox_6 = modeBox("groupBox_6", &boxLayout_6, "boxLayout_6", "radioButton", &radioButton, "label_47", &label_47,
                         0);
    groupBox_6->setFocusPolicy(Qt::ClickFocus);
    groupBox_7 = modeBox("groupBox_7", &boxLayout_7, "boxLayout_7", "radioButton_2", &radioButton_2, "label_48",
                         &label_48, 1);
    groupBox_8 = modeBox("groupBox_8", &boxLayout_8, "boxLayout_8", "radioButton_3", &radioButton_3, "label_49",
                         &label_49, 3);
    groupBox_10 = modeBox("groupBox_10", &boxLayout_10, "boxLayout_10", "radioButton_6", &radioButton_6, "label_78",
                          &label_78, 4);
    groupBox_11 = modeBox("groupBox_11", &boxLayout_11, "boxLayout_11", "radioButton_7", &radioButton_7, "label_79",
                          &label_79, 2);
    verticalLayout_4->addWidget(groupBox_5);

    widget_24 = Container(widget_13, "widget_24");
    boxLayout_24 = new QVBoxLayout(widget_24);
    boxLayout_24->setObjectName("boxLayout_24");
    boxLayout_24->setSpacing(6);
    // Each grid made here goes below the previous one. Both are filled the same way: captions in
    // row 0, combos in row 1, hints in row 2, with two settings side by side.
    auto choiceGrid = [this](const char* name, QGridLayout** grid, const char* gridName) {
        QWidget* w = Container(widget_24, name);
        *grid = Grid(w, gridName, 20, -1, 20, -1);
        (*grid)->setHorizontalSpacing(80);
        boxLayout_24->addWidget(w);
        return w;
    };
    auto rowTip = [](QWidget* parent, const char* name) {
        QLabel* label = Label(parent, name);
        label->setFixedHeight(20);
        label->setFont(Points(8));
        return label;
    };
    widget_25 = choiceGrid("widget_25", &gridLayout_6, "gridLayout_6");
    label_15 = Label(widget_25, "label_15");
    gridLayout_6->addWidget(label_15, 0, 0);
    label_33 = Label(widget_25, "label_33");
    gridLayout_6->addWidget(label_33, 0, 1);
    comboBox_8 = Combo(widget_25, "comboBox_8", 2);
    gridLayout_6->addWidget(comboBox_8, 1, 0);
    // Adding the item selects it, so the index has to be put back to -1 after this line; the later
    // setItemText changes the text of the item and does not select it.
    comboBox_9 = Combo(widget_25, "comboBox_9", 1);
    gridLayout_6->addWidget(comboBox_9, 1, 1);
    label_37 = rowTip(widget_25, "label_37");
    gridLayout_6->addWidget(label_37, 2, 0);
    label_38 = rowTip(widget_25, "label_38");
    gridLayout_6->addWidget(label_38, 2, 1);

    widget_26 = choiceGrid("widget_26", &gridLayout_8, "gridLayout_8");
    label_43 = Label(widget_26, "label_43");
    gridLayout_8->addWidget(label_43, 0, 0);
    label_44 = Label(widget_26, "label_44");
    gridLayout_8->addWidget(label_44, 0, 1);
    comboBox_12 = Combo(widget_26, "comboBox_12", 5);
    gridLayout_8->addWidget(comboBox_12, 1, 0);
    // Takes On at index 0 and Off at index 1, the reverse of comboBox_8, so an index cannot be
    // used as a yes-or-no value here without turning it round.
    comboBox_13 = Combo(widget_26, "comboBox_13", 2);
    gridLayout_8->addWidget(comboBox_13, 1, 1);
    label_45 = rowTip(widget_26, "label_45");
    gridLayout_8->addWidget(label_45, 2, 0);
    label_46 = rowTip(widget_26, "label_46");
    gridLayout_8->addWidget(label_46, 2, 1);
    // One item, shown as an empty field.
    comboBox_9->setCurrentIndex(-1);
    verticalLayout_4->addWidget(widget_24);
    gridLayout_10->addWidget(widget_13, 0, 0);
    tabWidget->addTab(tab_4, QString());

    // Page 5: TF-card recording.
    tab_6 = WhitePage("tab_6");
    gridLayout_12 = new QGridLayout(tab_6);
    gridLayout_12->setObjectName("gridLayout_12");
    widget_28 = Container(tab_6, "widget_28");
    verticalLayout_9 = new QVBoxLayout(widget_28);
    verticalLayout_9->setObjectName("verticalLayout_9");
    verticalLayout_9->setSpacing(6);

    groupBox_9 = new QGroupBox(widget_28);
    groupBox_9->setObjectName("groupBox_9");
    groupBox_9->setStyleSheet(kStatusCardSheet);
    groupBox_9->setAlignment(Qt::AlignCenter);
    // The card uses columns 0 and 2 of this grid and puts nothing in column 1, which stays free
    // between the state on the left and the hint on the right.
    gridLayout_13 = Grid(groupBox_9, "gridLayout_13", -1, -1, -1, 0);
    widget_35 = Container(groupBox_9, "widget_35");
    label_55 = Label(widget_35, "label_55");
    // widget_35 has no layout, so its labels are placed by hand and do not move or grow with the
    // text or the dialog. This one covers x 10 to 120 and the grey label_63 starts at 130, which
    // leaves 9 pixels between them; a wider text here means changing both.
    label_55->setGeometry(10, 1, 111, 31);
    label_55->setMinimumHeight(30);
    label_55->setFont(Points(11, true));
    label_55->setStyleSheet(kClearBackground);
    label_55->setAlignment(Qt::AlignCenter);
    label_55->setMargin(0);
    label_63 = Label(widget_35, "label_63");
    label_63->setGeometry(130, 9, 161, 16);
    label_63->setStyleSheet(kGrey);
    gridLayout_13->addWidget(widget_35, 0, 0);
    widget_36 = Container(groupBox_9, "widget_36");
    label_62 = Description(widget_36, "label_62");
    label_62->setGeometry(20, 20, 271, 71);
    gridLayout_13->addWidget(widget_36, 0, 2);
    verticalLayout_9->addWidget(groupBox_9);

    widget_29 = Container(widget_28, "widget_29");
    gridLayout_17 = new QGridLayout(widget_29);
    gridLayout_17->setObjectName("gridLayout_17");
    gridLayout_17->setHorizontalSpacing(50);
    // A settings block: caption, combo and description in one column.
    auto settingsBlock = [this](const char* name, QGridLayout** grid, const char* gridName, const char* captionName,
                                QLabel** caption, const char* comboName, QComboBox** combo, int items,
                                const char* descriptionName, QLabel** description) {
        QWidget* block = Container(widget_29, name);
        *grid = new QGridLayout(block);
        (*grid)->setObjectName(gridName);
        *caption = Label(block, captionName);
        (*grid)->addWidget(*caption, 0, 0);
        *combo = Combo(block, comboName, items, 0, 25);
        (*grid)->addWidget(*combo, 1, 0);
        *description = Description(block, descriptionName);
        (*grid)->addWidget(*description, 2, 0);
        return block;
    };
    widget_30 = settingsBlock("widget_30", &blockLayout_30, "blockLayout_30", "label_56", &label_56, "comboBox_14",
                              &comboBox_14, 2, "label_57", &label_57);
    gridLayout_17->addWidget(widget_30, 0, 0);
    widget_31 = settingsBlock("widget_31", &blockLayout_31, "blockLayout_31", "label_58", &label_58, "comboBox_15",
                              &comboBox_15, 4, "label_59", &label_59);
    // The blocks are staggered over three rows: widget_30 takes row 0 and widget_32 rows 1 and 2
    // on the left, while widget_31 takes rows 0 and 1 and the empty widget_33 row 2 on the right.
    // Changing one span alone would let two blocks overlap or leave a hole.
    gridLayout_17->addWidget(widget_31, 0, 1, 2, 1);
    widget_32 = settingsBlock("widget_32", &blockLayout_32, "blockLayout_32", "label_60", &label_60, "comboBox_16",
                              &comboBox_16, 3, "label_61", &label_61);
    {
        const QMargins m = blockLayout_32->contentsMargins();
        blockLayout_32->setContentsMargins(m.left(), 0, m.right(), m.bottom());
    }
    label_61->setMinimumHeight(34);
    gridLayout_17->addWidget(widget_32, 1, 0, 2, 1);
    widget_33 = Container(widget_29, "widget_33");
    gridLayout_17->addWidget(widget_33, 2, 1);
    verticalLayout_9->addWidget(widget_29);

    widget_34 = Container(widget_28, "widget_34");
    widget_34->setFixedHeight(30);
    pushButton_5 = new QPushButton(widget_34);
    pushButton_5->setObjectName("pushButton_5");
    // The button is as high as widget_34, 30 pixels, and set by hand at x 260, since that
    // container has no layout. It keeps this place when the dialog is resized instead of centring
    // itself.
    pushButton_5->setGeometry(260, 0, 101, 30);
    verticalLayout_9->addWidget(widget_34);
    gridLayout_12->addWidget(widget_28, 0, 0);
    tabWidget->addTab(tab_6, QString());
}

// Touches only texts, so it can run again after a change of language without disturbing what the
// controls show as chosen. Each combo gets as many keys as it has items, three for comboBox_7 and
// five for comboBox_20; a new choice has to be added in both methods, or its key is lost.
void DeviceSettingsPagesForm::retranslatePages(QTabWidget* tabWidget)
{
    label_25->setText(Tr("motionDetection"));
    SetTexts(comboBox_7, {"Off", "movingDetection", "humanoidDetection"});
    label_18->setText(Tr("HumanoidFrame"));
    SetTexts(comboBox_4, {"Off", "On"});
    label_21->setText(Tr("HumanoidFrameTips"));
    label_22->setText(Tr("HumanoidTracking"));
    SetTexts(comboBox_5, {"Off", "On"});
    label_23->setText(Tr("HumanoidTrackingTips"));
    label_29->setText(Tr("IntelligentDetectionOfTime"));
    SetTexts(comboBox_6, {"DetectAllDay", "OnlyDetectDuringTheDay", "OnlyDetectDuringTheNight"});
    pushButton_11->setText(Tr("CustomTimePeriods"));
    label_30->setText(Tr("DrawDetectionArea"));
    pushButton_9->setText(Tr("SetDetectionArea"));
    label_24->setText(Tr("AlarmFlashLight"));
    pushButton_8->setText(QString());
    label_14->setText(Tr("High"));
    label_13->setText(Tr("Medium"));
    label_26->setText(Tr("Low"));
    label_32->setText(Tr("DetectionSensitivity"));
    // The tab is looked up by its page, so the title lands right even if tabs are moved or others
    // are inserted before it.
    tabWidget->setTabText(tabWidget->indexOf(tab_3), Tr("长电"));

    label_64->setText(Tr("motionDetection"));
    pushButton_10->setText(QString());
    label_54->setText(Tr("DetectionDistance"));
    SetTexts(comboBox_17, {"shortDistance", "mediumDistance", "longDistance"});
    label_51->setText(Tr("HumanoidTrackingDistanceTips"));
    label_65->setText(Tr("StayJudgment"));
    SetTexts(comboBox_18, {"NotifyImmediatelyIfSomeoneAppears"});
    label_66->setText(Tr("CloudVideoRecording"));
    SetTexts(comboBox_19, {"Off", "On"});
    label_67->setText(Tr("CloudVideoRecordingTips"));
    label_69->setText(Tr("Siren"));
    SetTexts(comboBox_21, {"Off", "On"});
    label_70->setText(Tr("SirenTips"));
    label_68->setText(Tr("RecordingDuration"));
    // Index 0 is auto and the fixed lengths follow, so 10s is index 2; comboBox_12 on the power
    // page has the same list and order.
    SetTexts(comboBox_20, {"auto", "5s", "10s", "15s", "30s"});
    tabWidget->setTabText(tabWidget->indexOf(tab_7), Tr("低功耗"));

    label_11->setText(Tr("PowerDescriptions0"));
    groupBox_5->setTitle(QString());
    groupBox_6->setTitle(QString());
    radioButton->setText(Tr("PowerMode0"));
    label_47->setText(Tr("PowerMode0Tips"));
    groupBox_7->setTitle(QString());
    radioButton_2->setText(Tr("PowerMode1"));
    label_48->setText(Tr("PowerMode1Tips"));
    groupBox_8->setTitle(QString());
    radioButton_3->setText(Tr("PowerMode2"));
    label_49->setText(Tr("PowerMode2Tips"));
    groupBox_10->setTitle(QString());
    radioButton_6->setText(Tr("PowerMode3"));
    label_78->setText(Tr("PowerMode3Tips"));
    groupBox_11->setTitle(QString());
    // Carries the same title as radioButton_2 in the column to its left; only the description
    // under it, PowerMode1Tips_1 against PowerMode1Tips, tells the two apart.
    radioButton_7->setText(Tr("PowerMode1"));
    label_79->setText(Tr("PowerMode1Tips_1"));
    label_15->setText(Tr("movingDetection"));
    label_33->setText(Tr("StayJudgment"));
    SetTexts(comboBox_8, {"Off", "On"});
    SetTexts(comboBox_9, {"有人出现立即通知"});
    label_37->setText(Tr("movingDetectionTips"));
    label_38->setText(Tr("UsedRecommendedSettings"));
    label_43->setText(Tr("RecordingDuration"));
    label_44->setText(Tr("AutoWakeUp"));
    SetTexts(comboBox_12, {"auto", "5s", "10s", "15s", "30s"});
    SetTexts(comboBox_13, {"On", "Off"});
    label_45->setText(Tr("movingDetectionTips"));
    label_46->setText(Tr("AutoWakeUpTips"));
    tabWidget->setTabText(tabWidget->indexOf(tab_4), Tr("页"));

    groupBox_9->setTitle(QString());
    label_55->setText(Tr("TFCardState"));
    label_63->setText(Tr("录像中"));
    label_62->setText(Tr("TFCardUsedTips"));
    label_56->setText(Tr("TurnOnSoundRecording"));
    SetTexts(comboBox_14, {"Off", "On"});
    label_57->setText(Tr("SoundRecordingDescriptions"));
    label_58->setText(Tr("RecordingMode"));
    // These take indexes 0 to 3 in this order, and the dialog's SetRecordMode receives an index,
    // so moving an entry would change what a choice means.
    SetTexts(comboBox_15, {"NoRecording", "24HoursRecording", "MotionDetectionVideo", "ScheduleRecording"});
    label_59->setText(Tr("movingDetectionTipsDescriptions"));
    label_60->setText(Tr("RecordingResolution"));
    SetTexts(comboBox_16, {"ShortRecordingTime", "MediumRecordingRime", "LongRecordingTime"});
    label_61->setText(Tr("RecordingResolutionTips"));
    pushButton_5->setText(Tr("DiskFormatting"));
    tabWidget->setTabText(tabWidget->indexOf(tab_6), Tr("页"));
}

}  // namespace Ui
