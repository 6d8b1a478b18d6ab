// md5Hex and AES-CBC against OpenSSL's command-line tool, and the encrypted
// user cache: its format, its names, and hostile or broken files.
#include "app/Crypto.h"
#include "app/PrivateFiles.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <future>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// The length is given because the last two of the 32 bytes are zero, and a QByteArray built from
// the text alone would stop before them. OpenSSL's -K option wants hexadecimal, so the key becomes
// 64 digits.
const QByteArray kCacheKeyHex = QByteArray("pelt_harbor-lamp+7ivory-mesa-q\0\0", 32).toHex();
// As with the key, the length keeps the closing zero byte, which makes up the 16 bytes of one AES
// block.
const QByteArray kCacheIvHex = QByteArray("cobalt7windows.\0", 16).toHex();

// A failed command is only logged here. The caller then compares against whatever output there
// was, and so fails at its own check with the warning above it.
QByteArray OpenSsl(const QStringList& args, const QByteArray& input)
{
    QByteArray out;
    int rc = RunCommand("openssl", args, &out, input);
    if (rc != 0)
        qWarning() << "openssl" << args << "exited" << rc;
    return out;
}

// Sorted by name and without folders, so a test that expects several files has to sort its own
// list before comparing.
QStringList CacheFiles()
{
    return QDir(kUserCacheFolder).entryList(QDir::Files, QDir::Name);
}

// Puts chosen bytes straight into the cache folder, past writeUserCache and its format. The name
// may contain a subfolder, which must already exist.
void WriteRaw(const QString& name, const QByteArray& bytes)
{
    QFile file(QString(kUserCacheFolder) + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Encrypts a plain block as a cache file would be, with OpenSSL.
QByteArray CacheCipher(const QByteArray& plain)
{
    // With -nopad OpenSSL adds nothing, so the input must be a whole number of 16-byte blocks and
    // the result has the same size.
    return OpenSsl({"enc", "-aes-256-cbc", "-nopad", "-K", kCacheKeyHex, "-iv", kCacheIvHex}, plain);
}

}  // namespace

class CryptoTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Tests here compare the full list of cache files, so one left by an earlier row would
        // make them fail.
        QDir(kUserCacheFolder).removeRecursively();
        QVERIFY(QDir().mkpath(kUserCacheFolder));
    }

    void md5KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("abc") << QByteArray("abc");
        QTest::newRow("user id") << QByteArray("1234567");
        QTest::newRow("utf8") << QByteArray("请输入账号");
        // MD5 works on 64-byte blocks, so 1000 bytes take the digest through many of them, while
        // the other rows fit into one.
        QTest::newRow("long") << QByteArray(1000, 'x');
    }
    void md5KnownAnswers()
    {
        QFETCH(QByteArray, text);
        char out[33];
        // Z is neither a hexadecimal digit nor zero, so a position that md5Hex leaves alone shows
        // up in the checks that follow, the terminator at index 32 included.
        std::memset(out, 'Z', sizeof out);
        QCOMPARE(md5Hex(text.constData(), out), 0);
        QCOMPARE(out[32], '\0');
        // With -r the tool prints the digest first and the file name after it; the first 32
        // characters are the digest.
        QByteArray expected = OpenSsl({"dgst", "-md5", "-r"}, text).left(32);
        QCOMPARE(QByteArray(out), expected);
        if (text.isEmpty())
            QCOMPARE(QByteArray(out), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
    }

    void aesAgreesWithOpenSsl_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<int>("keyLength");
        QTest::newRow("16 bytes, AES-128") << QByteArray("0123456789abcdef") << 16;
        QTest::newRow("empty, AES-128") << QByteArray() << 16;
        QTest::newRow("15 bytes, AES-192") << QByteArray("fifteen bytes!!") << 24;
        QTest::newRow("33 bytes, AES-256") << QByteArray(33, '\x7f') << 32;
    }
    void aesAgreesWithOpenSsl()
    {
        QFETCH(QByteArray, plain);
        QFETCH(int, keyLength);
        QByteArray key;
        // Gives each key byte its own value, so a key that is cut short or read in the wrong order
        // can't produce the same cipher text.
        for (int i = 0; i < keyLength; ++i)
            key.append(char(0x10 + i));

        // The padding adds between 1 and 16 bytes, so 16 more than the plain text is enough room
        // for every input.
        QByteArray cipher(plain.size() + 16, '\0');
        int outLength = 0;
        QCOMPARE(
            aesCbcEncrypt(plain.constData(), int(plain.size()), key.constData(), keyLength, cipher.data(), &outLength),
            0);
        // The size goes up to the next multiple of 16, and a full block is added when it already
        // is one: 15 gives 15 - 15 + 16 = 16, 33 gives 33 - 1 + 16 = 48, and 16 gives 16 - 0 + 16
        // = 32.
        QCOMPARE(outLength, int(plain.size() - plain.size() % 16 + 16));
        cipher.truncate(outLength);

        // OpenSSL names the cipher by its key size in bits, so 16 bytes select -aes-128-cbc.
        // Without -nopad the tool adds PKCS#7 padding, as aesCbcEncrypt must.
        const QString algorithm = QString("-aes-%1-cbc").arg(keyLength * 8);
        QByteArray expected = OpenSsl({"enc", algorithm, "-K", key.toHex(), "-iv", QByteArray(32, '0')}, plain);
        QCOMPARE(cipher.toHex(), expected.toHex());

        // One byte more than the cipher text leaves room for a terminator, and the Z filling makes
        // a missing one visible.
        QByteArray back(outLength + 1, 'Z');
        QCOMPARE(aesCbcDecrypt(cipher.constData(), outLength, key.constData(), keyLength, back.data()), 0);
        QCOMPARE(QByteArray(back.constData(), plain.size()), plain);
        // The decrypted text is followed by a zero byte directly after its last real byte, where
        // the padding began, so callers can use it as a C string.
        QCOMPARE(back[plain.size()], '\0');
    }

    void aesRefusesBadInput()
    {
        const char key[32] = {};
        char buffer[64];
        int outLength = 0;
        // Key lengths other than 16, 24 and 32.
        QCOMPARE(aesCbcEncrypt("abc", 3, key, 20, buffer, &outLength), -1);
        QCOMPARE(aesCbcDecrypt(buffer, 16, key, 20, buffer), -1);
        // Nothing to decrypt.
        buffer[0] = 'x';
        // Besides the error code the output must be emptied, which is why the buffer holds an x
        // beforehand. A caller that ignores the result then sees an empty string and not old
        // content.
        QCOMPARE(aesCbcDecrypt(buffer, 0, key, 16, buffer), -1);
        QCOMPARE(buffer[0], '\0');
        // Not a whole number of blocks: Mbed TLS refuses it.
        QVERIFY(aesCbcDecrypt(buffer, 15, key, 16, buffer) != 0);

        // Padding counts of 0 and 17 are not PKCS#7.
        for (unsigned char pad : {0, 17}) {
            // The whole block repeats the count, so the last byte decrypts to 0 or 17. PKCS#7
            // allows 1 to 16, and -nopad keeps OpenSSL from adding a valid block behind it.
            QByteArray plain(16, char(pad));
            QByteArray cipher = OpenSsl(
                {"enc", "-aes-128-cbc", "-nopad", "-K", QByteArray(32, '0'), "-iv", QByteArray(32, '0')}, plain);
            QCOMPARE(cipher.size(), 16);
            // Holds the 16 bytes of the block and one terminator.
            char out[17];
            QCOMPARE(aesCbcDecrypt(cipher.constData(), 16, key, 16, out), -1);
            QCOMPARE(out[0], '\0');
        }
    }

    void cacheFileFormat_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("fileSize");
        // A file holds a 4-byte length and the data, filled with zeros up to a multiple of 16: 12
        // + 4 is exactly 16, 13 + 4 = 17 goes up to 32, and 255 + 4 = 259 goes up to 272.
        QTest::newRow("12 bytes") << QByteArray("twelve bytes") << 16;
        QTest::newRow("13 bytes") << QByteArray("thirteen byte") << 32;
        QTest::newRow("empty") << QByteArray() << 16;
        QTest::newRow("255 bytes") << QByteArray(255, 'p') << 272;
    }
    void cacheFileFormat()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, fileSize);
        // Sixteen characters for the name and one for its terminator; the 16 passed to
        // writeUserCache leaves the terminator out.
        char name[17] = {};
        int fileLength = 0;
        QCOMPARE(writeUserCache(name, 16, data.constData(), int(data.size()), &fileLength), fileSize);
        QCOMPARE(fileLength, fileSize);
        QVERIFY(QRegularExpression("^[0-9A-F]{16}$").match(name).hasMatch());

        const QByteArray file = ReadFile(QString(kUserCacheFolder) + "/" + name);
        QCOMPARE(file.size(), fileSize);
        QByteArray plain = OpenSsl({"enc", "-d", "-aes-256-cbc", "-nopad", "-K", kCacheKeyHex, "-iv", kCacheIvHex},
                                   file);
        // Builds the expected length field, lowest byte first. Setting that one byte is enough
        // because no row is longer than 255; the three others stay zero.
        QByteArray expected(4, '\0');
        expected[0] = char(data.size() & 0xff);
        expected += data;
        expected += QByteArray(fileSize - expected.size(), '\0');
        QCOMPARE(plain.toHex(), expected.toHex());

        char out[256] = {};
        // Starts at a value that no length can have, so the check below proves that readUserCache
        // stored one.
        int dataLength = -1;
        QCOMPARE(readUserCache(name, out, sizeof out, &dataLength), fileSize);
        QCOMPARE(dataLength, int(data.size()));
        // Reading up to the first zero works because the longest row, 255 bytes, still leaves one
        // zero in the 256-byte buffer.
        QCOMPARE(QByteArray(out), data);
    }

    void newNameLeavesOldFileToTheCaller()
    {
        char name[17] = {};
        int fileLength = 0;
        QVERIFY(writeUserCache(name, 16, "first", 5, &fileLength) > 0);
        // Makes a copy, since the next write puts the new name into the same buffer.
        const QByteArray first = name;
        QVERIFY(writeUserCache(name, 16, "second", 6, &fileLength) > 0);
        QVERIFY(first != QByteArray(name));
        // The old file stays until the caller has saved the new name: it is
        // what the saved configuration names until then.
        QStringList both{QString(first), QString(name)};
        both.sort();
        QCOMPARE(CacheFiles(), both);
        char out[256] = {};
        int dataLength = 0;
        QVERIFY(readUserCache(first.constData(), out, sizeof out, &dataLength) > 0);
        QCOMPARE(QByteArray(out), QByteArray("first"));

        testsupport::LogCapture log;
        // Removing the old file is the caller's step, taken once the new name is stored. Doing it
        // earlier could leave a saved configuration that names a file no longer there.
        QVERIFY(removeUserCache(first.constData()));
        QCOMPARE(CacheFiles(), QStringList{QString(name)});
        std::memset(out, 0, sizeof out);
        QVERIFY(readUserCache(name, out, sizeof out, &dataLength) > 0);
        QCOMPARE(QByteArray(out), QByteArray("second"));

        // Already gone, or no name at all: nothing to do, nothing to report.
        QVERIFY(removeUserCache(first.constData()));
        QVERIFY(removeUserCache(""));
        QVERIFY(removeUserCache(nullptr));
        QVERIFY2(log.Lines().isEmpty(), qPrintable(log.Lines().join('\n')));
        QCOMPARE(CacheFiles(), QStringList{QString(name)});
    }

    void failedWriteKeepsOldFile()
    {
        char name[17] = {};
        int fileLength = 0;
        QVERIFY(writeUserCache(name, 16, "remembered", 10, &fileLength) > 0);
        const QByteArray oldName = name;

        // A full disk: no file may grow past 8 bytes.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write fail with an error that writeUserCache can handle.
        auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved;
        // The replacement needs 4 + 11 = 15 bytes, rounded up to 16, so a limit of 8 stops it
        // halfway.
        tiny.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &tiny);
        testsupport::LogCapture log;
        int rc = writeUserCache(name, 16, "replacement", 11, &fileLength);
        // The limit and the signal handler apply to the whole process, so both are put back before
        // the first check can end the test.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldSignal);

        QCOMPARE(rc, -1);
        QVERIFY(log.Contains("CreateEncryptFile failed!"));
        QCOMPARE(QByteArray(name), oldName);
        // One file in the list means that the failed write has also cleared away its own partial
        // file.
        QCOMPARE(CacheFiles(), QStringList{QString(oldName)});
        char out[256] = {};
        int dataLength = 0;
        QVERIFY(readUserCache(name, out, sizeof out, &dataLength) > 0);
        QCOMPARE(QByteArray(out), QByteArray("remembered"));
    }

    void nameOutsideTheCacheIsNeverDeleted_data()
    {
        QTest::addColumn<QByteArray>("name");
        // Edited LoginInf/Pwd1 values that point out of the cache folder.
        QTest::newRow("parent folder") << QByteArray("../global.ini");
        QTest::newRow("absolute path") << (QDir::tempPath() + "/victim").toUtf8();
        // Begins with valid hexadecimal digits, so a check of the first characters alone would
        // accept it. The whole name has to be tested.
        QTest::newRow("hex, then a path") << QByteArray("AB/../../global.ini");
    }
    void nameOutsideTheCacheIsNeverDeleted()
    {
        QFETCH(QByteArray, name);
        QFile victim("./config/global.ini");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("[General]\n");
        victim.close();
        QFile outside(QDir::tempPath() + "/victim");
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();

        // Handed to the writer as the old name: a new file, nothing removed.
        char buffer[17] = {};
        // Copies at most 16 characters into 17 zeroed ones, so the text stays terminated.
        // "AB/../../global.ini" is cut to "AB/../../global." here, while removeUserCache below
        // gets the full name.
        std::strncpy(buffer, name.constData(), 16);
        int fileLength = 0;
        QVERIFY(writeUserCache(buffer, 16, "secret", 6, &fileLength) > 0);
        QVERIFY(QRegularExpression("^[0-9A-F]{16}$").match(buffer).hasMatch());
        QCOMPARE(CacheFiles(), QStringList{QString(buffer)});

        // Handed to the remover: refused with its log line.
        testsupport::LogCapture log;
        QVERIFY(!removeUserCache(name.constData()));
        QVERIFY2(log.Contains("remove cache file failed,./config/userCache/" + name),
                 qPrintable(log.Lines().join('\n')));
        QVERIFY(QFile::exists("./config/global.ini"));
        QVERIFY(outside.exists());
        QCOMPARE(CacheFiles(), QStringList{QString(buffer)});
        outside.remove();
    }

    void dataIsCutAtZeroByte()
    {
        char name[17] = {};
        int fileLength = 0;
        QVERIFY(writeUserCache(name, 16, "ab\0cd", 5, &fileLength) > 0);
        char out[256];
        std::memset(out, 0, sizeof out);
        int dataLength = 0;
        QVERIFY(readUserCache(name, out, sizeof out, &dataLength) > 0);
        // The stored length counts all 5 bytes, the zero and what follows it included, while the
        // buffer read as a C string ends after "ab".
        QCOMPARE(dataLength, 5);
        QCOMPARE(QByteArray(out), QByteArray("ab"));
    }

    // Hostile and broken files: each is refused with its log line, and the
    // caller's buffer is never written past its capacity.
    void hostileCacheFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("linkTarget");  // instead of the file's bytes
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("logLine");

        // Builds a plain block whose first 4 bytes claim the given length, whether or not it is
        // true. The size must be a multiple of 16 for CacheCipher.
        auto plain = [](int32_t length, int size) {
            QByteArray p(size, 'A');
            std::memcpy(p.data(), &length, 4);
            return p;
        };
        const QString none;
        QTest::newRow("15 bytes") << QByteArray(15, 'x') << none << 256 << 0 << "Decryption failed!";
        // Cutting 32 bytes to 24 leaves one and a half blocks, which can't be decrypted.
        QTest::newRow("truncated block") << CacheCipher(plain(20, 32)).left(24) << none << 256 << 0
                                         << "Decryption failed!";
        // A 32-byte file has 32 - 4 = 28 bytes for data, so 29 is the smallest length that is too
        // long.
        QTest::newRow("length beyond file")
            << CacheCipher(plain(29, 32)) << none << 256 << 0 << "Decrypted data size is invalid!";
        // A signed test against the upper limit alone would let -5 through, so the lower limit
        // needs its own row.
        QTest::newRow("negative length") << CacheCipher(plain(-5, 32)) << none << 256 << 0
                                         << "Decrypted data size is invalid!";
        // Here the length agrees with the file, as 304 - 4 = 300, and it is the caller's 256-byte
        // buffer that is too small.
        QTest::newRow("300-byte secret") << CacheCipher(plain(300, 304)) << none << 256 << 0
                                         << "Decrypted data size is invalid!";
        QTest::newRow("oversized file") << QByteArray(1 << 20, 'g') << none << 256 << 0
                                        << "Decrypted data size is invalid!";
        QTest::newRow("garbage block") << QByteArray(64, '\xA5') << none << 256 << 0
                                       << "Decrypted data size is invalid!";
        QTest::newRow("empty file") << QByteArray() << none << 256 << -1 << "ReadDecryptFile failed!";
        // A kernel file claims 4096 bytes and gives a few: the read comes up
        // short, as it would for a file cut while it is read.
        QTest::newRow("short read") << QByteArray() << "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size" << 8192 << 0
                                    << "ReadDecryptFile failed!";
    }
    void hostileCacheFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, linkTarget);
        QFETCH(int, capacity);
        QFETCH(int, result);
        QFETCH(QString, logLine);
        if (linkTarget.isEmpty()) {
            WriteRaw("00112233AABBCCDD", file);
        } else {
            const QFileInfo target(linkTarget);
            // The claimed size must be positive and a multiple of 16, or the file would be refused
            // for its size and the short read would not be reached.
            if (!target.exists() || target.size() <= 0 || target.size() % 16 != 0)
                QSKIP("this machine has no kernel file that claims more than it holds");
            QVERIFY(QFile::link(linkTarget, QString(kUserCacheFolder) + "/00112233AABBCCDD"));
        }

        // The buffer sits between guard bytes that must survive.
        std::vector<char> buffer(size_t(capacity) + 32, 0x5A);
        char* out = buffer.data() + 16;
        std::memset(out, 0, size_t(capacity));
        // A refused read must leave this untouched. The last check of the test looks for the same
        // -7.
        int dataLength = -7;
        testsupport::LogCapture log;
        QCOMPARE(readUserCache("00112233AABBCCDD", out, size_t(capacity), &dataLength), result);
        // Every refusal says why, once.
        QCOMPARE(log.Lines().size(), 1);
        QVERIFY2(log.Contains(logLine), qPrintable(log.Lines().join('\n')));
        QCOMPARE(QByteArray(buffer.data(), 16), QByteArray(16, 0x5A));
        QCOMPARE(QByteArray(out + capacity, 16), QByteArray(16, 0x5A));
        QCOMPARE(dataLength, -7);
    }

    // What stands at the path and is no regular file (a FIFO someone planted
    // would block the reader for good, a folder) is refused at once.
    void nonRegularFilesAreRefusedAtOnce()
    {
        const QString fifo = QString(kUserCacheFolder) + "/00112233AABBCCDD";
        QCOMPARE(mkfifo(fifo.toUtf8().constData(), 0600), 0);
        QVERIFY(QDir().mkpath(QString(kUserCacheFolder) + "/0011223344556677"));
        for (const char* name : {"00112233AABBCCDD", "0011223344556677"}) {
            testsupport::LogCapture log;
            char out[256] = {};
            int dataLength = 0;
            // The read runs on its own thread so that the test can limit the wait to five seconds;
            // called directly, an open that blocks on the FIFO would stop the test itself.
            auto read = std::async(std::launch::async,
                                   [&] { return readUserCache(name, out, sizeof out, &dataLength); });
            QVERIFY2(read.wait_for(std::chrono::seconds(5)) == std::future_status::ready, name);
            QCOMPARE(read.get(), -1);
            QVERIFY(log.Contains("ReadDecryptFile failed!"));
        }
    }

    // The remembered secrets are the user's alone whatever the umask: a new
    // cache file is 0600; the repair at start makes the cache folders 0700
    // and their files 0600, and follows no link out of the folder.
    void secretsAreTheUsersAlone()
    {
        const mode_t before = umask(022);
        // Restores the umask on every way out of the test, a failed check included, because a
        // failing QCOMPARE returns at once.
        auto restore = qScopeGuard([before] { umask(before); });
        char name[17] = {};
        int fileLength = 0;
        QVERIFY(writeUserCache(name, 16, "secret", 6, &fileLength) > 0);
        // Uses lstat so that a link would report its own mode and not that of its target.
        auto modeOf = [](const QString& path) {
            struct stat st {};
            return lstat(path.toUtf8().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        // Under umask 022 a file created with the usual 0666 would come out as 0644, so 0600 shows
        // that the writer asks for the mode itself.
        QCOMPARE(modeOf(QString(kUserCacheFolder) + "/" + name), 0600);

        const QString sub = QString(kUserCacheFolder) + "/0123456789abcdef0123456789abcdef";
        QVERIFY(QDir().mkpath(sub));
        WriteRaw("0123456789abcdef0123456789abcdef/AABBCCDDEEFF0011", QByteArray(32, 'x'));
        const QString outside = QDir::current().absoluteFilePath("outside.txt");
        QFile out(outside);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();
        QVERIFY(QFile::link(outside, sub + "/link"));
        for (const QString& path : {QString(kUserCacheFolder), sub})
            QCOMPARE(chmod(path.toUtf8().constData(), 0755), 0);
        // The modes are set by hand to wider ones than wanted, so that the repair has something to
        // change in the folders and in the file.
        QCOMPARE(chmod((sub + "/AABBCCDDEEFF0011").toUtf8().constData(), 0644), 0);
        QCOMPARE(chmod(outside.toUtf8().constData(), 0644), 0);

        privatefiles::RepairPrivateTree(kUserCacheFolder);
        QCOMPARE(modeOf(kUserCacheFolder), 0700);
        QCOMPARE(modeOf(sub), 0700);
        QCOMPARE(modeOf(sub + "/AABBCCDDEEFF0011"), 0600);
        QCOMPARE(modeOf(outside), 0644);  // not followed

        // Two levels are missing here, so the call has to create the parent folder as well.
        QVERIFY(privatefiles::MakePrivateFolder((sub + "/new/deeper").toStdString()));
        QCOMPARE(modeOf(sub + "/new/deeper"), 0700);
    }

    void missingFile()
    {
        testsupport::LogCapture log;
        char out[256] = {};
        int dataLength = 0;
        // The name has the right form but no file stands behind it, and that gives -1 like the
        // other cases where nothing could be read at all.
        QCOMPARE(readUserCache("0000000000000000", out, sizeof out, &dataLength), -1);
        QVERIFY(log.Contains("ReadDecryptFile failed!"));
    }
};

QTEST_GUILESS_MAIN(CryptoTest)
#include "test_crypto.moc"
