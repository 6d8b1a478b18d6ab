// The "DAS-" init string: generated strings parse back, every tampered or
// malformed string is refused with -101, and the device ID split and prefix
// check hold at their boundaries.
#include "p2p/engine/HlInitString.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QTest>

#include <random>

using namespace hl;

namespace {

// Copies the 16 raw bytes out as a QByteArray so that a key compares directly with what
// QCryptographicHash returns. The explicit length matters: a key may hold a zero byte, which would
// end a plain C string early.
QByteArray Q(const Key16& k)
{
    return QByteArray(reinterpret_cast<const char*>(k.data()), 16);
}

// Encrypts any plain text (already whole blocks) under the built-in key.
std::string EncryptRaw(std::string plain)
{
    // The result of the encryption is not looked at here, so the caller has to pass whole 16-byte
    // blocks; badPlainTexts checks that before it calls.
    const InitKeys& keys = BuiltInInitKeys();
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    AesCbcEncrypt(keys.key, keys.iv, bytes.data(), bytes.size());
    // The text form is the four-character marker followed by two upper-case hex digits per cipher
    // byte: 48 bytes give 4 + 96 = 100 characters.
    return "DAS-" + HexUpper(bytes);
}

// Baseline that the tests start from. It returns a fresh value, so a test can change one field and
// know that any new result comes from that field.
InitStringContent SampleContent()
{
    InitStringContent s;
    // Four digits, shorter than the eight bytes that enter the packet key, so
    // generatedStringParsesBack also covers the zero padding.
    s.das = 4711;
    s.dnsNames = "p2p-a.example.test+p2p-b.example.test";
    // Two addresses stay below the limit of three that serverListKeepsThree pins, so the list must
    // come back unchanged.
    s.servers = {"127.0.0.1", "10.1.2.3"};
    s.prefixes = "JWTKJWGGTEST";
    return s;
}

}  // namespace

// Qt Test runs the private slots as test functions, and a slot named like another plus "_data"
// supplies its rows. The tests share no fields, so the order of the slots does not matter.
class HlInitStringTest : public QObject {
    Q_OBJECT
private slots:
    // Ties the key material together: the hex texts must spell the same bytes as the binary key
    // and IV, or code using one form would disagree with code using the other.
    void keyMaterialIsStable()
    {
        const InitKeys& k = BuiltInInitKeys();
        QCOMPARE(k.keyHex, HexUpper(k.key));
        QCOMPARE(k.ivHex, HexUpper(k.iv));
        QCOMPARE(k.checkA.size(), std::size_t(8));
        QCOMPARE(k.checkB.size(), std::size_t(8));
        // Both check texts are 8-character pieces of the IV's 32 hex digits, so changing the IV
        // without them breaks this test.
        QVERIFY(k.ivHex.find(k.checkA) != std::string::npos);
        QVERIFY(k.ivHex.find(k.checkB) != std::string::npos);
        QVERIFY(k.key != k.iv);
    }

    // Full round trip: what goes into the generator must come out of the parser field by field,
    // along with a packet key that the parser derives itself.
    void generatedStringParsesBack()
    {
        std::string s = GenerateInitString(SampleContent());
        // rfind with start position 0 can match at index 0 alone, which makes it a starts-with
        // test.
        QVERIFY(s.rfind("DAS-", 0) == 0);
        InitConfig cfg;
        QCOMPARE(ParseInitString(s, cfg), 0);
        QCOMPARE(cfg.das, 4711);
        QCOMPARE(cfg.dnsNames, SampleContent().dnsNames);
        QCOMPARE(cfg.servers, SampleContent().servers);
        QCOMPARE(cfg.prefixes, std::string("JWTKJWGGTEST"));
        // Packet key: MD5 of the das field's first 8 bytes (zero-padded) and check text B.
        QByteArray material = QByteArray("4711\0\0\0\0", 8) + QByteArray::fromStdString(BuiltInInitKeys().checkB);
        // The material is 16 bytes here: "4711", four zero bytes and the 8 characters of check
        // text B. Qt's MD5 recomputes the key independently of the engine's own hash.
        QCOMPARE(Q(cfg.packetKey), QCryptographicHash::hash(material, QCryptographicHash::Md5));
    }

    // The first column is what the generator is given, the second is the part that must reach the
    // hash. A difference between them marks a suffix that is dropped or shortened.
    void keySuffixEntersThePacketKey_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("used");
        QTest::newRow("none") << ""
                              << "";
        // A suffix needs at least two characters to count; with one, the packet key must equal the
        // key made without a suffix.
        QTest::newRow("one character is ignored") << "x"
                                                  << "";
        QTest::newRow("two characters") << "xy"
                                        << "xy";
        // Twenty characters go in and the first 16 count, so "GHIJ" must leave no trace in the
        // key.
        QTest::newRow("cut at 16") << "0123456789abcdefGHIJ"
                                   << "0123456789abcdef";
    }
    void keySuffixEntersThePacketKey()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, used);
        InitStringContent content = SampleContent();
        content.das = 123456789;  // longer than 8 digits: only "12345678" counts
        content.keySuffix = suffix.toStdString();
        InitConfig cfg;
        QCOMPARE(ParseInitString(GenerateInitString(content), cfg), 0);
        // Hash input is 8 digits, 8 characters of check text B and then the suffix: 16 bytes
        // without one, 18 for "xy" and 32 for the longest.
        QByteArray material = QByteArray("12345678") + QByteArray::fromStdString(BuiltInInitKeys().checkB) +
                              used.toLatin1();
        QCOMPARE(Q(cfg.packetKey), QCryptographicHash::hash(material, QCryptographicHash::Md5));
    }

    // Covers both ends of the server list: a fourth address is dropped without an error, and a
    // string with no address is still valid.
    void serverListKeepsThree()
    {
        InitStringContent content = SampleContent();
        content.servers = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        InitConfig cfg;
        QCOMPARE(ParseInitString(GenerateInitString(content), cfg), 0);
        QCOMPARE(cfg.servers, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
        // The same cfg still holds three servers from the parse above, so an empty result shows
        // that parsing replaces the list and does not append to it.
        content.servers.clear();
        QCOMPARE(ParseInitString(GenerateInitString(content), cfg), 0);
        QVERIFY(cfg.servers.empty());
    }

    // Changes one hex digit at a time, starting at index 4 just behind the marker, and expects the
    // parser to notice each change.
    void everyTamperedDigitIsRefused()
    {
        std::string good = GenerateInitString(SampleContent());
        for (std::size_t i = 4; i < good.size(); ++i) {
            std::string bad = good;
            // The replacement always differs from the original and is always a valid hex digit, so
            // the refusal has to come from the decrypted content and not from hex decoding.
            bad[i] = bad[i] == '0' ? '1' : '0';
            InitConfig cfg;
            // A value that the sample string does not contain, so a parser that writes its output
            // before it has finished checking is caught.
            cfg.das = -7;
            QVERIFY2(ParseInitString(bad, cfg) == -101, qPrintable(QString("position %1").arg(i)));
            QCOMPARE(cfg.das, -7);  // untouched on failure
        }
    }

    // Rows are cut or patched from one valid string, so the rest of the text stays intact and the
    // named defect is what differs.
    void malformedStrings_data()
    {
        QTest::addColumn<QByteArray>("text");
        std::string good = GenerateInitString(SampleContent());
        QByteArray g = QByteArray::fromStdString(good);
        QTest::newRow("59 characters") << g.left(59);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no DAS-") << ("DAX-" + g.mid(4));
        QTest::newRow("lower-case das-") << ("das-" + g.mid(4));
        // The valid string has an even number of hex digits, so dropping one leaves half a byte at
        // the end.
        QTest::newRow("odd hex length") << g.left(g.size() - 1);
        // Two digits are one byte: the hex still decodes, but the cipher text is then one byte
        // short of whole AES blocks.
        QTest::newRow("partial block") << g.left(g.size() - 2);
        // Replaces the character at index 10 and keeps the length, so no length rule can be what
        // refuses it. The blank in the next row works the same way.
        QTest::newRow("non-hex character") << (g.left(10) + "G" + g.mid(11));
        QTest::newRow("blank inside") << (g.left(10) + " " + g.mid(11));
        // 32 hex digits are one 16-byte block, so the length still fits the cipher and the loss
        // has to show in the decrypted text.
        QTest::newRow("one block short") << g.left(g.size() - 32);
        QTest::newRow("extra block") << (g + QByteArray(32, '0'));
        QTest::newRow("colon right after DAS-") << ("DAS-:" + g.mid(4));
        QTest::newRow("oversized") << ("DAS-" + QByteArray(8192, 'A'));
        QTest::newRow("plain garbage") << QByteArray(64, 'x');
    }
    void malformedStrings()
    {
        QFETCH(QByteArray, text);
        InitConfig cfg;
        QCOMPARE(ParseInitString(text.toStdString(), cfg), -101);
    }

    // Valid strings changed after decryption and encrypted again: each row
    // breaks one rule that the check digest does not cover.
    void badPlainTexts_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("result");
        // Control row: decrypting and encrypting again without a change must still parse,
        // otherwise the refusals below would prove nothing.
        QTest::newRow("unchanged") << "none" << 0;
        QTest::newRow("junk after the terminator") << "junk" << -101;
        QTest::newRow("no terminator") << "noterm" << -101;
        QTest::newRow("wrong check A") << "checkA" << -101;
        QTest::newRow("field 1 not das") << "dos" << -101;
        QTest::newRow("check digest cut short") << "short9" << -101;
        // The one altered row that must pass: text after the check digest, even with a comma in
        // it, does not make the string invalid.
        QTest::newRow("check digest with extra text") << "long9" << 0;
    }
    // Decrypts a generated string, applies the named change to the plain text and encrypts it
    // again under the same key, which gets past the cipher and tests the field rules behind it.
    void badPlainTexts()
    {
        QFETCH(QString, change);
        QFETCH(int, result);
        const InitKeys& k = BuiltInInitKeys();
        std::string good = GenerateInitString(SampleContent());
        auto cipher = HexDecode(std::string_view(good).substr(4));
        QVERIFY(cipher);
        AesCbcDecrypt(k.key, k.iv, cipher->data(), cipher->size());
        std::string plain(cipher->begin(), cipher->end());
        // The text proper ends at the first zero byte; what follows in plain is block fill. The
        // edits below work on text, except "junk", which touches the fill.
        std::string text = plain.substr(0, plain.find('\0'));
        // Appends 1 to 16 zero bytes, never none, so a terminator is there even when the text
        // already fills its blocks: 45 characters grow to 48, and 48 grow to 64.
        auto reblock = [](std::string t) {
            t.append(16 - t.size() % 16, '\0');
            return t;
        };
        // Offsets used in the chain: characters 0-7 are check A, 8 is the separator and 9-11 spell
        // "das". "noterm" overwrites the whole fill with 'z' and keeps the size, so no zero byte
        // is left to end the text.
        if (change == "none")
            ;
        else if (change == "junk")
            plain.back() = 'q';
        else if (change == "noterm")
            plain = text + std::string(plain.size() - text.size(), 'z');
        else if (change == "checkA")
            plain = reblock("ABCDEFGH" + text.substr(8));
        else if (change == "dos")
            plain = reblock(text.substr(0, 9) + "dos" + text.substr(12));
        else if (change == "short9")
            plain = reblock(text.substr(0, text.size() - 1));
        else if (change == "long9")
            plain = reblock(text + "extra,field");
        // Guards the test itself: with a partial block the refusal would come from the cipher
        // layer and say nothing about the rule under test.
        QVERIFY(plain.size() % 16 == 0);
        InitConfig cfg;
        QCOMPARE(ParseInitString(EncryptRaw(plain), cfg), result);
    }

    // The generator writes what it is given; the parser checks the addresses.
    void badServerAddresses_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("three parts") << "1.2.3";
        QTest::newRow("octet 256") << "1.2.3.256";
        QTest::newRow("host name") << "relay.example.test";
        QTest::newRow("empty between dashes") << "";
    }
    void badServerAddresses()
    {
        QFETCH(QString, server);
        InitStringContent content = SampleContent();
        // The first address is valid, so the test shows that one bad entry refuses the whole
        // string and is not just skipped.
        content.servers = {"127.0.0.1", server.toStdString()};
        InitConfig cfg;
        QCOMPARE(ParseInitString(GenerateInitString(content), cfg), -101);
    }

    void randomStringsNeverPass()
    {
        // The fixed seed gives the same 500 strings on each run, so a failure can be repeated.
        std::mt19937 rng(7);
        const char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 500; ++i) {
            std::string s = "DAS-";
            // 32 to 256 digits in steps of 32, which is 1 to 8 whole AES blocks. The strings are
            // therefore proper hex of a proper block size, and those two rules cannot be what
            // refuses them.
            std::size_t n = 32 * (1 + rng() % 8);
            for (std::size_t j = 0; j < n; ++j)
                s += digits[rng() % 16];
            InitConfig cfg;
            QCOMPARE(ParseInitString(s, cfg), -101);
        }
    }

    // The command-line generator makes strings that the engine accepts, and
    // its check mode refuses broken ones.
    void generatorTool()
    {
        // Runs the built program as a child process and ties its exit status to the outcome: 0 for
        // success, 1 for a string that fails the check, 2 for unusable arguments.
        const QString tool = testsupport::BinDir() + "/orvalis-hl-initstring";
        QByteArray out;
        QCOMPARE(testsupport::RunCommand(tool,
                                         {"--das", "77", "--server", "127.0.0.1", "--server", "127.0.0.2", "--dns",
                                          "p2p.example.test", "--prefixes", "TESTJWTK"},
                                         &out),
                 0);
        // The output ends in white space that is not part of the string; the parser would refuse
        // it as a non-hex character.
        std::string made = out.trimmed().toStdString();
        InitConfig cfg;
        QCOMPARE(ParseInitString(made, cfg), 0);
        QCOMPARE(cfg.das, 77);
        QCOMPARE(cfg.servers, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
        QCOMPARE(cfg.prefixes, std::string("TESTJWTK"));
        QCOMPARE(testsupport::RunCommand(tool, {"--check", QString::fromStdString(made)}, &out), 0);
        QVERIFY(out.contains("das 77"));
        // Cutting to 70 characters leaves 66 hex digits, or 33 bytes, which is not a whole number
        // of blocks.
        QCOMPARE(testsupport::RunCommand(tool, {"--check", QString::fromStdString(made).left(70)}, &out), 1);
        QVERIFY(out.contains("invalid -101"));
        // The tool checks addresses before it generates, unlike GenerateInitString, which
        // badServerAddresses relies on to write a bad one. The next call leaves out --das, which
        // is required.
        QCOMPARE(testsupport::RunCommand(tool, {"--das", "1", "--server", "1.2.3"}), 2);
        QCOMPARE(testsupport::RunCommand(tool, {"--server", "1.2.3.4"}), 2);
    }

    void ipv4Text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("plain") << "192.168.1.20" << true << "c0a80114";
        // The C++ escape stands for the text 10\0\0\1: a backslash is accepted in place of the
        // dot.
        QTest::newRow("backslash separates") << "10\\0\\0\\1" << true << "0a000001";
        QTest::newRow("zeros") << "0.0.0.0" << true << "00000000";
        QTest::newRow("three parts") << "1.2.3" << false << "";
        QTest::newRow("five parts") << "1.2.3.4.5" << false << "";
        QTest::newRow("256") << "1.2.3.256" << false << "";
        QTest::newRow("empty part") << "1..3.4" << false << "";
        QTest::newRow("letters") << "a.b.c.d" << false << "";
        QTest::newRow("trailing dot") << "1.2.3.4." << false << "";
        QTest::newRow("four digits") << "1.2.3.1234" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void ipv4Text()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, bytes);
        std::uint8_t out[4] = {9, 9, 9, 9};
        QCOMPARE(ParseIpv4(text.toStdString(), out), ok);
        if (ok)
            QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 4).toHex(), bytes.toLatin1());
    }

    void didSplit_data()
    {
        QTest::addColumn<QString>("did");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<uint>("number");
        QTest::newRow("plain") << "JWTK12345678ABCDE" << 0 << "JWTK" << 12345678u;
        // The dashes go first, leaving JWTK01234567ABC; the digits after the four-letter prefix
        // then read as 1234567, with the leading zero dropped.
        QTest::newRow("dashes removed") << "JWTK-012345-67-ABC" << 0 << "JWTK" << 1234567u;
        QTest::newRow("21 characters") << "TEST12345678ABCDEFGHI" << 0 << "TEST" << 12345678u;
        QTest::newRow("22 characters") << "TEST12345678ABCDEFGHIJ" << -4 << "" << 0u;
        QTest::newRow("empty") << "" << -4 << "" << 0u;
        QTest::newRow("three characters") << "JWT" << -4 << "" << 0u;
        // Four characters long as given, but nothing is left once the dashes are removed, so the
        // minimum length applies to the stripped text.
        QTest::newRow("dashes only") << "----" << -4 << "" << 0u;
        QTest::newRow("digits stop at a letter") << "JWTK12AB" << 0 << "JWTK" << 12u;
    }
    void didSplit()
    {
        QFETCH(QString, did);
        QFETCH(int, result);
        QFETCH(QString, prefix);
        QFETCH(uint, number);
        DidParts parts;
        QCOMPARE(SplitDid(did.toStdString(), parts), result);
        if (result == 0) {
            QCOMPARE(QString::fromStdString(parts.prefixText), prefix);
            QCOMPARE(parts.number, number);
            QByteArray p = prefix.toLatin1();
            // The numeric prefix is the four letters read little-endian: "JWTK" gives 0x4B54574A.
            // The last byte is widened before the shift because a value of 0x80 or more would run
            // into the sign bit of int.
            QCOMPARE(parts.prefix, std::uint32_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8 |
                                                 std::uint8_t(p[2]) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24));
        }
    }

    void prefixCheck_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("permitted");
        QTest::addColumn<bool>("ok");
        QTest::newRow("first") << "JWTK"
                               << "JWTKTEGG" << true;
        QTest::newRow("second") << "TEGG"
                                << "JWTKTEGG" << true;
        // "WTKT" does occur in "JWTKTEGG", at index 1, but the list is read in steps of four
        // letters, so a plain substring search would be wrong.
        QTest::newRow("across a boundary") << "WTKT"
                                           << "JWTKTEGG" << false;
        QTest::newRow("all") << "ZZZZ"
                             << "all" << true;
        QTest::newRow("not listed") << "ABCD"
                                    << "JWTKTEGG" << false;
        // An empty list permits nothing; permitting any prefix takes the word "all".
        QTest::newRow("no text") << "JWTK"
                                 << "" << false;
        // A leftover of fewer than four letters at the end of the list is no entry, even when the
        // prefix asked for is the same three letters.
        QTest::newRow("partial tail") << "TEG"
                                      << "JWTKTEG" << false;
    }
    void prefixCheck()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, permitted);
        QFETCH(bool, ok);
        QCOMPARE(PrefixPermitted(prefix.toStdString(), permitted.toStdString()), ok);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc include below has to
// stay because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(HlInitStringTest)
#include "test_p2p_initstring.moc"
