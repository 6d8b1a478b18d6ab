// LAN discovery against simulated cameras: two veth LANs inside the test's
// own network namespace, four cameras on each (tools/devpeers LanResponder),
// found through UdpBroadcaster and FindDeviceList; the address change of
// LanDeviceService with each result mapping; hostile replies dropped.
#include "VethLan.h"

#include "devices/lan/FindDeviceList.h"
#include "devices/lan/LanDeviceService.h"
#include "devices/lan/UdpBroadcaster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tools/devpeers/LanResponder.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QSet>
#include <QTest>
#include <QThreadPool>

#include <cstring>
#include <memory>

using devpeers::LanCameraConfig;
using devpeers::LanResponder;
using testsupport::kPatience;
using testsupport::LogCapture;
using testsupport::VethLan;

namespace {

// Builds a raw answer as it would arrive on the wire: two magic bytes, the command with its low
// byte first, then the record. The command 0x0802 becomes the bytes 02 08. The result is exactly
// `length` bytes long, so a caller can cut into the record or pad behind it at will.
std::vector<std::uint8_t> Reply(const tagFindCam_Data_BcastParam& record, std::size_t length,
                                std::uint16_t command = findcam::kSearchReply)
{
    // Must hold the header and a whole record even when `length` is smaller: the memcpy below
    // copies all of the record, and Reply(record, 3) would otherwise write past the buffer. The
    // cut to the asked size comes last.
    std::vector<std::uint8_t> packet(std::max<std::size_t>(length, 4 + sizeof record), 0);
    packet[0] = 0x44;
    packet[1] = 0x48;
    packet[2] = std::uint8_t(command & 0xFF);
    packet[3] = std::uint8_t(command >> 8);
    std::memcpy(packet.data() + 4, &record, sizeof record);
    packet.resize(length);
    return packet;
}

LanCameraConfig Camera(int lan, int index)
{
    LanCameraConfig c;
    c.ip = "10.7" + std::to_string(7 + lan) + ".0." + std::to_string(11 + index);
    c.mask = "255.255.255.0";
    c.gateway = "10.7" + std::to_string(7 + lan) + ".0.1";
    c.did = "SIMLAN-00" + std::to_string(lan) + std::to_string(index) + "-QWERT";
    c.name = "Camera " + std::to_string(lan) + "." + std::to_string(index);
    // By the class table in recordReaders these versions give the device classes 1, 2, 4 and 3, so
    // each LAN has one camera of each.
    static const char* versions[] = {"48.2.57.12", "48.1.15.3", "48.1.20.3", "48.1.61.3"};
    c.sysVer = versions[index % 4];
    c.httpPort = std::uint16_t(8081 + index);
    // A second address on the same LAN; addressChange expects the misdirected answer to come from
    // 10.77.0.99.
    c.spareIp = "10.7" + std::to_string(7 + lan) + ".0.99";
    return c;
}

}  // namespace

class TestLanDiscovery : public QObject {
    Q_OBJECT

    std::unique_ptr<VethLan> m_lans[2];
    // Declared after m_lans, so that members are destroyed cameras first, the same order that
    // cleanupTestCase uses.
    std::vector<std::unique_ptr<LanResponder>> m_cameras;  // 0..3 on LAN 0, 4..7 on LAN 1

    // Valid for 0..7 once initTestCase has filled both LANs; camera 5 gives 5 / 4 = 1, the second
    // one.
    VethLan& LanOf(int camera) { return *m_lans[camera / 4]; }

    // Puts each camera back to honest behaviour. Each fault a slot sets has to be listed here, or
    // it leaks into the following slots. Only faults are covered, not the camera's record.
    void ResetFaults()
    {
        for (auto& camera : m_cameras) {
            auto& f = camera->Faults();
            // The shortest search reply that the parser accepts; 523 is refused as too short.
            f.replyLength = 524;
            f.badMagic = false;
            f.unterminatedDid = false;
            f.silent = false;
            f.repeat = 1;
            f.delayMs = 0;
            // The result code that LanDeviceService reports as success, code 0.
            f.modifyResult = 0x8000;
            f.modifySilent = false;
            f.modifyFromElsewhere = false;
            f.modifyIdDelta = 0;
            // The shortest address-change answer that is accepted, since the 4-byte result begins
            // at offset 324.
            f.modifyReplyLength = 328;
        }
    }

    // Searches once and collects every reported record until quiet for
    // quietMs after the expected count arrived.
    QList<FINDCAM_DEV_ALLINFO> Search(int expected, int quietMs = 300)
    {
        FindDeviceList finder;
        QList<FINDCAM_DEV_ALLINFO> found;
        // Queued, so the records are appended on the test's own thread while it runs its event
        // loop, and the list needs no lock.
        connect(
            &finder, &FindDeviceList::sigInfoUpdate, this, [&found](FINDCAM_DEV_ALLINFO info) { found.append(info); },
            Qt::QueuedConnection);
        finder.StartSearch();
        // QTRY_VERIFY leaves the enclosing function with a bare return when it fails, which a
        // function returning a list cannot have. Inside the lambda only the lambda ends: the
        // failure is recorded and Search goes on to return what it has got.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(found.size() >= expected, int(kPatience.count())); }();
        QTest::qWait(quietMs);  // anything more would be a duplicate
        return found;
    }

private slots:
    void initTestCase()
    {
        // By default the pool is as large as the number of cores, which may be too few for
        // listeners that each hold a thread. createAndDestroy lowers the limit for its own purpose
        // and sets 64 again.
        QThreadPool::globalInstance()->setMaxThreadCount(64);
        // The first address is the one the broadcaster listens on; the list is for the cameras'
        // side. Besides the four cameras it holds .51, the target of the re-addressing in
        // addressChange, and .99, the spare address.
        m_lans[0] = std::make_unique<VethLan>("va0", "10.77.0.1/24",
                                              std::vector<std::string>{"10.77.0.11/24", "10.77.0.12/24",
                                                                       "10.77.0.13/24", "10.77.0.14/24",
                                                                       "10.77.0.51/24", "10.77.0.99/24"});
        m_lans[1] = std::make_unique<VethLan>("va1", "10.78.0.1/24",
                                              std::vector<std::string>{"10.78.0.11/24", "10.78.0.12/24",
                                                                       "10.78.0.13/24", "10.78.0.14/24",
                                                                       "10.78.0.99/24"});
        // When initTestCase fails, Qt Test runs none of the test slots, so they can take both LANs
        // and all cameras as given.
        QVERIFY2(m_lans[0]->Ok() && m_lans[1]->Ok(), "veth pairs could not be made in the test's namespace");
        for (int i = 0; i < 8; ++i) {
            m_cameras.push_back(std::make_unique<LanResponder>(Camera(i / 4, i % 4)));
            bool started = false;
            // The responder has to be started from within its LAN to use the addresses there. The
            // result is carried out in a flag because QVERIFY inside the lambda would leave only
            // the lambda, and the setup would go on.
            LanOf(i).RunInside([&] { started = m_cameras.back()->Start(); });
            QVERIFY(started);
        }
    }

    void cleanupTestCase()
    {
        // Cameras go first, so that no responder outlives the LAN it was started in.
        m_cameras.clear();
        m_lans[0].reset();
        m_lans[1].reset();
    }

    // Runs before each test slot. A failed check returns from its slot early and skips the
    // clean-up at its end; this keeps such leftovers from the next slot.
    void init() { ResetFaults(); }

    // The record readers on annotated bytes, and the device class table.
    void recordReaders()
    {
        const auto record = LanResponder::MakeRecord(Camera(0, 0));
        FINDCAM_DEV_ALLINFO info{};
        using findcam::Verdict;
        QCOMPARE(findcam::ParseSearchReply(Reply(record, 524).data(), 524, &info), Verdict::Accepted);
        QCOMPARE(QByteArray(info.params.did), QByteArray("SIMLAN-0000-QWERT"));
        QCOMPARE(info.params.port, 8081);
        QCOMPARE(info.devClass, 1);
        QCOMPARE(findcam::ParseSearchReply(Reply(record, 523).data(), 523, &info), Verdict::TooShort);
        QCOMPARE(findcam::ParseSearchReply(Reply(record, 1025).data(), 1025, &info), Verdict::TooLong);
        // Shorter than the 4-byte header: the length has to be judged before magic or command are
        // read.
        QCOMPARE(findcam::ParseSearchReply(Reply(record, 3).data(), 3, &info), Verdict::TooShort);
        // 600 bytes lie between the two length limits, so here and in the next case the verdict
        // can come only from the header.
        auto foreign = Reply(record, 600);
        foreign[0] = 0x48;
        foreign[1] = 0x44;  // 0x4448: another protocol
        QCOMPARE(findcam::ParseSearchReply(foreign.data(), foreign.size(), &info), Verdict::ForeignMagic);
        QCOMPARE(findcam::ParseSearchReply(Reply(record, 600, 0x0802).data(), 600, &info), Verdict::OtherCommand);
        auto unterminated = record;
        std::memset(unterminated.did, 'A', sizeof unterminated.did);
        QCOMPARE(findcam::ParseSearchReply(Reply(unterminated, 524).data(), 524, &info), Verdict::UnterminatedDid);
        // A name that fills its field is read up to the field's end only.
        auto full = record;
        // No terminating zero is left in the field, so a plain C string read would run on into
        // whatever follows it.
        std::memset(full.sysVer, '7', sizeof full.sysVer);
        QCOMPARE(findcam::FieldText(full.sysVer).size(), std::size_t(32));

        // Address-change answers: id at 316, result at 324, at least 328 bytes.
        auto echo = record;
        // 200 is 0xC8, above 127: an id read through a signed byte would come back as -56.
        echo.requestId = 200;
        const auto answer = findcam::ModifyReply(echo, 0x8001);
        QCOMPARE(answer[316], std::uint8_t(0xC8));
        int id = 0;
        std::int32_t result = 0;
        QCOMPARE(findcam::ParseModifyReply(answer.data(), answer.size(), &id, &result), Verdict::Accepted);
        QCOMPARE(id, 200);
        // The result is a full 32-bit value: 0x8001 has to arrive as 32769, not as the negative
        // number its low 16 bits would give.
        QCOMPARE(result, 0x8001);
        // The same bytes with a smaller length given: the parser has to go by the length it is
        // told.
        QCOMPARE(findcam::ParseModifyReply(answer.data(), 327, &id, &result), Verdict::TooShort);

        // Where the second number is 1, the third one decides: 15, 20 and 61 have classes of their
        // own, and 30 falls to 5. Versions with too few parts, and the empty one, give 5 as well.
        const struct {
            const char* version;
            int devClass;
        } classes[] = {{"48.2.57.12", 1}, {"48.1.15.3", 2}, {"48.1.20.3", 4}, {"48.1.61.3", 3}, {"48.1.30.3", 5},
                       {"48.3.10.1", 1},  {"48.1", 5},      {"x.1.2", 5},     {"", 5},          {"1.x.19", 1}};
        for (const auto& row : classes)
            QVERIFY2(GetDevClassBySysVer(row.version) == row.devClass, row.version);
        QCOMPARE(DevClassToTypeText(1), QString("T"));
        QCOMPARE(DevClassToTypeText(4), QString("G"));
        // A class outside the table still yields a text.
        QCOMPARE(DevClassToTypeText(9), QString("Other"));

        // The request is 4 bytes shorter than the shortest answer, which adds the result behind
        // the same layout.
        const auto request = findcam::ModifyRequest(record);
        QCOMPARE(request.size(), std::size_t(324));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(request.data()), 4), QByteArray("\x44\x48\x02\x01", 4));
    }

    // Device IDs are printable ASCII: an empty or blank one, or one with a
    // control, DEL or any byte above 0x7e, names no camera and is refused;
    // the refused ID can still be read back (for the log line). The same
    // answer with a sound ID is taken.
    void hostileDeviceIds()
    {
        using findcam::Verdict;
        // Spaces are refused only when there is nothing else; inside or in front of an ID they are
        // kept. 31 characters still leave room for the terminating zero. The override case is
        // split into two literals because A to D are hex digits and would otherwise be read as
        // part of the last escape.
        const struct {
            QByteArray did;
            Verdict verdict;
        } cases[] = {
            {"", Verdict::EmptyDid},
            {" ", Verdict::EmptyDid},
            {QByteArray(31, ' '), Verdict::EmptyDid},
            {"AB\nCD", Verdict::UnprintableDid},
            {"AB\rCD", Verdict::UnprintableDid},
            {"\tABCD", Verdict::UnprintableDid},
            {"\x1b[31mRED", Verdict::UnprintableDid},
            {"ABCD\x7f", Verdict::UnprintableDid},
            {"\x01", Verdict::UnprintableDid},
            {"\xc3\xa9t\xc3\xa9", Verdict::UnprintableDid},  // printable, but not ASCII
            {"\xe2\x80\xae"
             "ABCD",
             Verdict::UnprintableDid},  // right-to-left override
            {"\xff", Verdict::UnprintableDid},
            {"A B", Verdict::Accepted},
            {" SIMLAN-000001-ABCDE", Verdict::Accepted},
            {"~!@#$%^&*()_+{}|:<>?", Verdict::Accepted},
            {QByteArray(31, 'Z'), Verdict::Accepted},
        };
        for (const auto& c : cases) {
            auto record = LanResponder::MakeRecord(Camera(0, 0));
            // Clears the camera's own ID first; without this its tail would remain behind a
            // shorter test ID, and the empty case would not be empty.
            std::memset(record.did, 0, sizeof record.did);
            std::memcpy(record.did, c.did.constData(), std::size_t(c.did.size()));
            const auto packet = Reply(record, 524);
            // Starts zeroed, so an empty ID after a refusal shows that the parser wrote none.
            FINDCAM_DEV_ALLINFO info{};
            const Verdict verdict = findcam::ParseSearchReply(packet.data(), packet.size(), &info);
            // The message shows the ID in hex, since many of them hold control bytes.
            QVERIFY2(verdict == c.verdict, c.did.toHex().constData());
            // The read-back is unfiltered: "AB\nCD" returns with its line break, so whoever prints
            // it has to deal with such bytes.
            QCOMPARE(QByteArray::fromStdString(findcam::SearchReplyDid(packet.data(), packet.size())), c.did);
            if (verdict == Verdict::Accepted)
                QCOMPARE(QByteArray(info.params.did), c.did);
            else
                QCOMPARE(QByteArray(info.params.did), QByteArray());  // nothing handed out
        }
        // Too short to hold the field: nothing to read back.
        const auto record = LanResponder::MakeRecord(Camera(0, 0));
        // The empty string is also what a reply with an empty ID gives, so the result alone does
        // not tell the two apart.
        QCOMPARE(findcam::SearchReplyDid(Reply(record, 100).data(), 100), std::string());
    }

    // One listener per adapter (lo, va0, va1), bound with port 0 in the log;
    // one broadcast reaches every camera once, through its own adapter.
    void listenersPerAdapter()
    {
        // Set up before the broadcaster, so that the lines written while the listeners start are
        // caught.
        LogCapture log;
        UdpBroadcaster broadcaster;
        std::atomic<int> received{0};
        broadcaster.StartListenAdapters([&received](char*, int, void*, char*, int, int) { ++received; }, nullptr);
        QCOMPARE(broadcaster.ListenerCount(), 3);
        QStringList addresses;
        for (int i = 0; i < 3; ++i)
            addresses << QString::fromStdString(broadcaster.SlotAddress(i));
        // The slot order matters beyond this test: addressChange expects socket id 1 to be va0's
        // listener.
        QCOMPARE(addresses, QStringList({"127.0.0.1", "10.77.0.1", "10.78.0.1"}));
        QVERIFY(log.Contains(" UDP was listen,addr: 10.77.0.1 ,port:0"));
        QVERIFY(log.Contains("listener '10.78.0.1' was start."));

        // The probe counters run on through the whole test program, so only the difference to this
        // snapshot says anything.
        std::vector<int> before;
        for (auto& camera : m_cameras)
            before.push_back(camera->ProbesSeen());
        const auto probe = findcam::SearchRequest();
        broadcaster.broadcast(reinterpret_cast<const char*>(probe.data()), 4, findcam::kPort);
        // Waits for one camera on each LAN; the 100 ms after it give the other six time to count,
        // and let a second probe show up if one was sent.
        QTRY_VERIFY(m_cameras[0]->ProbesSeen() > before[0] && m_cameras[7]->ProbesSeen() > before[7]);
        QTest::qWait(100);
        for (std::size_t i = 0; i < m_cameras.size(); ++i)
            QCOMPARE(m_cameras[i]->ProbesSeen(), before[i] + 1);
    }

    // The eight cameras are found once each, with the records they sent.
    void searchFindsEveryCameraOnce()
    {
        const auto found = Search(8);
        // Search takes the number only as a minimum; this check, after its quiet time, is what
        // rules out duplicates.
        QCOMPARE(found.size(), 8);
        QSet<QByteArray> dids;
        for (const auto& info : found)
            dids.insert(QByteArray(info.params.did));
        QCOMPARE(dids.size(), 8);
        for (const auto& camera : m_cameras) {
            const auto expected = camera->Record();
            // Replies arrive in no fixed order, so each camera's record is looked up by its ID.
            const auto it = std::find_if(found.begin(), found.end(), [&](const FINDCAM_DEV_ALLINFO& info) {
                return std::strcmp(info.params.did, expected.did) == 0;
            });
            QVERIFY(it != found.end());
            // Compares the whole record byte for byte, including what stands behind the
            // terminators of its text fields.
            QVERIFY(std::memcmp(&it->params, &expected, sizeof expected) == 0);
            // The class is not part of the record the camera sends; it is worked out from the
            // version on arrival.
            QCOMPARE(it->devClass, GetDevClassBySysVer(expected.sysVer));
            QCOMPARE(it->extra[191], std::uint8_t(191));
        }
    }

    // Hostile replies are dropped with a log line; the listener goes on.
    void hostileRepliesDropped()
    {
        LogCapture log;
        m_cameras[0]->Faults().replyLength = 523;
        m_cameras[1]->Faults().badMagic = true;
        m_cameras[2]->Faults().unterminatedDid = true;
        // Unlike the other bad replies this one is stopped in the broadcaster's listener and never
        // gets to FindDevice, which is why its log line below is worded differently.
        m_cameras[3]->Faults().replyLength = 2000;  // past the receive buffer
        m_cameras[4]->Faults().repeat = 60;         // a flood
        m_cameras[5]->Faults().repeat = 2;          // a camera answering twice is reported twice
        // 6 and 7 answer normally, 7 after a delay
        m_cameras[7]->Faults().delayMs = 300;
        // One from camera 6, four from the flood on 4, two from 5 and one from 7; cameras 0 to 3
        // add none. The 4 stands for kMaxRepliesPerSender and has to follow it if that changes.
        // The 500 ms of quiet would let a fifth reply of the flood show.
        const auto found = Search(1 + 4 + 2 + 1, 500);
        QMap<QByteArray, int> perDid;
        for (const auto& info : found)
            perDid[QByteArray(info.params.did)] += 1;
        const auto did = [this](int i) { return QByteArray(m_cameras[i]->Record().did); };
        QCOMPARE(perDid.value(did(4)), FindDeviceList::kMaxRepliesPerSender);
        QCOMPARE(perDid.value(did(5)), 2);
        QCOMPARE(perDid.value(did(6)), 1);
        QCOMPARE(perDid.value(did(7)), 1);
        // With the four counts above, this shows that none of cameras 0 to 3 was reported.
        QCOMPARE(perDid.size(), 4);
        QVERIFY(log.Contains("FindDevice dropped 523 bytes from 10.77.0.11:8600: shorter than its packet"));
        QVERIFY(log.Contains("FindDevice dropped 524 bytes from 10.77.0.12:8600: foreign magic"));
        QVERIFY(log.Contains("FindDevice dropped 524 bytes from 10.77.0.13:8600: device ID without terminator"));
        QVERIFY(log.Contains("listener '10.77.0.1' dropped a datagram of 2000 bytes from 10.77.0.14:8600"));
        QVERIFY(log.Contains("FindDevice too many replies (from 10.78.0.11:8600)"));

        // The listener that saw the oversize datagram still receives.
        ResetFaults();
        // Search makes a new finder, so the reply count that cut off camera 4 before does not
        // carry over and it is found again.
        QCOMPARE(Search(8).size(), 8);
    }

    // Address change: the request's bytes, each result mapping, time-out,
    // re-addressing, and answers that are not ours.
    void addressChange()
    {
        LanDeviceService service;
        // One reported camera with the way back to it: the listener that heard it and the address
        // and port it answered from. SendModifyRequest needs all three.
        struct Seen {
            FINDCAM_DEV_ALLINFO info;
            int socketId;
            QString addr;
            int port;
        };
        QList<Seen> rows;
        connect(
            &service, &LanDeviceService::sigDevInfoUpdate, this,
            [&rows](FINDCAM_DEV_ALLINFO info, int socketId, QString addr, int port) {
                rows.append({info, socketId, addr, port});
            },
            Qt::QueuedConnection);
        service.StartSearch();
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 8, int(kPatience.count()));
        // The address must be among the rows, since the iterator is dereferenced unchecked; hence
        // the wait for all eight rows first. It returns a copy, so `row` stays usable after
        // rows.clear() further down.
        auto rowOf = [&rows](const char* ip) {
            return *std::find_if(rows.begin(), rows.end(), [ip](const Seen& s) { return s.addr == ip; });
        };
        const Seen row = rowOf("10.77.0.12");
        QCOMPARE(row.socketId, 1);  // va0's listener
        QCOMPARE(row.port, 8600);
        LanResponder& camera = *m_cameras[1];

        QObject form;
        // -1 means that no outcome has come yet. The codes in this test are all 0 or greater, so
        // the waits test for code >= 0.
        struct Outcome {
            int code = -1;
            QString text;
        };
        // Sends one request and returns at once; the outcome is filled in later by the callback.
        // The callback shares ownership of it, so a late call still has something to write to when
        // a failed check has already left the slot. Callers keep their record alive until the
        // outcome is there.
        auto change = [&](tagFindCam_Data_BcastParam* record, const Seen& target) {
            auto outcome = std::make_shared<Outcome>();
            service.SendModifyRequest(record, &form, target.socketId, target.addr, target.port,
                                      [outcome](int code, const QString& text, tagFindCam_Data_BcastParam*) {
                                          outcome->code = code;
                                          outcome->text = text;
                                      });
            return outcome;
        };

        // The mappings, and the bytes the camera got.
        const struct {
            // Success comes last, so that requests.back() below is the request the camera
            // accepted.
            int cameraResult;
            int code;
            const char* text;
        } mappings[] = {{0x8001, 1, "无效的用户或密码"},
                        {0x8002, 1, "用户无权限"},
                        {0x1234, 10, "未知错误"},
                        {0x8000, 0, "修改成功"}};
        for (const auto& m : mappings) {
            camera.Faults().modifyResult = m.cameraResult;
            auto record = row.info.params;
            findcam::SetFieldText(record.gateway, "10.77.0.254");
            auto outcome = change(&record, row);
            QTRY_VERIFY(outcome->code >= 0);
            QCOMPARE(outcome->code, m.code);
            QCOMPARE(outcome->text, QString::fromUtf8(m.text));
        }
        const auto requests = camera.ModifyRequests();
        // Counts on these four being the first address-change requests that this camera has had
        // from any slot.
        QCOMPARE(requests.size(), std::size_t(4));
        const auto& last = requests.back();
        QCOMPARE(last.size(), std::size_t(324));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(last.data()), 4), QByteArray("\x44\x48\x02\x01", 4));
        // Offsets count from the start of the packet, so the login fields lie 4 bytes earlier
        // within the record. Each is read up to its terminating zero.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(last.data()) + 236), QByteArray("admin"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(last.data()) + 268), QByteArray("472915"));
        // A new service numbers its requests from 1, so the fourth carries id 4.
        QCOMPARE(int(last[316]), 4);
        QCOMPARE(int(last[4 + 80]), 0x5A);  // carried unchanged
        // The camera itself has taken over the new gateway, so success is more than a reported
        // code.
        QCOMPARE(findcam::FieldText(camera.Record().gateway), std::string("10.77.0.254"));

        // Silence: code 7 after the 3000 ms wait.
        {
            camera.Faults().modifySilent = true;
            auto record = row.info.params;
            QElapsedTimer clock;
            clock.start();
            auto outcome = change(&record, row);
            // The wait to be tested takes 3000 ms of the 5000 that QTRY_VERIFY allows by default;
            // kPatience leaves more room on a slow machine.
            QTRY_VERIFY_WITH_TIMEOUT(outcome->code >= 0, int(kPatience.count()));
            QCOMPARE(outcome->code, 7);
            QCOMPARE(outcome->text, QString::fromUtf8("等待反馈超时"));
            QVERIFY(clock.elapsed() >= 2900);  // after the 3000 ms wait, not before
            camera.Faults().modifySilent = false;
        }

        // Answers for an id nobody waits for, and too short: dropped.
        {
            LogCapture log;
            LanResponder& other = *m_cameras[2];
            // This is the service's sixth request, so the answer carries 106 while only ids 6 and
            // 7 are open.
            other.Faults().modifyIdDelta = 100;  // echoes an id nobody waits for
            auto record = rowOf("10.77.0.13").info.params;
            auto outcome = change(&record, rowOf("10.77.0.13"));
            camera.Faults().modifyReplyLength = 327;
            auto record2 = row.info.params;
            auto outcome2 = change(&record2, row);
            // Both requests are open at the same time, so the two time-outs run side by side
            // instead of one after the other.
            QTRY_VERIFY_WITH_TIMEOUT(outcome->code >= 0 && outcome2->code >= 0, int(kPatience.count()));
            // A dropped answer does not end the request: the caller sees the same time-out as with
            // a silent camera, and only the log tells why.
            QCOMPARE(outcome->code, 7);
            QCOMPARE(outcome2->code, 7);
            QVERIFY(log.Contains("dropped an address-change answer from 10.77.0.13: no request"));
            QVERIFY(log.Contains("dropped an address-change answer from 10.77.0.12: shorter than its packet"));
            ResetFaults();
        }
        {
            // The answer comes from another address than the request went to.
            LogCapture log;
            // Id, length and result are all in order here, so the sender's address is the only
            // ground for refusal.
            camera.Faults().modifyFromElsewhere = true;
            auto record = row.info.params;
            auto outcome = change(&record, row);
            QTRY_VERIFY_WITH_TIMEOUT(outcome->code >= 0, int(kPatience.count()));
            QCOMPARE(outcome->code, 7);
            QVERIFY(log.Contains("dropped an address-change answer from 10.77.0.99: request"));
            ResetFaults();
        }

        // Re-addressing: the camera moves to 10.77.0.51 and answers from there.
        {
            auto record = row.info.params;
            findcam::SetFieldText(record.ip, "10.77.0.51");
            // The request still goes to the old address. The answer comes from a different one, as
            // in the case before, but this time it is the one the record asks for, and the outcome
            // is 0.
            auto outcome = change(&record, row);
            QTRY_VERIFY(outcome->code >= 0);
            QCOMPARE(outcome->code, 0);
            // Polled, because the answer may be seen here before the camera's own state shows the
            // move.
            QTRY_COMPARE(camera.Address(), std::string("10.77.0.51"));
            // Without this the eight old rows would satisfy the wait below at once, before any new
            // reply is in.
            rows.clear();
            service.StartSearch();
            QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 8, int(kPatience.count()));
            const Seen moved = rowOf("10.77.0.51");
            QCOMPARE(QByteArray(moved.info.params.did), QByteArray(camera.Record().did));
            QCOMPARE(QByteArray(moved.info.params.ip), QByteArray("10.77.0.51"));
        }

        // Request ids run 1..255 and start again: the 300th is still matched.
        {
            const Seen moved = rowOf("10.77.0.51");
            int last = 0;
            // Nine requests went out before, so the loop starts at id 10, reaches 255 at i = 245
            // and goes on with 1 at i = 246. Each outcome is awaited before the next send, so a
            // reused id is never still open.
            for (int i = 0; i < 300; ++i) {
                auto record = moved.info.params;
                auto outcome = change(&record, moved);
                QTRY_VERIFY(outcome->code >= 0);
                QVERIFY2(outcome->code == 0, qPrintable(QString::number(i)));
                last = i;
            }
            QCOMPARE(last, 299);
        }
    }

    // Factory reset over HTTP on the camera's address and port: refused
    // with "Auth Failed" for a wrong login, done for the right one.
    void factoryResetOverHttp()
    {
        LanResponder& camera = *m_cameras[5];  // 10.78.0.12, HTTP port 8082
        // Sends one blocking request and returns the raw reply, headers included. The waits hold
        // up the test's thread, so the camera has to answer from another one.
        const auto get = [](const QString& query) {
            QTcpSocket socket;
            socket.connectToHost("10.78.0.12", 8082);
            if (!socket.waitForConnected(int(kPatience.count())))
                return QByteArray("no connection");
            socket.write("GET /restore_factory.cgi?" + query.toUtf8() +
                         " HTTP/1.1\r\nHost: 10.78.0.12\r\nUser-Agent: 10.0.1\r\nConnection: Close\r\n\r\n");
            QByteArray reply;
            // Ends when the camera closes the connection, which the request asks for, or after 5
            // seconds without data. The whole reply is needed because the check for a refusal
            // looks at its end.
            while (socket.waitForReadyRead(5000))
                reply += socket.readAll();
            return reply;
        };
        const int before = camera.FactoryResets();
        // user and pwd are the same in both requests; only loginpas differs, so that is what
        // decides.
        QVERIFY(get("loginuse=admin&loginpas=nope&user=admin&pwd=472915").endsWith("Auth Failed"));
        QCOMPARE(camera.FactoryResets(), before);
        QVERIFY(get("loginuse=admin&loginpas=472915&user=admin&pwd=472915").contains("200 OK"));
        QCOMPARE(camera.FactoryResets(), before + 1);
        QCOMPARE(int(camera.Record().dhcp), 1);
    }

    // A broadcaster made and destroyed at once, 200 times, with a pool of 2
    // threads: listeners still queued must not outlive it.
    void createAndDestroy()
    {
        // Each broadcaster starts three listeners, so with two threads at least one may still be
        // waiting in the queue when the destructor runs.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        // Lives outside the loop, so it outlasts every broadcaster whose callback counts in it.
        std::atomic<int> calls{0};
        for (int i = 0; i < 200; ++i) {
            UdpBroadcaster broadcaster;
            broadcaster.StartListenAdapters([&calls](char*, int, void*, char*, int, int) { ++calls; }, nullptr);
            // Twenty of the 200 rounds also send a probe, so that camera replies may be on their
            // way while the broadcaster is taken down.
            if (i % 10 == 0) {
                const auto probe = findcam::SearchRequest();
                broadcaster.broadcast(reinterpret_cast<const char*>(probe.data()), 4, findcam::kPort);
            }
        }
        // Taken once the last broadcaster is gone; a call during the following 200 ms would make
        // the two numbers differ.
        const int after = calls;
        QTest::qWait(200);
        QCOMPARE(calls.load(), after);  // nothing after the destructors
        QThreadPool::globalInstance()->setMaxThreadCount(64);
    }
};

// Runs with a QCoreApplication: no display is needed, yet there is an event loop for the queued
// signals and the QTRY waits.
QTEST_GUILESS_MAIN(TestLanDiscovery)
#include "test_lan_discovery.moc"
