// Locale texts: the base table with the chosen language laid over it, the
// first-start language search, the translator, and missing or broken files.
#include "app/Locale.h"

#include "platform/Locale.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace testsupport;

namespace {

// Writes one test file, replacing what was there. The QFile closes at the end of the function, so
// the text is on disk before a test reads it.
void Write(const QString& path, const QByteArray& text)
{
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Lays out the files that the tests start from. zh-CN is the base table; en-US leaves out OnlyBase
// and 请输入账号 on purpose, so that looking them up shows the fall back to the base.
void WriteStandardData()
{
    // Clears the whole folder first, because some tests put folders where files belong or remove
    // files.
    QDir("data").removeRecursively();
    Write("data/locale.ini", "[zh-CN]\nName=简体中文\n\n[en-US]\nName=English\n");
    Write("data/Locales/zh-CN.ini",
          "Hello=\"你好\"\nOnlyBase=\"仅基础\"\nSavePwd=\"记住密码\"\n请输入账号=\"请输入账号\"\n");
    Write("data/Locales/en-US.ini", "Hello=\"Hello\"\nSavePwd=\"Remember password\"\n");
}

// A configuration in memory together with the locale built from it. Without a language nothing is
// stored under General/Language, which is how a first start looks.
struct Config {
    config_t* handle = nullptr;
    explicit Config(const char* language = nullptr)
    {
        config_open_string(&handle, "");
        if (language)
            config_set_string(handle, "General", "Language", language);
    }
    ~Config()
    {
        // The locale goes before the configuration it was set up with, and the next Config starts
        // without a leftover table.
        DestroyLocale();
        config_close(handle);
    }
};

}  // namespace

class LocaleTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and each data row, so a test may damage the
    // files freely.
    void init() { WriteStandardData(); }

    void chosenLanguageOverBase()
    {
        Config config("en-US");
        QVERIFY(InitLocale(config.handle, {}));
        QCOMPARE(TranslateKey("Hello"), QString("Hello"));
        // en-US has no such key, so the base text shows through.
        QCOMPARE(TranslateKey("OnlyBase"), QString("仅基础"));
        // A key in neither table comes back as its own text.
        QCOMPARE(TranslateKey("Missing.Key"), QString("Missing.Key"));
        QCOMPARE(TranslateKey("请输入账号"), QString("请输入账号"));
        QCOMPARE(TranslateKey(nullptr), QString());
        // InitLocale also sets Qt's default locale, with the hyphen of the code turned into an
        // underscore.
        QCOMPARE(QLocale().name(), QString("en_US"));
    }

    void baseLanguageInAnyCase()
    {
        Config config("ZH-cn");
        QVERIFY(InitLocale(config.handle, {}));
        QCOMPARE(TranslateKey("Hello"), QString("你好"));
        // Only the comparison ignores case; the stored spelling is not rewritten.
        QCOMPARE(QString(config_get_string(config.handle, "General", "Language")), QString("ZH-cn"));
    }

    void translatorUsesKeysWithoutBlanks()
    {
        Config config("en-US");
        QVERIFY(InitLocale(config.handle, {}));
        OBSTranslator translator;
        // A QTranslator without a loaded file calls itself empty, and installTranslator() answers
        // false for an empty one, so this has to be overridden.
        QVERIFY(!translator.isEmpty());
        // The blank is taken out before the lookup: "Save Pwd" finds SavePwd.
        QCOMPARE(translator.translate("X", "Save Pwd"), QString("Remember password"));
        // A miss gives back the source text with its blanks, not the shortened key.
        QCOMPARE(translator.translate("X", "Not A Key"), QString("Not A Key"));
        QCoreApplication::installTranslator(&translator);
        // The same lookup by way of Qt, this time with two blanks in the source.
        QCOMPARE(QCoreApplication::translate("Dialog", "Save  Pwd"), QString("Remember password"));
        QCoreApplication::removeTranslator(&translator);
    }

    void firstStartUsesPreferredLanguage()
    {
        // LANGUAGE=en_GB:fr_FR was set before the application started.
        const auto languages = platform::GetUserPreferredUILanguages();
        // front() needs at least one entry; a failed check leaves the test before it is called.
        QVERIFY(!languages.empty());
        QCOMPARE(QString::fromStdString(languages.front()), QString("en-GB"));

        // No stored language, so InitLocale searches the system's list.
        Config config;
        LogCapture log;
        QVERIFY(InitLocale(config.handle, {}));
        // LogCapture puts the numeric level before the text, 300 being LOG_INFO. The list has no
        // en-GB, and the first two letters lead to en-US.
        QVERIFY2(log.Contains("300: Using preferred locale 'en-US'"), qPrintable(log.Lines().join('\n')));
        QCOMPARE(TranslateKey("Hello"), QString("Hello"));
        QCOMPARE(QLocale().name(), QString("en_US"));
        // What the user saw is what the next start shows.
        QVERIFY(config_has_user_value(config.handle, "General", "Language"));
        QCOMPARE(QString(config_get_string(config.handle, "General", "Language")), QString("en-US"));
    }

    void firstStartWithoutLocaleList()
    {
        // Without the list there is nothing to match the system's languages against.
        QFile::remove("data/locale.ini");
        Config config;
        LogCapture log;
        QVERIFY(InitLocale(config.handle, {}));
        QVERIFY(log.Contains("Could not find locale.ini path"));
        QCOMPARE(TranslateKey("Hello"), QString("你好"));
        // The base language for this run; nothing stored, so that a later
        // start still follows the system.
        QCOMPARE(QString(config_get_string(config.handle, "General", "Language")), QString("zh-CN"));
        // config_get_string also returns defaults, so only this call shows that the value above
        // was not stored for the user.
        QVERIFY(!config_has_user_value(config.handle, "General", "Language"));
    }

    void firstStartSkipsBrokenFiles()
    {
        // A folder in place of the locale list: as if it were missing.
        QFile::remove("data/locale.ini");
        // Makes a folder with the list's name: the path exists but cannot be read as a file.
        QVERIFY(QDir().mkpath("data/locale.ini"));
        {
            // The block ends this locale and capture before the second half sets up its own.
            Config config;
            LogCapture log;
            QVERIFY(InitLocale(config.handle, {}));
            QVERIFY(log.Contains("Could not find locale.ini path"));
        }
        // The folder has to go first, or the file of the same name could not be opened for
        // writing.
        QVERIFY(QDir("data/locale.ini").removeRecursively());
        Write("data/locale.ini", "[zh-CN]\nName=简体中文\n\n[en-US]\nName=English\n");

        // The preferred language's file is broken: the base language stays.
        Write("data/Locales/en-US.ini", QByteArray("Hello=\"\xff\"\n"));
        // The file just written holds a 0xff byte, which never occurs in UTF-8, so it is refused
        // as a whole.
        Config config;
        LogCapture log;
        QVERIFY(InitLocale(config.handle, {}));
        QVERIFY(log.Contains("100: Failed to add locale file 'data/Locales/en-US.ini'"));
        // The notice may appear only once the preferred file has really been loaded.
        QVERIFY(!log.Contains("Using preferred locale"));
        QCOMPARE(TranslateKey("Hello"), QString("你好"));
        QCOMPARE(QString(config_get_string(config.handle, "General", "Language")), QString("zh-CN"));
        // The base language is in use but not stored, just as when the list is missing.
        QVERIFY(!config_has_user_value(config.handle, "General", "Language"));
    }

    void missingOrBrokenFiles()
    {
        {
            // The chosen language's file is missing: base texts and a log line.
            QFile::remove("data/Locales/en-US.ini");
            Config config("en-US");
            LogCapture log;
            QVERIFY(InitLocale(config.handle, {}));
            // A file not found is named by the path asked for; one found but unusable is named
            // with its data/ folder, as in the loop below.
            QVERIFY(log.Contains("100: Could not find locale file 'Locales/en-US.ini'"));
            QCOMPARE(TranslateKey("Hello"), QString("你好"));
        }
        {
            // A folder where the language file should be.
            QVERIFY(QDir().mkpath("data/Locales/en-US.ini"));
            Config config("en-US");
            LogCapture log;
            QVERIFY(InitLocale(config.handle, {}));
            QVERIFY(log.Contains("100: Could not find locale file 'Locales/en-US.ini'"));
            QCOMPARE(TranslateKey("Hello"), QString("你好"));
            // The loop below writes a file at this path, which a folder would block.
            QVERIFY(QDir("data/Locales/en-US.ini").removeRecursively());
        }
        // The first sample starts with NUL, so its length of 12 is given; counted as a string it
        // would be empty. The long tail makes it a large file as well.
        for (const QByteArray& garbage : {QByteArray("\x00\xff\xfe=\"\n\"\"\"\n=\n", 12) + QByteArray(70000, 'x'),
                                          QByteArray("Hello=\"\xc4\xe3\xba\xc3\"\n"),  // another encoding
                                          QByteArray("Hello=\"Hel\xe2\x82")}) {        // cut inside a character
            // A broken language file is not laid over the base texts.
            Write("data/Locales/en-US.ini", garbage);
            Config config("en-US");
            LogCapture log;
            QVERIFY(InitLocale(config.handle, {}));
            QVERIFY(log.Contains("100: Failed to add locale file 'data/Locales/en-US.ini'"));
            // Hello is the key that the broken samples try to set, so a partly applied file would
            // show here.
            QCOMPARE(TranslateKey("Hello"), QString("你好"));
            QCOMPARE(TranslateKey("OnlyBase"), QString("仅基础"));
        }
        {
            // A folder where the base file should be: as missing.
            QFile::remove("data/Locales/zh-CN.ini");
            QVERIFY(QDir().mkpath("data/Locales/zh-CN.ini"));
            Config config("en-US");
            LogCapture log;
            QStringList errors;
            // The callback collects what would be shown to the user. Comparing the whole list also
            // proves that the error comes once.
            QVERIFY(!InitLocale(config.handle, [&](const std::string& m) { errors << QString::fromStdString(m); }));
            QCOMPARE(errors, QStringList{"Failed to find locale/zh-CN.ini"});
            QVERIFY(log.Contains("100: Failed to find locale/zh-CN.ini"));
            QVERIFY(QDir("data/Locales/zh-CN.ini").removeRecursively());
        }
        {
            // The base file is missing: one error, in the log too, and no table.
            QFile::remove("data/Locales/zh-CN.ini");
            Config config("en-US");
            LogCapture log;
            QStringList errors;
            QVERIFY(!InitLocale(config.handle, [&](const std::string& m) { errors << QString::fromStdString(m); }));
            QCOMPARE(errors, QStringList{"Failed to find locale/zh-CN.ini"});
            QVERIFY(log.Contains("100: Failed to find locale/zh-CN.ini"));
            // With no table at all the key itself comes back, so callers still get a text.
            QCOMPARE(TranslateKey("Hello"), QString("Hello"));
            // Without a reporter the log line is all there is.
            LogCapture quiet;
            // The reporter is optional: an empty one must not be called, and the result is still
            // false.
            QVERIFY(!InitLocale(config.handle, {}));
            QVERIFY(quiet.Contains("100: Failed to find locale/zh-CN.ini"));
        }
        {
            // An empty base file gives no table: the error names the file.
            Write("data/Locales/zh-CN.ini", "");
            Config config("en-US");
            LogCapture log;
            QStringList errors;
            QVERIFY(!InitLocale(config.handle, [&](const std::string& m) { errors << QString::fromStdString(m); }));
            // The file exists this time, so the message differs from the missing case and gives
            // the path that was found.
            const QString message = "Failed to create locale from file 'data/Locales/zh-CN.ini'";
            QCOMPARE(errors, QStringList{message});
            QVERIFY(log.Contains("100: " + message));
        }
    }

    void preferredLocaleMatching_data()
    {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("prefix match") << QStringList{"en-US", "fr-FR"} << QStringList{"en-US"};
        QTest::newRow("two-letter match") << QStringList{"en-GB", "fr-FR"} << QStringList{"en-US"};
        // Traced: zh-TW gives zh-CN by its first two letters, en-AU gives en-US, and zh-CN and en
        // lead to codes already taken.
        QTest::newRow("order kept, duplicates dropped")
            << QStringList{"zh-TW", "en-AU", "zh-CN", "en"} << QStringList{"zh-CN", "en-US"};
        // The one-letter entry is shorter than the two letters compared and must neither match nor
        // be read past its end.
        QTest::newRow("nothing matches") << QStringList{"fr-FR", "d"} << QStringList{};
        QTest::newRow("empty system list") << QStringList{} << QStringList{};
    }
    void preferredLocaleMatching()
    {
        QFETCH(QStringList, system);
        QFETCH(QStringList, expected);
        std::vector<std::string> ui;
        for (const QString& s : system)
            ui.push_back(s.toStdString());
        // The list is passed in directly, so the matching is tested apart from locale.ini.
        const std::vector<std::pair<std::string, std::string>> list = {{"zh-CN", "简体中文"}, {"en-US", "English"}};
        QStringList result;
        for (const std::string& code : GetPreferredLocales(ui, list))
            result << QString::fromStdString(code);
        QCOMPARE(result, expected);
    }

    void localeList()
    {
        // Pairs of code and display name, in the order of the file's sections.
        auto list = LoadLocaleList();
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(QString::fromStdString(list[0].first), QString("zh-CN"));
        QCOMPARE(QString::fromStdString(list[1].second), QString("English"));
        QFile::remove("data/locale.ini");
        // Called directly, a missing list throws, while InitLocale gets by with a log line.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LoadLocaleList());
    }
};

// A main of its own instead of a QTEST macro, because the environment has to be set before the
// application object exists and Qt looks up the system locale.
int main(int argc, char** argv)
{
    // A colon-separated list in order of preference; firstStartUsesPreferredLanguage() counts on
    // en_GB coming first.
    qputenv("LANGUAGE", "en_GB:fr_FR");
    qputenv("LANG", "en_GB.UTF-8");
    QCoreApplication app(argc, argv);
    LocaleTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_locale.moc"
