// The main window's widgets: the title bar (logo, product name, page
// buttons, account/minimise/maximise/close), the pages, and on the live page
// the device column, the preview and the bottom bar. Built once; the names
// are the widgets' object names.
//
// GUI thread only.
#pragma once

class CustomTooltip;
class OBSBasicPreview;
class QButtonGroup;
class QFrame;
class QLabel;
class QMainWindow;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;
class QWidget;
class SourceListWidget;
class SystemSettings;
class TxtPicBtn;
class VideoRecordedReplayPage;
namespace grid {
class PreviewPacer;
}

struct BasicForm {
    // Makes every widget a child of window (the owner wires the title
    // bar's window buttons).
    void BuildWidgets(QMainWindow* window);
    // The page buttons of the title bar and the pages they show.
    void BuildPageButtons(QMainWindow* window);

    QFrame* frame_2 = nullptr;  // title bar
    QLabel* label_2 = nullptr;  // product title
    QFrame* frame_6 = nullptr;  // page buttons
    QTabWidget* tabWidget = nullptr;
    QWidget* tab_3 = nullptr;
    QFrame* frame_5 = nullptr;               // device column
    QFrame* frame_3 = nullptr;               // preview frame
    QFrame* frame_4 = nullptr;               // bottom bar
    QWidget* widget_3 = nullptr;             // bottom bar: projector, open/close all, synchronise
    QWidget* widget_8 = nullptr;             // bottom bar: page controls
    QWidget* widget_4 = nullptr;             // bottom bar: layout buttons
    QPushButton* projectorButton = nullptr;  // pushButton_9
    QPushButton* showTitleButton = nullptr;  // pushButton_showTitle, "TXT"
    QWidget* widget_6 = nullptr;             // side-panel container
    SourceListWidget* deviceTree = nullptr;
    QTreeWidgetItem* deviceRoot = nullptr;
    OBSBasicPreview* preview = nullptr;
    grid::PreviewPacer* pacer = nullptr;  // when the preview's display draws (with libobs)
    bool previewEnabled = true;           // the last SetPreviewEnabled
    CustomTooltip* previewTooltip = nullptr;
    QPushButton* accountButton = nullptr;
    QPushButton* minimiseButton = nullptr;  // pushButton_2
    QPushButton* maximiseButton = nullptr;  // pushButton_4
    QPushButton* closeButton = nullptr;     // pushButton_3
    QButtonGroup* pageButtons = nullptr;
    TxtPicBtn* livePageButton = nullptr;
    TxtPicBtn* devicePageButton = nullptr;
    TxtPicBtn* replayPageButton = nullptr;
    TxtPicBtn* planPageButton = nullptr;
    TxtPicBtn* settingsPageButton = nullptr;
    VideoRecordedReplayPage* replayPage = nullptr;  // tab 2
    QWidget* settingsTab = nullptr;                 // tab 4
    SystemSettings* settingsPage = nullptr;         // in tab 4, once first shown

    // The preview's libobs display and the preview widget, on or off.
    void SetPreviewEnabled(bool enabled);

private:
    // The live page's bar under the preview.
    void BuildBottomBar(QWidget* page);
    // The settings page on its tab: built the first time, else its stored
    // values read again.
    void ShowSettingsPage();
};
