// The settings page in the real main window under the test's own Xvfb,
// signed in to the simulated cloud with one simulated camera, all in the
// test's own network namespace. What the user does goes through the real
// mouse and keyboard (xdotool): the page button, the tab buttons, typing
// into the fields, picking list entries, Save and the prompt's OK, Browse's
// folder chooser.
//
// What is checked against global.ini as read back from the disk: the page
// opens on the stored values (the defaults when unset, clamped when out of
// range); each row of a table of edits lands in its key and leaves every
// key of the other tab as it was; new folders take effect (a snapshot and a
// recording of the live view land in them); the language survives reading
// the file anew and the start-up's locale loading; folders that cannot be
// made or written to are refused with nothing of the tab saved; a global.ini
// that cannot be written is reported with the error prompt, nothing claimed
// saved; the open drop-down lists draw every entry readably; a language
// whose locale file is missing is not offered; the open-folder buttons open
// the folders shown.
#include "settings/system/SystemSettings.h"
#include "settings/system/SystemSettingsForm.h"

#include "app/CoreApp.h"
#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "mainwindow/Basic.h"
#include "mainwindow/grid/CameraGrid.h"
#include "support/LiveWindow.h"
#include "support/OpenListRows.h"
#include "support/PlayScript.h"
#include "support/ShownPrompts.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"
#include "support/UiScript.h"
#include "views/controlbar/ViewContrlBar.h"
#include "widgets/TxtPicBtn.h"

#include <obs.hpp>
#include <util/config-file.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <span>
#include <sys/mount.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kFourCells = 2;  // the layout with four cells per page

// The keys of each tab.
struct Key {
    const char* section;
    const char* key;
};
const Key kGeneralKeys[] = {{"General", "Language"},
                            {"General", "GraphicsAPI"},
                            {"General", "MaxLogs"},
                            {"General", "CloseWindowModel"},
                            {"General", "ServerRegion"}};
const Key kVideoKeys[] = {{"PPCSDevice", "liveRecordSaveDir"},     {"PPCSDevice", "snapshot"},
                          {"PPCSDevice", "ReplaySnapshot"},        {"PPCSDevice", "RemovePlayCountdown"},
                          {"PPCSDevice", "RemovePlayCountdownLw"}, {"PPCSDevice", "AutomaticReconnectionNum"},
                          {"PPCSDevice", "AutoOpenLiveStream"},    {"PPCSDevice", "RecordingSegmentation"}};

QString GlobalIni()
{
    return QDir::current().absoluteFilePath("config/global.ini");
}

// What global.ini on the disk holds for a key ("<unset>" without a value).
QString StoredInFile(const char* section, const char* key)
{
    config_t* file = nullptr;
    if (config_open(&file, GlobalIni().toUtf8().constData(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
        return "<no file>";
    QString value = "<unset>";
    if (config_has_user_value(file, section, key))
        value = QString::fromUtf8(config_get_string(file, section, key));
    config_close(file);
    return value;
}

QMap<QString, QString> StoredTab(bool general)
{
    QMap<QString, QString> values;
    if (general)
        for (const Key& k : kGeneralKeys)
            values[k.key] = StoredInFile(k.section, k.key);
    else
        for (const Key& k : kVideoKeys)
            values[k.key] = StoredInFile(k.section, k.key);
    return values;
}

// Catches what the page hands to the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

enum class Edit { Type, Clear, Pick, Click };

// A folder nobody can write into while it lives, the test's own root user
// included. The tests run as root of a user namespace of their own, where
// file modes do not stop a write (root passes over them): a mode of 0555
// would leave global.ini writable. So the folder is bound read-only onto
// itself, which holds for every user; that needs the mount namespace the
// isolated run gives each test. Where mounting is not allowed (a run
// outside it as a plain user), the folder's write modes are taken away,
// which holds for such a user. Either way a probe makes sure that a file
// really cannot be made in it.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(folder), m_path(QFile::encodeName(folder))
    {
        if (::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0) {
            m_mounted = true;
            if (::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                m_why = QString("read-only remount: %1").arg(std::strerror(errno));
                return;
            }
        } else {
            m_modes = QFile::permissions(folder);
            m_modesTaken = QFile::setPermissions(
                folder, m_modes & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
        }
        QTemporaryFile probe(folder + "/write-probe-XXXXXX");
        if (probe.open())
            m_why = "a file can still be made in " + folder + " (neither a read-only mount nor its modes stop it)";
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        if (m_modesTaken)
            QFile::setPermissions(m_folder, m_modes);
    }
    bool Ok() const { return m_why.isEmpty(); }
    QString Why() const { return m_why; }

private:
    QString m_folder;
    QByteArray m_path;
    bool m_mounted = false;
    bool m_modesTaken = false;
    QFile::Permissions m_modes;
    QString m_why;
};

}  // namespace

class SystemSettingsTest : public QObject {
    Q_OBJECT

    LiveWindow m_live{1};
    Basic* m_window = nullptr;
    SystemSettings* m_page = nullptr;

    Ui::SystemSettings& Form() const { return m_page->Form(); }
    PPCSDeviceObj* Camera() const { return m_live.Camera(0); }

    QPushButton* PageButton(int index) const
    {
        auto* button = m_window->findChild<TxtPicBtn*>(QString("pageButton_%1").arg(index));
        return button ? button->pushButton : nullptr;
    }

    // The settings page through its button in the title bar, from the live
    // page: it always opens on the stored values.
    bool OpenSettingsPage()
    {
        if (m_page && m_page->isVisible() && !ClickSeen(PageButton(0)))
            return false;
        if (!ClickSeen(PageButton(4)))
            return false;
        m_page = m_window->findChild<SystemSettings*>("settingsPage");
        return m_page && WaitFor([&] { return m_page->isVisible(); });
    }

    bool ShowTab(bool general)
    {
        QPushButton* button = general ? Form().pushButton : Form().pushButton_2;
        QWidget* tab = general ? Form().tab : Form().tab_2;
        if (Form().tabWidget->currentWidget() == tab)
            return true;
        return ClickSeen(button) && WaitFor([&] { return Form().tabWidget->currentWidget() == tab; });
    }

    // Picks an entry of a combo box: a click opens the list, a click on the
    // entry picks it.
    static void Pick(Script& script, QComboBox* combo, int index)
    {
        script.XdoUntil([combo] { return ClickArgs(combo); }, [combo] { return combo->view()->isVisible(); },
                        "open " + combo->objectName());
        script.XdoUntil(
            [combo, index] {
                QAbstractItemView* view = combo->view();
                const QPoint at = view->viewport()->mapToGlobal(
                    view->visualRect(view->model()->index(index, 0)).center());
                return MoveTo(at) + QStringList{"click", "1"};
            },
            [combo, index] { return combo->currentIndex() == index && !combo->view()->isVisible(); },
            "pick entry " + QString::number(index));
    }

    // A user's edit of one control of the page.
    void AddEdit(Script& script, Edit edit, const QString& name, const QString& value)
    {
        QWidget* control = m_page->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QLineEdit* field = qobject_cast<QLineEdit*>(control);
        if (!field)
            field = control->findChild<QLineEdit*>();  // a spin box's
        switch (edit) {
        case Edit::Type:
            QVERIFY(field);
            script.TypeInto([field] { return field; }, value, "type into " + name);
            break;
        case Edit::Clear:
            QVERIFY(field);
            script.XdoUntil(
                [field] {
                    return ClickArgs(field) + QStringList{"key", "ctrl+a", "BackSpace"};
                },
                [field] { return field->text().isEmpty(); }, "clear " + name);
            break;
        case Edit::Pick: {
            auto* combo = qobject_cast<QComboBox*>(control);
            QVERIFY(combo);
            // An entry by its data (a language's code) or by its number.
            int index = combo->findData(value);
            if (index < 0)
                index = value.toInt();
            Pick(script, combo, index);
            break;
        }
        case Edit::Click: {
            auto* button = qobject_cast<QAbstractButton*>(control);
            QVERIFY(button);
            script.ClickButton([button] { return button; }, "click " + name);
            break;
        }
        }
    }

    // Clicks the tab's Save and the prompt's OK; the prompt's message.
    void SaveAndConfirm(Script& script, bool general, const char* prompt, QString* message,
                        const char* artefact = nullptr)
    {
        QPushButton* save = general ? Form().pushButton_3 : Form().pushButton_4;
        // (Save's clicked signal ends only once the prompt has closed: the
        // click is seen by the prompt it opens.)
        script.XdoUntil([save] { return ClickArgs(save); }, [prompt] { return Shown(prompt) != nullptr; }, "Save");
        script.WhenSettled([prompt] { return Shown(prompt); }, prompt);
        script.Do(
            [this, prompt, message, artefact] {
                if (auto* text = Shown(prompt)->findChild<QLabel*>("message"))
                    *message = text->text();
                if (artefact)
                    SaveArtefact(m_window->screen()->grabWindow(0).toImage(), artefact);
            },
            "read the prompt");
        script.ClickButton([prompt] { return Shown(prompt)->findChild<QPushButton*>("OK"); }, "OK");
        script.When([prompt] { return !Shown(prompt); }, [] {}, "prompt closed");
    }

    bool Play(Script& script) { return PlayScript(script); }

    // Camera 0 live on the first tile of the four-cell layout.
    void BindCamera()
    {
        PPCSDeviceObj* device = Camera();
        QVERIFY(device);
        QVERIFY(m_live.ShowPage(kFourCells, 0));
        if (device->LiveSource(0) != m_window->Grid()->Slot(0)) {
            if (device->LiveSource(0)) {
                device->StopLive(QString());
                QVERIFY(WaitFor([&] { return !device->LiveSource(0); }));
            }
            device->SetSensorPositions(0u | 1u << 8 | 2u << 16 | 3u << 24);
            device->StartLive();
        }
        QVERIFY(WaitFor([&] { return obs_source_get_obj(m_window->Grid()->Slot(0)) == device; }));
    }

    // The control bar's button over camera 0's tile, clicked with the mouse.
    bool ClickBarButton(const char* name)
    {
        auto* bar = m_window->findChild<ViewContrlBar*>();
        const QPoint tile = m_live.CellOnScreen(kFourCells, 0).center();
        if (!bar || !Xdotool(MoveTo(tile)) || !WaitFor([&] { return bar->isVisible(); }))
            return false;
        auto* button = bar->findChild<QPushButton*>(name);
        if (button && ClickSeen(button))
            return true;
        QWidget* under = button ? QApplication::widgetAt(Centre(button)) : nullptr;
        qWarning("bar %d at %d,%d %dx%d; button at %d,%d enabled %d; under it: %s (%s)", bar->isVisible(), bar->x(),
                 bar->y(), bar->width(), bar->height(), button ? Centre(button).x() : -1,
                 button ? Centre(button).y() : -1, button ? button->isEnabled() : -1,
                 under ? qPrintable(under->objectName()) : "nothing", under ? under->metaObject()->className() : "");
        SaveArtefact(m_window->screen()->grabWindow(0).toImage(), QString("settings_bar_%1.png").arg(name));
        return false;
    }

    // Every key of the page back to its default (the language to the test's),
    // in memory and in the file, as a program that saved them would have.
    static void ForgetEditedKeys()
    {
        for (const Key& k : kGeneralKeys)
            if (QByteArray(k.key) != "Language")
                config_remove_value(cfg::Global(), k.section, k.key);
        for (const Key& k : kVideoKeys)
            config_remove_value(cfg::Global(), k.section, k.key);
        cfg::SetLanguage("zh-CN");
        SaveGlobalConfig(cfg::Global());
    }

private slots:
    void initTestCase()
    {
        if (!OnlyLoopback())
            QSKIP("needs the test's own network namespace (run through ctest)");
        // The signed-in account's cache folder, as the login dialog sets it.
        m_live.userCacheDir = "./config/userCache/settings";
        QVERIFY2(m_live.Start(), m_live.Why());
        m_window = m_live.Window();
        // The page is built when it is first opened.
        QVERIFY(!m_window->findChild<SystemSettings*>());
        // (Not raised: without a window manager a raise would stack the
        // window over the tiles' control bar, whose window exists already.)
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("file");
        m_live.Stop();
        m_window = nullptr;
        m_page = nullptr;
    }

    // The page, opened with the mouse, shows every key's default while none
    // is set, the General tab first; values stored behind its back show the
    // next time it opens (out-of-range numbers clamped, a folder that begins
    // with a dot joined to the working folder), unsaved edits are gone.
    void opensOnStoredValues()
    {
        QVERIFY(OpenSettingsPage());
        QVERIFY(LiveChild<QTabWidget>(m_window, "tabWidget")->currentWidget()->isAncestorOf(m_page));
        QCOMPARE(Form().tabWidget->currentWidget(), Form().tab);
        QVERIFY(Form().pushButton->isChecked());
        QVERIFY(!Form().tabWidget->tabBar()->isVisible());

        const QString program = QString::fromStdString(CoreApp::Instance()->ProgramFolder());
        QCOMPARE(Form().comboBox->currentData().toString(), QString("zh-CN"));
        QCOMPARE(Form().comboBox_2->count(), 1);  // OpenGL: what libobs has on Linux
        QCOMPARE(Form().comboBox_2->currentData().toString(), QString("libobs-opengl"));
        QCOMPARE(Form().spinBox->value(), 10);
        QCOMPARE(Form().comboBox_9->currentIndex(), 0);
        QCOMPARE(Form().comboBox_9->count(), 3);
        QCOMPARE(Form().comboBox_10->currentIndex(), 0);
        QCOMPARE(Form().comboBox_10->count(), 5);
        QCOMPARE(Form().lineEdit->text(), program);
        QCOMPARE(Form().lineEdit_2->text(), program + "/snapshot");
        QCOMPARE(Form().lineEdit_3->text(), program + "/snapshot");
        QCOMPARE(Form().spinBox_2->value(), 10);
        QCOMPARE(Form().spinBox_5->value(), 3);
        QCOMPARE(Form().spinBox_3->value(), 10);
        QCOMPARE(Form().checkBox->isChecked(), false);
        QCOMPARE(Form().spinBox_4->value(), 30);
        // The playback cache: the account's, made, read-only.
        const QString cache = QDir::currentPath() + "/config/userCache/settings/RecordPlayVideos";
        QCOMPARE(Form().lineEdit_4->text(), cache);
        QVERIFY(Form().lineEdit_4->isReadOnly());
        QVERIFY(QFileInfo(cache).isDir());
        // The file formats are fixed, never offered.
        for (QWidget* hidden : {static_cast<QWidget*>(Form().comboBox_6), static_cast<QWidget*>(Form().label_7),
                                static_cast<QWidget*>(Form().comboBox_7), static_cast<QWidget*>(Form().comboBox_8)})
            QVERIFY(hidden->isHidden());
        SaveSettledScreenshot(m_window, "settings_general.png", 0);
        QVERIFY(ShowTab(false));
        SaveSettledScreenshot(m_window, "settings_video.png", 0);
        QVERIFY(ShowTab(true));

        // Stored behind the page's back (not saved to the file), and an
        // unsaved edit on the page.
        auto forget = qScopeGuard([] { ForgetEditedKeys(); });
        cfg::SetMaxLogs(500);
        cfg::SetCloseWindowModel(2);
        cfg::SetServerRegion(4);
        cfg::SetLiveRecordSaveDir("./rec");
        cfg::SetSnapshot("shots");
        cfg::SetRecordingSegmentation(0);
        cfg::SetRemovePlayCountdown(12345);
        cfg::SetAutoOpenLiveStream(true);
        cfg::SetLanguage("en-US");
        Form().spinBox_2->setValue(77);
        QVERIFY(OpenSettingsPage());
        QCOMPARE(Form().spinBox->value(), 99);
        QCOMPARE(Form().comboBox_9->currentIndex(), 2);
        QCOMPARE(Form().comboBox_10->currentIndex(), 4);
        QCOMPARE(Form().lineEdit->text(), QDir::currentPath() + "/./rec");
        QCOMPARE(Form().lineEdit_2->text(), QString("shots"));
        QCOMPARE(Form().spinBox_4->value(), 1);
        QCOMPARE(Form().spinBox_2->value(), 9999);
        QVERIFY(Form().checkBox->isChecked());
        QCOMPARE(Form().comboBox->currentData().toString(), QString("en-US"));
    }

    // A user's edit of one control, then Save: the key is in global.ini as
    // read back from the disk, and no key of the other tab changed there,
    // although the other tab holds an unsaved edit.
    void saveWritesItsTabOnly_data()
    {
        QTest::addColumn<bool>("general");
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        const QString root = TestRoot() + "/typed";
        auto row = [](const char* name, bool general, Edit edit, const char* control, const QString& value,
                      const char* key, const QString& stored) {
            QTest::newRow(name) << general << int(edit) << QString(control) << value << QString(key) << stored;
        };
        row("log files typed", true, Edit::Type, "spinBox", "25", "MaxLogs", "25");
        row("language picked", true, Edit::Pick, "comboBox", "en-US", "Language", "en-US");
        row("renderer picked", true, Edit::Pick, "comboBox_2", "0", "GraphicsAPI", "libobs-opengl");
        row("close policy picked", true, Edit::Pick, "comboBox_9", "2", "CloseWindowModel", "2");
        row("service area picked", true, Edit::Pick, "comboBox_10", "3", "ServerRegion", "3");
        row("recording folder typed", false, Edit::Type, "lineEdit", root + "/recordings", "liveRecordSaveDir",
            root + "/recordings");
        row("snapshot folder typed", false, Edit::Type, "lineEdit_2", root + "/snapshots", "snapshot",
            root + "/snapshots");
        row("playback snapshot folder typed", false, Edit::Type, "lineEdit_3", root + "/replay shots", "ReplaySnapshot",
            root + "/replay shots");
        row("relative folder typed", false, Edit::Type, "lineEdit_3", "replay-relative", "ReplaySnapshot",
            "replay-relative");
        row("countdown typed", false, Edit::Type, "spinBox_2", "45", "RemovePlayCountdown", "45");
        row("low-power countdown typed", false, Edit::Type, "spinBox_5", "0", "RemovePlayCountdownLw", "0");
        row("reconnections typed", false, Edit::Type, "spinBox_3", "1234", "AutomaticReconnectionNum", "1234");
        row("reconnections MAX", false, Edit::Click, "pushButton_13", "", "AutomaticReconnectionNum", "99999999");
        row("automatic live view ticked", false, Edit::Click, "checkBox", "", "AutoOpenLiveStream", "true");
        row("segment typed", false, Edit::Type, "spinBox_4", "1440", "RecordingSegmentation", "1440");
    }
    void saveWritesItsTabOnly()
    {
        QFETCH(bool, general);
        QFETCH(int, edit);
        QFETCH(QString, control);
        QFETCH(QString, value);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        auto forget = qScopeGuard([] { ForgetEditedKeys(); });
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(general));
        const QMap<QString, QString> otherBefore = StoredTab(!general);
        // An unsaved edit on the other tab.
        if (general)
            Form().spinBox_2->setValue(Form().spinBox_2->value() + 1);
        else
            Form().spinBox->setValue(Form().spinBox->value() == 99 ? 98 : Form().spinBox->value() + 1);

        Script script;
        AddEdit(script, Edit(edit), control, value);
        QString message;
        SaveAndConfirm(script, general, "settingsSavedPrompt", &message);
        QVERIFY(Play(script));
        QCOMPARE(message, TranslateKey("SaveSuccessed"));

        const Key* row = nullptr;
        for (const Key& k : general ? std::span<const Key>(kGeneralKeys) : std::span<const Key>(kVideoKeys))
            if (key == k.key)
                row = &k;
        QVERIFY(row);
        QCOMPARE(StoredInFile(row->section, row->key), stored);
        QCOMPARE(StoredTab(!general), otherBefore);
        // A missing folder was made.
        if (control.startsWith("lineEdit"))
            QVERIFY(QFileInfo(stored).isDir());
    }

    // New folders, saved on the page, take effect: the next snapshot and
    // the next recording of the live view land in them.
    void newFoldersTakeEffect()
    {
        const QString shots = TestRoot() + "/applied/shots";
        const QString recordings = TestRoot() + "/applied/recordings";
        auto forget = qScopeGuard([] { ForgetEditedKeys(); });
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(false));
        Script script;
        AddEdit(script, Edit::Type, "lineEdit", recordings);
        AddEdit(script, Edit::Type, "lineEdit_2", shots);
        QString message;
        SaveAndConfirm(script, false, "settingsSavedPrompt", &message, "settings_saved_prompt.png");
        QVERIFY(Play(script));
        QCOMPARE(StoredInFile("PPCSDevice", "snapshot"), shots);
        QCOMPARE(StoredInFile("PPCSDevice", "liveRecordSaveDir"), recordings);

        QVERIFY(ClickSeen(PageButton(0)));
        BindCamera();
        // A snapshot.
        QVERIFY(ClickBarButton("pushButton_photo"));
        QStringList pictures;
        QVERIFY2(WaitFor([&] {
                     pictures = QDir(shots).entryList({"*.jpg"}, QDir::Files);
                     return pictures.size() == 1;
                 }),
                 qPrintable("no snapshot in " + shots));
        QVERIFY(!QImage(shots + "/" + pictures.first()).isNull());
        // A recording, on and off.
        QVERIFY(ClickBarButton("pushButton_video"));
        QVERIFY(WaitFor([&] { return Camera()->GetSensorState(-1) & 1; }));
        auto recorded = [&] {
            for (const QFileInfo& file : QDir(recordings).entryInfoList({"*.mov"}, QDir::Files))
                if (file.size() > 0)
                    return true;
            return false;
        };
        QVERIFY2(WaitFor(recorded), qPrintable("nothing recorded in " + recordings));
        QVERIFY(ClickBarButton("pushButton_video"));
        QVERIFY(WaitFor([&] { return !(Camera()->GetSensorState(-1) & 1); }));
        Camera()->StopLive(QString());
        QVERIFY(WaitFor([&] { return !Camera()->LiveSource(0); }));
    }

    // A folder that cannot be made or written to is refused with a prompt
    // naming it; nothing of the tab is saved, not even its valid edits, and
    // a folder made for another field goes again.
    void unusableFolderIsRefused_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("folder");
        const QString root = TestRoot() + "/refused";
        QTest::newRow("a file in the way") << "lineEdit_2" << root + "/plain-file/sub";
        QTest::newRow("a file, not a folder") << "lineEdit" << root + "/plain-file";
        QTest::newRow("no folder at all") << "lineEdit_3" << QString();
        QTest::newRow("cannot be made") << "lineEdit"
                                        << "/proc/orvalis-settings-test";
    }
    void unusableFolderIsRefused()
    {
        QFETCH(QString, control);
        QFETCH(QString, folder);
        const QString root = TestRoot() + "/refused";
        QVERIFY(QDir().mkpath(root));
        QFile plain(root + "/plain-file");
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("x") == 1);
        plain.close();
        auto forget = qScopeGuard([] { ForgetEditedKeys(); });
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(false));
        const QMap<QString, QString> before = StoredTab(false);
        // A valid, new folder in another field and a changed number.
        const QString other = control == "lineEdit_2" ? "lineEdit_3" : "lineEdit_2";
        const QString made = root + "/would-be-made";

        Script script;
        AddEdit(script, Edit::Type, other, made + "/inner");
        AddEdit(script, Edit::Type, "spinBox_2", "42");
        AddEdit(script, folder.isEmpty() ? Edit::Clear : Edit::Type, control, folder);
        QString message;
        SaveAndConfirm(script, false, "settingsRefusedPrompt", &message,
                       folder.isEmpty() ? "settings_refused_prompt.png" : nullptr);
        QVERIFY(Play(script));
        QVERIFY2(message.contains(TranslateKey("FolderNotUsable")), qPrintable(message));
        QVERIFY2(message.contains(folder), qPrintable(message));
        QCOMPARE(StoredTab(false), before);
        QVERIFY(!QFileInfo::exists(made));
        QVERIFY(QFileInfo(root + "/plain-file").isFile());
        // In memory too: nothing of the tab was set.
        QCOMPARE(cfg::RemovePlayCountdown(), 10);
    }

    // global.ini cannot be written (its folder is read-only): Save shows the
    // error prompt with its error picture and never the success prompt; the
    // file is as it was, the program goes on with the stored values, and
    // the page keeps the user's edits, so that Save works once the folder
    // can be written again.
    void unwritableFileIsNotClaimedSaved_data()
    {
        QTest::addColumn<bool>("general");
        QTest::newRow("General") << true;
        QTest::newRow("Video") << false;
    }
    void unwritableFileIsNotClaimedSaved()
    {
        QFETCH(bool, general);
        auto forget = qScopeGuard([] { ForgetEditedKeys(); });
        ForgetEditedKeys();  // a file on the disk to keep
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(general));
        const QByteArray fileBefore = ReadFile(GlobalIni());
        QVERIFY(!fileBefore.isEmpty());
        const QMap<QString, QString> storedBefore = StoredTab(general);
        const int64_t logsBefore = int64_t(cfg::MaxLogs()), countdownBefore = cfg::RemovePlayCountdown();

        ShownPrompts prompts;
        QString message;
        {
            ReadOnlyFolder locked(QFileInfo(GlobalIni()).absolutePath());
            QVERIFY2(locked.Ok(), qPrintable(locked.Why()));
            Script script;
            if (general) {
                AddEdit(script, Edit::Type, "spinBox", "37");
                AddEdit(script, Edit::Pick, "comboBox_9", "2");
            } else {
                AddEdit(script, Edit::Type, "spinBox_2", "45");
                AddEdit(script, Edit::Click, "checkBox", "");
            }
            SaveAndConfirm(script, general, "settingsRefusedPrompt", &message,
                           general ? "settings_not_saved_prompt.png" : nullptr);
            QVERIFY(Play(script));
        }
        QCOMPARE(message, TranslateKey("SettingsNotSaved"));
        QCOMPARE(prompts.Count("settingsSavedPrompt"), 0);
        QCOMPARE(prompts.Count("settingsRefusedPrompt"), 1);
        QCOMPARE(prompts.Last("settingsRefusedPrompt").icon, QString(":/imgs/err.png"));
        QCOMPARE(ReadFile(GlobalIni()), fileBefore);
        QVERIFY(!QFileInfo::exists(GlobalIni() + ".tmp"));
        QCOMPARE(StoredTab(general), storedBefore);
        // Nothing of the tab was taken in memory either.
        QCOMPARE(int64_t(cfg::MaxLogs()), logsBefore);
        QCOMPARE(cfg::RemovePlayCountdown(), countdownBefore);
        QCOMPARE(cfg::AutoOpenLiveStream(), false);
        // The edits stay on the page.
        if (general) {
            QCOMPARE(Form().spinBox->value(), 37);
            QCOMPARE(Form().comboBox_9->currentIndex(), 2);
        } else {
            QCOMPARE(Form().spinBox_2->value(), 45);
            QVERIFY(Form().checkBox->isChecked());
        }

        // Writable again: the same edits save, with the success prompt.
        Script again;
        SaveAndConfirm(again, general, "settingsSavedPrompt", &message);
        QVERIFY(Play(again));
        QCOMPARE(message, TranslateKey("SaveSuccessed"));
        QCOMPARE(prompts.Last("settingsSavedPrompt").icon, QString(":/imgs/ok.png"));
        if (general) {
            QCOMPARE(StoredInFile("General", "MaxLogs"), QString("37"));
            QCOMPARE(StoredInFile("General", "CloseWindowModel"), QString("2"));
        } else {
            QCOMPARE(StoredInFile("PPCSDevice", "RemovePlayCountdown"), QString("45"));
            QCOMPARE(StoredInFile("PPCSDevice", "AutoOpenLiveStream"), QString("true"));
        }
    }

    // Each drop-down list of the page, opened with the mouse, shows every
    // entry readably as the screen has it: dark text on white, the current
    // entry white on the selection colour.
    void openListsShowEveryEntry()
    {
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(true));
        for (QComboBox* combo : {Form().comboBox, Form().comboBox_2, Form().comboBox_9, Form().comboBox_10}) {
            QVERIFY(combo->count() > 0);
            Script open;
            open.XdoUntil([combo] { return ClickArgs(combo); }, [combo] { return combo->view()->isVisible(); },
                          "open " + combo->objectName());
            QVERIFY(Play(open));
            QString fault;
            QImage shot;
            const bool readable = WaitFor([&] {
                fault = OpenListFault(combo, Qt::white, QColor(0x3D, 0xB3, 0xCC), Qt::white, &shot);
                return fault.isEmpty();
            });
            SaveArtefact(shot, "settings_open_list_" + combo->objectName() + ".png");
            Script close;
            close.XdoUntil(
                [] {
                    return QStringList{"key", "Escape"};
                },
                [combo] { return !combo->view()->isVisible(); }, "close " + combo->objectName());
            QVERIFY(Play(close));
            QVERIFY2(readable, qPrintable(fault));
        }
    }

    // The language saved on the page is the language of the next start: the
    // file read anew holds it, a page built on it shows it, and the start-up's
    // locale loading gives its texts.
    void languageSurvivesARestart()
    {
        auto forget = qScopeGuard([] { ForgetEditedKeys(); });
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(true));
        Script script;
        AddEdit(script, Edit::Pick, "comboBox", "en-US");
        QString message;
        SaveAndConfirm(script, true, "settingsSavedPrompt", &message);
        QVERIFY(Play(script));

        config_t* reread = nullptr;
        QCOMPARE(config_open(&reread, GlobalIni().toUtf8().constData(), CONFIG_OPEN_EXISTING), CONFIG_SUCCESS);
        auto close = qScopeGuard([&] {
            cfg::SetForTesting(nullptr);
            config_close(reread);
            // The program's texts as before.
            cfg::SetLanguage("zh-CN");
            InitLocale(cfg::Application(), {});
        });
        ApplyGlobalConfigDefaults(reread, CoreApp::Instance()->ProgramFolder(), {});
        QCOMPARE(QString::fromStdString(cfg::Language(reread)), QString("en-US"));
        cfg::SetForTesting(reread);
        SystemSettings fresh;
        QCOMPARE(fresh.Form().comboBox->currentData().toString(), QString("en-US"));
        QCOMPARE(fresh.Form().comboBox->currentText(), QString("English"));
        QVERIFY(InitLocale(reread, {}));
        QCOMPARE(TranslateKey("SaveSuccessed"), QString("Saved"));
        QCOMPARE(TranslateKey("SystemLanguage"), QString("Language"));
    }

    // The language list: the codes of data/locale.ini whose locale file
    // exists, by display name; the stored language current, else the first
    // kept one in the list file's order.
    void languagesWithAFileOnly_data()
    {
        QTest::addColumn<QString>("extraSections");  // appended to data/locale.ini
        QTest::addColumn<QStringList>("removed");    // locale files taken away
        QTest::addColumn<QStringList>("added");      // locale files made
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("current");
        QTest::newRow("both files") << QString() << QStringList() << QStringList() << "en-US"
                                    << QStringList{"English", "简体中文"} << "en-US";
        QTest::newRow("stored language's file missing")
            << QString() << QStringList{"en-US"} << QStringList() << "en-US" << QStringList{"简体中文"} << "zh-CN";
        QTest::newRow("listed without a file")
            << "[fr-FR]\nName=Français\n"
            << QStringList() << QStringList() << "fr-FR" << QStringList{"English", "简体中文"} << "zh-CN";
        QTest::newRow("by name, not file order") << "[de-DE]\nName=Deutsch\n"
                                                 << QStringList() << QStringList{"de-DE"} << "de-DE"
                                                 << QStringList{"Deutsch", "English", "简体中文"} << "de-DE";
        QTest::newRow("a folder is no file")
            << "[de-DE]\nName=Deutsch\n"
            << QStringList() << QStringList{"de-DE/"} << "en-US" << QStringList{"English", "简体中文"} << "en-US";
        QTest::newRow("no file at all") << QString() << QStringList{"en-US", "zh-CN"} << QStringList() << "zh-CN"
                                        << QStringList() << QString();
    }
    void languagesWithAFileOnly()
    {
        QFETCH(QString, extraSections);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, added);
        QFETCH(QString, stored);
        QFETCH(QStringList, shown);
        QFETCH(QString, current);
        const QByteArray list = ReadFile("data/locale.ini");
        QVERIFY(!list.isEmpty());
        auto restore = qScopeGuard([&] {
            QFile file("data/locale.ini");
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(list);
            for (const QString& code : removed)
                QFile::rename("data/Locales/" + code + ".ini.away", "data/Locales/" + code + ".ini");
            for (QString code : added) {
                code.remove('/');
                QFile::remove("data/Locales/" + code + ".ini");
                QDir("data/Locales/" + code + ".ini").removeRecursively();
            }
            ForgetEditedKeys();
        });
        {
            QFile file("data/locale.ini");
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n" + extraSections.toUtf8());
        }
        for (const QString& code : removed)
            QVERIFY(QFile::rename("data/Locales/" + code + ".ini", "data/Locales/" + code + ".ini.away"));
        for (const QString& code : added) {
            if (code.endsWith('/')) {
                QVERIFY(QDir().mkpath("data/Locales/" + code.chopped(1) + ".ini"));
            } else {
                QFile file("data/Locales/" + code + ".ini");
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Save=\"Speichern\"\n") > 0);
            }
        }
        cfg::SetLanguage(stored.toStdString());
        QVERIFY(OpenSettingsPage());
        QStringList names;
        for (int i = 0; i < Form().comboBox->count(); ++i)
            names << Form().comboBox->itemText(i);
        QCOMPARE(names, shown);
        QCOMPARE(Form().comboBox->currentData().toString(), current);
    }

    // The open buttons hand each folder shown to the desktop, as a local
    // file address: the log folder, the three path fields, the playback cache.
    void openButtonsOpenTheFoldersShown()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(true));
        QVERIFY(ClickSeen(Form().pushButton_9));
        QVERIFY(WaitFor([&] { return catcher.opened.size() == 1; }));
        QCOMPARE(catcher.opened[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath("./config") + "/logs"));
        QVERIFY(ShowTab(false));
        const std::pair<QPushButton*, QLineEdit*> buttons[] = {{Form().pushButton_10, Form().lineEdit},
                                                               {Form().pushButton_11, Form().lineEdit_2},
                                                               {Form().pushButton_12, Form().lineEdit_3},
                                                               {Form().pushButton_8, Form().lineEdit_4}};
        for (const auto& [button, field] : buttons) {
            catcher.opened.clear();
            QVERIFY(ClickSeen(button));
            QVERIFY(WaitFor([&] { return catcher.opened.size() == 1; }));
            QCOMPARE(catcher.opened[0], QUrl::fromLocalFile(field->text()));
        }
    }

    // Browse: the folder chooser, captioned by its text key, starts at the
    // field's folder; a folder typed into it and taken replaces the field's
    // text (nothing is stored until Save); Escape leaves the field.
    void browsePicksAFolder()
    {
        const QString picked = TestRoot() + "/browsed";
        const QString startAt = TestRoot() + "/browse-start";
        QVERIFY(QDir().mkpath(picked) && QDir().mkpath(startAt));
        QVERIFY(OpenSettingsPage());
        QVERIFY(ShowTab(false));
        Form().lineEdit_2->setText(startAt);
        const QString before = StoredInFile("PPCSDevice", "snapshot");
        auto chooser = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                    return dialog;
            return static_cast<QFileDialog*>(nullptr);
        };
        QString caption;
        QString start;
        Script script;
        // (Browse's clicked signal ends only once the chooser has closed.)
        script.XdoUntil([this] { return ClickArgs(Form().pushButton_6); }, [chooser] { return chooser() != nullptr; },
                        "Browse");
        script.WhenSettled(chooser, "folder chooser");
        script.Do(
            [&] {
                caption = chooser()->windowTitle();
                start = chooser()->directory().absolutePath();
            },
            "read the chooser");
        script.TypeInto([chooser] { return chooser()->findChild<QLineEdit*>("fileNameEdit"); }, picked,
                        "type the folder");
        // (Return may first close the completion list of the typed path.)
        script.XdoUntil([] { return QStringList{"key", "Return"}; }, [chooser] { return !chooser(); }, "take it");
        QVERIFY(Play(script));
        QCOMPARE(caption, TranslateKey("SelectDirectory"));
        QCOMPARE(QDir(start).absolutePath(), startAt);
        QCOMPARE(Form().lineEdit_2->text(), picked);
        QCOMPARE(StoredInFile("PPCSDevice", "snapshot"), before);

        Script cancel;
        cancel.XdoUntil([this] { return ClickArgs(Form().pushButton_6); }, [chooser] { return chooser() != nullptr; },
                        "Browse");
        cancel.WhenSettled(chooser, "folder chooser");
        cancel.Xdo([] { return QStringList{"key", "Escape"}; }, "cancel");
        cancel.When([chooser] { return !chooser(); }, [] {}, "chooser closed");
        QVERIFY(Play(cancel));
        QCOMPARE(Form().lineEdit_2->text(), picked);
    }
};

int main(int argc, char** argv)
{
    SignedInPeers::SetCameraEnvironment("1");
    CoreApp app(argc, argv);
    const std::unique_ptr<OBSTranslator> translator = StartProgramTexts(app, "zh-CN");
    if (!translator)
        return 1;
    SystemSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_system_settings.moc"
