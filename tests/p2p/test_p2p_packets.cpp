// Engine wire formats pinned by byte vectors written from the message tables,
// the ciphers checked against published answers and OpenSSL, and every parser
// fed truncated, oversized and random datagrams.
#include "p2p/engine/HlPackets.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QTest>

#include <random>

using namespace hl;

namespace {

// Lets the vectors be written with blanks between fields; the blanks are removed before decoding,
// so they have no effect on the bytes.
Bytes FromHex(const char* hex)
{
    QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

// Copies the viewed bytes with an explicit length, which keeps embedded zeros and lets QCOMPARE
// work on them.
QByteArray Q(ByteView b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}
QByteArray Q(const Key16& k)
{
    return Q(ByteView(k));
}
// Lower-case hex with a blank between bytes, so a failed comparison prints something that can be
// read against the expected vector.
QByteArray Hex(ByteView b)
{
    return Q(b).toHex(' ');
}

// The text must name at most 16 bytes, since the copy into the fixed array is not bounded; a
// shorter one leaves zeros at the end.
Key16 KeyFromHex(const char* hex)
{
    Bytes b = FromHex(hex);
    Key16 k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// Independent AES-128-CBC decryption by the openssl tool.
QByteArray OpenSslDecrypt(const Key16& key, const Key16& iv, ByteView cipher)
{
    // The cipher text goes to the tool on standard input. -nopad makes it return the fill bytes as
    // they are; by default it would check and strip PKCS padding, which these messages do not use.
    QByteArray out;
    int rc = testsupport::RunCommand(
        "openssl",
        {"enc", "-d", "-aes-128-cbc", "-nopad", "-K", QString(Q(key).toHex()), "-iv", QString(Q(iv).toHex())}, &out,
        Q(cipher));
    // A failed run is just logged. The caller then compares whatever output came back with its
    // expected bytes, so a missing tool shows up as a failed test.
    if (rc != 0)
        qWarning() << "openssl failed" << rc;
    return out;
}

// The key of the FIPS-197 example, which aesKnownAnswerAndCbc needs for its published answer; the
// other tests reuse it.
const Key16 kKey = KeyFromHex("000102030405060708090a0b0c0d0e0f");
const Key16 kIv = KeyFromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

constexpr std::uint32_t kPrefixJwtk = 0x4B54574A;  // "JWTK" read little-endian
constexpr std::uint32_t kNumber = 12345678;        // 0x00BC614E
constexpr std::uint32_t kAid = 123456789;          // 0x075BCD15
constexpr std::uint32_t kNonce = 87654321;         // 0x05397FB1

}  // namespace

// Each test builds its own input, and what they share are the constants above. Builders are
// compared with literal bytes or with openssl's decryption, so an error made the same way in a
// builder and its parser does not cancel out.
class HlPacketsTest : public QObject {
    Q_OBJECT
private slots:
    void md5KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        // RFC 1321 appendix A.5.
        QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                  << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    }
    void md5KnownAnswers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        // The one-shot function and the incremental builder must both give the published digest.
        QCOMPARE(Q(Md5(std::string_view(input.constData(), input.size()))).toHex(), digest);
        Md5Builder b;
        // Feeds the input in two halves, "a" and "bc" for "abc", to show that the split does not
        // affect the digest. The empty row adds nothing twice.
        b.Add(std::string_view(input.constData(), input.size() / 2))
            .Add(std::string_view(input.constData() + input.size() / 2, input.size() - input.size() / 2));
        QCOMPARE(Q(b.Finish()).toHex(), digest);
    }

    void aesKnownAnswerAndCbc()
    {
        // FIPS-197 appendix C.1: one block with a zero IV is plain AES.
        Bytes block = FromHex("00112233445566778899aabbccddeeff");
        // The buffer is encrypted in place, and the decryption two lines below restores it, which
        // is why the same variable is compared with both values.
        QVERIFY(AesCbcEncrypt(kKey, Key16{}, block.data(), block.size()));
        QCOMPARE(Hex(block), QByteArray("69 c4 e0 d8 6a 7b 04 30 d8 cd b7 80 70 b4 c5 5a"));
        QVERIFY(AesCbcDecrypt(kKey, Key16{}, block.data(), block.size()));
        QCOMPARE(Hex(block), Hex(FromHex("00112233445566778899aabbccddeeff")));

        // Three chained blocks against OpenSSL.
        Bytes plain(48);
        // Values wrap at 256, and since 7 is odd the 48 bytes all differ, so a swapped or repeated
        // block cannot go unnoticed.
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = std::uint8_t(i * 7);
        Bytes cipher = plain;
        QVERIFY(AesCbcEncrypt(kKey, kIv, cipher.data(), cipher.size()));
        // The engine encrypts and openssl decrypts, so a chaining error that the engine's own
        // decryption would mirror is still found.
        QCOMPARE(OpenSslDecrypt(kKey, kIv, cipher), Q(plain));

        // One byte more than a block: the functions never pad, they return false, and adding fill
        // is the caller's job.
        Bytes partial(17);
        QVERIFY(!AesCbcEncrypt(kKey, kIv, partial.data(), partial.size()));
        QVERIFY(!AesCbcDecrypt(kKey, kIv, partial.data(), partial.size()));
    }

    void hexText()
    {
        const std::uint8_t b[] = {0x00, 0xAB, 0x7f};
        QCOMPARE(HexUpper(b), std::string("00AB7F"));
        // Decoding takes both letter cases although encoding writes upper case, so text from
        // another writer is still read.
        QCOMPARE(*HexDecode("00ab7F"), Bytes(b, b + 3));
        // The three refusals are half a byte, a letter outside a-f, and a leading blank, which a
        // number parser such as strtoul would skip.
        QVERIFY(!HexDecode("0"));
        QVERIFY(!HexDecode("0g"));
        QVERIFY(!HexDecode(" 0"));
        // Empty text is a success with zero bytes, which is different from the empty optional that
        // stands for a refusal.
        QVERIFY(HexDecode("")->empty());
    }

    // Covers the encrypted identity block and the two messages that carry it, a short one with the
    // type byte alone in front and a long one that also repeats the IDs in clear.
    void identBlockAndMessages()
    {
        Key16 block = BuildIdentBlock(kKey, kIv, 7, kAid, kPrefixJwtk, kNumber);
        // The peer decrypts it to {das, aid, prefix, number}, little-endian.
        QCOMPARE(OpenSslDecrypt(kKey, kIv, block).toHex(' '), QByteArray("07 00 00 00"      // das 7
                                                                         " 15 cd 5b 07"     // aid
                                                                         " 4a 57 54 4b"     // "JWTK"
                                                                         " 4e 61 bc 00"));  // 12345678
        Bytes shortMsg = BuildIdentPacket(kMsgLanPort, block);
        // One type byte and the 16-byte block.
        QCOMPARE(shortMsg.size(), std::size_t(17));
        QCOMPARE(shortMsg[0], std::uint8_t(5));
        QCOMPARE(Q(ByteView(shortMsg).subspan(1)), Q(block));

        Bytes longMsg = BuildIdentPacketLong(kMsgSvrQuery, kPrefixJwtk, kNumber, kAid, block);
        // One type byte, three 4-byte fields in clear and the 16-byte block: 1 + 12 + 16 = 29.
        QCOMPARE(longMsg.size(), std::size_t(29));
        QCOMPARE(Hex(ByteView(longMsg).first(13)), QByteArray("28"               // type 40
                                                              " 4a 57 54 4b"     // prefix
                                                              " 4e 61 bc 00"     // number
                                                              " 15 cd 5b 07"));  // aid
        // The block follows unchanged at offset 13, so the same block serves both message forms.
        QCOMPARE(Q(ByteView(longMsg).subspan(13)), Q(block));
    }

    void channelKeyIsMd5OfNonceTextAndIdentKey()
    {
        // The nonce enters as decimal text padded to eight digits, 12345 becoming "00012345",
        // followed by the 16 raw key bytes: 24 bytes in all. Hashing the binary nonce would give
        // another key.
        QByteArray text = QByteArray("00012345") + Q(kKey);
        QCOMPARE(Q(BuildChannelKey(12345, kKey)), QCryptographicHash::hash(text, QCryptographicHash::Md5));
    }

    void lanProbe()
    {
        Bytes probe = BuildLanProbe(kKey, kIv, 42, 987654321);
        QCOMPARE(probe.size(), kLanProbeSize);
        // The type byte stays in clear in front of the encrypted block, so a receiver can sort the
        // datagram before it decrypts.
        QCOMPARE(probe[0], std::uint8_t(0));
        QCOMPARE(OpenSslDecrypt(kKey, kIv, ByteView(probe).subspan(1)).toHex(' '),
                 QByteArray("2a 00 00 00"                  // das 42
                            " b1 68 de 3a"                 // nonce 987654321
                            " 00 00 00 00 00 00 00 00"));  // zero fill
        // Unlike the payload parsers tested below, this one is given the whole datagram with its
        // type byte.
        auto parsed = ParseLanProbe(probe, kKey, kIv);
        QVERIFY(parsed);
        QCOMPARE(parsed->das, 42u);
        QCOMPARE(parsed->nonce, 987654321u);
        // A longer datagram still decrypts bytes 1-16; a shorter one is refused.
        Bytes longer = probe;
        longer.push_back(0xEE);
        QCOMPARE(ParseLanProbe(longer, kKey, kIv)->nonce, 987654321u);
        // Sixteen bytes are the type and 15 cipher bytes, one short of a block.
        QVERIFY(!ParseLanProbe(ByteView(probe).first(16), kKey, kIv));
        // Under another key the das number does not come out.
        Key16 other = kKey;
        other[0] ^= 1;
        // A wrong key still yields a parsed value, since the probe carries no check digest.
        // Whoever uses the result has to compare das with the expected number to tell a foreign
        // probe.
        QVERIFY(ParseLanProbe(probe, other, kIv)->das != 42u);
    }

    // Pins the message types for paths 0 to 6. They fall into three families, and the rows show
    // which path belongs to which.
    void pathForms_data()
    {
        QTest::addColumn<int>("path");
        QTest::addColumn<int>("alive");
        QTest::addColumn<int>("aliveAck");
        QTest::addColumn<int>("sizeAnswer");
        QTest::addColumn<QByteArray>("dataPrefix");
        QTest::addColumn<QByteArray>("close");
        QTest::newRow("none") << 0 << 11 << 12 << 28 << QByteArray("0d") << QByteArray("0a");
        QTest::newRow("lan") << 1 << 11 << 12 << 28 << QByteArray("0d") << QByteArray("0a");
        QTest::newRow("p2p") << 2 << 11 << 12 << 28 << QByteArray("0d") << QByteArray("0a");
        // Both relay paths 3 and 4 use their own type numbers and put 0x39 in front of the data
        // and close bytes.
        QTest::newRow("device relay") << 3 << 58 << 59 << 56 << QByteArray("390d") << QByteArray("390a");
        QTest::newRow("platform relay") << 4 << 58 << 59 << 56 << QByteArray("390d") << QByteArray("390a");
        // This path has a third set of types, and its leading byte is 0x00.
        QTest::newRow("server udp relay") << 5 << 1 << 2 << 6 << QByteArray("000d") << QByteArray("000a");
        // Despite being a relay, the TCP path uses the same forms as the direct paths.
        QTest::newRow("server tcp relay") << 6 << 11 << 12 << 28 << QByteArray("0d") << QByteArray("0a");
    }
    void pathForms()
    {
        QFETCH(int, path);
        QFETCH(int, alive);
        QFETCH(int, aliveAck);
        QFETCH(int, sizeAnswer);
        QFETCH(QByteArray, dataPrefix);
        QFETCH(QByteArray, close);
        QCOMPARE(int(AliveType(path)), alive);
        QCOMPARE(int(AliveAckType(path)), aliveAck);
        QCOMPARE(int(SizeAnswerType(path)), sizeAnswer);
        // The data prefix and the close message share their leading byte, if there is one, and
        // differ in the last: 0d for data and 0a for close.
        QCOMPARE(Q(DataPrefix(path)).toHex(), dataPrefix);
        QCOMPARE(Q(CloseMessage(path)).toHex(), close);
        // 0x1234 has two different bytes, so a swapped byte order cannot pass.
        Bytes aliveMsg = BuildAlive(path, 0x1234);
        QCOMPARE(Hex(aliveMsg), Hex(Bytes{std::uint8_t(alive), 0x12, 0x34}));  // be16 next expected
    }

    void lanHelloVectors()
    {
        // One type byte and five 4-byte little-endian fields, 21 bytes in all. Comparing the whole
        // message also catches a field too many.
        QCOMPARE(Hex(BuildLanHello(kPrefixJwtk, kNumber, kAid, kNonce)),
                 QByteArray("12"               // type 18
                            " 4a 57 54 4b"     // prefix "JWTK"
                            " 4e 61 bc 00"     // number 12345678
                            " 15 cd 5b 07"     // aid 123456789
                            " b1 7f 39 05"     // nonce 87654321
                            " d5 fe 34 01"));  // version 20250325
        // The answer to a device carries b back at offset 1 in place of the prefix and number,
        // which makes it 14 bytes long.
        QCOMPARE(Hex(BuildLanHelloDevEcho(0x5A, kAid, kNonce)),
                 QByteArray("11"               // type 17
                            " 5a"              // b, echoed
                            " 15 cd 5b 07"     // aid
                            " b1 7f 39 05"     // nonce
                            " d5 fe 34 01"));  // version
    }

    // Reads hand-written payloads, which begin after the type byte. Byte order differs between
    // messages, so the vectors use values that change when the bytes are swapped.
    void parsersAtTheirLayout()
    {
        // Device's LAN hello: 1-4 aid, 5-8 nonce, 9 b, 10 x, 11-14 version (payload offsets one lower).
        Bytes dev = FromHex("15cd5b07 b17f3905 5a 01 d4fe3401");
        auto d = ParseLanHelloDev(dev);
        QVERIFY(d);
        QCOMPARE(d->aid, kAid);
        QCOMPARE(d->nonce, kNonce);
        QCOMPARE(d->b, std::uint8_t(0x5A));
        QCOMPARE(d->x, std::uint8_t(1));
        // One below the engine's own version, which shows that the value is read from the message
        // and not filled in from kHlApiVersion.
        QCOMPARE(d->version, 20250324u);

        auto hello = ParseLanHelloAnswer(FromHex("15cd5b07 b17f3905 d5fe3401"));
        QVERIFY(hello);
        QCOMPARE(hello->version, kHlApiVersion);

        // f9 ff gives 0xFFF9 = 65529 here, while the alive counter in the next line is read with
        // the high byte first.
        QCOMPARE(*ParseLanPort(FromHex("f9ff")), std::uint16_t(65529));  // little-endian
        QCOMPARE(*ParseAlive(FromHex("0102")), std::uint16_t(0x0102));   // big-endian
        QCOMPARE(*ParseMtu(FromHex("7805")), std::uint16_t(1400));

        // Port e8 fd is 0xFDE8 = 65000; the byte after it is not reported, and the last four form
        // a little-endian word.
        auto port = ParsePortAnswer(FromHex("e8fd 00 44332211"));
        QVERIFY(port);
        QCOMPARE(port->port, std::uint16_t(65000));
        QCOMPARE(port->opaque, 0x11223344u);

        // w = 0x8A05: mode hint 5; high byte 0x8A = TCP relay, path hint 2, server 2.
        auto login = ParseLoginAnswer(FromHex("05 8a 0100000000000000"));
        QVERIFY(login);
        QCOMPARE(login->modeHint, std::uint8_t(5));
        QCOMPARE(login->serverIndex, std::uint8_t(2));
        QCOMPARE(login->pathHint, std::uint8_t(2));
        QVERIFY(login->tcpRelay);
        // The remaining eight bytes are little-endian: a leading 01 followed by seven zeros reads
        // as 1.
        QCOMPARE(login->value, std::uint64_t(1));

        // Query sub-type 4 from server 1 with bits 5 and 7: port 0x3039, 10.0.0.9.
        auto q4 = ParseQueryAnswer(FromHex("ac 3930 0a000009"));
        // The first byte 0xAC is 10101100 in binary: the low three bits are the sub-type 4, the
        // next two the server index 1, and bits 5 to 7 are separate flags, here set, clear and
        // set.
        QVERIFY(q4);
        QCOMPARE(q4->subType, std::uint8_t(4));
        QCOMPARE(q4->serverIndex, std::uint8_t(1));
        QVERIFY(q4->bit5 && !q4->bit6 && q4->bit7);
        QCOMPARE(q4->address.port, std::uint16_t(0x3039));
        QCOMPARE(q4->address.ip[3], std::uint8_t(9));

        // Sub-type 2 with seven relay entries and a partial one: six are kept.
        Bytes q2 = FromHex("02 c0a80105 d5fe3401 01000000");
        for (int i = 0; i < 7; ++i) {
            // A relay entry takes five bytes, the address and one flag byte. The last octet
            // numbers the entries so that the checks can tell which ones were kept.
            Bytes entry = {10, 0, 0, std::uint8_t(i), 0x10};
            q2.insert(q2.end(), entry.begin(), entry.end());
        }
        // A lone byte after the last whole entry must be passed over without the answer being
        // refused.
        q2.push_back(0xAA);
        auto parsed2 = ParseQueryAnswer(q2);
        QVERIFY(parsed2);
        QCOMPARE(parsed2->relays.size(), kMaxRelays);
        // Index 5 carries the number 5: the first six entries are kept in order, and it is the
        // seventh that is dropped.
        QCOMPARE(parsed2->relays[5].ip[3], std::uint8_t(5));
        QCOMPARE(parsed2->lanIp[0], std::uint8_t(192));
        QCOMPARE(parsed2->deviceVersion, kHlApiVersion);

        // In 0x18 bit 3 says that an address follows and bits 4 and 5 hold the server index 1, a
        // different position from the one in the query answer. Port 50 00 is little-endian for 80.
        auto relayReq = ParseRelayReqAnswer(FromHex("18 5000 7f000001"));
        QVERIFY(relayReq && relayReq->hasAddress);
        QCOMPARE(relayReq->serverIndex, std::uint8_t(1));
        QCOMPARE(relayReq->address.port, std::uint16_t(80));

        // The leading zero byte is required, as the "stream error nonzero" row below shows; the
        // nonce follows it.
        QCOMPARE(ParseStreamError(FromHex("00 b17f3905"))->nonce, kNonce);
    }

    // Every fixed-layout parser refuses a payload one byte short of its layout,
    // and a 2-bit server index of 3 (which would index past three slots).
    void parsersRefuseShortAndOutOfRange_data()
    {
        // The kind column selects the parser in the test function, and the payload is hex without
        // the type byte.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("lan port 1 byte") << QByteArray("port") << QByteArray("01");
        QTest::newRow("alive 1 byte") << QByteArray("alive") << QByteArray("01");
        QTest::newRow("mtu 1 byte") << QByteArray("mtu") << QByteArray("01");
        QTest::newRow("mtu empty") << QByteArray("mtu") << QByteArray("");
        // The complete layout is 4 + 4 + 1 + 1 + 4 = 14 bytes, so this stops inside the version
        // field.
        QTest::newRow("dev hello 13 bytes") << QByteArray("dev") << QByteArray("15cd5b07b17f39055a01d4fe34");
        QTest::newRow("hello 11 bytes") << QByteArray("hello") << QByteArray("15cd5b07b17f3905d5fe34");
        // The full answer is 14 hex digits; left(12) cuts it to the six bytes named in the row.
        QTest::newRow("port answer 6 bytes") << QByteArray("portans")
                                             << QByteArray("e8fd0044332211"
                                                           "")
                                                    .left(12);
        QTest::newRow("login 9 bytes") << QByteArray("login") << QByteArray("058a0100000000000000").left(18);
        // Ten bytes, the full length, so the server index in the second byte is the reason for the
        // refusal.
        QTest::newRow("login server 3") << QByteArray("login") << QByteArray("05030100000000000000");
        QTest::newRow("notify empty") << QByteArray("notify") << QByteArray("");
        QTest::newRow("notify server 3") << QByteArray("notify") << QByteArray("07");
        QTest::newRow("query empty") << QByteArray("query") << QByteArray("");
        // Cut from 26 hex digits to 24, which leaves 12 bytes where sub-type 0 needs 13.
        QTest::newRow("query sub 0 short") << QByteArray("query") << QByteArray("00c0a80105d5fe340101000000").left(24);
        QTest::newRow("query sub 2 short") << QByteArray("query") << QByteArray("02c0a801");
        QTest::newRow("query sub 4 short") << QByteArray("query") << QByteArray("04393000000a");
        QTest::newRow("query server 3") << QByteArray("query") << QByteArray("19");
        // Bit 3 of 08 announces an address, which takes six bytes, but five follow.
        QTest::newRow("relay req addr short") << QByteArray("relayreq") << QByteArray("0850007f0000");
        QTest::newRow("relay req server 3") << QByteArray("relayreq") << QByteArray("30");
        QTest::newRow("stream error short") << QByteArray("streamerr") << QByteArray("00b17f39");
        QTest::newRow("stream error nonzero") << QByteArray("streamerr") << QByteArray("01b17f3905");
        QTest::newRow("channel header 3") << QByteArray("chhdr") << QByteArray("000108");
        // The fragment header is counted together with the 4-byte channel header before it: 4 + 8
        // = 12 bytes are needed.
        QTest::newRow("fragment 11") << QByteArray("frag") << QByteArray("0001000000010009000000");
        QTest::newRow("ack 9") << QByteArray("ack") << QByteArray("000108000000010000");
        QTest::newRow("rate 7") << QByteArray("rate") << QByteArray("00010b00000100");
    }
    void parsersRefuseShortAndOutOfRange()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, payload);
        Bytes p = FromHex(payload.constData());
        // Starts as false, so a row counts as refused just when its own parser returned nothing.
        bool refused = false;
        if (kind == "port")
            refused = !ParseLanPort(p);
        else if (kind == "alive")
            refused = !ParseAlive(p);
        else if (kind == "mtu")
            refused = !ParseMtu(p);
        else if (kind == "dev")
            refused = !ParseLanHelloDev(p);
        else if (kind == "hello")
            refused = !ParseLanHelloAnswer(p);
        else if (kind == "portans")
            refused = !ParsePortAnswer(p);
        else if (kind == "login")
            refused = !ParseLoginAnswer(p);
        else if (kind == "notify")
            refused = !ParseNotify(p);
        else if (kind == "query")
            refused = !ParseQueryAnswer(p);
        else if (kind == "relayreq")
            refused = !ParseRelayReqAnswer(p);
        else if (kind == "streamerr")
            refused = !ParseStreamError(p);
        else if (kind == "chhdr")
            refused = !ParseChannelHeader(p);
        else if (kind == "frag")
            refused = !ParseFragmentHeader(p);
        else if (kind == "ack")
            refused = !ParseAckRecord(p);
        else if (kind == "rate")
            refused = !ParseRateRecord(p);
        else
            QFAIL("unknown parser");
        // The payload is printed on failure, which identifies the row's input without looking it
        // up.
        QVERIFY2(refused, payload.constData());
    }

    // Entries are five bytes long, and an incomplete one at the end is left out. Nine bytes
    // therefore hold one entry, four hold none and ten hold two.
    void relayListKeepsWholeEntries()
    {
        QCOMPARE(ParseRelayList(FromHex("0a00000110 0a000002")).size(), std::size_t(1));
        QCOMPARE(ParseRelayList(FromHex("0a000001")).size(), std::size_t(0));
        auto list = ParseRelayList(FromHex("0a00000110 0a00000200"));
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0].flags, std::uint8_t(0x10));
    }

    void channelRecordVectors()
    {
        // Channel records are written high byte first, unlike the little-endian IDs in the hello
        // messages; the differing bytes in each pair make that visible.
        QCOMPARE(Hex(BuildAckBody(0x0102, 0x05, {0x0A0B, 0x0C0D, 1100})),
                 QByteArray("01 02"      // next expected sequence
                            " 08"        // kind: ack
                            " 05"        // own blocked mask
                            " 0a 0b"     // message id
                            " 0c 0d"     // packet sequence
                            " 04 4c"));  // payload length 1100
        // All channel bodies open with the same four bytes: sequence, kind and mask with their
        // order fixed, here 00 07, 09 for the probe and 00.
        QCOMPARE(Hex(BuildControlBody(kKindProbe, 7, 0)), QByteArray("00 07 09 00"));
        // The rate follows the common header as four bytes, high byte first: 1572864 is
        // 0x00180000.
        QCOMPARE(Hex(BuildRateBody(7, 0x80, 1572864)), QByteArray("00 07 0b 80 00 18 00 00"));

        Bytes frag;
        // Both Put functions append to the buffer, so the channel header has to be written first
        // for the layout to come out right.
        PutChannelHeader(frag, {0xFFFE, 3, 0x01});
        // The length field counts the eight bytes of this header as well: 1100 bytes of payload
        // are written as 1108, or 0x0454.
        PutFragmentHeader(frag, {0x0010, 1100 + 8, 2, 5});
        QCOMPARE(Hex(frag), QByteArray("ff fe 03 01"      // seq, channel 3, mask
                                       " 00 10"           // message id
                                       " 04 54"           // length 1108 (payload + 8)
                                       " 00 02 00 05"));  // index 2 of 5
        auto h = ParseChannelHeader(frag);
        // The parser gets the buffer from its start and steps over the channel header itself;
        // passing a view that already skips those four bytes would read the wrong fields.
        auto f = ParseFragmentHeader(frag);
        QVERIFY(h && f);
        QCOMPARE(h->seq, std::uint16_t(0xFFFE));
        // The third byte holds the channel number for data and the record kind otherwise, so
        // channel 3 comes back as kind 3.
        QCOMPARE(h->kind, std::uint8_t(3));
        QCOMPARE(f->length, std::uint16_t(1108));
        QCOMPARE(f->count, std::uint16_t(5));
    }

    // Plain text is one marker byte, a 4-byte length and the data, then 1 to 16 zero bytes up to a
    // block boundary. The size is ((n + 5) / 16 + 1) * 16 with integer division.
    void channel0Framing_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("encryptedSize");
        QTest::newRow("5 bytes, one block") << 5 << 16;
        // 5 + 11 = 16 already fills a block, yet another whole block is added, giving 32.
        QTest::newRow("11 bytes, a whole block of fill") << 11 << 32;
        QTest::newRow("12 bytes") << 12 << 32;
        QTest::newRow("empty") << 0 << 16;
        // 1005 bytes are rounded up to 63 blocks, or 1008 bytes.
        QTest::newRow("1000 bytes") << 1000 << 1008;
    }
    void channel0Framing()
    {
        QFETCH(int, size);
        QFETCH(int, encryptedSize);
        Bytes data(size);
        for (int i = 0; i < size; ++i)
            data[i] = std::uint8_t(0x30 + i);
        Bytes enc = EncryptChannel0(kKey, kIv, data);
        QCOMPARE(int(enc.size()), encryptedSize);
        // Looks at the framing through openssl, so that marker, length and fill are checked apart
        // from DecryptChannel0, which would hide an error shared with the encryption.
        QByteArray plain = OpenSslDecrypt(kKey, kIv, enc);
        QCOMPARE(plain.size(), encryptedSize);
        QCOMPARE(std::uint8_t(plain[0]), kChannel0Marker);
        // The length is stored high byte first and counts the data alone, without the five header
        // bytes or the fill.
        QCOMPARE(GetBe32(reinterpret_cast<const std::uint8_t*>(plain.constData()) + 1), std::uint32_t(size));
        QCOMPARE(plain.mid(5, size), Q(data));
        QCOMPARE(plain.mid(5 + size), QByteArray(encryptedSize - 5 - size, '\0'));
        // The decrypted result must have exactly the original length; the stored length is what
        // tells fill from data that itself ends in zeros.
        QCOMPARE(*DecryptChannel0(kKey, kIv, enc), data);
    }

    // The boundary is inclusive: version 20240918 is the first for which channel 0 is encrypted,
    // and the engine's own version lies above it.
    void channel0VersionThreshold()
    {
        QVERIFY(!Channel0Encrypted(20240917));
        QVERIFY(Channel0Encrypted(20240918));
        QVERIFY(Channel0Encrypted(kHlApiVersion));
    }

    void channel0RefusesBrokenCiphertext()
    {
        Bytes good = EncryptChannel0(kKey, kIv, Bytes(5, 1));
        // No blocks at all is refused as well, although zero is a multiple of 16. There would be
        // no marker to read.
        QVERIFY(!DecryptChannel0(kKey, kIv, {}));
        QVERIFY(!DecryptChannel0(kKey, kIv, ByteView(good).first(15)));
        // A block without the marker.
        Bytes noMarker(16, 0);
        AesCbcEncrypt(kKey, kIv, noMarker.data(), noMarker.size());
        QVERIFY(!DecryptChannel0(kKey, kIv, noMarker));
        // A length that names more bytes than the block holds (12 is the most).
        for (std::uint32_t len : {12u, 13u, 0xFFFFFFFFu}) {
            Bytes lying{kChannel0Marker};
            PutBe32(lying, len);
            // Zero fill brings the five header bytes to one block, so the length field is the one
            // thing wrong with the message.
            lying.resize(16, 0);
            AesCbcEncrypt(kKey, kIv, lying.data(), lying.size());
            // One block has room for 16 - 5 = 11 data bytes, so 12 is the first length that must
            // be refused. 0xFFFFFFFF covers a bounds check that adds 5 in 32 bits: the sum wraps
            // to 4 and would seem to fit.
            QCOMPARE(bool(DecryptChannel0(kKey, kIv, lying)), len <= 11);
        }
    }

    // Random datagrams of every length up to beyond the receive buffer through
    // every parser: under the sanitizers nothing reads outside the input.
    void randomGarbageThroughEveryParser()
    {
        // The seed is fixed, so the 4000 datagrams are the same on each run and a failure can be
        // reproduced.
        std::mt19937 rng(20250325);
        int accepted = 0;
        for (int round = 0; round < 4000; ++round) {
            // Lengths run from 0 to 1199, which includes the empty datagram.
            Bytes p(rng() % 1200);
            for (auto& b : p)
                b = std::uint8_t(rng());
            ByteView v = p;
            accepted += ParseLanPort(v).has_value() + ParseAlive(v).has_value() + ParseMtu(v).has_value();
            accepted += ParseLanHelloDev(v).has_value() + ParseLanHelloAnswer(v).has_value();
            accepted += ParsePortAnswer(v).has_value() + ParseLoginAnswer(v).has_value() + ParseNotify(v).has_value();
            if (auto q = ParseQueryAnswer(v)) {
                // The two index bits can hold 3, but there are three server slots, 0 to 2, so an
                // accepted answer must never carry it.
                QVERIFY(q->serverIndex < 3);
                QVERIFY(q->relays.size() <= kMaxRelays);
            }
            if (auto r = ParseRelayReqAnswer(v))
                QVERIFY(r->serverIndex < 3);
            // This parser has no refusal; it returns a list for whatever it gets, and the cap on
            // its size is what has to hold.
            QVERIFY(ParseRelayList(v).size() <= kMaxRelays);
            (void)ParseStreamError(v);
            (void)ParseChannelHeader(v);
            (void)ParseFragmentHeader(v);
            (void)ParseAckRecord(v);
            (void)ParseRateRecord(v);
            (void)ParseLanProbe(v, kKey, kIv);
            // Checked in one direction only: an accepted message must consist of whole blocks.
            // Random blocks might happen to decrypt to a valid header, so acceptance itself is not
            // counted as an error.
            QVERIFY(!DecryptChannel0(kKey, kIv, v) || v.size() % 16 == 0);
        }
        // Without this the loop would also pass if the parsers refused everything and their field
        // reads were never reached.
        QVERIFY(accepted > 0);  // the long ones do parse
    }
};

// No GUI application is created, so the test runs without a display; the moc include below is
// needed for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(HlPacketsTest)
#include "test_p2p_packets.moc"
