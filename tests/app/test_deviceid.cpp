// Device-ID resolution with its one-day cache and P2P init strings, against
// the simulated look-up and authentication services.
#include "app/InitStringTable.h"
#include "app/UserInfo.h"
#include "app/account/DeviceIdLookup.h"
#include "support/LogCapture.h"
#include "support/SignedInPeers.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

// The fault data tables carry CloudFault values in their columns, and QTest stores and fetches
// column values through the metatype system. The macro has to stand outside any namespace and
// ahead of the first use.
Q_DECLARE_METATYPE(devpeers::CloudFault)

using namespace std::chrono_literals;
using devpeers::CloudFault;
using testsupport::WaitFor;

namespace {

// Cache stamps are written as offsets from this fixed value, so the age tests give the same result
// whatever the machine's clock says.
constexpr int64_t kNow = 1'800'000'000;  // the tests' clock, seconds since 1970
// Four capitals, seven digits and four more capitals pass IsVuid; with one letter fewer at the end
// the ID is refused, as a row below shows.
const QString kVuid = QStringLiteral("ABCD1234567EFGH");
// Serves both as the service's reply and as the object expected in the cache afterwards. All
// values are strings, so they compare directly with the entries of a DeviceIdMap.
const QJsonObject kLookupReply{{"uid", "ORVQ654321ABC"}, {"supplier", "orvalis-sim"}, {"type", "1"}};

// Shared between a test and its callback through a shared_ptr, so a callback that arrives after
// the wait has given up still writes to live memory.
struct Resolution {
    bool returned = false;
    int calls = 0;
    bool synchronous = false;
    DeviceIdMap map;
    bool failed = false;  // the service failed (worth asking again), as opposed to knowing nothing
};

// The threads of this process right now.
int ThreadCount()
{
    // Gives -1 when the file can't be opened or has no thread line, which the caller rules out by
    // checking for a positive count before it relies on any reading.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of zero, so the text is read whole instead of looping until
    // the end of the file. The label takes eight characters: "Threads:\t12" leaves "\t12", which
    // trims to 12.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

QString CacheValue(const QString& key)
{
    // The group is written into the key here, which names the same entry that SetCache reaches
    // with beginGroup. A missing entry comes back as an empty string, and the tests for failed
    // look-ups depend on that.
    QSettings settings("halvek", "corvanPC");
    return settings.value(QStringLiteral("QZRKDIDCache/") + key).toString();
}

void SetCache(const QString& id, const QString& data, const QVariant& stamp)
{
    // Plants an entry as if an earlier look-up had left it. The stamp is a QVariant so that a test
    // can also store one that is not a number. Data and stamp are separate keys, and both belong
    // to one entry.
    QSettings settings("halvek", "corvanPC");
    settings.beginGroup("QZRKDIDCache");
    settings.setValue(id + "_data", data);
    settings.setValue(id + "_timestamp", stamp);
}

}  // namespace

// All tests share one simulated cloud, started once. Before each test and each data row, init()
// drops the faults, the request log and the cache group, so request counts start from zero and
// nothing is cached unless the row plants it. Resolve and InitString turn the callback interfaces
// into results that can be checked in sequence.
class TestDeviceId : public QObject {
    Q_OBJECT

private:
    testsupport::SignedInPeers m_peers;  // the cloud only
    // Bound to a part of m_peers, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    devpeers::CloudPeer& m_cloud = m_peers.Cloud();

    // Resolves and waits for the callback (or not, when synchronous).
    std::shared_ptr<Resolution> Resolve(const QString& id)
    {
        auto result = std::make_shared<Resolution>();
        // The callback tells from "returned" whether it runs inside this call. The flag is still
        // false while the call is on the stack, so an answer from the cache counts as synchronous
        // and one that comes from the network later does not.
        DeviceIdLookup::Resolve(id, [result](const DeviceIdMap& map, bool failed) {
            ++result->calls;
            result->synchronous = !result->returned;
            result->map = map;
            result->failed = failed;
        });
        // Must be set before the wait, or an answer that arrives during the wait would be taken
        // for a synchronous one.
        result->returned = true;
        // Waits for the network managers as well as for the answer, so that no request of this
        // call runs on into the next step. The outcome of the wait is not checked here: a callback
        // that never came shows as calls == 0.
        WaitFor([&] { return result->calls > 0 && NetworkManager::LiveCount() == 0; });
        return result;
    }

    struct InitResult {
        bool returned = false;
        int calls = 0;
        bool synchronous = false;
        QString text;
    };

    std::shared_ptr<InitResult> InitString(const DeviceIdMap& map)
    {
        // Uses the same scheme as Resolve: the shared result outlives this function, and the flag
        // set after the call separates built-in answers from those of the service.
        auto result = std::make_shared<InitResult>();
        UserInfo::AsyReqP2PInitString(map, [result](const QString& text) {
            ++result->calls;
            result->synchronous = !result->returned;
            result->text = text;
        });
        result->returned = true;
        WaitFor([&] { return result->calls > 0 && NetworkManager::LiveCount() == 0; });
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_peers.Start(), m_peers.Why());
        // This reply stays registered for the whole run. The faults that single tests set go in
        // front of it, and once they are cleared the ID resolves again.
        m_cloud.SetLookup(kVuid, kLookupReply);
        // The cache's stamps and ages now follow kNow, so a stamp can be compared exactly instead
        // of within some tolerance.
        UserInfo::SetClockForTesting([] { return kNow; });
    }

    void init()
    {
        m_cloud.ClearFaults();
        m_cloud.ClearLog();
        // Removes the whole group, data and stamps alike. Without this, an ID cached by one row
        // would be answered from the cache in the next, and its expected request would never be
        // sent.
        QSettings("halvek", "corvanPC").remove("QZRKDIDCache");
    }

    void cleanup()
    {
        // A request still running here would reach the service after the next init() has cleared
        // the log, and would be counted in the wrong test.
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
    }

    void cleanupTestCase() { delete UserInfo::instance(); }

    void idsWithoutLookUp_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("vuid");
        QTest::addColumn<bool>("did");
        QTest::newRow("DID with letters") << "ABC123456DEF" << false << true;
        QTest::newRow("digits only") << "123456" << false << true;
        QTest::newRow("lower case") << "abc123456" << false << false;
        QTest::newRow("five digits") << "ABC12345DEF" << false << false;
        // Differs from kVuid only in its last letter, so it pins down the number of letters needed
        // after the digits.
        QTest::newRow("seven digits, three letters after") << "ABCD1234567EFG" << false << false;
        QTest::newRow("empty") << "" << false << false;
        // In a regular expression, "$" also matches just before a final newline, so a pattern
        // anchored that way would let this ID through.
        QTest::newRow("trailing newline") << "ABC123456DEF\n" << false << false;
        QTest::newRow("garbage") << "\x01/../\xc3\xa9=" << false << false;
    }

    void idsWithoutLookUp()
    {
        QFETCH(QString, id);
        QFETCH(bool, vuid);
        QFETCH(bool, did);
        QCOMPARE(UserInfo::IsVuid(id), vuid);
        QCOMPARE(UserInfo::IsDid(id), did);
        // An ID that is a DID already resolves to itself under "uid"; anything else that is not a
        // VUID gives an empty map. Both answers come inside the call, without a request.
        auto result = Resolve(id);
        QCOMPARE(result->calls, 1);
        QVERIFY(result->synchronous);
        // The outer parentheses keep the commas within the braces from splitting the macro's
        // arguments.
        QCOMPARE(result->map, (did ? DeviceIdMap{{"uid", id}} : DeviceIdMap{}));
        QCOMPARE(m_cloud.TotalCount(), 0);
    }

    void vuidIsLookedUpThenCachedForADay()
    {
        QVERIFY(UserInfo::IsVuid(kVuid));
        // With an empty cache the answer has to come from the service, and so after Resolve has
        // returned. The checks that follow cover the request sent, the entry stored and then the
        // second answer.
        auto first = Resolve(kVuid);
        QCOMPARE(first->calls, 1);
        QVERIFY(!first->synchronous);
        QCOMPARE(first->map, (DeviceIdMap{{"uid", "ORVQ654321ABC"}, {"supplier", "orvalis-sim"}, {"type", "1"}}));
        const auto requests = m_cloud.Requests("/vuid/query");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].query.queryItemValue("vuid"), kVuid);
        QCOMPARE(requests[0].Header("user-agent"), QByteArray("10.0.1"));
        // Compared as parsed objects, so the order of keys and the spacing of the stored text
        // don't matter.
        QCOMPARE(QJsonDocument::fromJson(CacheValue(kVuid + "_data").toUtf8()).object(), kLookupReply);
        QCOMPARE(CacheValue(kVuid + "_timestamp").toLongLong(), kNow);

        auto second = Resolve(kVuid);
        QCOMPARE(second->calls, 1);
        QVERIFY(second->synchronous);
        QCOMPARE(second->map, first->map);
        // The log still holds the first request, so a count of one means that the second call sent
        // none.
        QCOMPARE(m_cloud.Count("/vuid/query"), 1);
    }

    void cacheAge_data()
    {
        QTest::addColumn<QVariant>("stamp");
        QTest::addColumn<int>("requests");
        // A day has 86,400 seconds, and an entry is fresh only while its age is below that: 86,399
        // is still served, 86,400 is asked for again. A stamp ahead of the clock has a negative
        // age and counts as fresh.
        QTest::newRow("86399 s old: fresh") << QVariant(qint64(kNow - 86399)) << 0;
        QTest::newRow("86400 s old: stale") << QVariant(qint64(kNow - 86400)) << 1;
        QTest::newRow("in the future: fresh") << QVariant(qint64(kNow + 5000)) << 0;
        QTest::newRow("stamp not a number: stale") << QVariant(QString("yesterday")) << 1;
    }

    void cacheAge()
    {
        QFETCH(QVariant, stamp);
        QFETCH(int, requests);
        // The cached uid differs from the one the service gives, so the map itself shows which of
        // the two answered.
        const QJsonObject cached{{"uid", "CACHED000001"}, {"did", "CACHED000001"}};
        SetCache(kVuid, QString::fromUtf8(QJsonDocument(cached).toJson()), stamp);
        auto result = Resolve(kVuid);
        QCOMPARE(result->calls, 1);
        QCOMPARE(m_cloud.Count("/vuid/query"), requests);
        if (requests == 0) {
            QVERIFY(result->synchronous);
            QCOMPARE(result->map, (DeviceIdMap{{"uid", "CACHED000001"}, {"did", "CACHED000001"}}));
        } else {
            QCOMPARE(result->map.value("uid"), QString("ORVQ654321ABC"));
            QCOMPARE(CacheValue(kVuid + "_timestamp").toLongLong(), kNow);  // rewritten
        }
    }

    void cachedDataThatIsNotAnObjectIsReplaced_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("not JSON") << "{broken";
        QTest::newRow("an array") << "[\"ORVQ654321ABC\"]";
        QTest::newRow("empty") << "";
    }

    void cachedDataThatIsNotAnObjectIsReplaced()
    {
        QFETCH(QString, data);
        // The stamp is only ten seconds old, so age can't be the reason for the new request: it
        // must come from the data being unusable.
        SetCache(kVuid, data, qint64(kNow - 10));
        auto result = Resolve(kVuid);
        QCOMPARE(m_cloud.Count("/vuid/query"), 1);
        QCOMPARE(result->map.value("uid"), QString("ORVQ654321ABC"));
        QCOMPARE(QJsonDocument::fromJson(CacheValue(kVuid + "_data").toUtf8()).object(), kLookupReply);
    }

    void failedLookUpsGiveAnEmptyMapAndCacheNothing_data()
    {
        QTest::addColumn<CloudFault>("fault");
        QTest::addColumn<bool>("serviceFailed");  // else the service said it knows nothing
        QTest::newRow("empty object") << CloudFault{.body = QByteArray("{}")} << false;
        // A well-formed object with none of the expected keys counts as an answer, "not known". In
        // the next row the keys are there but all blank, and that counts as a failure of the
        // service.
        QTest::newRow("none of the keys")
            << CloudFault{.body = QByteArray("{\"msg\":\"vuid not found\",\"code\":1}")} << false;
        QTest::newRow("keys without values")
            << CloudFault{.body = QByteArray("{\"uid\":\"\",\"did\":\"\",\"address\":null,\"type\":\"\"}")} << true;
        QTest::newRow("not JSON") << CloudFault{.body = QByteArray("<html>")} << true;
        QTest::newRow("broken JSON") << CloudFault{.brokenJson = true} << true;
        QTest::newRow("half body, closed") << CloudFault{.halfBody = true} << true;
        // The status outweighs the body: whatever keys an error page holds, none may reach the map
        // or the cache.
        QTest::newRow("404 error page with keys") << CloudFault{.status = 404} << true;
        // Four MiB of opening brackets is large and never closed, so it can't parse as JSON.
        QTest::newRow("huge body") << CloudFault{.body = QByteArray(4 * 1024 * 1024, '[')} << true;
        QTest::newRow("stall: time-out") << CloudFault{.stall = true} << true;
    }

    void failedLookUpsGiveAnEmptyMapAndCacheNothing()
    {
        QFETCH(CloudFault, fault);
        QFETCH(bool, serviceFailed);
        m_cloud.SetFault("/vuid/query", fault);
        QElapsedTimer clock;
        clock.start();
        auto result = Resolve(kVuid);
        // Waits once more and then runs the events still queued, so that a second callback for the
        // same request would be counted before the check below.
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        QCoreApplication::processEvents();
        QCOMPARE(result->calls, 1);  // also after a time-out: called once
        QVERIFY(result->map.isEmpty());
        QCOMPARE(result->failed, serviceFailed);
        QVERIFY(CacheValue(kVuid + "_data").isEmpty());
        QVERIFY(CacheValue(kVuid + "_timestamp").isEmpty());
        // The 5 s limit is scaled by 0.1 in main, so the stalled request should end after about
        // 500 ms; 450 leaves some room for timer inaccuracy.
        if (fault.stall)  // ended by its time-out, not before
            QVERIFY2(clock.elapsed() >= 450, QByteArray::number(clock.elapsed()));

        // The service works again: the next call resolves.
        m_cloud.ClearFaults();
        // Also shows that the failure itself was not remembered: the same ID goes to the service
        // again.
        QCOMPARE(Resolve(kVuid)->map.value("uid"), QString("ORVQ654321ABC"));
    }

    // Look-ups queue on a pool of a few threads: 1,500 device IDs once
    // started a thread (and an access manager's thread) for each.
    void manyLookUpsUseFewThreads()
    {
        constexpr int kIds = 1500;
        const int before = ThreadCount();
        QVERIFY(before > 0);
        std::atomic<bool> stop{false};
        // Only the sampler writes to it once it has started, so its separate compare and store
        // can't lose a higher value. It is atomic because the test thread reads it.
        std::atomic<int> peak{before};
        // The sampler appears in its own readings but not in "before", so it accounts for one of
        // the added threads.
        std::thread sampler([&] {
            while (!stop) {
                const int now = ThreadCount();
                if (now > peak)
                    peak = now;
                std::this_thread::sleep_for(1ms);
            }
        });
        QVector<int> calls(kIds, 0);
        int answered = 0;
        for (int i = 0; i < kIds; ++i) {
            // Unknown to the service: answered at once, nothing cached.
            const QString id = QString("ORVT%1ABCD").arg(i, 7, 10, QChar('0'));
            QVERIFY(UserInfo::IsVuid(id));
            UserInfo::AsyReqQZRKDIDCache(id, [&calls, &answered, i](const DeviceIdMap& map) {
                // Counted before the check, because a failing QVERIFY returns from the callback
                // and the wait below would then never reach its total.
                ++calls[i];
                ++answered;
                QVERIFY(map.isEmpty());
            });
        }
        // The outcome is kept and checked only after the join. A QVERIFY here could return while
        // the sampler still runs, and destroying a std::thread that has not been joined ends the
        // program.
        const bool done = WaitFor([&] { return answered >= kIds && NetworkManager::LiveCount() == 0; }, 180s);
        stop = true;
        sampler.join();
        QVERIFY2(done, qPrintable(QString("%1 of %2 answered").arg(answered).arg(kIds)));
        // Checks each ID by itself: one answered twice and another not at all would still add up
        // to the right total.
        QCOMPARE(calls, QVector<int>(kIds, 1));
        QVERIFY(m_cloud.Count("/vuid/query") > 0);
        // Each request in flight holds a pool thread and its access manager's
        // thread; on a busy machine the threads of requests that have ended
        // linger a while beside those of the next ones, how many depends on
        // the load. A thread per look-up would add a thousand or more.
        const int added = peak - before;
        // The limit is 1500 / 10 = 150 threads, far above what a small pool needs and far below
        // one thread per look-up.
        QVERIFY2(added < kIds / 10, qPrintable(QString("%1 threads added").arg(added)));
        qInfo("%d look-ups, at most %d threads more than before", kIds, added);
    }

    void initStringTableHasItsForm()
    {
        const auto table = InitStringTable();
        QCOMPARE(int(table.size()), 51);
        int fourLetters = 0;
        static const QRegularExpression prefixForm("^[A-Z]{3,4}$");
        for (size_t i = 0; i < table.size(); ++i) {
            const QString prefix = QString::fromLatin1(table[i].prefix);
            QVERIFY2(prefixForm.match(prefix).hasMatch(), table[i].prefix);
            fourLetters += prefix.size() == 4;
            // The pointer is tested first, since strlen must not be given null.
            QVERIFY(table[i].initString && std::strlen(table[i].initString) >= 78);
            // No prefix may begin another, nor equal it, so at most one row can match a key and
            // the order of rows has no effect. "ABC" beside "ABCD" would fail here.
            for (size_t j = 0; j < table.size(); ++j)
                if (i != j)
                    QVERIFY2(!prefix.startsWith(QLatin1String(table[j].prefix)), table[i].prefix);
            // The simulated devices' prefixes stay outside the table.
            QVERIFY(!QStringLiteral("ORVQ654321ABC").startsWith(prefix));
        }
        // The form check admits only three or four letters, so the other 51 - 46 = 5 prefixes have
        // three.
        QCOMPARE(fourLetters, 46);
    }

    void builtInRowsAnswerAtOnce()
    {
        const auto& row = InitStringTable()[7];
        const QString key = QString::fromLatin1(row.prefix) + "123456ABC";
        // The did here can't match any row, as the prefixes have at least three letters and it
        // starts with two. The row must therefore be found through the uid.
        auto byUid = InitString({{"uid", key}, {"did", "XX999999"}});
        QCOMPARE(byUid->calls, 1);
        QVERIFY(byUid->synchronous);
        QCOMPARE(byUid->text, QString::fromLatin1(row.initString));
        auto byDid = InitString({{"did", key}});
        QCOMPARE(byDid->text, QString::fromLatin1(row.initString));
        // Case-sensitive: a lower-case key does not match.
        m_cloud.SetInitString(key.toLower(), "ASKED");
        QCOMPARE(InitString({{"uid", key.toLower()}})->text, QString("ASKED"));
        // The log holds the lower-case key's request alone, so the two look-ups before it were
        // answered from the table.
        QCOMPARE(m_cloud.Count("/getInitstring"), 1);
    }

    void initStringFromTheService_data()
    {
        QTest::addColumn<DeviceIdMap>("map");
        QTest::addColumn<CloudFault>("fault");
        // The key expected in the request body. An empty logLine further on means that the log is
        // not checked for that row.
        QTest::addColumn<QString>("sentKey");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logLine");

        const DeviceIdMap sim{{"uid", "ORVQ654321ABC"}};
        const auto body = [](const char* text) { return CloudFault{.body = QByteArray(text)}; };
        QTest::newRow("served") << sim << CloudFault{} << "ORVQ654321ABC"
                                << "ORVQ-SIM-INIT"
                                << "";
        // Without a uid the did is sent as the key.
        QTest::newRow("unknown key: [null]") << DeviceIdMap{{"did", "ORVZ000001"}} << CloudFault{} << "ORVZ000001"
                                             << ""
                                             << "";
        // With neither uid nor did the request is still sent, with an empty string as its key.
        QTest::newRow("no key at all") << DeviceIdMap{{"address", "x"}} << CloudFault{} << ""
                                       << ""
                                       << "";
        // The text "null" counts as no init string, just like a real null.
        QTest::newRow("[\"null\"]") << sim << body("[\"null\"]") << "ORVQ654321ABC"
                                    << ""
                                    << "";
        QTest::newRow("[]") << sim << body("[]") << "ORVQ654321ABC"
                            << ""
                            << "";
        // Only element 0 is considered: the usable text behind it is not taken in its place.
        QTest::newRow("element 0 a number") << sim << body("[12,\"X\"]") << "ORVQ654321ABC"
                                            << ""
                                            << "";
        QTest::newRow("error object") << sim << body("{\"code\":1,\"msg\":\"x\"}") << "ORVQ654321ABC"
                                      << ""
                                      << "";
        QTest::newRow("text with a comma stays whole") << sim << body("[\"AB,CD\"]") << "ORVQ654321ABC"
                                                       << "AB,CD"
                                                       << "";
        QTest::newRow("broken JSON") << sim << CloudFault{.brokenJson = true} << "ORVQ654321ABC"
                                     << ""
                                     << "";
        // The numbers after "ret:" in this row and the next equal Qt's QNetworkReply codes: 203 is
        // ContentNotFoundError and 4 is TimeoutError.
        QTest::newRow("404") << sim << CloudFault{.status = 404, .body = QByteArray("gone")} << "ORVQ654321ABC"
                             << ""
                             << "AsyReqP2PInitString Get Failed.  data: gone ret:203";
        QTest::newRow("stall: time-out, one call") << sim << CloudFault{.stall = true} << "ORVQ654321ABC"
                                                   << ""
                                                   << "AsyReqP2PInitString Get Failed.  data:  ret:4";
    }

    void initStringFromTheService()
    {
        QFETCH(DeviceIdMap, map);
        QFETCH(CloudFault, fault);
        QFETCH(QString, sentKey);
        QFETCH(QString, expected);
        QFETCH(QString, logLine);
        m_cloud.SetInitString("ORVQ654321ABC", "ORVQ-SIM-INIT");
        m_cloud.SetFault("/getInitstring", fault);

        // Created before the request so that lines logged while it runs are captured.
        testsupport::LogCapture log;
        auto result = InitString(map);
        QVERIFY(WaitFor([] { return NetworkManager::LiveCount() == 0; }));
        QCoreApplication::processEvents();
        QCOMPARE(result->calls, 1);
        QVERIFY(!result->synchronous);
        QCOMPARE(result->text, expected);
        if (!logLine.isEmpty())
            QVERIFY2(log.Contains(logLine), qPrintable(log.Lines().join('\n')));

        const auto requests = m_cloud.Requests("/getInitstring");
        // Exactly one request, in the failing and stalled rows too: a failure is reported and not
        // retried.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].Header("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(requests[0].JsonObject(), (QJsonObject{{"uid", QJsonArray{sentKey}}}));
        // Pins the indented layout of the body, which the comparison of parsed objects above can't
        // see. Compact JSON would begin {"uid":[ and fail.
        QVERIFY(requests[0].body.startsWith("{\n    \"uid\": ["));
    }
};

int main(int argc, char** argv)
{
    // The 5 s time-outs last 500 ms here.
    qputenv("ORVALIS_TIME_SCALE", "0.1");
    // Created after the environment is set, so the scale is in place before the test object and
    // its requests exist.
    QCoreApplication app(argc, argv);
    TestDeviceId test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_deviceid.moc"
