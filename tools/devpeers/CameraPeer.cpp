/*
 * Creates the simulated cameras, hands their sessions to them and connects their switches to the
 * cloud and the wake-up service. The constructor writes each camera twice, as an identity record
 * in m_cameras and as a live SimCamera in the shared list, and both lists use the same index. Run
 * takes new sessions from the device, looks up the camera by DID, wraps the session in an HlLink
 * and then polls the cameras. Requests from the cloud and the wake-up service come in through
 * handlers that hold the shared list weakly, so they end quietly once this object is gone. The
 * constructor alone fills the lists, which is why the code reads them without a lock. Teardown
 * stops the thread first and destroys the device last.
 */
#include "tools/devpeers/CameraPeer.h"

#include "tools/devpeers/HlDevicePeer.h"
#include "p2p/engine/HlInitString.h"
#include "tools/devpeers/CloudPeer.h"
#include "tools/devpeers/WakeupPeer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <mbedtls/aes.h>
#include <mbedtls/md5.h>

#include <algorithm>
#include <cstdio>

namespace devpeers {

namespace {
using namespace std::chrono_literals;

constexpr int kCameraDas = 3101;
constexpr int kPpcsDas = 3102;
// The prefix appears both in the DIDs that DidFor and PpcsDidFor build and in the init string's
// prefixes, so both uses take it from this constant and stay in step.
constexpr char kCameraPrefix[] = "ORVC";
constexpr char kPpcsPrefix[] = "ORVP";
// The longest sleep between two passes of Run. A new session is picked up only at the start of a
// pass, so this also bounds how long it waits for an idle service thread.
constexpr auto kServiceTick = 20ms;

// One engine session as the camera sees it.
class HlLink : public SimLink {
public:
    // Keeps a reference, not ownership: the device must outlive every link, because the destructor
    // still calls it.
    HlLink(hl::HlDevicePeer& device, int id) : m_device(device), m_id(id) {}
    // The device forgets the session with its holder, also one the engine ended.
    ~HlLink() override { m_device.Close(m_id); }
    int Write(int channel, const std::uint8_t* data, int size) override
    {
        // The size is turned into an unsigned one, so callers must not pass a negative value: -1
        // would become a huge length.
        return m_device.Write(m_id, channel, hl::ByteView(data, std::size_t(size)));
    }
    std::int64_t Backlog(int channel) override { return m_device.Backlog(m_id, channel); }
    // Passes 0ms as the wait, because one thread serves all cameras and a camera with nothing to
    // read must not hold up the others.
    int Read(int channel, std::uint8_t* out, int max) override { return m_device.Read(m_id, channel, out, max, 0ms); }
    bool ClosedByPeer() override { return m_device.ClosedByPeer(m_id); }
    // m_id stays as it is, so after an explicit Close the destructor passes the same id to the
    // device once more.
    void Close() override { m_device.Close(m_id); }
    void SetSilent(bool silent) override { m_device.SetSilent(m_id, silent); }

private:
    hl::HlDevicePeer& m_device;
    const int m_id;
};

// The hostile modes by the names the control path takes.
struct HostileName {
    const char* name;
    Hostile mode;
};
// The "hostile" switch finds its mode here and lists these names, in this order, when the mode is
// unknown. A new Hostile value can be chosen over the control path only after it gets an entry.
constexpr HostileName kHostileNames[] = {
    {"none", Hostile::None},
    {"oversizedReply", Hostile::OversizedReply},
    {"truncatedReply", Hostile::TruncatedReply},
    {"garbageReply", Hostile::GarbageReply},
    {"badStartCode", Hostile::BadStartCode},
    {"mediaOversized", Hostile::MediaOversized},
    {"mediaBadStartCode", Hostile::MediaBadStartCode},
    {"mediaBadSensor", Hostile::MediaBadSensor},
    {"mediaUnknownType", Hostile::MediaUnknownType},
    {"mediaHugeAudio", Hostile::MediaHugeAudio},
    {"mediaCorruptPayload", Hostile::MediaCorruptPayload},
    {"mediaTruncatedFrame", Hostile::MediaTruncatedFrame},
    {"mediaSlowFrame", Hostile::MediaSlowFrame},
    {"mediaTrickledAudio", Hostile::MediaTrickledAudio},
};

// Gives each refused request the same shape, status 400 with the reason under "msg", whether the
// camera or the switch was wrong.
ControlAnswer BadRequest(const QString& message)
{
    return {400, QJsonObject{{"msg", message}}};
}

bool LowPower(const SimCamera& camera)
{
    // The flag is the text "1" among the status values; any other value counts as not low power.
    return camera.StatusValues().value("support_low_power") == "1";
}

// The values are read one call after another while the service thread may be running, so counters
// such as videoFramesSent and openSessions need not belong to the same instant.
QJsonObject CameraState(const SimCamera& camera)
{
    return QJsonObject{{"msg", "ok"},
                       {"did", camera.Did()},
                       {"online", camera.Online()},
                       {"asleep", camera.Asleep()},
                       {"lowPower", LowPower(camera)},
                       {"sysVer", camera.SysVer()},
                       {"upgradesFinished", camera.UpgradesFinished()},
                       {"connectDelayMs", int(camera.ConnectDelay().count())},
                       {"openSessions", camera.OpenSessions()},
                       {"sessionsAccepted", camera.SessionsAccepted()},
                       {"streaming", camera.Streaming()},
                       {"videoFramesSent", camera.VideoFramesSent()},
                       {"hostileMediaSent", camera.HostileMediaSent()}};
}

// Turns one switch of a camera as the request body names it; an empty
// message when it was turned, else what is wrong with the request.
QString TurnSwitch(SimCamera& camera, const QJsonObject& body)
{
    // Each branch below checks its arguments before it calls the camera, so a refused request
    // leaves the camera unchanged. A new switch should keep that order.
    const QJsonValue switchValue = body.value("switch");
    if (!switchValue.isString())
        return "\"switch\" missing";
    const QString name = switchValue.toString();
    const QJsonValue on = body.value("on");
    // Only a JSON true or false counts: 1 or "true" is treated as missing. The result is worked
    // out here but reported only by the switches that need "on".
    const bool onMissing = !on.isBool();
    if (name == "online" || name == "asleep" || name == "silent" || name == "talkbackReading" ||
        name == "commandReading" || name == "echoClientMark" || name == "unanswered" || name == "upgrades") {
        if (onMissing)
            return "switch \"" + name + "\" needs \"on\": true or false";
        // A "command" that is present must be a non-empty string, even for switches that ignore
        // it: {"switch": "online", "on": true, "command": 5} is refused and the camera is not
        // touched.
        const QJsonValue command = body.value("command");
        if (!command.isUndefined() && (!command.isString() || command.toString().isEmpty()))
            return "\"command\" must be a command name such as \"get_params.cgi\"";
        // Order matters in this chain: echoClientMark with a command comes before the form without
        // one, and the last two branches are left with "unanswered", which cannot do without a
        // command.
        if (name == "online")
            camera.SetOnline(on.toBool());
        else if (name == "asleep")
            camera.SetAsleep(on.toBool());
        else if (name == "upgrades")
            camera.SetUpgrades(on.toBool());
        else if (name == "silent")
            camera.SetSilent(on.toBool());
        else if (name == "talkbackReading")
            camera.SetTalkbackReading(on.toBool());
        else if (name == "commandReading")
            camera.SetCommandReading(on.toBool());
        else if (name == "echoClientMark" && command.isString())
            camera.SetEchoClientMark(command.toString(), on.toBool());
        else if (name == "echoClientMark")
            camera.SetEchoClientMark(on.toBool());
        else if (!command.isString())
            return "switch \"unanswered\" needs \"command\"";
        else
            camera.SetUnanswered(command.toString(), on.toBool());
        // The empty QString is the success value that ServeControlOn tests with isEmpty().
        return {};
    }
    if (name == "unansweredText" || name == "failing") {
        const QJsonValue text = body.value("text");
        if (!text.isString() || text.toString().isEmpty())
            return "switch \"" + name + "\" needs \"text\": a part of the request text such as \"set_formatsd.cgi\"";
        if (name == "unansweredText") {
            if (onMissing)
                return "switch \"unansweredText\" needs \"on\": true or false";
            camera.SetUnansweredText(text.toString(), on.toBool());
            return {};
        }
        // toInt() gives 0 for a number that is not a whole int, so the comparison catches it: 1.5
        // becomes 0 and 0 is not 1.5. A real 0 passes, as it is the value that ends the fault.
        const QJsonValue result = body.value("result");
        if (!result.isDouble() || result.toDouble() != double(result.toInt()))
            return "switch \"failing\" needs \"result\": the result code to answer with (0 ends it)";
        camera.SetFailingText(text.toString(), result.toInt());
        return {};
    }
    if (name == "slowConnect") {
        const QJsonValue ms = body.value("ms");
        // The default of -1 lets a missing or non-numeric value fail the range check. The range is
        // tested before int(delay), since converting a double that does not fit an int is
        // undefined; the last test then refuses fractions, as 2.5 differs from 2.
        const double delay = ms.toDouble(-1);
        if (!ms.isDouble() || delay < 0 || delay > 600000 || delay != double(int(delay)))
            return "switch \"slowConnect\" needs \"ms\": the delay of each connect in whole milliseconds (0 to 600000)";
        camera.SetConnectDelay(std::chrono::milliseconds(int(delay)));
        return {};
    }
    if (name == "jitter") {
        const QJsonValue ms = body.value("ms");
        // Checked in the same order as slowConnect, range first and whole number last, but with a
        // limit of 800.
        const double most = ms.toDouble(-1);
        if (!ms.isDouble() || most < 0 || most > 800 || most != double(int(most)))
            return "switch \"jitter\" needs \"ms\": the longest hold of live video in whole milliseconds (0 to 800)";
        camera.SetDeliveryJitter(std::chrono::milliseconds(int(most)));
        return {};
    }
    if (name == "recordPace") {
        // Unlike the millisecond switches this one accepts fractions: 0.5 plays a recording at
        // half of real time.
        const double pace = body.value("pace").toDouble(-1);
        if (!body.value("pace").isDouble() || pace < 0 || pace > 1000)
            return "switch \"recordPace\" needs \"pace\": 0 (as fast as the session takes) or a factor of real time";
        camera.SetRecordPace(pace);
        return {};
    }
    if (name == "recordFault") {
        // A missing or non-string "fault" becomes an empty string, matches no name and ends in the
        // error below, so "none" has to be sent explicitly to clear a fault.
        const QString fault = body.value("fault").toString();
        if (fault == "none")
            camera.SetRecordFault(RecordFault::None);
        else if (fault == "cutMidFrame")
            camera.SetRecordFault(RecordFault::CutMidFrame);
        else if (fault == "dropSession")
            camera.SetRecordFault(RecordFault::DropSession);
        else if (fault == "noEndMarker")
            camera.SetRecordFault(RecordFault::NoEndMarker);
        else
            return "\"fault\" must be one of none, cutMidFrame, dropSession, noEndMarker";
        return {};
    }
    if (name == "dropSessions") {
        camera.DropSessions();
        return {};
    }
    if (name == "reboot") {
        camera.Reboot();
        return {};
    }
    if (name == "hostile") {
        const QString modeName = body.value("mode").toString();
        // QLatin1String compares with the table's char names without building a QString for each
        // entry. The match is exact, including case, so "BadStartCode" is not found.
        const auto* found = std::find_if(std::begin(kHostileNames), std::end(kHostileNames),
                                         [&](const HostileName& h) { return modeName == QLatin1String(h.name); });
        if (found == std::end(kHostileNames)) {
            QStringList names;
            for (const HostileName& h : kHostileNames)
                names.append(QString::fromLatin1(h.name));
            return "\"mode\" must be one of " + names.join(", ");
        }
        const QJsonValue count = body.value("count");
        // Only an absent "count" selects the call without a number. A JSON null is present but not
        // a number, so it falls through to the error below.
        if (count.isUndefined()) {
            camera.SetHostile(found->mode);
            return {};
        }
        // The upper bound of 1e6 is tested before the conversion to int, so int(times) is only
        // evaluated for values that fit.
        const double times = count.toDouble(-1);
        if (!count.isDouble() || times < 1 || times > 1e6 || times != double(int(times)))
            return "\"count\" must be a whole number from 1";
        camera.SetHostile(found->mode, int(times));
        return {};
    }
    return "unknown switch \"" + name + "\"";
}

// The next version after a firmware version, for the cloud's upgrade answer.
QString NextVersion(const QString& version)
{
    // Raises only the last part, as a number: "1.2.9" becomes "1.2.10". If that part is not a
    // number, as in "1.2.b", the result is "1.2.b.1", which is still different from the input.
    QStringList parts = version.split('.');
    bool ok = false;
    const int last = parts.isEmpty() ? 0 : parts.last().toInt(&ok);
    if (!ok)
        return version + ".1";
    // Goes through a number, so leading zeros are lost: "1.05" becomes "1.6".
    parts.last() = QString::number(last + 1);
    return parts.join('.');
}

}  // namespace

// The cameras, shared with the wake-up service's handler (which may outlive us).
struct CameraPeers::Shared {
    // Filled by the constructor before the service thread starts and not changed afterwards. The
    // service, cloud and wake-up handlers rely on that when they walk it without a lock.
    std::vector<std::shared_ptr<SimCamera>> cameras;
    // A linear search for the exact DID; VUIDs are not known here, so callers translate them
    // first. The returned shared_ptr keeps the camera alive while the caller uses it.
    std::shared_ptr<SimCamera> Find(const QString& did) const
    {
        for (const auto& camera : cameras)
            if (camera->Did() == did)
                return camera;
        return nullptr;
    }
};

// The index is 0-based and the number in the ID starts at 1: index 0 gives "ORVC00000001SIMUL",
// index 41 gives "ORVC00000042SIMUL".
std::string CameraPeers::DidFor(int index)
{
    char did[32];
    std::snprintf(did, sizeof did, "%s%08dSIMUL", kCameraPrefix, index + 1);
    return did;
}

std::string CameraPeers::PpcsDidFor(int index)
{
    char did[32];
    // The modulo keeps the number at six digits and thus the ID at a fixed length; index 999999
    // would wrap to 000000, far beyond kMaxCameras.
    std::snprintf(did, sizeof did, "%s-%06d-SIMUL", kPpcsPrefix, (index + 1) % 1000000);
    return did;
}

std::string CameraPeers::VuidFor(int index, bool ppcs)
{
    char vuid[32];
    // The families differ in the fourth letter, so camera 1 of each gets its own VUID:
    // "ORVV0000001SIMV" and "ORVW0000001SIMV".
    std::snprintf(vuid, sizeof vuid, "%s%07dSIMV", ppcs ? "ORVW" : "ORVV", (index + 1) % 10000000);
    return vuid;
}

// Derives the key from keyText, pads the password to whole AES blocks and encrypts it. The result
// is deterministic: the same password and keyText give the same text, so whoever decrypts it needs
// the same keyText that RegisterWith stores as the check text.
QString CameraPeers::SecurityFor(const QString& password, const QString& keyText)
{
    const QByteArray salted = (keyText + QStringLiteral("_+Mallowin++19871124")).toUtf8();
    // An MD5 digest is 16 bytes long, exactly the 128-bit key the cipher is set up with below.
    unsigned char key[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(salted.constData()), std::size_t(salted.size()), key);
    QByteArray block = password.toUtf8();
    // The pad is 1 to 16 bytes and never 0: a 6-byte password gets ten bytes of value 10, a
    // 16-byte one gets a whole extra block. The cipher text is therefore 32 hexadecimal digits for
    // the first and 64 for the second.
    const int pad = 16 - int(block.size() % 16);
    block.append(QByteArray(pad, char(pad)));
    QByteArray cipher(block.size(), '\0');
    // A local array and not a constant, because mbedtls_aes_crypt_cbc writes the next chaining
    // value into it.
    unsigned char iv[16] = {};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key, 128);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, std::size_t(block.size()), iv,
                          reinterpret_cast<const unsigned char*>(block.constData()),
                          reinterpret_cast<unsigned char*>(cipher.data()));
    mbedtls_aes_free(&aes);
    return QString::fromLatin1(cipher.toHex());
}

// Fills Options by position (ownEngine, ppcsFamily, lanPort, config), so a field inserted before
// these in the struct would shift the values here.
CameraPeers::CameraPeers(int count, std::uint16_t lanPort) : CameraPeers(Options{count, 0, lanPort, {}}) {}

CameraPeers::CameraPeers(Options options)
    : m_lanPort(options.lanPort), m_media(std::make_unique<MediaLibrary>()), m_shared(std::make_shared<Shared>())
{
    // Each family is clamped on its own, so one object can hold up to twice kMaxCameras. A
    // negative count becomes 0.
    const int own = std::clamp(options.ownEngine, 0, kMaxCameras);
    const int ppcs = std::clamp(options.ppcsFamily, 0, kMaxCameras);
    hl::HlDevicePeer::Options device;
    device.lanPort = options.lanPort;
    if (!options.servers.empty()) {
        device.servers = options.servers;
        device.address = {127, 0, 0, 1};
    }
    // Own-engine cameras come first, and the numbering n starts again for the second family. With
    // own = 2 and ppcs = 1, i = 0 and 1 give ORVC cameras 1 and 2, and i = 2 gives n = 0, the
    // camera "ORVP-000001-SIMUL".
    for (int i = 0; i < own + ppcs; ++i) {
        const bool family = i >= own;
        const int n = family ? i - own : i;
        hl::InitStringContent content;
        content.das = family ? kPpcsDas : kCameraDas;
        content.servers = options.servers.empty() ? std::vector<std::string>{"127.0.0.1"} : options.servers;
        content.prefixes = family ? kPpcsPrefix : kCameraPrefix;
        content.keySuffix = (family ? "ppcs" : "cam") + std::to_string(n + 1);  // a packet key of its own per camera
        SimulatedCamera camera{family ? PpcsDidFor(n) : DidFor(n), hl::GenerateInitString(content), content.das, family,
                               VuidFor(n, family)};
        // The device gets the same DID and init string as the record, since Run later maps a
        // session back to its camera by that DID.
        device.cameras.push_back({camera.did, camera.initString});
        m_cameras.push_back(std::move(camera));
    }
    // The device takes the complete camera list when it is built, which is why the SimCameras are
    // created in a second loop: their hooks need the finished device.
    m_device = std::make_unique<hl::HlDevicePeer>(std::move(device));
    for (const SimulatedCamera& c : m_cameras) {
        // Every camera starts with the same config and borrows the one media library by raw
        // pointer; the library stays owned by this object.
        auto camera = std::make_shared<SimCamera>(QString::fromStdString(c.did),
                                                  c.ppcs ? SimCamera::Family::Ppcs : SimCamera::Family::OwnEngine,
                                                  options.config, m_media.get());
        // The hooks carry a camera's state over to the engine side. They copy the DID but hold the
        // device by raw pointer, so they must not run after the device is destroyed.
        camera->SetAnsweringHook(
            [device = m_device.get(), did = c.did](bool answering) { device->SetCameraAnswering(did, answering); });
        camera->SetConnectDelayHook([device = m_device.get(), did = c.did](std::chrono::milliseconds delay) {
            device->SetCameraConnectDelay(did, delay);
        });
        m_shared->cameras.push_back(std::move(camera));
    }
    // Started last, since Run uses the device and walks the full camera list. If the port could
    // not be bound there is no thread, and the destructor's joinable() test covers that case.
    if (m_device->Listening())
        m_thread = std::thread(&CameraPeers::Run, this);
}

CameraPeers::~CameraPeers()
{
    {
        // The flag is set under the mutex so that Run cannot miss it between testing the predicate
        // and going to sleep.
        std::lock_guard g(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Follows the join, so Run can no longer attach a session, and precedes the device's reset,
    // since the links that cameras hold refer to the device.
    for (const auto& camera : m_shared->cameras)
        camera->Detach();
    // Drops this object's hold on the cameras; from then on the weak pointers in the handlers fail
    // to lock, unless another handler is still using the list at that moment.
    m_shared.reset();
    m_device.reset();
}

void CameraPeers::Run()
{
    // The mutex guards only m_stop. It is released during the work of a pass, so the destructor
    // can set the flag without waiting for the cameras to be served.
    std::unique_lock lk(m_mu);
    while (!m_stop) {
        lk.unlock();
        // Takes all waiting sessions without blocking; a negative id means there are no more.
        for (int id; (id = m_device->WaitSession(0ms)) >= 0;) {
            if (auto camera = m_shared->Find(QString::fromStdString(m_device->SessionDid(id))))
                camera->Attach(std::make_unique<HlLink>(*m_device, id));
            else
                m_device->Close(id);
        }
        const auto now = std::chrono::steady_clock::now();
        // The sleep ends at the earliest time a camera asks for, but after 20 ms at most: a camera
        // that wants to be polled in 5 ms shortens it to 5, one that asks for 200 ms leaves it at
        // 20.
        auto next = now + kServiceTick;
        for (const auto& camera : m_shared->cameras)
            next = std::min(next, camera->Poll(now));
        lk.lock();
        // The predicate is tested before sleeping, so a stop requested during the pass ends the
        // loop at once, and a spurious wake-up does not start an early pass.
        m_cv.wait_until(lk, next, [this] { return m_stop; });
    }
}

bool CameraPeers::Listening() const
{
    return m_device->Listening();
}

int CameraPeers::Count() const
{
    return int(m_shared->cameras.size());
}

SimCamera& CameraPeers::Camera(int i)
{
    // at() throws std::out_of_range for a bad index; a negative i becomes a huge one and throws
    // too.
    return *m_shared->cameras.at(std::size_t(i));
}

SimCamera* CameraPeers::Find(const QString& did)
{
    // The pointer is borrowed: it stays valid while this object holds its cameras, and it is null
    // for an unknown DID.
    return m_shared->Find(did).get();
}

bool CameraPeers::WaitVideoReady(int i, int codecId, int width, int height, int fps, std::chrono::milliseconds timeout)
{
    // Refuses a bad index with false, where Camera(i) would throw.
    if (i < 0 || std::size_t(i) >= m_shared->cameras.size())
        return false;
    const SimCameraConfig config = m_shared->cameras[std::size_t(i)]->Config();
    std::vector<VideoLoopKey> keys;
    // Each sensor has a loop of its own, so a camera with two sensors needs two keys. A key
    // interval of 0 or less is replaced by the frame rate: 15 at 15 fps.
    for (int sensor = 0; sensor < config.sensors; ++sensor)
        keys.push_back(
            {codecId, width, height, fps, config.keyInterval > 0 ? config.keyInterval : fps, sensor, config.texture});
    return m_media->WaitReady(keys, timeout);
}

bool CameraPeers::WaitMediaReady(std::chrono::milliseconds timeout)
{
    std::vector<VideoLoopKey> keys;
    for (const auto& camera : m_shared->cameras) {
        const SimCameraConfig config = camera->Config();
        for (int sensor = 0; sensor < config.sensors; ++sensor) {
            VideoLoopKey key{config.codecId,
                             config.width,
                             config.height,
                             config.fps,
                             config.keyInterval > 0 ? config.keyInterval : config.fps,
                             sensor,
                             config.texture};
            // Cameras with equal settings share a loop, so it is asked for once: 64 cameras with
            // the same two-sensor config give two keys, not 128.
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        }
    }
    return m_media->WaitReady(keys, timeout);
}

void CameraPeers::RegisterWith(CloudPeer& cloud) const
{
    // The account lists each camera under its VUID. The look-up service
    // resolves an own-engine camera to its DID (the init string then comes
    // from the init-string service) and a PPCS-family camera to its DID, init
    // string and connect mode at once. The device password travels encrypted;
    // every fourth camera is shared with the account by another user, whose
    // id is the record's check text and the password's key.
    QStringList versions;
    const QString owner = QString::number(cloud.Account().userid);
    int n = 0;
    for (const auto& camera : m_shared->cameras) {
        const SimulatedCamera& sim = m_cameras[std::size_t(n)];
        const SimCameraConfig config = camera->Config();
        // n is still 0-based here, so the shared ones are indices 3, 7, 11 and so on, which carry
        // the nicknames "Simulated camera 4", "8" and "12" after the increment below.
        const bool shared = n % 4 == 3;
        const QString check = shared ? QString::number(kSharingUserId) : owner;
        ++n;
        const QString vuid = QString::fromStdString(sim.vuid);
        QJsonObject info{{"nickname", QStringLiteral("Simulated camera %1").arg(n)},
                         {"password", ""},
                         {"security", SecurityFor(config.password, check)}};
        // The "time" text uses n modulo 60 as its two-digit seconds: camera 5 gets 05, camera 60
        // gets 00 again. The order of the list therefore rests on manual_sorting_number.
        cloud.AddDevice(QJsonObject{{"did", vuid},
                                    {"doubleCheck", check},
                                    {"time", QStringLiteral("2026-01-01T00:00:%1.000Z").arg(n % 60, 2, 10, QChar('0'))},
                                    {"manual_sorting_number", n},
                                    {"type", "camera"},
                                    {"info", info}});
        if (sim.ppcs)
            cloud.SetLookup(vuid, QJsonObject{{"did", camera->Did()},
                                              {"address", QString::fromStdString(sim.initString)},
                                              {"type", "126"},
                                              {"supplier", "1"}});
        else
            cloud.SetLookup(vuid, QJsonObject{{"uid", camera->Did()}, {"supplier", "0"}});
        cloud.SetInitString(camera->Did(), QString::fromStdString(sim.initString));
        // Collects each firmware version once, so that cameras on the same version lead to one
        // offer.
        if (!versions.contains(config.sysVer))
            versions.append(config.sysVer);
    }
    for (const QString& version : versions) {
        const QString next = NextVersion(version);
        const QJsonObject offer{{"name", next},
                                {"download_file", "/firmware/files/" + next + ".bin"},
                                {"download_server", cloud.BaseUrl().mid(7)}};
        cloud.SetFirmware(version, offer);
        // A camera upgraded to the offer is up to date.
        if (!versions.contains(next))
            cloud.SetFirmware(next, offer);
    }
}

void CameraPeers::RegisterWith(WakeupPeer& wakeup, int channel) const
{
    // Known under both IDs: the program wakes a camera by its key in the
    // account (the VUID for listed cameras), tests by its DID.
    const auto ch = channel == 1 ? WakeupPeer::kMobile : WakeupPeer::kWifi;
    for (std::size_t i = 0; i < m_cameras.size(); ++i) {
        const auto& camera = m_shared->cameras[i];
        const QString status = camera->Asleep() ? "sleep" : "activation";
        wakeup.AddDevice(camera->Did(), ch, status);
        wakeup.AddDevice(QString::fromStdString(m_cameras[i].vuid), ch, status);
    }
    // Holds the cameras weakly, so a late wake-up does nothing, and copies the records, so the
    // VUIDs can be translated without this object.
    wakeup.SetWakeHandler([shared = std::weak_ptr<Shared>(m_shared), cameras = m_cameras](const QString& id) {
        auto all = shared.lock();
        if (!all)
            return;
        // An ID that matches no VUID stays as it is and is tried as a DID; if that fails too, the
        // command is ignored.
        QString did = id;
        for (const SimulatedCamera& c : cameras)
            if (QString::fromStdString(c.vuid) == id)
                did = QString::fromStdString(c.did);
        if (auto camera = all->Find(did))
            camera->SetAsleep(false);
    });
}

void CameraPeers::ServeControlOn(CloudPeer& cloud) const
{
    // Every public member of a camera is thread-safe: the switches are turned
    // on the cloud's server thread, as in-process tests turn them on theirs.
    cloud.AddControlRoute(
        "camera",
        [shared = std::weak_ptr<Shared>(m_shared), cameras = m_cameras](const CloudRequest& request) -> ControlAnswer {
            // The lock keeps the list and its cameras alive until the answer is built, even if the
            // CameraPeers object is destroyed meanwhile.
            auto all = shared.lock();
            if (!all)
                return {503, QJsonObject{{"msg", "the cameras are gone"}}};
            const bool post = request.method == "POST";
            if (!post && request.method != "GET")
                return {405, QJsonObject{{"msg", "use POST to turn a switch, GET to read a camera's state"}}};
            QJsonObject body;
            QJsonValue id;
            if (post) {
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
                if (error.error != QJsonParseError::NoError || !doc.isObject())
                    return BadRequest("the body is not a JSON object");
                body = doc.object();
                id = body.value("camera");
            } else {
                // Query values are always text, while a POST body can carry a number; an absent
                // parameter becomes Undefined and so reaches the "missing" answer below.
                id = request.query.hasQueryItem("camera")
                         ? QJsonValue(request.query.queryItemValue("camera", QUrl::FullyDecoded))
                         : QJsonValue(QJsonValue::Undefined);
            }
            std::shared_ptr<SimCamera> camera;
            if (id.isDouble()) {
                const double index = id.toDouble();
                // The range test comes before int(index), so only a value that fits is converted.
                // 2.5 or an index past the end leaves camera null and is answered as unknown.
                if (index >= 0 && index < double(all->cameras.size()) && index == double(int(index)))
                    camera = all->cameras[std::size_t(index)];
            } else if (id.isString()) {
                QString did = id.toString();
                bool isIndex = false;
                const int index = did.toInt(&isIndex);
                // Only a GET reads digits in text as an index: camera=3 means the fourth camera.
                // In a POST the string "3" is taken as an ID, since an index can be sent there as
                // a number.
                if (!post && isIndex && index >= 0 && std::size_t(index) < all->cameras.size())
                    did = all->cameras[std::size_t(index)]->Did();
                for (const SimulatedCamera& c : cameras)
                    if (QString::fromStdString(c.vuid) == did)
                        did = QString::fromStdString(c.did);
                camera = all->Find(did);
            } else {
                return BadRequest("\"camera\" missing: a device ID, a VUID or a 0-based index");
            }
            if (!camera)
                return BadRequest("unknown camera " + (id.isString() ? id.toString() : QString::number(id.toDouble())));
            if (post) {
                const QString problem = TurnSwitch(*camera, body);
                if (!problem.isEmpty())
                    return BadRequest(problem);
            }
            // The state is read after the switch was turned, so a POST answers with the camera as
            // it is afterwards.
            return {200, CameraState(*camera)};
        });
}

QJsonArray CameraPeers::Describe() const
{
    QJsonArray list;
    // Pairs the fixed record with the live camera of the same index; "asleep" and "lowPower" are
    // read at the time of the call.
    for (std::size_t i = 0; i < m_cameras.size(); ++i) {
        const SimulatedCamera& camera = m_cameras[i];
        list.append(QJsonObject{{"did", QString::fromStdString(camera.did)},
                                {"vuid", QString::fromStdString(camera.vuid)},
                                {"family", camera.ppcs ? "ppcs" : "own"},
                                {"initString", QString::fromStdString(camera.initString)},
                                {"lanPort", int(m_lanPort)},
                                {"asleep", m_shared->cameras[i]->Asleep()},
                                {"lowPower", LowPower(*m_shared->cameras[i])}});
    }
    return list;
}

}  // namespace devpeers
