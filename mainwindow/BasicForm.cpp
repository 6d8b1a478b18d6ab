/*
 * Builds the main window's widgets and switches between its pages. BuildWidgets must come first:
 * it makes the title bar, the tab widget and the live page, and calls BuildBottomBar for the strip
 * under the preview. BuildPageButtons then fills the title bar's middle with page buttons and adds
 * the other tabs. From there the buttons' toggled signals drive everything: they pick the tab,
 * show or hide the live page's frames, build the settings page when it is first needed, and pass
 * the preview's on/off state to SetPreviewEnabled. The form's members point at widgets that Qt
 * parents own.
 */
#include "mainwindow/BasicForm.h"

#include "mainwindow/grid/PreviewPacer.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "devices/manage/DeviceManagePage.h"
#include "playback/page/VideoRecordedReplayPage.h"
#include "playback/plan/RecordPlanPage.h"
#include "settings/system/SystemSettings.h"
#include "views/CustomTooltip.h"
#include "views/OBSBasicPreview.h"
#include "views/SourceListWidget.h"
#include "widgets/TxtPicBtn.h"

#include <obs.h>
#include <util/config-file.h>

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// One page button: the key of its translated text and its picture file names for the unchecked and
// checked states.
struct PageButtonSpec {
    const char* key;
    const char* unchecked;
    const char* checked;
};
// The order here is the order on screen, and it must match the targets array in BuildPageButtons,
// which is filled by the same index.
constexpr PageButtonSpec kPageButtons[] = {
    {"VideoPreview", "video_pre_grey.png", "video_pre.png"},
    {"DeviceManage", "treeroot_gray.png", "treeroot.png"},
    {"LocalRepaly", "local_replay_grey_S.png", "local_replay_S.png"},
    {"VideoRecordPlan", "video_record_plan_grey_S.png", "video_record_plan_S.png"},
    {"SystemSetting", "system_settings_grey_S.png", "system_settings_S.png"},
};

// Makes a square, borderless button that shows a picture from the :/imgs resources. The parent
// owns it; the caller still has to put it in a layout.
QPushButton* PictureButton(QWidget* parent, const char* name, const char* picture, int size)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(size, size);
    button->setStyleSheet(QString("QPushButton { border: none; image: url(:/imgs/%1); }").arg(picture));
    return button;
}

}  // namespace

// Everything made here hangs below the window's central widget, so it is deleted with the window.
// The page buttons and the other tabs are left to BuildPageButtons, which relies on frame_6, tab_3
// and tabWidget from here.
void BasicForm::BuildWidgets(QMainWindow* window)
{
    auto* central = new QWidget(window);
    central->setObjectName("centralWidget");
    window->setCentralWidget(central);
    auto* gridLayout = new QGridLayout(central);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(central);
    frame->setObjectName("frame");
    gridLayout->addWidget(frame);
    auto* gridLayout_2 = new QGridLayout(frame);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    gridLayout_2->setSpacing(0);

    // Row 0: the title bar.
    frame_2 = new QFrame(frame);
    // The main window is created frameless, so this bar has to carry the minimise, maximise and
    // close buttons itself.
    frame_2->setObjectName("frame_2");
    frame_2->setMaximumHeight(80);
    auto* horizontalLayout_2 = new QHBoxLayout(frame_2);
    auto* titleWidget = new QWidget(frame_2);
    titleWidget->setObjectName("widget");
    titleWidget->setFixedWidth(280);
    auto* logo = new QLabel(titleWidget);
    logo->setObjectName("label_mian_logo");
    logo->setGeometry(30, 10, 36, 36);
    logo->setPixmap(QPixmap(":/imgs/logo.png").scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label_2 = new QLabel(titleWidget);
    label_2->setObjectName("label_2");
    label_2->setGeometry(80, 13, 91, 31);
    QFont titleFont = label_2->font();
    titleFont.setPointSize(11);
    label_2->setFont(titleFont);
    config_t* config = cfg::Application();
    // The config may be null; then the second title is used, as for any language other than zh-CN.
    label_2->setText(config && cfg::Language(config) == "zh-CN" ? "Lumeo" : "Quillo PRO");
    horizontalLayout_2->addWidget(titleWidget);

    frame_6 = new QFrame(frame_2);
    frame_6->setObjectName("frame_6");
    frame_6->setMinimumWidth(160);
    auto* horizontalLayout_4 = new QHBoxLayout(frame_6);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    horizontalLayout_4->setSpacing(22);
    // This stretch stands left of the page buttons. BuildPageButtons appends an expanding spacer
    // after them, and the two hold the buttons in the middle.
    horizontalLayout_4->addStretch();
    // The title on the left and the buttons on the right have fixed widths, so this frame takes
    // all the width that is left.
    horizontalLayout_2->addWidget(frame_6, 1);

    auto* widget_2 = new QWidget(frame_2);
    widget_2->setObjectName("widget_2");
    widget_2->setFixedWidth(150);
    auto* buttonsRow = new QHBoxLayout(widget_2);
    buttonsRow->setSpacing(3);
    accountButton = PictureButton(widget_2, "pushButton", "user_ico.png", 32);
    minimiseButton = PictureButton(widget_2, "pushButton_2", "minsize.png", 24);
    maximiseButton = PictureButton(widget_2, "pushButton_4", "maxsize.png", 24);
    closeButton = PictureButton(widget_2, "pushButton_3", "close.png", 24);
    for (QPushButton* b : {accountButton, minimiseButton, maximiseButton, closeButton})
        buttonsRow->addWidget(b);
    horizontalLayout_2->addWidget(widget_2);
    gridLayout_2->addWidget(frame_2, 0, 0);

    // Row 1: the pages.
    auto* widget_5 = new QWidget(frame);
    widget_5->setObjectName("widget_5");
    auto* gridLayout_4 = new QGridLayout(widget_5);
    gridLayout_4->setContentsMargins(0, 0, 0, 0);
    tabWidget = new QTabWidget(widget_5);
    tabWidget->setObjectName("tabWidget");
    tabWidget->setStyleSheet("background-color: rgb(243,245,251);");
    gridLayout_4->addWidget(tabWidget);
    gridLayout_2->addWidget(widget_5, 1, 0);

    // Made without a parent; addTab at the end of this method hands it to the tab widget.
    tab_3 = new QWidget();
    tab_3->setObjectName("tab_3");
    auto* liveLayout = new QHBoxLayout(tab_3);

    frame_5 = new QFrame(tab_3);
    frame_5->setObjectName("frame_5");
    frame_5->setMinimumWidth(270);
    frame_5->setMaximumWidth(280);
    auto* verticalLayout_3 = new QVBoxLayout(frame_5);
    auto* widget_7 = new QWidget(frame_5);
    widget_7->setObjectName("widget_7");
    widget_7->setMinimumHeight(40);
    auto* filterRow = new QHBoxLayout(widget_7);
    filterRow->setContentsMargins(0, 0, 0, 0);
    auto* lineEdit = new QLineEdit(widget_7);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setMinimumHeight(35);
    lineEdit->setFrame(false);
    lineEdit->setClearButtonEnabled(true);
    lineEdit->setStyleSheet("border: 1px solid rgb(240,240,240);");
    filterRow->addWidget(lineEdit);
    filterRow->addWidget(PictureButton(widget_7, "pushButton_5", "search.png", 35));
    verticalLayout_3->addWidget(widget_7);

    deviceTree = new SourceListWidget(frame_5);
    deviceTree->setObjectName("SourceListWidget");
    deviceTree->setAnimated(true);
    deviceTree->setColumnCount(1);
    deviceTree->setHeaderHidden(true);
    deviceTree->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceTree->setStyleSheet(
        "QScrollBar:vertical { width: 8px; background: #F0F0F0; }"
        "QScrollBar::handle:vertical { background: #AAAAAA; min-height: 20px; border-radius: 3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    // Passing the tree as parent makes this a top-level row that the tree owns. It has to exist
    // before SetRootItem is given it.
    deviceRoot = new QTreeWidgetItem(deviceTree, QStringList(TranslateKey("Tv.DevList")));
    deviceRoot->setIcon(0, QIcon(":/imgs/treeroot.png"));
    deviceTree->SetRootItem(deviceRoot);
    deviceTree->expandAll();
    // The stretch gives the tree the spare height. While widget_6 is hidden it takes no room in
    // the layout, so the tree reaches down to the bottom of the column.
    verticalLayout_3->addWidget(deviceTree, 1);

    widget_6 = new QWidget(frame_5);
    widget_6->setObjectName("widget_6");
    widget_6->setMinimumHeight(50);
    widget_6->setMaximumHeight(410);
    widget_6->hide();  // shown once the first device arrives
    verticalLayout_3->addWidget(widget_6);
    liveLayout->addWidget(frame_5);

    auto* previewColumn = new QVBoxLayout();
    frame_3 = new QFrame(tab_3);
    frame_3->setObjectName("frame_3");
    auto* gridLayout_3 = new QGridLayout(frame_3);
    gridLayout_3->setContentsMargins(0, 0, 0, 0);
    preview = new OBSBasicPreview(frame_3);
    preview->setObjectName("OBSBasicPreview");
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout_3->addWidget(preview, 0, 0, 1, 1);
    previewColumn->addWidget(frame_3, 1);
    // A child of the preview that starts without text; the main window fills it when it has a hint
    // to show.
    previewTooltip = new CustomTooltip(QString(), preview);

    // Must come before the next line, since this call is what sets frame_4.
    BuildBottomBar(tab_3);
    previewColumn->addWidget(frame_4);
    liveLayout->addLayout(previewColumn, 1);

    // Being added first makes this tab 0, the index the live button's handler switches to. Its
    // title is not seen, because BuildPageButtons hides the tab bar.
    tabWidget->addTab(tab_3, "Tab 1");
}

// Builds the strip under the preview and leaves it in frame_4 for the caller to place. widget_8
// and widget_4 stay empty here; the main window passes them to the page navigator.
void BasicForm::BuildBottomBar(QWidget* page)
{
    frame_4 = new QFrame(page);
    frame_4->setObjectName("frame_4");
    frame_4->setFixedHeight(52);
    auto* horizontalLayout_7 = new QHBoxLayout(frame_4);
    horizontalLayout_7->setObjectName("horizontalLayout_7");
    horizontalLayout_7->setContentsMargins(8, 0, 8, 0);

    // The device buttons; the device tree adds open/close all and synchronise.
    widget_3 = new QWidget(frame_4);
    widget_3->setObjectName("widget_3");
    // The main window casts this layout back to QHBoxLayout for the device tree, so its type must
    // not change without changing that cast.
    auto* deviceButtons = new QHBoxLayout(widget_3);
    deviceButtons->setContentsMargins(0, 0, 0, 0);
    projectorButton = PictureButton(widget_3, "pushButton_9", "fullscrean.png", 26);
    // Replaces the 26 by 26 square set by the helper with a slightly lower button.
    projectorButton->setFixedSize(26, 23);
    projectorButton->setToolTip(TranslateKey("prew.openProjectorTips"));
    deviceButtons->addWidget(projectorButton);
    horizontalLayout_7->addWidget(widget_3);

    showTitleButton = new QPushButton("TXT", frame_4);
    showTitleButton->setObjectName("pushButton_showTitle");
    showTitleButton->setMinimumWidth(35);
    showTitleButton->setMaximumWidth(40);
    showTitleButton->setFixedHeight(24);
    QFont bold = showTitleButton->font();
    bold.setBold(true);
    showTitleButton->setFont(bold);
    showTitleButton->setCheckable(true);
    showTitleButton->setChecked(false);
    showTitleButton->setToolTip(TranslateKey("prew.showNicknameTitle"));
    showTitleButton->setStyleSheet(
        "QPushButton { background-color: white; border: 1px solid #C2C6CE; border-radius: 3px; color: #1C1C28; }"
        "QPushButton:checked { background-color: #3DB3CC; color: white; }");
    horizontalLayout_7->addWidget(showTitleButton);
    // Together with the stretch after widget_8, this keeps the page controls between the buttons
    // on the left and widget_4 on the right.
    horizontalLayout_7->addStretch(1);

    // The page controls lie at fixed places (the page navigator makes them).
    widget_8 = new QWidget(frame_4);
    widget_8->setObjectName("widget_8");
    widget_8->setMinimumWidth(200);
    widget_8->setFixedHeight(52);
    horizontalLayout_7->addWidget(widget_8);
    horizontalLayout_7->addStretch(1);

    widget_4 = new QWidget(frame_4);
    widget_4->setObjectName("widget_4");
    horizontalLayout_7->addWidget(widget_4);
}

// Needs the widgets from BuildWidgets. The handlers connected here capture this form by pointer,
// so it must not be moved or copied elsewhere while the window is in use.
void BasicForm::BuildPageButtons(QMainWindow* window)
{
    pageButtons = new QButtonGroup(window);
    // Valid because BuildWidgets gave frame_6 a QHBoxLayout; the cast itself checks nothing.
    auto* layout = static_cast<QHBoxLayout*>(frame_6->layout());
    // Addresses of the form's members, so that the loop can store each button in its own field.
    // Entry i belongs to kPageButtons[i]: index 2, for example, fills replayPageButton. A new page
    // needs an entry in both arrays.
    TxtPicBtn** targets[] = {&livePageButton, &devicePageButton, &replayPageButton, &planPageButton,
                             &settingsPageButton};
    for (size_t i = 0; i < std::size(kPageButtons); ++i) {
        auto* button = new TxtPicBtn(frame_6);
        button->setMinimumSize(96, 64);
        button->setObjectName(QString("pageButton_%1").arg(i));
        button->label->setText(TranslateKey(kPageButtons[i].key));
        button->uncheckedPicture = kPageButtons[i].unchecked;
        button->checkedPicture = kPageButtons[i].checked;
        button->SlotHandleClick(false);  // its own picture from the start
        layout->addWidget(button);
        // The inner push button joins the group, not the TxtPicBtn around it, so the checked state
        // and the toggled signals used below are the inner button's.
        pageButtons->addButton(button->pushButton);
        *targets[i] = button;
    }
    pageButtons->setExclusive(true);
    // Checked before the handlers below are connected, so none of them runs now. None is needed:
    // the live page was the first tab added, which makes it the current one.
    livePageButton->pushButton->setChecked(true);
    livePageButton->SlotHandleClick(true);
    layout->addSpacerItem(new QSpacerItem(352, 50, QSizePolicy::Expanding, QSizePolicy::Minimum));

    QPalette palette = tab_3->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QColor(243, 245, 251));
    tab_3->setPalette(palette);
    // Without this the widget would not paint the palette's window colour set above, which is the
    // same colour as the tab widget's style sheet.
    tab_3->setAutoFillBackground(true);
    // The page buttons take the tab bar's place, which is why the tabs below get empty titles.
    tabWidget->tabBar()->hide();

    // The other pages, one tab each in this order. Device management,
    // playback and the record plan fill themselves from the account's
    // device-list signals, so they are built now; the settings tab holds an
    // empty holder until it is first shown.
    const char* pageNames[] = {"deviceManagePage", "replayPage", "recordPlanPage", "settingsPage"};
    // The live page is tab 0, so these become tabs 1 to 4. The handlers below count on that order.
    for (const char* name : pageNames) {
        QWidget* page = nullptr;
        if (std::strcmp(name, "deviceManagePage") == 0)
            page = new DeviceManagePage();
        else if (std::strcmp(name, "replayPage") == 0)
            page = replayPage = new VideoRecordedReplayPage();
        else if (std::strcmp(name, "recordPlanPage") == 0)
            page = new RecordPlanPage();
        else if (std::strcmp(name, "settingsPage") == 0) {
            // The settings page follows no account event and reads the stored
            // values each time it shows: it is built when first shown, off
            // the path from the sign-in to the cameras' connects.
            page = settingsTab = new QWidget();
            // The holder gets a name of its own, because ShowSettingsPage gives "settingsPage" to
            // the real page inside it.
            name = "settingsTab";
            (new QVBoxLayout(settingsTab))->setContentsMargins(0, 0, 0, 0);
        } else {
            page = new QWidget();
        }
        page->setObjectName(name);
        tabWidget->addTab(page, QString());
    }

    // The group is exclusive, so one click on another page toggles two buttons: the one left gets
    // false and the one chosen gets true. Each handler therefore covers both leaving and entering
    // its page.
    QObject::connect(
        livePageButton->pushButton, &QPushButton::toggled, window,
        [this](bool checked) {
            frame_5->setVisible(checked);
            frame_3->setVisible(checked);
            frame_4->setVisible(checked);
            // Leaving does not pick a tab; the handler of the button now checked does that.
            if (checked)
                tabWidget->setCurrentIndex(0);
            // Called in both directions, so the preview is also switched off while another page is
            // shown.
            SetPreviewEnabled(checked);
        },
        Qt::DirectConnection);
    // Same order as pageNames: button i belongs to tab i + 1. The record plan button, for example,
    // is i = 2 and shows tab 3.
    TxtPicBtn* others[] = {devicePageButton, replayPageButton, planPageButton, settingsPageButton};
    for (int i = 0; i < 4; ++i) {
        QObject::connect(
            others[i]->pushButton, &QPushButton::toggled, window,
            [this, i](bool checked) {
                QWidget* page = tabWidget->widget(i + 1);
                page->setVisible(checked);
                if (checked)
                    tabWidget->setCurrentIndex(i + 1);
                // Reached at each switch to playback, not just the first; the form keeps no note
                // of earlier visits.
                if (checked && page == replayPage)
                    replayPage->InitOnFirstShow();
                // Compared with the holder, not with settingsPage, which is still null before the
                // first visit.
                if (checked && page == settingsTab)
                    ShowSettingsPage();
            },
            Qt::DirectConnection);
    }
}

// settingsPage doubles as the "already built" mark. The first call creates the page inside the
// holder, and later calls reload the existing one, so there is one page at most.
void BasicForm::ShowSettingsPage()
{
    if (settingsPage) {
        settingsPage->LoadConfig();  // always the stored values
        return;
    }
    settingsPage = new SystemSettings(settingsTab);  // reads them as it is built
    settingsPage->setObjectName("settingsPage");
    // The layout was given to the holder in BuildPageButtons; without it the page would not follow
    // the holder's size.
    settingsTab->layout()->addWidget(settingsPage);
    // The holder is already visible by now, and Qt does not show a child at once when it is
    // created in a visible parent.
    settingsPage->show();
}

// Switches the preview's drawing and its widget together. It may be called before the display or
// the pacer exists; then the flag and the widget's visibility are all that change.
void BasicForm::SetPreviewEnabled(bool enabled)
{
    // Kept because the pacer is made later, when the display is created, and the main window
    // starts it with this value.
    previewEnabled = enabled;
    // Once there is a pacer, it is told and the display is not touched here. The direct call to
    // libobs covers a display without a pacer, as after the window's shutdown has deleted it and
    // cleared the pointer.
    if (pacer)
        pacer->SetShown(enabled);
    else if (obs_display_t* display = preview->GetDisplay())
        obs_display_set_enabled(display, enabled);
    preview->setVisible(enabled);
}
