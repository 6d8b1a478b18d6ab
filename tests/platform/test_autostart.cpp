// Starting with the desktop session: the XDG autostart entry's Exec value
// for program paths a user's system may hold (quoted and escaped by the
// desktop entry rules), and writing, finding and removing the entry in the
// test's own configuration home.

#include "platform/session/Autostart.h"

#include <QDir>
#include <QFile>
#include <QTest>

class AutostartTest : public QObject {
    Q_OBJECT

private slots:
    void execValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        // The path is one quoted argument; inside it '"', '`', '$' and '\'
        // take a backslash and '%' is doubled; then every backslash of the
        // value is written twice (the string escape of the entry file).
        QTest::newRow("plain") << "/opt/corvan/orvalis"
                               << R"("/opt/corvan/orvalis")";
        QTest::newRow("space") << "/opt/my app/orvalis"
                               << R"("/opt/my app/orvalis")";
        QTest::newRow("percent") << "/opt/50%/orvalis"
                                 << R"("/opt/50%%/orvalis")";
        QTest::newRow("dollar") << "/opt/$HOME/orvalis"
                                << R"("/opt/\\$HOME/orvalis")";
        QTest::newRow("quote") << "/opt/\"q\"/orvalis"
                               << R"("/opt/\\"q\\"/orvalis")";
        QTest::newRow("backtick") << "/opt/`id`/orvalis"
                                  << R"("/opt/\\`id\\`/orvalis")";
        QTest::newRow("backslash") << "/opt/a\\b/orvalis"
                                   << R"("/opt/a\\\\b/orvalis")";
        QTest::newRow("newline") << "/opt/a\nb/orvalis"
                                 << R"("/opt/a\nb/orvalis")";
    }

    void execValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(platform::AutostartExecValue(program), exec);
    }

    void entryIsWrittenFoundAndRemoved()
    {
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY2(!home.isEmpty(), "run through run-isolated.sh");
        const QString path = home + "/autostart/corvanPC.desktop";
        QCOMPARE(platform::AutostartEntryPath(), path);
        QVERIFY(!platform::IsAutostart());
        QVERIFY(platform::SetAutostart(false, "/opt/x"));  // already off

        QString error;
        QVERIFY2(platform::SetAutostart(true, "/opt/my app/orvalis", &error), qPrintable(error));
        QVERIFY(platform::IsAutostart());
        QFile entry(path);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nExec=\"/opt/my app/orvalis\"\n"));
        // Written again (another program path), not appended.
        QVERIFY(platform::SetAutostart(true, "/opt/other", &error));
        entry.close();
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(entry.readAll().count("[Desktop Entry]"), 1);

        QVERIFY(platform::SetAutostart(false, {}, &error));
        QVERIFY(!platform::IsAutostart());

        // The folder's place is taken by a file: refused with a reason.
        QVERIFY(QDir(home + "/autostart").removeRecursively());
        QFile blocker(home + "/autostart");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        error.clear();
        QVERIFY(!platform::SetAutostart(true, "/opt/x", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!platform::IsAutostart());
    }
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "test_autostart.moc"
