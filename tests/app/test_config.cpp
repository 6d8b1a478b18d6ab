// The global configuration: every default, the folder checks, hand edits and
// the safe save.
#include "app/GlobalConfig.h"

#include "support/TestSupport.h"

#include <util/config-file.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The path is relative, so the tests read and write below the working directory, and init() can
// clear the whole ./config folder between them.
const QString kIni = "./config/global.ini";

// Owns one open configuration for the length of a scope. Closing does not save, so a test that
// wants its changes on disk calls SaveGlobalConfig before the scope ends, and a second Config then
// stands for the next start of the program.
struct Config {
    config_t* handle = nullptr;
    Config()
    {
        // CONFIG_OPEN_ALWAYS creates a missing file but not the folder above it, and init() has
        // just removed that folder.
        QDir().mkpath("./config");
        config_open(&handle, kIni.toUtf8().constData(), CONFIG_OPEN_ALWAYS);
    }
    ~Config() { config_close(handle); }
};

// One typed accessor: its key as the file writes it, its value as text, and a
// writer of a value other than the default (none for keys only edited by hand).
struct Accessor {
    // FindConfigKey takes section and key together, while the key alone also serves as the name of
    // the test row and as the lookup in the table of defaults.
    const char* section;
    const char* key;
    std::function<QString(config_t*)> read;
    // Left empty, it converts to false, and accessorsWriteTheirKeyAndReadItBack then writes the
    // file by hand instead of calling a setter.
    std::function<void(config_t*)> write;  // writes `written`
    QString written;                       // the value in the file after write
};

// For a bool argument overload resolution prefers this plain function to the equally exact
// template below; without it true would become "1" and not the "true" that the file holds.
QString Text(bool value)
{
    return value ? "true" : "false";
}
// Integers keep all their digits, which 99999999 needs, while a double takes Qt's default six
// significant digits, enough for 12.5 to give "12.5". The constraint keeps std::string out of this
// overload.
template <typename T> QString Text(T value) requires std::is_arithmetic_v<T>
{
    return QString::number(value);
}
QString Text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Every accessor of the configuration table. Defaults are checked separately,
// against the table of the configuration file's keys.
const std::vector<Accessor>& Accessors()
{
// Each use makes a lambda without captures around one cfg reader, and the reader's return type
// picks the Text overload. So readers of different types fit the same std::function signature.
#define READ(fn) [](config_t* c) { return Text(cfg::fn(c)); }
    // Built once on the first call and not changed afterwards. The data functions hand out
    // positions in this list and the tests look the row up again by that position, so both must
    // see the same order.
    static const std::vector<Accessor> accessors = {
        {"General", "MaxLogs", READ(MaxLogs), [](config_t* c) { cfg::SetMaxLogs(25, c); }, "25"},
        {"General", "CloseWindowModel", READ(CloseWindowModel), [](config_t* c) { cfg::SetCloseWindowModel(2, c); },
         "2"},
        {"General", "ServerRegion", READ(ServerRegion), [](config_t* c) { cfg::SetServerRegion(4, c); }, "4"},
        {"General", "GraphicsAPI", READ(GraphicsAPI), [](config_t* c) { cfg::SetGraphicsAPI("libobs-opengl.dll", c); },
         "libobs-opengl.dll"},
        {"General", "Language", READ(Language), [](config_t* c) { cfg::SetLanguage("en-US", c); }, "en-US"},
        {"PPCSDevice", "snapshot", READ(Snapshot), [](config_t* c) { cfg::SetSnapshot("/tmp/shots", c); },
         "/tmp/shots"},
        {"PPCSDevice", "ReplaySnapshot", READ(ReplaySnapshot),
         [](config_t* c) { cfg::SetReplaySnapshot("/tmp/replay", c); }, "/tmp/replay"},
        {"PPCSDevice", "RemovePlayCountdown", READ(RemovePlayCountdown),
         [](config_t* c) { cfg::SetRemovePlayCountdown(-1, c); }, "-1"},
        {"PPCSDevice", "RemovePlayCountdownLw", READ(RemovePlayCountdownLw),
         [](config_t* c) { cfg::SetRemovePlayCountdownLw(9999, c); }, "9999"},
        {"PPCSDevice", "AutomaticReconnectionNum", READ(AutomaticReconnectionNum),
         [](config_t* c) { cfg::SetAutomaticReconnectionNum(99999999, c); }, "99999999"},
        {"PPCSDevice", "RecordingSegmentation", READ(RecordingSegmentation),
         [](config_t* c) { cfg::SetRecordingSegmentation(1440, c); }, "1440"},
        {"PPCSDevice", "AutoOpenLiveStream", READ(AutoOpenLiveStream),
         [](config_t* c) { cfg::SetAutoOpenLiveStream(true, c); }, "true"},
        {"PPCSDevice", "liveRecordSaveDir", READ(LiveRecordSaveDir),
         [](config_t* c) { cfg::SetLiveRecordSaveDir("/tmp/records", c); }, "/tmp/records"},
        {"PreviewSet", "DefaultLayoutModel", READ(DefaultLayoutModel),
         [](config_t* c) { cfg::SetDefaultLayoutModel(5, c); }, "5"},
        {"PreviewSet", "ShowNicknameTitle", READ(ShowNicknameTitle),
         [](config_t* c) { cfg::SetShowNicknameTitle(true, c); }, "true"},
        {"LoginInf", "AutoLogin", READ(AutoLogin), [](config_t* c) { cfg::SetAutoLogin(true, c); }, "true"},
        {"LoginInf", "PwdSave1", READ(PwdSave1), [](config_t* c) { cfg::SetPwdSave1(true, c); }, "true"},
        {"LoginInf", "User1", READ(User1), [](config_t* c) { cfg::SetUser1("demo@example.org", c); },
         "demo@example.org"},
        {"LoginInf", "Pwd1", READ(Pwd1), [](config_t* c) { cfg::SetPwd1("0123456789abcdef", c); }, "0123456789abcdef"},
        {"BasicWindow", "SnappingEnabled", READ(SnappingEnabled), {}, "true"},
        {"BasicWindow", "ScreenSnapping", READ(ScreenSnapping), {}, "true"},
        {"BasicWindow", "CenterSnapping", READ(CenterSnapping), {}, "true"},
        {"BasicWindow", "SourceSnapping", READ(SourceSnapping), {}, "true"},
        {"BasicWindow", "SnapDistance", READ(SnapDistance), {}, "12.5"},
        {"BasicWindow", "MultiviewLayout", READ(MultiviewLayout), {}, "3"},
        {"BasicWindow", "MultiviewDrawNames", READ(MultiviewDrawNames), {}, "true"},
        {"BasicWindow", "MultiviewDrawAreas", READ(MultiviewDrawAreas), {}, "true"},
        {"BasicWindow", "MultiviewMouseSwitch", READ(MultiviewMouseSwitch), {}, "true"},
        {"BasicWindow", "HideProjectorCursor", READ(HideProjectorCursor), {}, "true"},
        {"BasicWindow", "TransitionOnDoubleClick", READ(TransitionOnDoubleClick), {}, "true"},
    };
#undef READ
    return accessors;
}

// The zeroed struct makes a failed stat give inode 0 instead of a random number. A missing file
// would therefore also differ from an earlier inode, so the caller checks the file's content as
// well.
ino_t Inode(const QString& path)
{
    struct stat st {};
    stat(path.toUtf8().constData(), &st);
    return st.st_ino;
}

}  // namespace

// Qt Test calls init() before each test and before each row of a data-driven one, so the rows
// share nothing on disk under ./config. A slot ending in _data supplies the rows for the slot of
// the same name.
class ConfigTest : public QObject {
    Q_OBJECT

    std::string m_programFolder;

private slots:
    void init()
    {
        // A value saved by an earlier row would come back as a user value and hide the default
        // that the next test looks for.
        QDir("./config").removeRecursively();
        // The path is absolute and the folder is made here, because it is itself the default of
        // liveRecordSaveDir and the folder checks have to succeed for it.
        m_programFolder = QDir::currentPath().toStdString() + "/program";
        QDir().mkpath(QString::fromStdString(m_programFolder));
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Qt Test runs a data function before init(), so m_programFolder is not yet set when these
        // rows are built. The same path is put together here instead.
        const QString folder = QDir::currentPath() + "/program";
        QTest::newRow("MaxLogs") << "General"
                                 << "MaxLogs"
                                 << "10";
        QTest::newRow("CloseWindowModel") << "General"
                                          << "CloseWindowModel"
                                          << "0";
        QTest::newRow("ServerRegion") << "General"
                                      << "ServerRegion"
                                      << "0";
        QTest::newRow("GraphicsAPI") << "General"
                                     << "GraphicsAPI"
                                     << "libobs-opengl";
        // The empty text stands for a null result: defaults() turns the null pointer of a key with
        // neither value nor default into "" before it compares.
        QTest::newRow("Language has none") << "General"
                                           << "Language"
                                           << "";
        QTest::newRow("snapshot") << "PPCSDevice"
                                  << "snapshot" << folder + "/snapshot";
        // The replay folder shares its default with the plain snapshot folder; the two keys differ
        // once one of them is set.
        QTest::newRow("ReplaySnapshot") << "PPCSDevice"
                                        << "ReplaySnapshot" << folder + "/snapshot";
        QTest::newRow("RemovePlayCountdown") << "PPCSDevice"
                                             << "RemovePlayCountdown"
                                             << "10";
        QTest::newRow("RemovePlayCountdownLw") << "PPCSDevice"
                                               << "RemovePlayCountdownLw"
                                               << "3";
        QTest::newRow("AutomaticReconnectionNum") << "PPCSDevice"
                                                  << "AutomaticReconnectionNum"
                                                  << "10";
        QTest::newRow("RecordingSegmentation") << "PPCSDevice"
                                               << "RecordingSegmentation"
                                               << "30";
        QTest::newRow("AutoOpenLiveStream") << "PPCSDevice"
                                            << "AutoOpenLiveStream"
                                            << "false";
        QTest::newRow("liveRecordSaveDir") << "PPCSDevice"
                                           << "liveRecordSaveDir" << folder;
        QTest::newRow("DefaultLayoutModel") << "PreviewSet"
                                            << "DefaultLayoutModel"
                                            << "2";
        QTest::newRow("ShowNicknameTitle") << "PreviewSet"
                                           << "ShowNicknameTitle"
                                           << "false";
        QTest::newRow("AutoLogin has none") << "LoginInf"
                                            << "AutoLogin"
                                            << "";
    }
    void defaults()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        Config config;
        int errors = 0;
        // The callback counts the messages of the folder checks. Zero is expected because init()
        // has created the program folder on which the default folders are built.
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, [&](const std::string&) { ++errors; });
        QCOMPARE(errors, 0);
        // config_get_string looks for a user value first and then for a default, and gives null
        // when it finds neither, hence the test before the conversion.
        const char* value = config_get_string(config.handle, section.toUtf8(), key.toUtf8());
        QCOMPARE(QString::fromUtf8(value ? value : ""), expected);
        // Defaults must stay apart from user values. If they were stored as user values, a save
        // would write them into the file and fix them there for later starts.
        QVERIFY(!config_has_user_value(config.handle, section.toUtf8(), key.toUtf8()));
        // The typed readers agree with the table.
        QCOMPARE(config_get_uint(config.handle, "General", "MaxLogs"), uint64_t(10));
        QCOMPARE(config_get_uint(config.handle, "PreviewSet", "DefaultLayoutModel"), uint64_t(2));
        QCOMPARE(config_get_bool(config.handle, "PPCSDevice", "AutoOpenLiveStream"), false);
    }

    void accessorDefaults_data()
    {
        // The defaults of the configuration file's key table; keys without a
        // default read as empty, false or 0.
        QTest::addColumn<int>("index");
        // The text <program> is a placeholder, since the same row is compared twice: once with the
        // real program folder and once with ".".
        QTest::addColumn<QString>("expected");
        // Looked up by key alone, without the section, which works as long as no two accessors
        // share a key name.
        const QMap<QString, QString> defaults = {
            {"MaxLogs", "10"},
            {"CloseWindowModel", "0"},
            {"ServerRegion", "0"},
            {"GraphicsAPI", "libobs-opengl"},
            {"Language", ""},
            {"snapshot", "<program>/snapshot"},
            {"ReplaySnapshot", "<program>/snapshot"},
            {"RemovePlayCountdown", "10"},
            {"RemovePlayCountdownLw", "3"},
            {"AutomaticReconnectionNum", "10"},
            {"RecordingSegmentation", "30"},
            {"AutoOpenLiveStream", "false"},
            {"liveRecordSaveDir", "<program>"},
            {"DefaultLayoutModel", "2"},
            {"ShowNicknameTitle", "false"},
            {"AutoLogin", "false"},
            {"PwdSave1", "false"},
            {"User1", ""},
            {"Pwd1", ""},
            {"SnapDistance", "0"},
            {"MultiviewLayout", "0"},
        };
        for (int i = 0; i < int(Accessors().size()); ++i) {
            const Accessor& a = Accessors()[i];
            // A key missing from the map is expected to read "false", which covers the BasicWindow
            // switches such as SnappingEnabled. A new accessor that gives a number or a text needs
            // its own entry above.
            QTest::newRow(a.key) << i << defaults.value(a.key, "false");
        }
    }
    void accessorDefaults()
    {
        QFETCH(int, index);
        QFETCH(QString, expected);
        const Accessor& a = Accessors()[index];

        // From the file with the start-up defaults applied.
        Config config;
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
        // replace() edits the string it is called on, so it works on a copy and the placeholder
        // survives for the second comparison. "<program>/snapshot" becomes the real folder plus
        // "/snapshot" here and "./snapshot" below.
        QCOMPARE(a.read(config.handle),
                 QString(expected).replace("<program>", QString::fromStdString(m_programFolder)));

        // With no configuration at all (no application): the same default,
        // folders built on ".".
        QCOMPARE(cfg::Global(), nullptr);
        QCOMPARE(a.read(nullptr), QString(expected).replace("<program>", "."));

        // Each accessor is its row of the key table.
        const ConfigKey* row = FindConfigKey(a.section, a.key);
        // Has to come before the next check, which reads through the pointer.
        QVERIFY(row);
        // No key of LoginInf or BasicWindow has a default, and Language is the one exception in
        // the other sections. Wrapping one side in QString compares the text; two plain char
        // pointers would compare addresses.
        QCOMPARE(row->hasDefault, a.section != QString("LoginInf") && a.section != QString("BasicWindow") &&
                                      a.key != QString("Language"));
    }

    void accessorsWriteTheirKeyAndReadItBack_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(Accessors().size()); ++i)
            QTest::newRow(Accessors()[i].key) << i;
    }
    // Takes each value through its setter, the saved file and a fresh start. Keys without a setter
    // enter at the file stage, so the checks on the file's text and on the last read apply to both
    // kinds.
    void accessorsWriteTheirKeyAndReadItBack()
    {
        QFETCH(int, index);
        const Accessor& a = Accessors()[index];
        const QByteArray line = QByteArray(a.key) + "=" + a.written.toUtf8();
        if (a.write) {
            // The inner scope closes this configuration before the file is examined, so the last
            // read below can get the value from disk alone.
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            a.write(config.handle);
            QCOMPARE(a.read(config.handle), a.written);
            QVERIFY(SaveGlobalConfig(config.handle));
            a.write(nullptr);  // without a configuration: nothing happens
        } else {
            // Only ever edited by hand.
            QDir().mkpath("./config");
            // The file object ends with this block, which flushes and closes it before ReadFile
            // looks at the result. For SnapDistance the file then holds "[BasicWindow]" and
            // "SnapDistance=12.5".
            QFile file(kIni);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[" + QByteArray(a.section) + "]\n" + line + "\n");
        }
        // The value is in its own section of the file, under its own key, and
        // a new start reads it back.
        const QByteArray text = ReadFile(kIni);
        const qsizetype section = text.indexOf("[" + QByteArray(a.section) + "]");
        // The newline is part of the search so that a longer value can't match: "MaxLogs=25" would
        // also be found in "MaxLogs=250".
        QVERIFY2(section >= 0 && text.indexOf(line + "\n", section) > section, text.constData());
        // A section ends where the next line opens with a bracket, or at the end of the file,
        // where indexOf gives -1. In "[General]\nMaxLogs=25\n[LoginInf]\n" the section is at 0,
        // the line at 10 and the next section at 20, so the line belongs to General.
        const qsizetype next = text.indexOf("\n[", section + 1);
        QVERIFY(next < 0 || text.indexOf(line, section) < next);
        Config config;
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
        QCOMPARE(a.read(config.handle), a.written);
    }

    void accessorsUseTheTestsConfigurationAndOverrides()
    {
        // Parsed from a string, so this configuration has no file behind it. The test keeps
        // ownership and closes it at the end.
        config_t* mine = nullptr;
        QCOMPARE(config_open_string(&mine, "[PPCSDevice]\nAutomaticReconnectionNum=3\n"
                                           "[OverrideAttributes]\nORVV0000001SIMV=override-pw\n"),
                 CONFIG_SUCCESS);
        // Read before the test's configuration is installed, this gives the default 10. The 3
        // further down therefore comes from the installed one.
        QCOMPARE(cfg::AutomaticReconnectionNum(), int64_t(10));
        cfg::SetForTesting(mine);
        QCOMPARE(cfg::Global(), mine);
        QCOMPARE(cfg::AutomaticReconnectionNum(), int64_t(3));
        // Called without a handle, the setter must reach the installed configuration, and the next
        // line looks for the value there directly.
        cfg::SetAutoLogin(true);
        QVERIFY(config_get_bool(mine, "LoginInf", "AutoLogin"));

        std::string value;
        QVERIFY(cfg::OverrideAttribute("ORVV0000001SIMV", &value));
        QCOMPARE(value, std::string("override-pw"));
        // Emptied so that the check after the two failed lookups can tell that neither of them
        // wrote to the output.
        value.clear();
        QVERIFY(!cfg::OverrideAttribute("ORVV0000002SIMV", &value));
        QVERIFY(!cfg::OverrideAttribute("", &value));
        QVERIFY(value.empty());

        // The global pointer is reset before config_close frees the configuration; the other order
        // would leave it pointing at freed memory for a while. accessorDefaults also relies on
        // there being no global configuration.
        cfg::SetForTesting(nullptr);
        QCOMPARE(cfg::Global(), nullptr);
        QVERIFY(!cfg::OverrideAttribute("ORVV0000001SIMV", &value));
        config_close(mine);
    }

    void changeSurvivesRestartAndDeletedKeyFallsBack()
    {
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            config_set_uint(config.handle, "General", "MaxLogs", 25);
            // Zero is a real setting here and not the same as a missing key: it must come back as
            // 0 and not as the default 10.
            config_set_int(config.handle, "PPCSDevice", "RemovePlayCountdown", 0);
            SaveGlobalConfig(config.handle);
        }
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            QCOMPARE(config_get_uint(config.handle, "General", "MaxLogs"), uint64_t(25));
            QCOMPARE(config_get_int(config.handle, "PPCSDevice", "RemovePlayCountdown"), int64_t(0));
        }
        // The user deletes MaxLogs by hand.
        QByteArray text = ReadFile(kIni);
        // Makes sure that the replacement below finds its text. Otherwise it would change nothing,
        // and the test would fail later for a less obvious reason.
        QVERIFY(text.contains("MaxLogs=25"));
        text.replace("MaxLogs=25\n", "");
        QFile file(kIni);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // The edit has to be on disk before the next Config opens the same path.
        file.close();
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            // With its line gone MaxLogs returns to the default 10, while the neighbour that was
            // not touched keeps its stored 0.
            QCOMPARE(config_get_uint(config.handle, "General", "MaxLogs"), uint64_t(10));
            QCOMPARE(config_get_int(config.handle, "PPCSDevice", "RemovePlayCountdown"), int64_t(0));
        }
    }

    void malformedValues()
    {
        QDir().mkpath("./config");
        QFile file(kIni);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Mixes a number that isn't one, a line without an equals sign, a section header without
        // its closing bracket, and bytes that are neither UTF-8 nor printable.
        file.write(
            "[General]\nMaxLogs=abc\nno equals sign here\n[PreviewSet\nDefaultLayoutModel=\xff\xfe\n\x01\x02garbage");
        file.close();
        Config config;
        QVERIFY(config.handle);
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
        const uint64_t maxLogs = config_get_uint(config.handle, "General", "MaxLogs");
        // Both outcomes are accepted for "abc": a conversion that yields 0, or a fall back to the
        // default 10. Any other number fails.
        QVERIFY(maxLogs == 0 || maxLogs == 10);
        const char* dir = config_get_string(config.handle, "PPCSDevice", "liveRecordSaveDir");
        // A key that the broken text does not mention must still get its default.
        QCOMPARE(QString::fromUtf8(dir), QString::fromStdString(m_programFolder));
    }

    void uncreatableRecordFolderFallsBackOnce()
    {
        // A folder under a regular file can't be made.
        QFile blocker("./blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString wanted = QDir::currentPath() + "/blocker/records";
        {
            Config config;
            // Set and saved without applying the defaults first, so that the folder check does not
            // replace the value before it reaches the file.
            config_set_string(config.handle, "PPCSDevice", "liveRecordSaveDir", wanted.toUtf8());
            SaveGlobalConfig(config.handle);
        }
        Config config;
        QStringList errors;
        ApplyGlobalConfigDefaults(config.handle, m_programFolder,
                                  [&](const std::string& m) { errors << QString::fromStdString(m); });
        // Compares the whole list, so a second message would fail the test just as a missing one
        // would.
        QCOMPARE(errors, QStringList{"Failed to create directory " + wanted});
        // The replacement must be a user value, not merely the default showing through, or the
        // file would go on naming the folder that can't be made.
        QVERIFY(config_has_user_value(config.handle, "PPCSDevice", "liveRecordSaveDir"));
        QCOMPARE(QString::fromUtf8(config_get_string(config.handle, "PPCSDevice", "liveRecordSaveDir")),
                 QString::fromStdString(m_programFolder));
        // Saved at once: the next start finds the replacement in the file.
        QVERIFY(ReadFile(kIni).contains(("liveRecordSaveDir=" + m_programFolder).c_str()));
    }

    // The file may name the remembered password's file: it is the user's
    // alone once kept private, also after each save replaced it.
    void keptPrivateAcrossSaves()
    {
        // The umask belongs to the whole process and decides the mode of new files. With 022 a
        // file asked for as 0666 gets 0644, the value expected before the file is kept private.
        const mode_t before = umask(022);
        Config config;
        config_set_string(config.handle, "General", "Language", "en-US");
        QVERIFY(SaveGlobalConfig(config.handle));
        // The mask drops the file type bits and leaves the permissions. A failed stat gives -1,
        // which equals no mode.
        auto modeOf = [] {
            struct stat st {};
            return stat(kIni.toUtf8().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        QCOMPARE(modeOf(), 0644);  // not kept private: the umask's modes
        KeepConfigPrivate(config.handle, kIni.toStdString());
        QCOMPARE(modeOf(), 0600);
        config_set_string(config.handle, "General", "Language", "zh-CN");
        QVERIFY(SaveGlobalConfig(config.handle));
        // A save puts a new file in place of the old one, so the mode set earlier does not carry
        // over by itself; the save has to give it to the replacement.
        QCOMPARE(modeOf(), 0600);
        KeepConfigPrivate(config.handle, std::string());
        umask(before);
    }

    void saveReplacesTheFileWhole()
    {
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            config_set_string(config.handle, "General", "Language", "en-US");
            SaveGlobalConfig(config.handle);
        }
        // Taken while the first file is in place. A rename over it brings another inode to the
        // path, while writing in place would keep this one.
        const ino_t before = Inode(kIni);
        // A crash in an earlier save left a half-written temporary file behind.
        QFile stale(kIni + ".tmp");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("[General]\nLangu");
        stale.close();
        {
            Config config;
            // No defaults are applied here, so "en-US" can come from the saved file alone and not
            // from the cut-off temporary one.
            QCOMPARE(QString(config_get_string(config.handle, "General", "Language")), QString("en-US"));
            config_set_uint(config.handle, "PreviewSet", "DefaultLayoutModel", 5);
            SaveGlobalConfig(config.handle);
        }
        // The new file took the old one's place by rename; it was never rewritten in place.
        QVERIFY(Inode(kIni) != before);
        QVERIFY(!QFile::exists(kIni + ".tmp"));
        const QByteArray text = ReadFile(kIni);
        QVERIFY(text.contains("Language=en-US"));
        QVERIFY(text.contains("DefaultLayoutModel=5"));
    }

    void killedInTheMiddleOfASave()
    {
        // Two versions of the file, each big enough that writing it takes a while.
        auto fill = [](config_t* config, char mark) {
            // 400 values of 120 bytes make 48000 bytes before key names are counted, well above
            // the 40000 checked below. Both versions use the same keys and lengths, so they differ
            // in their marks but not in size.
            for (int i = 0; i < 400; ++i)
                config_set_string(config, "PPCSDevice", ("Key" + std::to_string(i)).c_str(),
                                  std::string(120, mark).c_str());
        };
        QByteArray versions[2];
        // Version 0 is filled with A and version 1 with B. The second pass opens the first file
        // and overwrites every key, which leaves no A behind.
        for (int v = 0; v < 2; ++v) {
            Config config;
            fill(config.handle, v ? 'B' : 'A');
            SaveGlobalConfig(config.handle);
            versions[v] = ReadFile(kIni);
        }
        QVERIFY(versions[0].size() > 40000 && versions[0].size() == versions[1].size());

        // A process that saves the two versions in turn is killed at random
        // moments: the file is always one version or the other, whole.
        std::srand(12345);
        int seen[2] = {0, 0};
        for (int round = 0; round < 60; ++round) {
            // The child tells when its first save is done, so that a slow
            // start (a loaded machine, the sanitizers) never eats the delay.
            int ready[2];
            QCOMPARE(pipe(ready), 0);
            const pid_t child = fork();
            QVERIFY(child >= 0);
            // The child stays in the loop below until it is killed. It must not return from here,
            // or a second copy of the test program would go on running the tests.
            if (child == 0) {
                ::close(ready[0]);
                config_t* config = nullptr;
                config_open(&config, kIni.toUtf8().constData(), CONFIG_OPEN_ALWAYS);
                // Even rounds write A and odd ones B, so the file changes with each save.
                for (unsigned n = 0;; ++n) {
                    fill(config, n % 2 ? 'B' : 'A');
                    SaveGlobalConfig(config);
                    if (n == 0) {
                        const char byte = 1;
                        (void)!::write(ready[1], &byte, 1);
                        ::close(ready[1]);
                    }
                }
            }
            ::close(ready[1]);
            char byte = 0;
            // Waits for the child's byte. The parent has closed its own copy of the write end, so
            // a child that dies early gives end of file and a result of 0 instead of a wait
            // without end.
            const ssize_t got = ::read(ready[0], &byte, 1);
            ::close(ready[0]);
            if (got == 1)
                usleep(useconds_t(std::rand() % 20000));
            ::kill(child, SIGKILL);
            int status = 0;
            // Once waitpid returns the child is gone and can no longer change the file while it is
            // read below. The check of the byte comes after it, so that a failure there leaves no
            // child behind.
            QCOMPARE(waitpid(child, &status, 0), child);
            QCOMPARE(got, ssize_t(1));
            const QByteArray text = ReadFile(kIni);
            QVERIFY2(text == versions[0] || text == versions[1],
                     qPrintable(QString("round %1: %2 bytes").arg(round).arg(text.size())));
            // The comparison serves as the index: false counts an A file in seen[0], true a B file
            // in seen[1].
            ++seen[text == versions[1]];
        }
        // The kills fell on both versions, so saves really were under way.
        QVERIFY(seen[0] > 0 && seen[1] > 0);
    }

    void nothingToSaveWritesNothing()
    {
        Config config;
        // ApplyGlobalConfigDefaults saves by itself when it replaces a folder, as
        // uncreatableRecordFolderFallsBackOnce shows. Here it replaces nothing, so the file must
        // stay as empty as opening it left it.
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
        QVERIFY(!QFile::exists(kIni + ".tmp"));
        QCOMPARE(ReadFile(kIni), QByteArray());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(ConfigTest)
#include "test_config.moc"
