// Filing camera replies into the parameter maps: which map each reply code
// touches, replace versus merge, the renamed trans-command keys, the events
// to raise, the gate and authentication outcomes, binary bodies, and readers
// on other threads while replies arrive.
#include "device/command/CgiReply.h"
#include "device/command/DeviceParams.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// The view only borrows the bytes of body, so they must outlive the call. A temporary passed by a
// test does, since it lives to the end of the full expression.
ReplyActions File(DeviceParamMaps& m, std::uint16_t code, const QByteArray& body)
{
    return m.FileReply(code, QByteArrayView(body));
}

}  // namespace

// Each test function builds its own DeviceParamMaps, so no filed reply carries over from one to
// the next and they can run in any order or singly.
class DeviceParamsTest : public QObject {
    Q_OBJECT

private slots:
    void statusReply()
    {
        DeviceParamMaps m;
        auto a = File(m, kReplyStatus,
                      "var result=0;\r\nvar sys_ver=\"48.60.1.49\";\r\nvar support_mutil_sensor_stream=2;\r\n");
        QCOMPARE(a.result, 0);
        QVERIFY(!a.clientMark);
        QCOMPARE(a.events, QList<int>{kEventStatus});  // no kind 4 for status
        QVERIFY(a.statusOpensGate);
        QCOMPARE(a.sensorCount.value_or(-1), 2);
        bool found = false;
        // The name is asked for with a space on either side and still finds sys_ver, so the lookup
        // ignores surrounding blanks.
        QCOMPARE(m.GetParam(" sys_ver ", DeviceParamMaps::kStatusTable, &found), QString("48.60.1.49"));
        QVERIFY(found);
        m.GetParam("nothing", DeviceParamMaps::kStatusTable, &found);
        QVERIFY(!found);
        // Preset to true because the lookup above left it false; only then can the check below
        // tell "not written" from "written as false".
        found = true;
        QCOMPARE(m.GetParam("sys_ver", 4, &found), QString());
        QVERIFY(found);  // untouched for an unknown table
        // Masked with the one flag, so other bits in the received flags would not fail this.
        QCOMPARE(m.ReceivedFlags() & kReceivedStatus, kReceivedStatus);

        // A later status replaces the map; "dualauthentication" keeps the gate shut.
        a = File(m, kReplyStatus, "var result=0;\r\nvar dualauthentication=1;\r\nclient_mark=\"9\"");
        QVERIFY(!a.statusOpensGate);
        QCOMPARE(a.clientMark.value_or(-1), 9);
        // The second status carried no sys_ver, so the value from the first must be gone. A merge
        // would still return 48.60.1.49.
        QCOMPARE(m.GetParam("sys_ver", 0), QString());
        // A rejected status changes nothing and raises nothing.
        a = File(m, kReplyStatus, "var result=-1;\r\nvar sys_ver=\"x\";");
        QVERIFY(a.events.isEmpty());
        QCOMPARE(m.GetParam("dualauthentication", 0), QString("1"));
    }

    void paramsAndTransCommands()
    {
        DeviceParamMaps m;
        auto a = File(m, kReplyParams, "var result=0;\r\nvar alias=\"door\";\r\n");
        // The list comparison is order-sensitive: the event for the specific reply comes before
        // the general reply event.
        QCOMPARE(a.events, (QList<int>{kEventParams, kEventReply}));
        QCOMPARE(m.GetParam("alias", 1), QString("door"));
        a = File(m, kReplyTransCmd,
                 "var result=0;\r\ncmd=2106;\r\ncloudvideoduration=\"\";\r\nhumandetection=1;\r\nclient_mark=\"3\"");
        QVERIFY(a.events.isEmpty());  // it has a mark
        QCOMPARE(m.GetParam("pir_cloudvideoduration", 1), QString("10"));
        // For cmd 2106 the reply's humandetection=1 is copied into table 1 as pir_humandetection,
        // while the trans-command map checked below keeps the plain name.
        QCOMPARE(m.GetParam("pir_humandetection", 1), QString("1"));
        // The copies are merged into table 1, so alias from the earlier parameters reply survives.
        QCOMPARE(m.GetParam("alias", 1), QString("door"));
        QCOMPARE(m.TransCmdParams().value("humandetection"), QString("1"));
        m.SetTransCmdParam("humandetection", "0");
        // The setter changes only keys that a reply has already filed; an unknown name is dropped
        // rather than added.
        m.SetTransCmdParam("invented", "1");
        QCOMPARE(m.TransCmdParams().value("humandetection"), QString("0"));
        QVERIFY(!m.TransCmdParams().contains("invented"));
        // A parameters reply replaces the map and with it the copies.
        File(m, kReplyParams, "var result=0;\r\nvar alias=\"gate\";\r\n");
        QCOMPARE(m.GetParam("pir_cloudvideoduration", 1), QString());
    }

    void mergedMaps()
    {
        DeviceParamMaps m;
        File(m, kReplyCameraParams, "result=0;\r\nbrightness=1;\r\n");
        File(m, kReplyCameraParams, "result=0;\r\ncontrast=2;\r\n");
        File(m, kReplyCameraParams, "result=-3;\r\ncontrast=9;\r\n");  // not taken
        QCOMPARE(m.GetParam("brightness", 2), QString("1"));
        QCOMPARE(m.GetParam("contrast", 2), QString("2"));
        File(m, kReplyWifiScan, "result=-1;\r\nap_number=3;\r\n");  // any result
        QCOMPARE(m.WifiScanResult().value("ap_number"), QString("3"));
        File(m, kReplyRecordSettings, "result=0;\r\nenc_framerate=15;\r\n");
        m.SetRecordParam("enc_framerate", "20");
        QCOMPARE(m.RecordParams().value("enc_framerate"), QString("20"));
        File(m, kReplyTipSound, "result=0;\r\ntipsoundenable=1;\r\n");
        // The tip sound reply lands in table 0, the same table that status replies fill.
        QCOMPARE(m.GetParam("tipsoundenable", 0), QString("1"));
    }

    // Qt Test pairs this with eventsByCode by the _data suffix and runs that function once per
    // row, on fresh maps each time.
    void eventsByCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<int>>("events");
        QTest::newRow("users, no mark") << int(kReplyUsers) << QByteArray("result=0;") << QList<int>{8, 4};
        // For users a mark suppresses both 8 and 4, whereas the marked 6021 row below loses only 4
        // and still raises 128.
        QTest::newRow("users, marked") << int(kReplyUsers) << QByteArray("result=0;client_mark=\"2\"") << QList<int>{};
        QTest::newRow("date-time") << int(kReplyDateTime) << QByteArray("result=0;") << QList<int>{256, 4};
        QTest::newRow("6019") << int(kReply6019) << QByteArray("result=0;") << QList<int>{32, 4};
        QTest::newRow("6021 marked") << int(kReply6021) << QByteArray("result=0;client_mark=\"1\"") << QList<int>{128};
        QTest::newRow("unknown code") << 0x6FFF << QByteArray("result=0;") << QList<int>{4};
        // The presence of a mark counts, not its value: 0 silences the general event just as 2
        // does.
        QTest::newRow("mark 0 still a mark") << 0x6FFF << QByteArray("result=0;client_mark=\"0\"") << QList<int>{};
    }
    void eventsByCode()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QList<int>, events);
        DeviceParamMaps m;
        QCOMPARE(File(m, std::uint16_t(code), body).events, events);
    }

    void authenticationAndBinaryBodies()
    {
        DeviceParamMaps m;
        QVERIFY(File(m, kReplyAuthentication, "result=0;").authenticated);
        QVERIFY(!File(m, kReplyAuthentication, "result=-1;").authenticated);
        QVERIFY(!File(m, kReplyAuthentication, "").authenticated);  // no result: -4
        // The length is given because the bytes include a NUL: 4 + 9 + 2 = 15. Without it the
        // array would stop after the first two bytes.
        const QByteArray jpeg("\xff\xd8\x00\x01"
                              "result=0;"
                              "\xff\xd9",
                              15);
        auto a = File(m, kReplySnapshot, jpeg);
        QCOMPARE(a.snapshot.value_or(QByteArray()), jpeg);
        // The result=0 sits behind the NUL and is not seen, so the code is -4, as for an empty
        // body, yet the snapshot above keeps all 15 bytes.
        QCOMPARE(a.result, -4);  // the text ends at the first NUL
        // A time line shorter than its prefix: no entries, no crash.
        a = File(m, kReplyRecordIndex, QByteArray("\x01\x02\x03", 3));
        QCOMPARE(a.timeLineEntries, 0);
        QCOMPARE(a.events, (QList<int>{kEventRecordIndex, kEventReply}));
        QVERIFY(m.RecordTimeLine().isEmpty());
    }

    // Replies filed on one thread while another reads: each value read is
    // one some reply carried.
    void readersWhileFiling()
    {
        DeviceParamMaps m;
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0}, reads{0};
        // Failures are counted in atomics and checked after the join, because a failing QVERIFY in
        // here would return only from the lambda.
        std::thread reader([&] {
            while (!stop) {
                const QString v = m.GetParam("gen", 0);
                bool ok = false;
                const int n = v.toInt(&ok);
                // An empty value is allowed since the reader may run before the first status is
                // filed. Otherwise it must be a whole number from 0 to 499, the range the loop
                // below writes.
                if (!v.isEmpty() && (!ok || n < 0 || n >= 500))
                    ++bad;
                // The returned map is discarded; the call is here to overlap with the
                // trans-command replies being filed.
                m.TransCmdParams();
                ++reads;
            }
        });
        for (int i = 0; i < 500; ++i) {
            File(m, kReplyStatus, QString("result=0;\r\ngen=%1;\r\n").arg(i).toUtf8());
            File(m, kReplyTransCmd, QString("result=0;\r\ncmd=2127;\r\nenable=%1;\r\n").arg(i).toUtf8());
        }
        stop = true;
        // Join before any check: a failing QCOMPARE returns at once, and destroying a thread that
        // is still joinable ends the program. The reader also uses these locals by reference.
        reader.join();
        QCOMPARE(bad.load(), 0);
        QVERIFY(reads.load() > 0);
        QCOMPARE(m.GetParam("gen", 0), QString("499"));
        // For cmd 2127 the key enable is copied as track_enable. The last pass files i = 499, and
        // the status replies in between do not disturb table 1.
        QCOMPARE(m.GetParam("track_enable", 1), QString("499"));
    }
};

QTEST_GUILESS_MAIN(DeviceParamsTest)
#include "test_device_params.moc"
