/*
 * Builds the playback page's whole widget tree in one pass: a narrow column with a search row and
 * a tree on the left, and a wide column with a picture area above a control bar and a lower strip
 * on the right. setupUi creates each part, stores its pointer in the class's public members and
 * ends by calling retranslateUi, which writes through the box pointers and so cannot run earlier.
 * Three grid layouts (gridLayout_2, gridLayout_4 and gridLayout_3) are left empty for the page to
 * fill. Widgets are owned by their Qt parents and spacers by their layouts, so the members are
 * plain pointers that nobody here deletes.
 */
#include "playback/page/ReplayPageForm.h"

#include <QCoreApplication>
#include <QPalette>

namespace Ui {

namespace {

// Fills one style template per check box. The ID selector ties the rule to a single object name,
// so each box can have its own colours, and the name passed here must equal the box's objectName
// or the rule matches nothing.
QString BoxStyle(const char* name, const char* border, const char* fill)
{
    // The indicator's width excludes its border, so both states take the same room: 12 + 2 * 1 =
    // 14 px unchecked and 10 + 2 * 2 = 14 px checked. Changing one border without its width would
    // make the box jump when toggled.
    return QString("QCheckBox#%1::indicator { width: 12px; height: 12px; border-radius: 3px; border: 1px solid %2; }"
                   "QCheckBox#%1::indicator:checked { width: 10px; height: 10px; border: 2px solid %2; "
                   "background-color: %3; }")
        .arg(name, border, fill);
}

// Makes a borderless button that shows one image at rest and another in the given pseudo-state.
// The state has to suit the checkable flag: "checked" can only apply to a checkable button, while
// "pressed" lasts just as long as the mouse holds a plain one.
QPushButton* PlayerButton(QWidget* parent, const char* name, const char* normal, const char* state, const char* active,
                          bool checkable)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setMinimumHeight(26);
    button->setMaximumWidth(30);
    button->setCheckable(checkable);
    button->setStyleSheet(QString("QPushButton { border: none; image: url(%1); } QPushButton:%2 { image: url(%3); }")
                              .arg(normal, state, active));
    return button;
}

}  // namespace

// Expects a page without a layout, since Qt refuses to install a second one on the same widget;
// call it once per page. Objects are made parent first, because each constructor takes its parent
// or host widget.
void VideoRecordedReplayPage::setupUi(QWidget* page)
{
    // A name the caller has already set is kept.
    if (page->objectName().isEmpty())
        page->setObjectName("VideoRecordedReplayPage");
    page->resize(1153, 749);
    QPalette palette = page->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QColor(243, 245, 251));
    page->setPalette(palette);
    // A child widget does not paint its Window brush unless auto fill is on, so the palette colour
    // above would not show without this.
    page->setAutoFillBackground(true);

    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    frame = new QFrame(page);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    // The 300 to 310 px range keeps the left column almost fixed, so further width goes to frame_2
    // in the second column.
    frame->setMinimumWidth(300);
    frame->setMaximumWidth(310);
    verticalLayout = new QVBoxLayout(frame);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);

    widget = new QWidget(frame);
    widget->setObjectName("widget");
    widget->setMaximumHeight(280);
    gridLayout_2 = new QGridLayout(widget);
    gridLayout_2->setObjectName("gridLayout_2");
    gridLayout_2->setSpacing(6);
    {
        // Only the top margin keeps the style's default; the margins have to be read first because
        // setContentsMargins replaces all four at once.
        const QMargins m = gridLayout_2->contentsMargins();
        gridLayout_2->setContentsMargins(0, m.top(), 0, 0);
    }
    verticalLayout->addWidget(widget);

    frame_3 = new QFrame(frame);
    frame_3->setObjectName("frame_3");
    frame_3->setFrameShape(QFrame::StyledPanel);
    frame_3->setFrameShadow(QFrame::Raised);
    verticalLayout_2 = new QVBoxLayout(frame_3);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(6);
    {
        const QMargins m = verticalLayout_2->contentsMargins();
        verticalLayout_2->setContentsMargins(0, m.top(), 0, m.bottom());
    }
    widget_7 = new QWidget(frame_3);
    widget_7->setObjectName("widget_7");
    widget_7->setMinimumHeight(40);
    horizontalLayout_8 = new QHBoxLayout(widget_7);
    horizontalLayout_8->setObjectName("horizontalLayout_8");
    horizontalLayout_8->setSpacing(0);
    horizontalLayout_8->setContentsMargins(0, 4, 0, 0);
    lineEdit = new QLineEdit(widget_7);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setMinimumHeight(35);
    lineEdit->setFrame(false);
    lineEdit->setStyleSheet("border: 1px solid rgb(240,240,240);");
    horizontalLayout_8->addWidget(lineEdit);
    pushButton_5 = new QPushButton(widget_7);
    pushButton_5->setObjectName("pushButton_5");
    // The square matches the line edit's minimum height of 35, and with the 4 px top margin the
    // row needs 39 of the 40 px reserved by widget_7.
    pushButton_5->setFixedSize(35, 35);
    pushButton_5->setStyleSheet("image:url(:/imgs/search.png)");
    horizontalLayout_8->addWidget(pushButton_5);
    verticalLayout_2->addWidget(widget_7);
    treeWidget = new QTreeWidget(frame_3);
    treeWidget->setObjectName("treeWidget");
    verticalLayout_2->addWidget(treeWidget);
    verticalLayout->addWidget(frame_3);
    gridLayout->addWidget(frame, 0, 0);

    frame_2 = new QFrame(page);
    frame_2->setObjectName("frame_2");
    frame_2->setFrameShape(QFrame::StyledPanel);
    frame_2->setFrameShadow(QFrame::Raised);
    verticalLayout_3 = new QVBoxLayout(frame_2);
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(2);
    verticalLayout_3->setContentsMargins(2, 2, 2, 2);

    widget_2 = new QWidget(frame_2);
    widget_2->setObjectName("widget_2");
    // Inside verticalLayout_3 the vertical stretch of 7 competes with widget_3's default of 0, so
    // surplus height goes to the picture area and not to the controls. The 16 to 7 figures do not
    // lock the widget's aspect ratio.
    QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    expanding.setHorizontalStretch(16);
    expanding.setVerticalStretch(7);
    widget_2->setSizePolicy(expanding);
    widget_2->setMinimumSize(160, 70);
    widget_2->setBaseSize(16, 7);
    gridLayout_4 = new QGridLayout(widget_2);
    gridLayout_4->setObjectName("gridLayout_4");
    gridLayout_4->setSpacing(0);
    gridLayout_4->setContentsMargins(0, 0, 0, 0);
    verticalLayout_3->addWidget(widget_2);

    widget_3 = new QWidget(frame_2);
    widget_3->setObjectName("widget_3");
    // The contents can grow to 55 + 3 + 110 = 168 px: the bar's maximum, the spacing and the lower
    // strip's maximum.
    widget_3->setMinimumHeight(160);
    verticalLayout_4 = new QVBoxLayout(widget_3);
    verticalLayout_4->setObjectName("verticalLayout_4");
    verticalLayout_4->setSpacing(3);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);

    widget_4 = new QWidget(widget_3);
    widget_4->setObjectName("widget_4");
    widget_4->setMaximumHeight(55);
    horizontalLayout = new QHBoxLayout(widget_4);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(6);
    {
        const QMargins m = horizontalLayout->contentsMargins();
        horizontalLayout->setContentsMargins(m.left(), 0, m.right(), 0);
    }

    widget_6 = new QWidget(widget_4);
    widget_6->setObjectName("widget_6");
    horizontalLayout_2 = new QHBoxLayout(widget_6);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setSpacing(9);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    // One row per record-type box. target points at the class member that receives the new box, so
    // the loop can fill differently named members; a member left out of the table would stay null
    // and retranslateUi would dereference it.
    struct Box {
        QCheckBox** target;
        const char* name;
        const char* border;
        const char* fill;
    };
    // Row order is the left-to-right order on screen.
    const Box boxes[] = {
        {&checkBox_timing, "checkBox_timing", "rgb(42, 113, 128)", "rgb(70, 188, 213)"},
        {&checkBox_Alarm, "checkBox_Alarm", "rgb(145, 7, 7)", "rgb(241, 12, 12)"},
        {&checkBox_HumanoidDetection, "checkBox_HumanoidDetection", "rgb(149, 110, 5)", "rgb(248, 183, 8)"},
        {&checkBox_motionDetection, "checkBox_motionDetection", "rgb(0, 44, 99)", "rgb(0, 73, 165)"},
        {&checkBox_other, "checkBox_other", "rgb(114, 42, 128)", "rgb(190, 70, 213)"},
    };
    for (const Box& b : boxes) {
        auto* box = new QCheckBox(widget_6);
        box->setObjectName(b.name);
        box->setMinimumWidth(70);
        // Starting from the box's own font changes the size alone and keeps the family and weight.
        QFont font = box->font();
        font.setPointSize(8);
        box->setFont(font);
        // Uses the same name as setObjectName above, which the style's selector depends on.
        box->setStyleSheet(BoxStyle(b.name, b.border, b.fill));
        // All boxes start checked. This happens before setupUi returns, so a handler connected
        // afterwards gets no toggled signal for the initial state.
        box->setChecked(true);
        horizontalLayout_2->addWidget(box);
        *b.target = box;
    }
    // Takes up the spare width behind the last box, which keeps the boxes packed to the left.
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(horizontalSpacer_2);
    horizontalLayout->addWidget(widget_6);

    widget_8 = new QWidget(widget_4);
    widget_8->setObjectName("widget_8");
    widget_8->setMinimumSize(0, 0);
    // 16777215 is Qt's largest widget size, so together with the zero minimum this sets no limit
    // of its own.
    widget_8->setMaximumSize(16777215, 16777215);
    horizontalLayout_3 = new QHBoxLayout(widget_8);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setSpacing(20);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    // Unchecked shows record_paly_pause.png and checked shows record_paly.png, so code that
    // toggles this button also picks its picture.
    pushButton = PlayerButton(widget_8, "pushButton", ":/imgs/record_paly_pause.png", "checked",
                              ":/imgs/record_paly.png", true);
    pushButton_2 = PlayerButton(widget_8, "pushButton_2", ":/imgs/record_add_speed_g.png", "checked",
                                ":/imgs/record_add_speed.png", true);
    pushButton_3 = PlayerButton(widget_8, "pushButton_3", ":/imgs/record_camera_g.png", "pressed",
                                ":/imgs/record_camera.png", false);
    pushButton_4 = PlayerButton(widget_8, "pushButton_4", ":/imgs/record_voice_g.png", "checked",
                                ":/imgs/record_voice.png", true);
    pushButton_6 = PlayerButton(widget_8, "pushButton_6", ":/imgs/shw2.png", "pressed", ":/imgs/record_full_screen.png",
                                false);
    // The list order is the on-screen order. pushButton_5 is absent because it already sits beside
    // the search field.
    for (QPushButton* b : {pushButton, pushButton_2, pushButton_3, pushButton_4, pushButton_6})
        horizontalLayout_3->addWidget(b);
    horizontalLayout->addWidget(widget_8);
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    verticalLayout_4->addWidget(widget_4);

    widget_5 = new QWidget(widget_3);
    widget_5->setObjectName("widget_5");
    widget_5->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    widget_5->setMaximumHeight(110);
    gridLayout_3 = new QGridLayout(widget_5);
    gridLayout_3->setObjectName("gridLayout_3");
    gridLayout_3->setSpacing(6);
    // Has to follow setSpacing, which sets both directions; the result is 6 px between columns and
    // 1 px between rows.
    gridLayout_3->setVerticalSpacing(1);
    gridLayout_3->setContentsMargins(1, 1, 1, 3);
    verticalLayout_4->addWidget(widget_5);
    verticalLayout_3->addWidget(widget_3);
    gridLayout->addWidget(frame_2, 0, 1);

    retranslateUi(page);
}

// Can be called again after a language change, as it only replaces texts; setupUi must have run
// first. The strings are lookup keys, and translate returns the key itself when no translation is
// found, so a missing entry shows up as, for example, "videoRecordAlarm".
void VideoRecordedReplayPage::retranslateUi(QWidget* page)
{
    const char* context = "VideoRecordedReplayPage";
    page->setWindowTitle(QCoreApplication::translate(context, "VideoRecordedReplayPage"));
    checkBox_timing->setText(QCoreApplication::translate(context, "videoRecordTiming"));
    checkBox_Alarm->setText(QCoreApplication::translate(context, "videoRecordAlarm"));
    checkBox_HumanoidDetection->setText(QCoreApplication::translate(context, "humanoidDetection"));
    checkBox_motionDetection->setText(QCoreApplication::translate(context, "motionDetection"));
    checkBox_other->setText(QCoreApplication::translate(context, "videoRecordOther"));
}

}  // namespace Ui
