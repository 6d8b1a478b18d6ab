// DNS query bytes and the reply parser: answers by position, CNAME shifts,
// and hostile replies (pointer loops, truncation, lying counts and lengths).
#include "p2p/engine/HlDns.h"

#include <QTest>

#include <random>

using namespace hl;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so spaces in the literals only
// group the fields for reading.
Bytes FromHex(const char* hex)
{
    QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

// Header {id 0x1234, response flags, qd, an, 0, 0} and the question "a.test A IN".
Bytes Reply(int answers, const char* records)
{
    // Sizes matter here: the header takes 12 bytes and the question 8 + 4, so the records start at
    // 24. The pointers written into the test records (c00c, c00e, c018, c028) break if this prefix
    // changes length.
    Bytes b = FromHex("1234 8180 0001");
    // The count is written as given and not compared with the records, which lets a row claim
    // 65535 answers and carry one.
    PutBe16(b, std::uint16_t(answers));
    Bytes rest = FromHex("0000 0000"
                         "01 61 04 74657374 00"  // a.test
                         "0001 0001");           // A, IN
    b.insert(b.end(), rest.begin(), rest.end());
    Bytes r = FromHex(records);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

// Answers start at offset 24. An A record whose owner points at the question name (offset 12).
constexpr const char* kA1 = "c00c 0001 0001 0000003c 0004 0a000001";  // 10.0.0.1
constexpr const char* kA2 = "c00c 0001 0001 0000003c 0004 0a000002";
constexpr const char* kA3 = "c00c 0001 0001 0000003c 0004 0a000003";
// Data of 4 bytes: the label "b", then a pointer to offset 14, the "test" label inside the
// question name.
constexpr const char* kCname = "c00c 0005 0001 0000003c 0004 01 62 c00e";  // -> b.test

}  // namespace

class HlDnsTest : public QObject {
    Q_OBJECT
private slots:
    void queryBytes()
    {
        Bytes query = BuildDnsQuery("p2p.ex.test", 0x0102);
        // An id with two different bytes shows that it goes out high byte first.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(query.data()), int(query.size())).toHex(' '),
                 QByteArray("01 02"                                    // id
                            " 01 00"                                   // recursion desired
                            " 00 01 00 00 00 00 00 00"                 // one question
                            " 03 70 32 70 02 65 78 04 74 65 73 74 00"  // p2p.ex.test
                            " 00 01 00 01"));                          // A, IN
        QVERIFY(BuildDnsQuery("", 1).empty());
        QVERIFY(BuildDnsQuery("a..b", 1).empty());
        QVERIFY(BuildDnsQuery("trailing.", 1).empty());
        // A DNS label holds at most 63 characters; this one has 64.
        QVERIFY(BuildDnsQuery(std::string(64, 'x') + ".test", 1).empty());
        QVERIFY(BuildDnsQuery(std::string(300, 'x'), 1).empty());
    }

    void answersAndSlots()
    {
        std::vector<std::string> names = {"one.test", "a.test", "three.test"};
        auto single = ParseDnsReply(Reply(1, kA1));
        QCOMPARE(single.size(), std::size_t(1));
        QCOMPARE(single[0].id, std::uint16_t(0x1234));
        QCOMPARE(single[0].owner, std::string("a.test"));
        QCOMPARE(single[0].address, std::string("10.0.0.1"));
        // A lone answer is placed by its owner name: it is at position 0, yet "a.test" gives slot
        // 1.
        QCOMPARE(DnsSlotFor(single[0], names), 1);  // the second configured name

        // With several answers the position decides: all three have the owner "a.test" but get
        // slots 0, 1 and 2.
        auto three = ParseDnsReply(Reply(3, (std::string(kA1) + kA2 + kA3).c_str()));
        QCOMPARE(three.size(), std::size_t(3));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(DnsSlotFor(three[i], names), i);

        // The CNAME is not returned but still counts as a position, so the two addresses land in
        // slots 1 and 2.
        auto shifted = ParseDnsReply(Reply(3, (std::string(kCname) + kA1 + kA2).c_str()));
        QCOMPARE(shifted.size(), std::size_t(2));
        QCOMPARE(DnsSlotFor(shifted[0], names), 1);  // the CNAME took position 0
        QCOMPARE(DnsSlotFor(shifted[1], names), 2);

        auto four = ParseDnsReply(Reply(4, (std::string(kA1) + kA2 + kA3 + kA1).c_str()));
        // The parser returns all four; it is DnsSlotFor that turns the last one away, since there
        // are only three names.
        QCOMPARE(four.size(), std::size_t(4));
        QCOMPARE(DnsSlotFor(four[3], names), -1);  // no fourth slot
        QCOMPARE(DnsSlotFor(single[0], {"other.test"}), -1);
    }

    void hostileReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // The explicit size keeps the zero bytes, which would otherwise end the string early.
        auto q = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
        // c018 points to offset 24, the place where this owner name itself starts.
        QTest::newRow("pointer to itself") << q(Reply(1, "c018 0001 0001 0000003c 0004 0a000001"));
        // The record fills offsets 24 to 39, so c028 points to the c018 at offset 40, which leads
        // back to 24.
        QTest::newRow("two pointers in a loop") << q(Reply(1, "c028 0001 0001 0000003c 0004 0a000001 c018"));
        QTest::newRow("pointer past the end") << q(Reply(1, "cfff 0001 0001 0000003c 0004 0a000001"));
        // The length byte promises 63 characters and two follow.
        QTest::newRow("label past the end") << q(Reply(1, "3f 6161"));
        // The top two bits of a length byte are 00 for a label and 11 for a pointer; 0x80 has 10.
        QTest::newRow("reserved label type") << q(Reply(1, "80 0001 0001 0000003c 0004 0a000001"));
        QTest::newRow("data length past the end") << q(Reply(1, "c00c 0001 0001 0000003c 00ff 0a000001"));
        QTest::newRow("short fixed part") << q(Reply(1, "c00c 0001 0001 0000"));
        QTest::newRow("answer count lies") << q(Reply(65535, kA1));
        QTest::newRow("question count lies") << QByteArray::fromHex("1234 8180 ffff 0001 0000 0000 0161 00 0001 0001");
        QTest::newRow("header only") << QByteArray::fromHex("1234 8180 0001 0001 0000 0000");
        QTest::newRow("11 bytes") << QByteArray::fromHex("1234 8180 0001 0001 0000 00");
        // All five bytes are present, so only the mismatch with the 4 bytes of an IPv4 address can
        // reject it.
        QTest::newRow("A with 5 bytes") << q(Reply(1, "c00c 0001 0001 0000003c 0005 0a00000101"));
        // Five labels of 40 make 204 characters with the dots. Each label is within 63 and the
        // record after the name is well formed, so only the total length is wrong.
        Bytes longName = Reply(1, "");
        longName.resize(longName.size());
        for (int i = 0; i < 5; ++i) {
            longName.push_back(40);
            longName.insert(longName.end(), 40, 'n');
        }
        longName.push_back(0);
        Bytes tail = FromHex("0001 0001 0000003c 0004 0a000001");
        longName.insert(longName.end(), tail.begin(), tail.end());
        QTest::newRow("owner name over 128 characters") << q(longName);
    }
    void hostileReplies()
    {
        QFETCH(QByteArray, reply);
        auto answers = ParseDnsReply(
            ByteView(reinterpret_cast<const std::uint8_t*>(reply.constData()), std::size_t(reply.size())));
        // This row alone holds a complete, valid record before the data runs out; the others must
        // give nothing.
        if (QByteArray(QTest::currentDataTag()) == "answer count lies")
            QCOMPARE(answers.size(), std::size_t(1));  // the one real answer, then the end
        else
            QVERIFY(answers.empty());
    }

    void everyTruncationAndRandomBytes()
    {
        Bytes good = Reply(3, (std::string(kCname) + kA1 + kA2).c_str());
        // Each prefix of the 72-byte reply, the empty one included, may give at most the two
        // addresses, as the CNAME is never returned.
        for (std::size_t len = 0; len < good.size(); ++len)
            QVERIFY(ParseDnsReply(ByteView(good).first(len)).size() <= 2);
        QCOMPARE(ParseDnsReply(good).size(), std::size_t(2));
        // The fixed seed makes a failing round repeatable.
        std::mt19937 rng(53);
        for (int round = 0; round < 5000; ++round) {
            // Starting from the good reply each round keeps the damage to at most three bytes, so
            // many rounds get past the header checks.
            Bytes b = good;
            for (int flips = 0; flips < 3; ++flips)
                b[rng() % b.size()] = std::uint8_t(rng());
            for (auto& a : ParseDnsReply(b))
                QVERIFY(a.owner.size() <= kMaxDnsName);
            // From 0 to 599 bytes of noise; the result is ignored because the parser only has to
            // return.
            Bytes junk(rng() % 600);
            for (auto& x : junk)
                x = std::uint8_t(rng());
            (void)ParseDnsReply(junk);
        }
    }
};

QTEST_GUILESS_MAIN(HlDnsTest)
#include "test_p2p_dns.moc"
