#include "Basic.h"

#include "views/obs/ObsBootstrap.h"
#include "p2p/P2PIface.h"
#include "platform/Libraries.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "views/CustomTooltip.h"
#include "views/OBSQTDisplay.h"
#include "views/SourceListWidget.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "widgets/TxtPicBtn.h"

#include <graphics/vec4.h>
#include <util/base.h>
#include <util/config-file.h>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr auto kFirstLayoutDelay = 100ms;   // after the window shows
constexpr auto kPictureRefreshTick = 600ms; // start-up picture refresh ticks
constexpr int kPictureRefreshTicks = 6;
constexpr int kWindowWidth = 1623;
constexpr int kWindowHeight = 900;
constexpr char kMenuStyle[] =
    "QMenu { background-color: white; } QMenu::item { background-color: transparent;text-align: center; } "
    "QMenu::item:selected { background-color: #46BCD5; } ";
constexpr float kBackgroundColor[4] = {0.1411f, 0.1843f, 0.3019f, 1.0f};  // rgb(36, 47, 77)

config_t* GlobalConfigOrNull()
{
    CoreApp* app = CoreApp::Instance();
    return app ? app->GlobalConfig() : nullptr;
}

struct PageButtonSpec {
    const char* key;
    const char* unchecked;
    const char* checked;
};
constexpr PageButtonSpec kPageButtons[] = {
    {"VideoPreview", "video_pre_grey.png", "video_pre.png"},
    {"DeviceManage", "treeroot_gray.png", "treeroot.png"},
    {"LocalRepaly", "local_replay_grey_S.png", "local_replay_S.png"},
    {"VideoRecordPlan", "video_record_plan_grey_S.png", "video_record_plan_S.png"},
    {"SystemSetting", "system_settings_grey_S.png", "system_settings_S.png"},
};

QPushButton* PictureButton(QWidget* parent, const char* name, const char* picture, int size)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(size, size);
    button->setStyleSheet(QString("QPushButton { border: none; image: url(:/imgs/%1); }").arg(picture));
    return button;
}

}  // namespace

Basic::Basic(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Basic");
    setWindowTitle(TranslateKey("Basic.Title"));
    resize(kWindowWidth, kWindowHeight);
    setStyleSheet("QWidget#Basic { background-color: white; }");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);

    grid_ = std::make_unique<grid::CameraGrid>();
    obsReady_ = startObs();

    buildForm();
    pixelRatio_.store(float(devicePixelRatioF()), std::memory_order_relaxed);
    connect(preview_, &OBSQTDisplay::DisplayResized, this, &Basic::displayResize);
    connect(preview_, &OBSQTDisplay::DisplayCreated, preview_, [this] { onDisplayCreated(); },
            Qt::DirectConnection);

    if (obsReady_) {
        grid_->Build();
        setPreviewScene(grid_->BaseScene());
        initTransition();
    }

    initPageButtons();
    initLayoutButtons();
    initPageControls();
    initDeviceTree();

    // Centre on the primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }

    CameraSlotHost::Register(this);
}

Basic::~Basic()
{
    // The account goes first; its destructor stops every camera, which may
    // still give tiles back through this window.
    delete UserInfo::instance();
    // No camera is left to use the P2P back ends: end them here, so that the
    // cameras see every session closed and no engine thread outlives the
    // window (a thread still running when the process ends aborts it).
    hlIfaceVtable.DeInitialize();
    ppcsIfaceVtable.DeInitialize();
    CameraSlotHost::Unregister(this);

    if (obsReady_) {
        if (obs_display_t* display = preview_ ? preview_->GetDisplay() : nullptr)
            obs_display_remove_draw_callback(display, &Basic::renderMain, this);
        currentScene_.store(nullptr);
        if (obs_source_t* transition = transition_.exchange(nullptr)) {
            obs_source_dec_showing(transition);
            obs_source_dec_active(transition);
            obs_source_release(transition);
        }
        // Watch the camera tiles go: libobs destroys sources on its own
        // thread once the last reference is gone, and a reference can still be
        // held for a moment by its video thread or by a scene whose own
        // destruction is queued. Wait (bounded) until every slot is really
        // gone, or libobs would free them a second time at shutdown.
        std::vector<obs_weak_source_t*> tiles;
        for (int n = 0; grid_ && n < grid::kSlotCount; ++n) {
            if (obs_source_t* slot = grid_->Slot(n))
                tiles.push_back(obs_source_get_weak_source(slot));
        }
        grid_.reset();
        destroyPrimitives();
        constexpr auto kTeardownWait = std::chrono::milliseconds(5000);
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            obs_wait_for_destroy_queue();
            const bool gone = std::all_of(tiles.begin(), tiles.end(),
                                          [](obs_weak_source_t* weak) { return obs_weak_source_expired(weak); });
            if (gone)
                break;
            if (waited.elapsed() > kTeardownWait.count()) {
                blog(LOG_WARNING, "Camera tiles still referenced at exit");
                break;
            }
            QThread::msleep(2);
        }
        obs_wait_for_destroy_queue();  // the last destructions queued by the expiries
        for (obs_weak_source_t* weak : tiles)
            obs_weak_source_release(weak);
        platform::PinGraphicsLibraries();
    }
}

// ---- libobs start-up --------------------------------------------------------

bool Basic::startObs()
{
    config_t* config = GlobalConfigOrNull();
    if (!obsboot::Startup(config ? config_get_string(config, "General", "Language") : nullptr)) {
        blog(LOG_ERROR, "obs core inite failed.");
        ShowErrorBox(nullptr, "%s", "obs core inite failed.");
        // Nothing of the grid works without libobs: end the program once the
        // event loop runs.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return false;
    }
    const char* configured = config ? config_get_string(config, "General", "GraphicsAPI") : nullptr;
    videoInfo_ = obsboot::CanvasVideoInfo(obsboot::GraphicsModuleFor(configured), grid::kCanvasWidth,
                                          grid::kCanvasHeight);
    const int rc = obs_reset_video(&videoInfo_);
    if (rc == OBS_VIDEO_CURRENTLY_ACTIVE) {
        blog(LOG_WARNING, "Tried to reset when already active");
    } else if (rc != OBS_VIDEO_SUCCESS) {
        blog(LOG_ERROR, "obs_reset_video failed: %d", rc);
        ShowErrorBox(nullptr, "Failed to initialize video: %d", rc);
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return false;
    }

    blog(LOG_INFO, "--------------load-modules--------------");
    const QStringList failed = obsboot::LoadModules(obsboot::ProgramModules(QCoreApplication::applicationDirPath()));
    if (!failed.isEmpty()) {
        QString joined;
        for (const QString& name : failed)
            joined += name + "\n";
        blog(LOG_INFO, "Load failed libs:%s", joined.toUtf8().constData());
    }
    initPrimitives();
    return true;
}

void Basic::initPrimitives()
{
    auto line = [](std::initializer_list<std::pair<float, float>> points) {
        gs_render_start(true);
        for (auto [x, y] : points)
            gs_vertex2f(x, y);
        return gs_render_save();
    };
    obs_enter_graphics();
    box_ = line({{0, 0}, {0, 1}, {1, 0}, {1, 1}});
    boxLeft_ = line({{0, 0}, {0, 1}});
    boxTop_ = line({{0, 0}, {1, 0}});
    boxRight_ = line({{1, 0}, {1, 1}});
    boxBottom_ = line({{0, 1}, {1, 1}});
    gs_render_start(true);
    for (int degrees = 0; degrees <= 360; degrees += 18) {
        const float angle = float(degrees) * 0.01745329f;
        gs_vertex2f(std::cos(angle), std::sin(angle));
    }
    circle_ = gs_render_save();
    actionSafeMargin_ = line({{0.035f, 0.035f}, {0.035f, 0.965f}, {0.965f, 0.965f}, {0.965f, 0.035f}, {0.035f, 0.035f}});
    graphicsSafeMargin_ = line({{0.05f, 0.05f}, {0.05f, 0.95f}, {0.95f, 0.95f}, {0.95f, 0.05f}, {0.05f, 0.05f}});
    fourByThreeSafeMargin_ =
        line({{0.1625f, 0.05f}, {0.8375f, 0.05f}, {0.8375f, 0.95f}, {0.1625f, 0.95f}, {0.1625f, 0.05f}});
    leftLine_ = line({{0, 0.5f}, {0.1f, 0.5f}});
    topLine_ = line({{0.5f, 0}, {0.5f, 0.1f}});
    rightLine_ = line({{1, 0.5f}, {0.9f, 0.5f}});
    obs_leave_graphics();
}

void Basic::destroyPrimitives()
{
    obs_enter_graphics();
    for (gs_vertbuffer_t** vb : {&box_, &boxLeft_, &boxTop_, &boxRight_, &boxBottom_, &circle_, &actionSafeMargin_,
                                 &graphicsSafeMargin_, &fourByThreeSafeMargin_, &leftLine_, &topLine_, &rightLine_}) {
        gs_vertexbuffer_destroy(*vb);
        *vb = nullptr;
    }
    obs_leave_graphics();
}

void Basic::initTransition()
{
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "direction", "down");
    obs_source_t* transition = obs_source_create_private("slide_transition", "testTrans", settings);
    obs_data_release(settings);
    if (!transition)
        return;
    obs_source_inc_active(transition);
    obs_source_inc_showing(transition);
    obs_source_release(transition_.exchange(transition));
}

// ---- the form ---------------------------------------------------------------

void Basic::buildForm()
{
    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    setCentralWidget(central);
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
    config_t* config = GlobalConfigOrNull();
    const char* language = config ? config_get_string(config, "General", "Language") : nullptr;
    label_2->setText(language && QString::fromUtf8(language) == "zh-CN" ? "Lumeo" : "Quillo PRO");
    horizontalLayout_2->addWidget(titleWidget);

    frame_6 = new QFrame(frame_2);
    frame_6->setObjectName("frame_6");
    frame_6->setMinimumWidth(160);
    auto* horizontalLayout_4 = new QHBoxLayout(frame_6);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    horizontalLayout_4->setSpacing(22);
    horizontalLayout_4->addStretch();
    horizontalLayout_2->addWidget(frame_6, 1);

    auto* widget_2 = new QWidget(frame_2);
    widget_2->setObjectName("widget_2");
    widget_2->setFixedWidth(150);
    auto* buttonsRow = new QHBoxLayout(widget_2);
    buttonsRow->setSpacing(3);
    accountButton_ = PictureButton(widget_2, "pushButton", "user_ico.png", 32);
    QPushButton* minimise = PictureButton(widget_2, "pushButton_2", "minsize.png", 24);
    QPushButton* maximise = PictureButton(widget_2, "pushButton_4", "maxsize.png", 24);
    QPushButton* closeButton = PictureButton(widget_2, "pushButton_3", "close.png", 24);
    for (QPushButton* b : {accountButton_, minimise, maximise, closeButton})
        buttonsRow->addWidget(b);
    horizontalLayout_2->addWidget(widget_2);
    connect(accountButton_, &QPushButton::clicked, this, &Basic::showAccountMenu);
    connect(minimise, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(maximise, &QPushButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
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

    deviceTree_ = new SourceListWidget(frame_5);
    deviceTree_->setObjectName("SourceListWidget");
    deviceTree_->setAnimated(true);
    deviceTree_->setColumnCount(1);
    deviceTree_->setHeaderHidden(true);
    deviceTree_->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceTree_->setStyleSheet(
        "QScrollBar:vertical { width: 8px; background: #F0F0F0; }"
        "QScrollBar::handle:vertical { background: #AAAAAA; min-height: 20px; border-radius: 3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    deviceRoot_ = new QTreeWidgetItem(deviceTree_, QStringList(TranslateKey("Tv.DevList")));
    deviceRoot_->setIcon(0, QIcon(":/imgs/treeroot.png"));
    deviceTree_->SetRootItem(deviceRoot_);
    deviceTree_->expandAll();
    verticalLayout_3->addWidget(deviceTree_, 1);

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
    preview_ = new OBSQTDisplay(frame_3);
    preview_->setObjectName("OBSBasicPreview");
    preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout_3->addWidget(preview_, 0, 0, 1, 1);
    previewColumn->addWidget(frame_3, 1);
    previewTooltip_ = new CustomTooltip(QString(), preview_);

    frame_4 = new QFrame(tab_3);
    frame_4->setObjectName("frame_4");
    frame_4->setFixedHeight(50);
    previewColumn->addWidget(frame_4);
    liveLayout->addLayout(previewColumn, 1);

    tabWidget->addTab(tab_3, "Tab 1");
}

void Basic::initPageButtons()
{
    pageButtons_ = new QButtonGroup(this);
    auto* layout = static_cast<QHBoxLayout*>(frame_6->layout());
    TxtPicBtn** targets[] = {&livePageButton_, &devicePageButton_, &replayPageButton_, &planPageButton_,
                             &settingsPageButton_};
    for (size_t i = 0; i < std::size(kPageButtons); ++i) {
        auto* button = new TxtPicBtn(frame_6);
        button->setMinimumSize(96, 64);
        button->setObjectName(QString("pageButton_%1").arg(i));
        button->label->setText(TranslateKey(kPageButtons[i].key));
        button->uncheckedPicture = kPageButtons[i].unchecked;
        button->checkedPicture = kPageButtons[i].checked;
        layout->addWidget(button);
        pageButtons_->addButton(button->pushButton);
        *targets[i] = button;
    }
    pageButtons_->setExclusive(true);
    livePageButton_->pushButton->setChecked(true);
    livePageButton_->SlotHandleClick(true);
    layout->addSpacerItem(new QSpacerItem(352, 50, QSizePolicy::Expanding, QSizePolicy::Minimum));

    QPalette palette = tab_3->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QColor(243, 245, 251));
    tab_3->setPalette(palette);
    tab_3->setAutoFillBackground(true);
    tabWidget->tabBar()->hide();

    // The other pages come with their own parts of the program; until then
    // each tab holds an empty page named after it.
    const char* pageNames[] = {"deviceManagePage", "replayPage", "recordPlanPage", "settingsPage"};
    for (const char* name : pageNames) {
        auto* page = new QWidget();
        page->setObjectName(name);
        tabWidget->addTab(page, QString());
    }

    connect(livePageButton_->pushButton, &QPushButton::toggled, this, [this](bool checked) {
        frame_5->setVisible(checked);
        frame_3->setVisible(checked);
        frame_4->setVisible(checked);
        if (checked)
            tabWidget->setCurrentIndex(0);
        setPreviewEnabled(checked);
    }, Qt::DirectConnection);
    TxtPicBtn* others[] = {devicePageButton_, replayPageButton_, planPageButton_, settingsPageButton_};
    for (int i = 0; i < 4; ++i) {
        connect(others[i]->pushButton, &QPushButton::toggled, this, [this, i](bool checked) {
            QWidget* page = tabWidget->widget(i + 1);
            page->setVisible(checked);
            if (checked)
                tabWidget->setCurrentIndex(i + 1);
        }, Qt::DirectConnection);
    }
}

void Basic::initLayoutButtons()
{
    auto* bar = new QHBoxLayout(frame_4);
    bar->setContentsMargins(8, 4, 8, 4);
    layoutButtons_ = new QButtonGroup(this);
    layoutButtons_->setExclusive(false);
    for (grid::LayoutType type = 1; type <= grid::kLayoutCount; ++type) {
        const int cells = grid::CellCount(type);
        auto* button = new QPushButton(QString::number(cells), frame_4);
        button->setObjectName(QString("pushButton_%1split").arg(cells));
        button->setCheckable(true);
        button->setFixedSize(32, 32);
        bar->addWidget(button);
        layoutButtons_->addButton(button);  // automatic id
        layoutButton_[size_t(type)] = button;
    }
    connect(layoutButtons_, &QButtonGroup::idClicked, this, &Basic::onLayoutButton, Qt::DirectConnection);
    bar->addStretch();
}

void Basic::initPageControls()
{
    auto* bar = static_cast<QHBoxLayout*>(frame_4->layout());
    pageUpButton_ = new QPushButton("<", frame_4);
    pageUpButton_->setObjectName("pushButton_page_up");
    pageUpButton_->setToolTip(TranslateKey("prew.pageUp"));
    pageSpin_ = new QSpinBox(frame_4);
    pageSpin_->setObjectName("spinBox_page_num");
    pageDownButton_ = new QPushButton(">", frame_4);
    pageDownButton_->setObjectName("pushButton_page_down");
    pageDownButton_->setToolTip(TranslateKey("prew.pageDown"));
    jumpToButton_ = new QPushButton(frame_4);
    jumpToButton_->setObjectName("pushButton_jump_to");
    jumpToButton_->setToolTip(TranslateKey("prew.jumpPage"));
    for (QWidget* w : {static_cast<QWidget*>(pageUpButton_), static_cast<QWidget*>(pageSpin_),
                       static_cast<QWidget*>(pageDownButton_), static_cast<QWidget*>(jumpToButton_)})
        bar->addWidget(w);
    pageSpin_->setRange(1, 1);

    // Plain page changes; the animated page switch comes with the page transition.
    connect(pageSpin_, &QSpinBox::valueChanged, this, [this](int value) {
        const int type = currentLayout_.load();
        if (!grid::IsLayout(type))
            return;
        setPageIndex(type, value - 1);
        setPreviewScene(currentPageScene(type));
    });
    connect(pageUpButton_, &QPushButton::clicked, this, [this] { pageSpin_->setValue(pageSpin_->value() - 1); });
    connect(pageDownButton_, &QPushButton::clicked, this, [this] { pageSpin_->setValue(pageSpin_->value() + 1); });
    setNavigationEnabled(false);
}

// ---- layouts and pages ------------------------------------------------------

obs_scene_t* Basic::currentPageScene(grid::LayoutType type) const
{
    return grid_ ? grid_->CurrentPageScene(type) : nullptr;
}

void Basic::setPreviewScene(obs_scene_t* scene)
{
    if (currentScene_.load() != scene)
        currentScene_.exchange(scene);
}

void Basic::setPageIndex(grid::LayoutType type, int page)
{
    if (grid_)
        grid_->SetPageIndex(type, page);
}

void Basic::updatePageControls(grid::LayoutType type)
{
    const QSignalBlocker block(pageSpin_);
    pageSpin_->setRange(1, std::max(1, grid::PageCount(type)));
    pageSpin_->setValue(grid_ ? grid_->PageIndex(type) + 1 : 1);
}

void Basic::setNavigationEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(pageUpButton_), static_cast<QWidget*>(pageSpin_),
                       static_cast<QWidget*>(pageDownButton_), static_cast<QWidget*>(jumpToButton_)})
        w->setEnabled(enabled);
}

void Basic::setLayout(grid::LayoutType type)
{
    // The buttons are not exclusive: only the chosen one stays checked.
    for (grid::LayoutType other = 1; other <= grid::kLayoutCount; ++other)
        layoutButton_[size_t(other)]->setChecked(other == type);
    if (grid::IsLayout(type)) {
        QPushButton* button = layoutButton_[size_t(type)];
        layoutButtonId_ = layoutButtons_->id(button);
        currentLayout_.store(type);
        setPreviewScene(currentPageScene(type));
        updatePageControls(type);
    } else {
        currentLayout_.store(0);
        setPreviewScene(grid_ ? grid_->BaseScene() : nullptr);
    }
    refreshPicturesAndPlace();
    setNavigationEnabled(true);
}

void Basic::onLayoutButton(int id)
{
    QAbstractButton* clicked = layoutButtons_->button(id);
    if (clicked && clicked->isChecked() && id != layoutButtonId_)
        if (QAbstractButton* previous = layoutButtons_->button(layoutButtonId_))
            previous->setChecked(false);
    layoutButtonId_ = id;

    grid::LayoutType chosen = 0;
    for (grid::LayoutType type = 1; type <= grid::kLayoutCount && !chosen; ++type)
        if (layoutButton_[size_t(type)]->isChecked())
            chosen = type;
    currentLayout_.store(chosen);
    if (chosen) {
        setPreviewScene(currentPageScene(chosen));
        updatePageControls(chosen);
    } else {
        setPreviewScene(grid_ ? grid_->BaseScene() : nullptr);
    }
    setNavigationEnabled(chosen != 0);
    refreshPicturesAndPlace();
    saveLayout();
    SlotUpdateSelectedItemsGridLines();
}

void Basic::saveLayout()
{
    config_t* config = GlobalConfigOrNull();
    if (!config)
        return;
    config_set_uint(config, "PreviewSet", "DefaultLayoutModel", uint64_t(currentLayout_.load()));
    if (config_save_safe(config, "tmp", nullptr) != CONFIG_SUCCESS)
        blog(LOG_WARNING, "Could not save the layout choice");
}

void Basic::refreshPicturesAndPlace()
{
    if (grid_ && obsReady_)
        grid_->RefreshPictures();
}

void Basic::startLayoutTimer(Basic* window)
{
    window->layoutTimer_ = new QTimer(window);
    config_t* config = GlobalConfigOrNull();
    const auto stored = config ? config_get_uint(config, "PreviewSet", "DefaultLayoutModel") : 0;
    const int layout = stored <= uint64_t(grid::kLayoutCount) ? int(stored) : 0;
    connect(window->layoutTimer_, &QTimer::timeout, window, [window] {
        if (window->layoutTicks_ >= kPictureRefreshTicks - 1)
            window->layoutTimer_->stop();
        window->refreshPicturesAndPlace();
        ++window->layoutTicks_;
    });
    QTimer::singleShot(ScaledMs(kFirstLayoutDelay), window, [window, layout] {
        window->setLayout(layout);
        window->layoutTimer_->start(ScaledMs(kPictureRefreshTick));
    });
}

// ---- the slot host ------------------------------------------------------------

obs_source_t* Basic::takeFreeSlot(const QString& name, int* position, const QString& caption)
{
    (void)caption;  // the tile's name caption is drawn by the name overlays
    return grid_ ? grid_->TakeFreeSlot(name, position) : nullptr;
}

void Basic::releaseSlot(obs_source_t* source, const QString& frameKey)
{
    if (grid_)
        grid_->ReleaseSlot(source, frameKey);
}

void Basic::placeSourceInLayouts(obs_source_t* source)
{
    if (grid_)
        grid_->PlaceSourceInLayouts(source);
}

void Basic::dropDeviceOnItem(const QString& deviceId, OBSSceneItem item)
{
    blog(LOG_DEBUG, "DragInfo svr_uid:%s OBSSceneItem:%p", deviceId.toUtf8().constData(),
         static_cast<void*>(item.Get()));
    QPointer<PPCSDeviceObj> camera = UserInfo::instance()->GetPPCSDeviceObj(deviceId);
    if (!camera || !camera->IsConnected()) {
        showPreviewHint("OfflineTips");
        return;
    }
    // Recording, listening, talking or live video on its current sensor.
    if (camera->GetSensorState(-1) != 0) {
        showPreviewHint("WasPlayedTips");
        return;
    }
    if (!grid_)
        return;
    bool taken = true;
    grid_->WithSlotsLocked([&] {
        obs_source_t* source = item ? obs_sceneitem_get_source(item) : nullptr;
        if (!source || !grid::IsFreeSlotName(obs_source_get_name(source)))
            return;
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        const auto first = uint32_t(obs_data_get_int(settings, "position_id")) & 0xFFu;
        // Sensor s prefers tile first + s (a byte each, wrapping past 255):
        // sensor 0's search then starts at the dropped-on tile.
        uint32_t word = 0;
        for (uint32_t sensor = 0; sensor < 4; ++sensor)
            word |= ((first + sensor) & 0xFFu) << (8 * sensor);
        camera->SetSensorPositions(word);
        camera->StartLive();
        taken = false;
    });
    if (taken)
        showPreviewHint("PositionWasUsedTips");
}

void Basic::addDeviceToCustomScene(QPointer<PPCSDeviceObj> device)
{
    if (!device || !grid_)
        return;
    obs_scene_t* base = grid_->BaseScene();
    device->ForEachSource(
        [base](obs_source_t* source, void*) {
            grid::CameraGrid::AddSourceToScene(source, base);
            return true;
        },
        nullptr);
}

void Basic::showPreviewHint(const char* key)
{
    constexpr auto kPreviewHintDuration = std::chrono::milliseconds(1000);
    if (previewTooltip_)
        previewTooltip_->ShowInParent(TranslateKey(key), int(kPreviewHintDuration.count()));
}

void Basic::refreshNameOverlays(obs_source_t* source, bool show)
{
    // Name overlays are not drawn by this window yet: tiles show their
    // pictures without captions.
    (void)source;
    (void)show;
}

void Basic::SlotUpdateSelectedItemsGridLines()
{
    // Selection highlighting follows the device tree's selection; without
    // grid lines there is nothing to redraw.
}

bool Basic::hasDeviceItem(const QString& id) const
{
    std::function<bool(QTreeWidgetItem*)> holds = [&](QTreeWidgetItem* item) {
        if (item->data(0, Qt::UserRole).toString() == id)
            return true;
        for (int i = 0; i < item->childCount(); ++i)
            if (holds(item->child(i)))
                return true;
        return false;
    };
    for (int i = 0; i < deviceTree_->topLevelItemCount(); ++i)
        if (holds(deviceTree_->topLevelItem(i)))
            return true;
    return false;
}

// ---- canvas fitting and drawing --------------------------------------------

void Basic::resizeDisplay(int baseWidth, int baseHeight)
{
    const QSize size = OBSQTDisplay::GetPixelSize(preview_);
    const grid::CanvasFit fit = grid::FitCanvas(size.width(), size.height(), baseWidth, baseHeight);
    previewScale_.store(fit.scale, std::memory_order_relaxed);
    previewX_.store(fit.x, std::memory_order_relaxed);
    previewY_.store(fit.y, std::memory_order_relaxed);
}

void Basic::displayResize()
{
    obs_video_info ovi;
    if (obsReady_ && obs_get_video_info(&ovi))
        resizeDisplay(int(ovi.base_width), int(ovi.base_height));
    pixelRatio_.store(float(devicePixelRatioF()), std::memory_order_relaxed);
}

void Basic::onDisplayCreated()
{
    if (!obsReady_)
        return;
    obs_display_add_draw_callback(preview_->GetDisplay(), &Basic::renderMain, this);
    obs_video_info ovi;
    if (obs_get_video_info(&ovi))
        resizeDisplay(int(ovi.base_width), int(ovi.base_height));
}

void Basic::setPreviewEnabled(bool enabled)
{
    if (obs_display_t* display = preview_->GetDisplay())
        obs_display_set_enabled(display, enabled);
}

void Basic::renderMain(void* data, uint32_t, uint32_t)
{
    auto* window = static_cast<Basic*>(data);
    obs_video_info ovi;
    if (!obs_get_video_info(&ovi))
        return;
    const float scale = window->previewScale_.load(std::memory_order_relaxed);
    const int x = window->previewX_.load(std::memory_order_relaxed);
    const int y = window->previewY_.load(std::memory_order_relaxed);
    const int cx = int(scale * float(ovi.base_width));
    const int cy = int(scale * float(ovi.base_height));
    window->previewCX_.store(cx, std::memory_order_relaxed);
    window->previewCY_.store(cy, std::memory_order_relaxed);

    gs_viewport_push();
    gs_projection_push();

    gs_ortho(0.0f, float(ovi.base_width), 0.0f, float(ovi.base_height), -100.0f, 100.0f);
    gs_set_viewport(x, y, cx, cy);

    if (window->box_) {
        gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
        gs_eparam_t* color = gs_effect_get_param_by_name(solid, "color");
        gs_technique_t* tech = gs_effect_get_technique(solid, "Solid");
        vec4 background;
        vec4_set(&background, kBackgroundColor[0], kBackgroundColor[1], kBackgroundColor[2], kBackgroundColor[3]);
        gs_effect_set_vec4(color, &background);
        gs_technique_begin(tech);
        gs_technique_begin_pass(tech, 0);
        gs_matrix_push();
        gs_matrix_identity();
        gs_matrix_scale3f(float(ovi.base_width), float(ovi.base_height), 1.0f);
        gs_load_vertexbuffer(window->box_);
        gs_draw(GS_TRISTRIP, 0, 0);
        gs_matrix_pop();
        gs_technique_end_pass(tech);
        gs_technique_end(tech);
        gs_load_vertexbuffer(nullptr);
    }

    if (!window->pageSwitching_.load()) {
        if (obs_scene_t* scene = window->currentScene_.load())
            obs_source_video_render(obs_scene_get_source(scene));
    } else if (obs_source_t* transition = window->transition_.load()) {
        obs_source_video_render(transition);
    }

    gs_projection_pop();
    gs_viewport_pop();
}

// ---- window ---------------------------------------------------------------

void Basic::showAccountMenu()
{
    QMenu menu(this);
    menu.setStyleSheet(kMenuStyle);
    menu.addAction(TranslateKey("Basic.Menu.SwitchUser"), this, &Basic::confirmSwitchUser);
    menu.exec(accountButton_->mapToGlobal(QPoint(0, accountButton_->height())));
}

void Basic::confirmSwitchUser()
{
    BaseDialog dialog(10.0, 10.0);
    bool accepted = false;
    dialog.DesignedPromptUI(TranslateKey("DiaQuestionSwitchingUsers"), &accepted, false, 2);
    DarkOverlay overlay(this, &dialog);
    overlay.ExecDialog();
    if (accepted)
        CoreApp::Instance()->SwitchLoginUser();
}

void Basic::closeBasic()
{
    // The close-window policy (ask, quit, tray) comes with the tray; until
    // then closing quits.
    QCoreApplication::quit();
}

void Basic::showBasic()
{
    showNormal();
    raise();
    activateWindow();
}

void Basic::closeEvent(QCloseEvent* event)
{
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    closeBasic();
}
