#include "settings/system/SystemSettings.h"

#include "settings/system/SystemSettingsForm.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"
#include "platform/session/SessionUmask.h"

#include <util/base.h>
#include <util/platform.h>

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTabBar>
#include <QTemporaryFile>
#include <QUrl>

#include <util/config-file.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kTabButtonStyle =
    "QPushButton { border: none; background-color: white; color: #1C1C28; text-align: center; }"
    "QPushButton:checked { border-radius: 3px; border: 1px solid #3DB3CC; background-color: #3DB3CC; "
    "color: white; }";

const char* const kPushButtonStyle =
    "QPushButton { border-radius: 3px; border: 1px solid #C2C6CE; background-color: white; color: #1C1C28; "
    "padding: 0px 8px; }"
    "QPushButton:pressed { border: 1px solid #3DB3CC; background-color: #3DB3CC; color: white; }"
    "QPushButton:disabled { color: #C2C6CE; border: 1px solid #C2C6CE; }"
    "QTabWidget::pane { border: none; background-color: white; }";

// The open list is a list view (combobox-popup: 0), not the style's menu:
// a menu-like list draws its entries as menu items, which take the text
// colour of the selection but not its background, so the current entry
// showed white on white.
const char* const kDropDownStyle =
    "QComboBox { combobox-popup: 0; }"
    "QComboBox QAbstractItemView { color: #1C1C28; background-color: white; selection-color: white; "
    "selection-background-color: #3DB3CC; }";

// The keys each tab's Save writes, by section.
struct TabKey {
    const char* section;
    const char* key;
};
const TabKey kGeneralTabKeys[] = {{"General", "GraphicsAPI"},
                                  {"General", "MaxLogs"},
                                  {"General", "Language"},
                                  {"General", "CloseWindowModel"},
                                  {"General", "ServerRegion"}};
const TabKey kVideoTabKeys[] = {{"PPCSDevice", "liveRecordSaveDir"},     {"PPCSDevice", "snapshot"},
                                {"PPCSDevice", "ReplaySnapshot"},        {"PPCSDevice", "RemovePlayCountdown"},
                                {"PPCSDevice", "RemovePlayCountdownLw"}, {"PPCSDevice", "AutomaticReconnectionNum"},
                                {"PPCSDevice", "RecordingSegmentation"}, {"PPCSDevice", "AutoOpenLiveStream"}};

// A tab's keys as the configuration holds them before a Save sets them: put
// back when the file cannot be written, so that the program goes on with
// what the file holds (nothing of the tab was saved) and a later save of
// another key does not write them behind the user's back.
class TabValues {
public:
    template <std::size_t N> TabValues(config_t* config, const TabKey (&keys)[N]) : m_config(config)
    {
        for (const TabKey& k : keys) {
            std::optional<std::string> value;
            if (config_has_user_value(config, k.section, k.key))
                value = config_get_string(config, k.section, k.key);
            m_values.push_back({k, std::move(value)});
        }
    }
    void Restore() const
    {
        for (const auto& [k, value] : m_values)
            if (value)
                config_set_string(m_config, k.section, k.key, value->c_str());
            else
                config_remove_value(m_config, k.section, k.key);
    }

private:
    config_t* m_config;
    std::vector<std::pair<TabKey, std::optional<std::string>>> m_values;
};

// The working directory's absolute path of a stored folder that begins with
// a dot (joined, not cleaned up); any other text as it stands.
QString ShownFolder(const std::string& stored)
{
    const QString text = QString::fromStdString(stored);
    return text.startsWith('.') ? QDir::current().absoluteFilePath(text) : text;
}

}  // namespace

SystemSettings::SystemSettings(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::SystemSettings>())
{
    Ui::SystemSettings& ui = *m_ui;
    // 1. The form, on the page's own background.
    ui.setupUi(this);

    // 2. The tab buttons in place of the tab bar; General first.
    ui.tabWidget->tabBar()->hide();
    m_tabButtons = new QButtonGroup(this);
    m_tabButtons->setExclusive(true);
    m_tabButtons->addButton(ui.pushButton);
    m_tabButtons->addButton(ui.pushButton_2);
    ui.pushButton->setStyleSheet(kTabButtonStyle);
    ui.pushButton_2->setStyleSheet(kTabButtonStyle);
    connect(ui.pushButton, &QPushButton::toggled, this, [this](bool checked) {
        if (checked)
            m_ui->tabWidget->setCurrentIndex(0);
    });
    connect(ui.pushButton_2, &QPushButton::toggled, this, [this](bool checked) {
        if (checked)
            m_ui->tabWidget->setCurrentIndex(1);
    });
    ui.pushButton->setChecked(true);
    ui.tabWidget->setStyleSheet(kPushButtonStyle);

    // 3. The languages (filled by LoadConfig) and the graphics renderers.
    ui.comboBox->setStyleSheet(kDropDownStyle);
    ui.comboBox_2->addItem(TranslateKey("OpenGL"), QString::fromLatin1(kOpenGlModule));
    ui.comboBox_2->setStyleSheet(kDropDownStyle);

    // 4. The log folder, the tool tips set in code, the close and area lists.
    connect(ui.pushButton_9, &QPushButton::clicked, this,
            [] { OpenFolder(QDir::current().absoluteFilePath("./config") + "/logs"); });
    ui.label_24->setToolTip(TranslateKey("AutoRemovePlayLw"));
    ui.label_25->setToolTip(TranslateKey("AutoRemovePlayTipsLw"));
    ui.label_27->setToolTip(TranslateKey("ServiceAreaTips"));
    ui.comboBox_9->setStyleSheet(kDropDownStyle);
    ui.comboBox_10->setStyleSheet(kDropDownStyle);

    // 5. Save (General), and each folder's Browse and open buttons.
    connect(ui.pushButton_3, &QPushButton::clicked, this, &SystemSettings::SaveGeneralConfig);
    connect(ui.pushButton_5, &QPushButton::clicked, this, [this] { Browse(m_ui->lineEdit); });
    connect(ui.pushButton_10, &QPushButton::clicked, this, [this] { OpenFolder(m_ui->lineEdit->text()); });
    ui.comboBox_6->addItem(".mov");
    connect(ui.pushButton_6, &QPushButton::clicked, this, [this] { Browse(m_ui->lineEdit_2); });
    connect(ui.pushButton_11, &QPushButton::clicked, this, [this] { OpenFolder(m_ui->lineEdit_2->text()); });
    ui.comboBox_7->addItem(".jpg");
    connect(ui.pushButton_7, &QPushButton::clicked, this, [this] { Browse(m_ui->lineEdit_3); });
    connect(ui.pushButton_12, &QPushButton::clicked, this, [this] { OpenFolder(m_ui->lineEdit_3->text()); });
    ui.comboBox_8->addItem(".png");

    // 6. The playback cache folder, made when missing, shown read-only.
    // Without a signed-in account (no cache folder) there is none: nothing is
    // made, least of all at the file system's root.
    if (!UserInfo::instance()->UserCacheDir().isEmpty()) {
        const QString cache = PlaybackCacheFolder();
        const QByteArray cachePath = cache.toUtf8();
        if (!os_file_exists(cachePath.constData()) && os_mkdirs(cachePath.constData()) == MKDIR_ERROR)
            blog(LOG_ERROR, "Failed to create directory %s", cachePath.constData());
        ui.lineEdit_4->setText(QDir::cleanPath(QDir::current().absoluteFilePath(cache)));
        ui.lineEdit_4->setCursorPosition(0);
    }

    // 7. The cache folder's open button, MAX and Save (Video).
    connect(ui.pushButton_8, &QPushButton::clicked, this, [this] { OpenFolder(m_ui->lineEdit_4->text()); });
    connect(ui.pushButton_13, &QPushButton::clicked, this,
            [this] { m_ui->spinBox_3->setValue(m_ui->spinBox_3->maximum()); });
    connect(ui.pushButton_4, &QPushButton::clicked, this, &SystemSettings::SaveVideoConfig);

    // 8. The file formats are fixed: never offered.
    for (QComboBox* format : {ui.comboBox_6, ui.comboBox_7, ui.comboBox_8}) {
        format->setStyleSheet(kDropDownStyle);
        format->hide();
    }
    for (QLabel* label : {ui.label_7, ui.label_13, ui.label_15})
        label->hide();

    // 9. The stored values.
    LoadConfig();
}

SystemSettings::~SystemSettings() = default;

bool SystemSettings::IsOpenGlModule(const QString& stored)
{
    return stored == QLatin1String(kOpenGlModule) || stored == QLatin1String("libobs-opengl.dll") ||
           stored == QLatin1String("libobs-opengl.so");
}

QString SystemSettings::PlaybackCacheFolder()
{
    return UserInfo::instance()->UserCacheDir() + "/RecordPlayVideos";
}

void SystemSettings::LoadConfig()
{
    Ui::SystemSettings& ui = *m_ui;
    // 1. The renderer: only a name of OpenGL selects it; any other value
    // (Direct3D, which Linux lacks) leaves the selection as it is.
    if (IsOpenGlModule(QString::fromStdString(cfg::GraphicsAPI())))
        ui.comboBox_2->setCurrentIndex(ui.comboBox_2->findData(QString::fromLatin1(kOpenGlModule)));

    // 2. Log files, close policy, service area.
    ui.spinBox->setValue(int(std::min<uint64_t>(cfg::MaxLogs(), uint64_t(ui.spinBox->maximum()))));
    // A value without an entry shows the first (the service area's reader
    // takes any such value as the general area too).
    auto entry = [](QComboBox* combo, uint64_t value) {
        combo->setCurrentIndex(value < uint64_t(combo->count()) ? int(value) : 0);
    };
    entry(ui.comboBox_9, cfg::CloseWindowModel());
    entry(ui.comboBox_10, cfg::ServerRegion());

    // 3. The languages that have a locale file, by display name; the stored
    // one current, else the first kept one of the list file.
    const std::string stored = cfg::Language();
    ui.comboBox->clear();
    std::vector<std::pair<std::string, std::string>> locales;
    try {
        locales = LoadLocaleList();
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "Settings: %s; no language offered", e.what());
    }
    for (const auto& [code, name] : locales) {
        // "data/Locales/<code>.ini", a file that the locale loading would take.
        std::string path;
        if (!GetDataFilePath(("Locales/" + code + ".ini").c_str(), path))
            continue;
        ui.comboBox->addItem(QString::fromStdString(name), QString::fromStdString(code));
        if (code == stored)
            ui.comboBox->setCurrentIndex(ui.comboBox->count() - 1);
    }
    ui.comboBox->model()->sort(0, Qt::AscendingOrder);

    // 4. The folders.
    ui.lineEdit->setText(ShownFolder(cfg::LiveRecordSaveDir()));
    ui.lineEdit_2->setText(ShownFolder(cfg::Snapshot()));
    ui.lineEdit_3->setText(ShownFolder(cfg::ReplaySnapshot()));
    for (QLineEdit* field : {ui.lineEdit, ui.lineEdit_2, ui.lineEdit_3})
        field->setCursorPosition(0);  // a long path shows from its start

    // 5. The numbers (clamped by the spin boxes) and the automatic live view.
    auto clampInt = [](int64_t value) {
        return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    ui.spinBox_2->setValue(clampInt(cfg::RemovePlayCountdown()));
    ui.spinBox_5->setValue(clampInt(cfg::RemovePlayCountdownLw()));
    ui.spinBox_3->setValue(clampInt(cfg::AutomaticReconnectionNum()));
    ui.checkBox->setChecked(cfg::AutoOpenLiveStream());
    ui.spinBox_4->setValue(clampInt(cfg::RecordingSegmentation()));
}

void SystemSettings::SaveGeneralConfig()
{
    Ui::SystemSettings& ui = *m_ui;
    const TabValues before(cfg::Global(), kGeneralTabKeys);
    if (const QString module = ui.comboBox_2->currentData().toString(); !module.isEmpty())
        cfg::SetGraphicsAPI(module.toStdString());
    cfg::SetMaxLogs(uint64_t(ui.spinBox->value()));
    cfg::SetLanguage(ui.comboBox->currentData().toString().toStdString());
    cfg::SetCloseWindowModel(uint64_t(std::max(0, ui.comboBox_9->currentIndex())));
    cfg::SetServerRegion(uint64_t(std::max(0, ui.comboBox_10->currentIndex())));
    if (!SaveGlobalConfig(cfg::Global())) {
        before.Restore();
        return NotSaved();
    }
    Prompt(TranslateKey("SaveSuccessed"), BaseDialog::kIconOk);
}

QString SystemSettings::CheckFolder(const QString& folder, QString* made)
{
    made->clear();
    if (folder.trimmed().isEmpty())
        return TranslateKey("FolderNotUsable");
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return TranslateKey("FolderNotUsable");
    if (!info.exists()) {
        // The first missing folder on the way, to take back on a refusal.
        QString first = QDir::cleanPath(info.absoluteFilePath());
        for (;;) {
            const QString up = QFileInfo(first).path();
            if (up == first || QFileInfo::exists(up))
                break;
            first = up;
        }
        if (!QDir().mkpath(folder))
            return TranslateKey("FolderNotUsable");
        *made = first;
    }
    // Written to for real: permissions, a read-only mount, a full disk.
    QTemporaryFile probe(QDir(folder).absoluteFilePath(".orvalis-write-XXXXXX"));
    if (!probe.open())
        return TranslateKey("FolderNotUsable");
    return {};
}

void SystemSettings::SaveVideoConfig()
{
    Ui::SystemSettings& ui = *m_ui;
    // 1. The folders: every one usable (a missing one made), or nothing saved.
    struct Folder {
        QLineEdit* field;
        QLabel* name;
    };
    const Folder folders[] = {{ui.lineEdit, ui.label_8}, {ui.lineEdit_2, ui.label_12}, {ui.lineEdit_3, ui.label_14}};
    QStringList made;
    for (const Folder& f : folders) {
        QString first;
        const QString why = CheckFolder(f.field->text(), &first);
        if (!first.isEmpty())
            made.prepend(first);
        if (why.isEmpty())
            continue;
        // Nothing of the tab is kept: the folders made for it go again.
        for (const QString& folder : made)
            QDir(folder).removeRecursively();
        blog(LOG_WARNING, "Settings: the folder '%s' cannot be used; nothing saved",
             f.field->text().toUtf8().constData());
        Prompt(f.name->text() + "\n" + f.field->text() + "\n" + why, BaseDialog::kIconError);
        return;
    }
    const TabValues before(cfg::Global(), kVideoTabKeys);
    cfg::SetLiveRecordSaveDir(ui.lineEdit->text().toStdString());
    cfg::SetSnapshot(ui.lineEdit_2->text().toStdString());
    cfg::SetReplaySnapshot(ui.lineEdit_3->text().toStdString());

    // 2. and 3. The numbers and the automatic live view.
    cfg::SetRemovePlayCountdown(ui.spinBox_2->value());
    cfg::SetRemovePlayCountdownLw(ui.spinBox_5->value());
    cfg::SetAutomaticReconnectionNum(ui.spinBox_3->value());
    cfg::SetRecordingSegmentation(ui.spinBox_4->value());
    cfg::SetAutoOpenLiveStream(ui.checkBox->isChecked());

    // 4. The file, then the prompt.
    if (!SaveGlobalConfig(cfg::Global())) {
        before.Restore();
        return NotSaved();
    }
    Prompt(TranslateKey("SaveSuccessed"), BaseDialog::kIconOk);
}

void SystemSettings::NotSaved()
{
    // (The caller has put the tab's keys back.) The page keeps the user's
    // edits, so that Save can be tried again once the file can be written.
    blog(LOG_WARNING, "Settings: global.ini was not saved");
    Prompt(TranslateKey("SettingsNotSaved"), BaseDialog::kIconError);
}

void SystemSettings::Browse(QLineEdit* field)
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, TranslateKey("SelectDirectory"), field->text(),
                                                             QFileDialog::ShowDirsOnly |
                                                                 QFileDialog::DontResolveSymlinks);
    if (!folder.isEmpty())
        field->setText(folder);
}

void SystemSettings::OpenFolder(const QString& folder)
{
    platform::OpenUrlForSession(QUrl::fromLocalFile(folder));
}

void SystemSettings::Prompt(const QString& message, int iconType)
{
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName(iconType == 0 ? "settingsSavedPrompt" : "settingsRefusedPrompt");
    dialog.DesignedPromptUI(message, nullptr, true, iconType);
    // The page sits in the main window's tab widget: its window is the main
    // window (the page alone, outside the window, darkens itself).
    DarkOverlay overlay(window(), &dialog);
    overlay.ExecDialog();
}
