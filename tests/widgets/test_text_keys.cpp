// Every text the program shows has its words in both languages: the text
// keys its sources hand to a lookup (directly, through a helper or from a
// table of keys) are in data/Locales/en-US.ini and zh-CN.ini, and every
// result code a user can meet reads as words, not as a key or a bare number.
#include "app/Locale.h"
#include "support/TestSupport.h"
#include "devices/lan/LanDeviceService.h"
#include "widgets/OperateFeedback.h"
#include "widgets/SettingFailedPrompt.h"

#include <util/config-file.h>
#include <util/text-lookup.h>

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <memory>

using namespace testsupport;

namespace {

// The folders of the program's own windows (the plug-ins carry their own
// module texts).
const char* const kProgramFolders[] = {"app",     "widgets", "views",    "mainwindow",
                                       "devices", "device",  "playback", "settings"};

// A function through which a text key is looked up, and which of its
// arguments is the key (-1: every argument). A key handed to Qt's translation
// calls is looked up without its blanks. file: only calls in files whose path
// ends so (for helpers with a common name).
struct Lookup {
    const char* name;
    int keyArgument;
    bool withoutBlanks = false;
    const char* file = nullptr;
    char opening = '(';
};
const Lookup kLookups[] = {
    {"TranslateKey", 0},
    {"tr", 0, true},
    {"Tr", 0, true},
    {"translate", 1, true},
    {"FormText", 0, true},                              // PTZ pad
    {"MakeButton", 2},                                  // control bar, device pages, batch dialog
    {"SetTips", 0},                                     // login dialog
    {"AddEntry", 1},                                    // device tree menu
    {"later", 0, false, "AccountMenu.cpp"},             // account menu entries
    {"button", 3, false, "PageNavigator.cpp"},          // page buttons' tool tips
    {"showPreviewHint", 0},                             // main window
    {"Notice", 0},                                      // device settings
    {"Prompt", 0},                                      // device settings, firmware upgrade
    {"ShowTip", 0},                                     // record plan
    {"ShowPrompt", 0},                                  // record plan
    {"Text", 0, false, "AddDeviceChain.cpp"},           // add-device progress
    {"SetUpDeviceTable", 1},                            // device tables' headers
    {"Confirm", 0, false, "BatchOperation.cpp"},        // batch dialog
    {"MakeHeader", 0},                                  // dialog titles
    {"MakeActionButton", 0},                            // dialog buttons
    {"addRow", 0, false, "BaseDialog.cpp"},             // dialog forms
    {"warn", 1, false, "BaseDialog.cpp"},               // password dialog's warnings
    {"SetTexts", 1, true},                              // settings lists
    {"rebuild", -1, false, "GeneralPage.cpp"},          // night vision list (pairs: key, value)
    {"return", 1, false, "LanDeviceService.cpp", '{'},  // address change results (code, key)
};

// Tables of keys: every element, or the given field of each element.
struct KeyTable {
    const char* file;
    const char* name;
    int field;  // -1: the table is a list of keys
};
const KeyTable kKeyTables[] = {
    {"mainwindow/menus/PictureMenu.h", "kStreamKeys", -1},
    {"mainwindow/BasicForm.cpp", "kPageButtons", 0},
    {"settings/device/tfcard/TFCardPage.cpp", "kCardStates", -1},
    {"playback/plan/SdCardState.cpp", "kStates", 0},
};

// Keys put together at run time from a key of the sources (an argument that
// joins texts with + is one of these, not a key).
const char* const kBuiltKeys[] = {"PowerMode0Tips", "PowerMode5Tips"};

QString ReadSource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The text with its comments blanked out (string and character literals kept).
QString WithoutComments(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\')
                    ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            for (; i < out.size() && out[i] != '\n'; ++i)
                out[i] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            for (; i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/'); ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
            if (i + 1 < out.size())
                out[i] = out[i + 1] = ' ';
        }
    }
    return out;
}

// The arguments of the call whose opening bracket is at open, split at the
// commas of the outermost level; empty when the bracket is not closed.
QStringList Arguments(const QString& text, qsizetype open, QChar opening = '(', QChar closing = ')')
{
    QStringList args;
    QString current;
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '"' || c == '\'') {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
            current += text.mid(start, i - start + 1);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ == 0 && c == opening)
                continue;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0 && c == closing) {
                args << current;
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args << current;
            current.clear();
            continue;
        }
        current += c;
    }
    return {};
}

// The string literals of a piece of code, unescaped for the few escapes keys
// could carry.
QStringList Literals(const QString& code)
{
    static const QRegularExpression literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
    QStringList found;
    for (auto it = literal.globalMatch(code); it.hasNext();)
        found << it.next().captured(1).replace("\\\"", "\"").replace("\\\\", "\\");
    return found;
}

struct Found {
    QString key;
    QString where;
};

// Every key the program's sources hand to a lookup.
QList<Found> KeysOfTheSources(const QString& root)
{
    QList<Found> keys;
    for (const char* folder : kProgramFolders) {
        QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            const QString text = WithoutComments(ReadSource(path));
            for (const Lookup& lookup : kLookups) {
                if (lookup.file && !path.endsWith(QString("/") + lookup.file))
                    continue;
                const QRegularExpression call(
                    QString(R"((?<![A-Za-z0-9_])%1\s*\%2)").arg(lookup.name).arg(lookup.opening));
                const QChar closing = lookup.opening == '{' ? '}' : ')';
                for (auto m = call.globalMatch(text); m.hasNext();) {
                    const auto match = m.next();
                    const QStringList args = Arguments(text, match.capturedEnd() - 1, lookup.opening, closing);
                    QStringList chosen;
                    if (lookup.keyArgument < 0)
                        chosen = args;
                    else if (lookup.keyArgument < args.size())
                        chosen << args[lookup.keyArgument];
                    // rebuild's pairs: the first of each pair is the key.
                    if (lookup.keyArgument < 0 && QString(lookup.name) == "rebuild") {
                        chosen.clear();
                        static const QRegularExpression pair("\\{\\s*(\"(?:[^\"\\\\]|\\\\.)*\")\\s*,");
                        for (auto p = pair.globalMatch(args.join(',')); p.hasNext();)
                            chosen << p.next().captured(1);
                    }
                    const int line = int(text.left(match.capturedStart()).count('\n')) + 1;
                    static const QRegularExpression joined("\\+(?=(?:[^\"]*\"[^\"]*\")*[^\"]*$)");
                    for (const QString& arg : chosen)
                        for (QString key : joined.match(arg).hasMatch() ? QStringList() : Literals(arg)) {
                            if (key.isEmpty())  // no text at all (an empty header cell)
                                continue;
                            if (lookup.withoutBlanks)
                                key.remove(' ');
                            keys.append(Found{key, QString("%1:%2 (%3)").arg(relative).arg(line).arg(lookup.name)});
                        }
                }
            }
            for (const KeyTable& table : kKeyTables) {
                if (relative != table.file)
                    continue;
                const QRegularExpression start(QString(R"(\b%1\s*\[\s*\]\s*=\s*\{)").arg(table.name));
                const auto match = start.match(text);
                if (!match.hasMatch()) {
                    keys.append(Found{QString("<table %1 not found>").arg(table.name), relative});
                    continue;
                }
                const QStringList elements = Arguments(text, match.capturedEnd() - 1, '{', '}');
                for (const QString& element : elements) {
                    QString code = element;
                    if (table.field >= 0) {
                        const QStringList fields = Arguments(element.trimmed(), 0, '{', '}');
                        code = table.field < fields.size() ? fields[table.field] : QString();
                    }
                    for (const QString& key : Literals(code))
                        keys.append(Found{key, QString("%1 (%2)").arg(relative, table.name)});
                }
            }
        }
    }
    for (const char* key : kBuiltKeys)
        keys.append(Found{key, "built at run time"});
    return keys;
}

bool HasHan(const QString& text)
{
    for (const QChar c : text)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

struct Table {
    lookup_t* handle = nullptr;
    explicit Table(const QString& path) : handle(text_lookup_create(path.toUtf8().constData())) {}
    ~Table() { text_lookup_destroy(handle); }
    // The key's text, empty when the file lacks it. A key with blanks is
    // looked up under its blank-free spelling too.
    QString Text(const QString& key) const
    {
        for (const QString& spelling : {key, QString(key).remove(' ')}) {
            const char* text = nullptr;
            if (handle && text_lookup_getstr(handle, spelling.toUtf8().constData(), &text) && text && *text)
                return QString::fromUtf8(text);
        }
        return {};
    }
};

// A text that shows nothing, or a key instead of words (one run of letters,
// digits, dots and underscores with a capital, dot or underscore inside, as
// "OperationFailed"; a single word as "Failed" is words).
bool LooksLikeAKey(const QString& text)
{
    static const QRegularExpression key("^[A-Za-z0-9_.]+$");
    static const QRegularExpression inside("^.+[A-Z_.]");
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || (key.match(trimmed).hasMatch() && inside.match(trimmed).hasMatch());
}

// Loads the program's locale files, copied from the sources into the working
// folder, in the given language.
struct LoadedLanguage {
    config_t* config = nullptr;
    explicit LoadedLanguage(const char* language)
    {
        const QString source = SourceDir() + "/data";
        QDir("data").removeRecursively();
        QDir().mkpath("data/Locales");
        for (const char* file : {"locale.ini", "Locales/zh-CN.ini", "Locales/en-US.ini"})
            QFile::copy(source + "/" + file, QString("data/") + file);
        config_open_string(&config, "");
        config_set_string(config, "General", "Language", language);
        loaded = InitLocale(config, {});
    }
    ~LoadedLanguage()
    {
        DestroyLocale();
        config_close(config);
    }
    bool loaded = false;
};

}  // namespace

class TextKeysTest : public QObject {
    Q_OBJECT
private slots:
    // Every key the sources look up has a text in both locale files, the
    // English one in English.
    void everyKeyHasBothTexts()
    {
        const QString root = SourceDir();
        QVERIFY2(!root.isEmpty(), "ORVALIS_SOURCE_DIR is not set");
        const Table en(root + "/data/Locales/en-US.ini");
        const Table zh(root + "/data/Locales/zh-CN.ini");
        QVERIFY(en.handle && zh.handle);

        const QList<Found> keys = KeysOfTheSources(root);
        // The scan reaches the windows' texts (well over a few hundred keys).
        QVERIFY2(keys.size() > 300, qPrintable(QString::number(keys.size())));
        QMap<QString, QString> missing;
        for (const Found& found : keys) {
            QStringList lacking;
            const QString english = en.Text(found.key);
            if (english.isEmpty())
                lacking << "no en-US";
            else if (HasHan(english))
                lacking << "en-US in Chinese";
            if (zh.Text(found.key).isEmpty())
                lacking << "no zh-CN";
            if (!lacking.isEmpty())
                missing.insert(found.key, found.where + ": " + lacking.join(", "));
        }
        for (auto it = missing.cbegin(); it != missing.cend(); ++it)
            qWarning().noquote() << QString("missing \"%1\" (%2)").arg(it.key(), it.value());
        QVERIFY2(missing.isEmpty(), qPrintable(QString("%1 keys without both texts").arg(missing.size())));
    }

    void everyCodeHasItsText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh-CN") << "zh-CN";
        QTest::newRow("en-US") << "en-US";
    }

    // Every result a user can meet reads as words of the chosen language:
    // the manual-add dialog's line (with its code in brackets), the
    // operation log's reason and the setting prompt.
    void everyCodeHasItsText()
    {
        QFETCH(QString, language);
        const LoadedLanguage loaded(language.toUtf8().constData());
        QVERIFY(loaded.loaded);
        const bool chinese = language == "zh-CN";
        QStringList wrong;
        auto check = [&](const QString& what, const QString& text) {
            if (LooksLikeAKey(text) || HasHan(text) != chinese)
                wrong << QString("%1: \"%2\"").arg(what, text);
        };

        // The ending codes that come without a text of their own (codes 8
        // and 9 carry theirs in the body).
        for (const OperateFeedbackType type :
             {OperateFeedbackType::PwdErr, OperateFeedbackType::CloseConnect, OperateFeedbackType::InvalidDevice,
              OperateFeedbackType::SynchronousFailed, OperateFeedbackType::UpdateDeviceArgsFailed,
              OperateFeedbackType::DeviceNotRegist, OperateFeedbackType::Timeout, OperateFeedbackType::RequestFailed}) {
            const int code = int(type);
            const QString detail = feedback::ReplyDetail("", code);
            check(QString("detail of %1").arg(code), detail);
            const feedback::ResultLine line = feedback::ManualAddLine(code, detail);
            check(QString("line of %1").arg(code), line.text);
            if (!line.text.endsWith(QString(" (%1)").arg(code)) || !line.text.contains(detail))
                wrong << QString("line of %1: \"%2\"").arg(code).arg(line.text);
            check(QString("log reason of %1").arg(code), feedback::LogSuffix(code));
        }
        check("success", feedback::ManualAddLine(0, {}).text);
        check("progress", feedback::ManualAddLine(8, "x").text.chopped(2));
        check("outcome", feedback::OutcomeLine(false, {}, false));
        for (const auto failure : {settingfailed::Failure::Refused, settingfailed::Failure::Unanswered})
            check("setting prompt", TranslateKey(settingfailed::TextKey(failure)));
        // The LAN address change: the camera's answers and its silence.
        for (const int answer : {0x8000, 0x8001, 0x8002, -9, 0x1234})
            check(QString("address change %1").arg(answer),
                  TranslateKey(LanDeviceService::MapModifyResult(answer).key));
        QVERIFY2(wrong.isEmpty(), qPrintable("\n" + wrong.join("\n")));
    }

    void passwordWarningTellsTheRule_data() { everyCodeHasItsText_data(); }

    // The new-password warning names the lengths the rule takes: 8 to 16
    // letters and digits.
    void passwordWarningTellsTheRule()
    {
        QFETCH(QString, language);
        const LoadedLanguage loaded(language.toUtf8().constData());
        QVERIFY(loaded.loaded);
        const QString warning = TranslateKey("PasswordPromptWarning");
        static const QRegularExpression number("\\d+");
        QStringList numbers;
        for (auto it = number.globalMatch(warning); it.hasNext();)
            numbers << it.next().captured();
        QCOMPARE(numbers, QStringList({"8", "16"}));
    }
};

QTEST_GUILESS_MAIN(TextKeysTest)
#include "test_text_keys.moc"
