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
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString kIni = "./config/global.ini";

struct Config {
    config_t* handle = nullptr;
    Config()
    {
        QDir().mkpath("./config");
        config_open(&handle, kIni.toUtf8().constData(), CONFIG_OPEN_ALWAYS);
    }
    ~Config() { config_close(handle); }
};

ino_t Inode(const QString& path)
{
    struct stat st{};
    stat(path.toUtf8().constData(), &st);
    return st.st_ino;
}

}  // namespace

class ConfigTest : public QObject {
    Q_OBJECT

    std::string m_programFolder;

private slots:
    void init()
    {
        QDir("./config").removeRecursively();
        m_programFolder = QDir::currentPath().toStdString() + "/program";
        QDir().mkpath(QString::fromStdString(m_programFolder));
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString folder = QDir::currentPath() + "/program";
        QTest::newRow("MaxLogs") << "General" << "MaxLogs" << "10";
        QTest::newRow("CloseWindowModel") << "General" << "CloseWindowModel" << "0";
        QTest::newRow("ServerRegion") << "General" << "ServerRegion" << "0";
        QTest::newRow("GraphicsAPI") << "General" << "GraphicsAPI" << "libobs-d3d11.dll";
        QTest::newRow("Language has none") << "General" << "Language" << "";
        QTest::newRow("snapshot") << "PPCSDevice" << "snapshot" << folder + "/snapshot";
        QTest::newRow("ReplaySnapshot") << "PPCSDevice" << "ReplaySnapshot" << folder + "/snapshot";
        QTest::newRow("RemovePlayCountdown") << "PPCSDevice" << "RemovePlayCountdown" << "10";
        QTest::newRow("RemovePlayCountdownLw") << "PPCSDevice" << "RemovePlayCountdownLw" << "3";
        QTest::newRow("AutomaticReconnectionNum") << "PPCSDevice" << "AutomaticReconnectionNum" << "10";
        QTest::newRow("RecordingSegmentation") << "PPCSDevice" << "RecordingSegmentation" << "30";
        QTest::newRow("AutoOpenLiveStream") << "PPCSDevice" << "AutoOpenLiveStream" << "false";
        QTest::newRow("liveRecordSaveDir") << "PPCSDevice" << "liveRecordSaveDir" << folder;
        QTest::newRow("DefaultLayoutModel") << "PreviewSet" << "DefaultLayoutModel" << "2";
        QTest::newRow("ShowNicknameTitle") << "PreviewSet" << "ShowNicknameTitle" << "false";
        QTest::newRow("AutoLogin has none") << "LoginInf" << "AutoLogin" << "";
    }
    void defaults()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        Config config;
        int errors = 0;
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, [&](const std::string&) { ++errors; });
        QCOMPARE(errors, 0);
        const char* value = config_get_string(config.handle, section.toUtf8(), key.toUtf8());
        QCOMPARE(QString::fromUtf8(value ? value : ""), expected);
        QVERIFY(!config_has_user_value(config.handle, section.toUtf8(), key.toUtf8()));
        // The typed readers agree with the table.
        QCOMPARE(config_get_uint(config.handle, "General", "MaxLogs"), uint64_t(10));
        QCOMPARE(config_get_uint(config.handle, "PreviewSet", "DefaultLayoutModel"), uint64_t(2));
        QCOMPARE(config_get_bool(config.handle, "PPCSDevice", "AutoOpenLiveStream"), false);
    }

    void changeSurvivesRestartAndDeletedKeyFallsBack()
    {
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            config_set_uint(config.handle, "General", "MaxLogs", 25);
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
        QVERIFY(text.contains("MaxLogs=25"));
        text.replace("MaxLogs=25\n", "");
        QFile file(kIni);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            QCOMPARE(config_get_uint(config.handle, "General", "MaxLogs"), uint64_t(10));
            QCOMPARE(config_get_int(config.handle, "PPCSDevice", "RemovePlayCountdown"), int64_t(0));
        }
    }

    void malformedValues()
    {
        QDir().mkpath("./config");
        QFile file(kIni);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nMaxLogs=abc\nno equals sign here\n[PreviewSet\nDefaultLayoutModel=\xff\xfe\n\x01\x02garbage");
        file.close();
        Config config;
        QVERIFY(config.handle);
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
        const uint64_t maxLogs = config_get_uint(config.handle, "General", "MaxLogs");
        QVERIFY(maxLogs == 0 || maxLogs == 10);
        const char* dir = config_get_string(config.handle, "PPCSDevice", "liveRecordSaveDir");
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
            config_set_string(config.handle, "PPCSDevice", "liveRecordSaveDir", wanted.toUtf8());
            SaveGlobalConfig(config.handle);
        }
        Config config;
        QStringList errors;
        ApplyGlobalConfigDefaults(config.handle, m_programFolder,
                                  [&](const std::string& m) { errors << QString::fromStdString(m); });
        QCOMPARE(errors, QStringList{"Failed to create directory " + wanted});
        QVERIFY(config_has_user_value(config.handle, "PPCSDevice", "liveRecordSaveDir"));
        QCOMPARE(QString::fromUtf8(config_get_string(config.handle, "PPCSDevice", "liveRecordSaveDir")),
                 QString::fromStdString(m_programFolder));
        // Saved at once: the next start finds the replacement in the file.
        QVERIFY(ReadFile(kIni).contains(("liveRecordSaveDir=" + m_programFolder).c_str()));
    }

    void saveReplacesTheFileWhole()
    {
        {
            Config config;
            ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
            config_set_string(config.handle, "General", "Language", "en-US");
            SaveGlobalConfig(config.handle);
        }
        const ino_t before = Inode(kIni);
        // A crash in an earlier save left a half-written temporary file behind.
        QFile stale(kIni + ".tmp");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("[General]\nLangu");
        stale.close();
        {
            Config config;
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
            for (int i = 0; i < 400; ++i)
                config_set_string(config, "PPCSDevice", ("Key" + std::to_string(i)).c_str(),
                                  std::string(120, mark).c_str());
        };
        QByteArray versions[2];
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
            if (child == 0) {
                ::close(ready[0]);
                config_t* config = nullptr;
                config_open(&config, kIni.toUtf8().constData(), CONFIG_OPEN_ALWAYS);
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
            const ssize_t got = ::read(ready[0], &byte, 1);
            ::close(ready[0]);
            if (got == 1)
                usleep(useconds_t(std::rand() % 20000));
            ::kill(child, SIGKILL);
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QCOMPARE(got, ssize_t(1));
            const QByteArray text = ReadFile(kIni);
            QVERIFY2(text == versions[0] || text == versions[1],
                     qPrintable(QString("round %1: %2 bytes").arg(round).arg(text.size())));
            ++seen[text == versions[1]];
        }
        // The kills fell on both versions, so saves really were under way.
        QVERIFY(seen[0] > 0 && seen[1] > 0);
    }

    void nothingToSaveWritesNothing()
    {
        Config config;
        ApplyGlobalConfigDefaults(config.handle, m_programFolder, {});
        QVERIFY(!QFile::exists(kIni + ".tmp"));
        QCOMPARE(ReadFile(kIni), QByteArray());
    }
};

QTEST_GUILESS_MAIN(ConfigTest)
#include "test_config.moc"
