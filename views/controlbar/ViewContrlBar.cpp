/*
 * Binds five buttons to one camera at a time and decides each second whether the bar stays up.
 * SetPPCSObj fills the table of actions that the click handlers call and sets the buttons from the
 * camera's state. ShowFor starts m_countdown, and Tick holds it while the pointer rests on the bar
 * or its tile, runs it down otherwise and hides the bar at the end. While the bar is kept up, Tick
 * also refreshes the check marks, so they follow the camera and not just the clicks. Failures of
 * recording, listening and snapshots are told through tool tips on their buttons.
 */
#include "views/controlbar/ViewContrlBar.h"

#include "app/GlobalConfig.h"
#include "app/Locale.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"

#include <util/base.h>
#include <util/config-file.h>
#include <util/platform.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// One tick is the unit of m_countdown, so changing this changes what the tick counts passed to
// ShowFor mean.
constexpr int kTickMs = 1000;
constexpr int kFailureTicks = 5;  // seconds the bar stays to show why a recording stopped

// Why a file could not be written, as the user reads it.
QString WriteFailure(int error)
{
    // error is a negative errno value; a positive ENOSPC would get the general text.
    return TranslateKey(error == -ENOSPC ? "DiskFull" : "DiskWriteError");
}

bool CtrlBarToggleRecord(PPCSDeviceObj* device)
{
    return device->ToggleLocalRecord();
}

bool CtrlBarSnapshot(PPCSDeviceObj* device)
{
    // The picture does not come back from this call: it arrives later through sigSnapshot. The
    // true is there for the Action signature, and OnSnapshotClicked ignores it.
    device->SendCmd(kCmdSnapshot, QString(), 0);
    return true;
}

bool CtrlBarToggleVoice(PPCSDeviceObj* device)
{
    return device->ToggleAudio();
}

bool CtrlBarToggleIntercom(PPCSDeviceObj* device)
{
    return device->ToggleTalkback();
}

bool CtrlBarStopStreaming(PPCSDeviceObj* device)
{
    device->StopLive(QString());
    return true;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* tipKey, bool checkable, const char* style)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCheckable(checkable);
    button->setMaximumSize(19, 17);
    button->setStyleSheet(style);
    button->setToolTip(TranslateKey(tipKey));
    // Without this a click on the bar would move the keyboard focus to the button.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

ViewContrlBar::ViewContrlBar(QWidget* parent) : QDialog(parent)
{
    setObjectName("ViewContrlBar");
    setWindowTitle(QCoreApplication::translate("ViewContrlBar", "ViewContrlBar"));
    resize(137, 35);
    setMinimumSize(115, 20);
    setMaximumSize(137, 35);
    // The bar's see-through dark reaches everything under it, its tool tips
    // too (they are the buttons' children): they get a background and text
    // of their own, opaque, readable with or without a compositor.
    setStyleSheet("* { background-color: rgba(10, 10, 10, 100); }\n"
                  "QToolTip { background-color: #ffffdc; color: #000000; border: 1px solid #767676; }");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(6);
    layout->setContentsMargins(3, 3, 3, 3);
    m_record = MakeButton(
        this, "pushButton_video", "VideoRecoder", true,
        "QPushButton {\n image:url(:/imgs/video_grey.png);\n border:none;\n}\n QPushButton:checked {\n "
        "image:url(:/imgs/video.png);\n}");
    m_photo = MakeButton(this, "pushButton_photo", "SaveSnapshot", false,
                         "QPushButton {\n image:url(:/imgs/photo_grey.png);\nborder:none;\n}\n");
    m_voice = MakeButton(this, "pushButton_voice", "VoiceMonitor", true,
                         "QPushButton {\n image:url(:/imgs/voice_grey.png);\nborder:none;\n}\n QPushButton:checked {\n "
                         "image:url(:/imgs/voice.png);\n}");
    m_microphone = MakeButton(this, "pushButton_microphone", "VoiceIntercom", true,
                              "QPushButton {\n image:url(:/imgs/microphone_grey.png);\nborder:none;\n}\n "
                              "QPushButton:checked {\n image:url(:/imgs/microphone.png);\n}");
    m_onOff = MakeButton(this, "pushButton_onOff", "StopStreaming", false,
                         "QPushButton {\n image:url(:/imgs/off_grey.png);\nborder:none;\n}\n");
    for (QPushButton* button : {m_record, m_photo, m_voice, m_microphone, m_onOff})
        layout->addWidget(button);
    hide();

    m_hideTimer = new QTimer(this);
    connect(m_hideTimer, &QTimer::timeout, this, &ViewContrlBar::Tick);
    // The timer runs for the life of the bar, hidden or not; on a hidden bar with no countdown
    // left a tick merely hides it again.
    m_hideTimer->start(kTickMs);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowOpacity(0.6);

    // clicked, not toggled: setChecked emits toggled too, so each refresh of the check marks would
    // otherwise run the actions again.
    connect(m_record, &QPushButton::clicked, this, &ViewContrlBar::OnRecordClicked);
    connect(m_photo, &QPushButton::clicked, this, &ViewContrlBar::OnSnapshotClicked);
    connect(m_voice, &QPushButton::clicked, this, &ViewContrlBar::OnVoiceClicked);
    connect(m_microphone, &QPushButton::clicked, this, &ViewContrlBar::OnIntercomClicked);
    connect(m_onOff, &QPushButton::clicked, this, &ViewContrlBar::OnStopClicked);
}

ViewContrlBar::~ViewContrlBar() = default;

void ViewContrlBar::SetPPCSObj(PPCSDeviceObj* device, obs_source_t* source)
{
    // Used for comparison only. If the earlier camera is gone the QPointer gives null, and the new
    // one counts as another camera.
    const PPCSDeviceObj* previous = m_device.data();
    // Emptied first and filled again at the very end, so a click does nothing while the binding is
    // incomplete or when the tile has no camera.
    m_actions = {};
    m_source = nullptr;
    m_hasSource = false;
    for (QPushButton* button : {m_record, m_voice, m_microphone})
        button->setChecked(false);
    // The call returns a new weak reference, which m_source takes over and releases.
    m_source = source ? obs_source_get_weak_source(source) : nullptr;
    // Kept apart from m_source so that ShowFor can tell a tile bound without a source, which it
    // shows, from one whose source has gone, which it hides.
    m_hasSource = source != nullptr;
    m_device = device;
    // The old connection must go, or binding the same camera again would handle each failure
    // twice.
    disconnect(m_recordFailed);
    m_record->setToolTip(TranslateKey("VideoRecoder"));
    if (!device)
        return;
    m_recordFailed = connect(device, &PPCSDeviceObj::sigLocalRecordFailed, this, [this](int sensor) {
        if (m_device && sensor == m_device->CurrentSensor()) {
            m_record->setChecked(false);
            // The maximum never shortens a longer stay: a countdown of 2 becomes 5, one of 8 stays
            // 8. If ShowFor refuses, the text is still set on the button but does not pop up.
            RefreshRecordTip(ShowFor(std::max(m_countdown, kFailureTicks)));
        }
    });
    if (source) {
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        // Has to come before RefreshRecordTip below, which asks for the failure of the current
        // sensor.
        device->SetCurrentSensor(int(obs_data_get_int(settings, "sensor_id")));
    }
    // Another camera: only its failures from now on are told.
    if (device != previous) {
        // Must precede RefreshChecks, which announces any difference from this count. The same
        // camera bound again keeps its old count, so a failure between two bindings is still told.
        m_noSpeakerSeen = device->NoSpeakerCount();
        m_voice->setToolTip(TranslateKey("VoiceMonitor"));
    }
    RefreshChecks();
    RefreshRecordTip(false);
    m_actions = {CtrlBarToggleRecord, CtrlBarSnapshot, CtrlBarToggleVoice, CtrlBarToggleIntercom, CtrlBarStopStreaming};
}

bool ViewContrlBar::ShowFor(int ticks)
{
    if (m_hasSource) {
        // Holds a strong reference while the name is read; it is null once the source has been
        // destroyed.
        OBSSourceAutoRelease source = obs_weak_source_get_source(m_source);
        const char* name = source ? obs_source_get_name(source) : nullptr;
        // A tile gone meanwhile has nothing to control either.
        if (!source || (name && std::strncmp(name, kFreeSlotPrefix, std::strlen(kFreeSlotPrefix)) == 0)) {
            m_countdown = 0;
            hide();
            return false;
        }
    }
    m_countdown = ticks;
    show();
    return true;
}

void ViewContrlBar::RefreshChecks()
{
    if (!m_device)
        return;
    // The state is a set of bits: 1 recording, 2 listening, 4 talk-back. A value of 5 checks the
    // record and microphone buttons and clears the voice button.
    const int state = m_device->GetSensorState(-1);
    m_record->setChecked(state & 1);
    m_voice->setChecked(state & 2);
    m_microphone->setChecked(state & 4);
    // Listening that ended for want of a speaker says so where it was asked for.
    const int noSpeaker = m_device->NoSpeakerCount();
    // Each change of the count pops the tip up once. The button's own tip keeps the message until
    // listening is on again.
    if (noSpeaker != m_noSpeakerSeen) {
        m_noSpeakerSeen = noSpeaker;
        m_voice->setToolTip(TranslateKey("NoSoundDevice"));
        ShowTip(m_voice, TranslateKey("NoSoundDevice"));
    } else if (state & 2) {
        m_voice->setToolTip(TranslateKey("VoiceMonitor"));
    }
}

void ViewContrlBar::RefreshRecordTip(bool show)
{
    QString path;
    // Without a camera the error counts as 0, which gives the button its plain name back.
    const int error = m_device ? m_device->Recording().FailedWith(m_device->CurrentSensor(), &path) : 0;
    if (error == 0) {
        m_record->setToolTip(TranslateKey("VideoRecoder"));
        return;
    }
    // Both values go into one arg call, so a percent sign followed by a digit in the path is not
    // taken for a placeholder.
    const QString text = TranslateKey("RecordingStopped").arg(WriteFailure(error), QDir::toNativeSeparators(path));
    m_record->setToolTip(text);
    if (show)
        ShowTip(m_record, text);
}

// Holds or runs down the countdown. After ShowFor(5) with the pointer elsewhere, five ticks take
// it from 5 to 0 and the sixth hides the bar.
void ViewContrlBar::Tick()
{
    // A pointer resting on the bar or its tile keeps the bar, however long
    // it rests and whatever the countdown had come to before it got there.
    const bool tileShown = !m_tileShown || m_tileShown();
    if (!tileShown)
        m_countdown = 0;  // its tile is gone from the screen
    const bool pointed = tileShown && Pointed();
    // Keeps one tick in hand. When the pointer leaves, the next tick uses it up and the one after
    // hides the bar, which gives the delay of one to two seconds.
    if (pointed)
        m_countdown = std::max(m_countdown, 1);
    if (m_countdown > 0) {
        RefreshChecks();
        if (!pointed)
            --m_countdown;
        return;
    }
    m_countdown = 0;
    hide();
}

bool ViewContrlBar::Pointed() const
{
    // A hidden bar is not brought back by a pointer on its tile; that takes a call to ShowFor.
    if (!isVisible())
        return false;
    // Where the pointer is now, not only what the last enter and leave
    // events said: a tick may come before the bar has seen the pointer
    // arrive from its tile.
    const QPoint pointer = QCursor::pos();
    if (underMouse() || frameGeometry().contains(pointer))
        return true;
    if (!m_tileOwner || !m_tileArea.contains(pointer))
        return false;
    // Not where another window covers the tile.
    const QWidget* at = QApplication::widgetAt(pointer);
    // isAncestorOf does not count the widget itself, hence the separate comparison, and it is
    // false for a widget in another window, even a child dialog of the owner. widgetAt is null
    // where no widget of this program lies under the pointer.
    return at && (at == m_tileOwner || m_tileOwner->isAncestorOf(at));
}

void ViewContrlBar::SetTileArea(QWidget* owner, const QRect& area, std::function<bool()> shown)
{
    m_tileOwner = owner;
    // Compared with the global cursor position, so it must be in screen coordinates and be set
    // again when the tile moves.
    m_tileArea = area;
    m_tileShown = std::move(shown);
}

void ViewContrlBar::ShowTip(QPushButton* button, const QString& text)
{
    // The button is passed so that the tip takes the bar's QToolTip style; the empty rectangle
    // ties it to no area that the pointer must stay in.
    QToolTip::showText(button->mapToGlobal(QPoint(0, 0)), text, button, QRect());
}

void ViewContrlBar::OnRecordClicked()
{
    if (!m_actions.record || !m_device)
        return;
    // The click has already flipped the button; the value returned by the action replaces that
    // guess.
    m_record->setChecked(m_actions.record(m_device));
    RefreshRecordTip(false);
    if (m_record->isChecked())
        return;
    // Reached when the button ended up unchecked. A folder starting with a dot is resolved against
    // the working directory for the tip.
    QString folder = QString::fromStdString(cfg::LiveRecordSaveDir());
    if (folder.startsWith('.'))
        folder = QDir::current().absoluteFilePath(folder);
    ShowTip(m_record, TranslateKey("Saved") + ":" + folder);
}

void ViewContrlBar::OnSnapshotClicked()
{
    if (!m_actions.snapshot || !m_device)
        return;
    // Connected before the command is sent, so that a quick reply finds the slot in place. The
    // connection ends with the first picture it delivers.
    connect(m_device.data(), &PPCSDeviceObj::sigSnapshot, this, &ViewContrlBar::slotSnapshot, Qt::SingleShotConnection);
    m_actions.snapshot(m_device);
}

void ViewContrlBar::OnVoiceClicked()
{
    // A toggle that returns false leaves the button unchecked, whatever the click had made of it.
    if (m_actions.voice && m_device)
        m_voice->setChecked(m_actions.voice(m_device));
}

void ViewContrlBar::OnIntercomClicked()
{
    if (m_actions.intercom && m_device)
        m_microphone->setChecked(m_actions.intercom(m_device));
}

void ViewContrlBar::OnStopClicked()
{
    if (m_actions.stop && m_device)
        m_actions.stop(m_device);
}

void ViewContrlBar::slotSnapshot(QByteArray data)
{
    // Begins with a slash because it is appended directly to the folder. The milliseconds keep
    // pictures taken within the same second apart.
    const QString name = QDateTime::currentDateTime().toString("/yyyy-MM-dd hh.mm.ss.zzz.jpg");
    std::string folder = cfg::Snapshot();
    // os_mkdirs makes missing parent folders too. Only its failure leads to the default folder; a
    // folder that exists but can't be written to shows up later, when the file is opened.
    if (!os_file_exists(folder.c_str()) && os_mkdirs(folder.c_str()) == MKDIR_ERROR) {
        blog(LOG_INFO, "Create snapshot dir failed '%s'", folder.c_str());
        const char* fallback = config_get_default_string(cfg::Global(), "PPCSDevice", "snapshot");
        folder = fallback ? fallback : "";
        // The default folder may be missing too on a first snapshot.
        if (!folder.empty())
            os_mkdirs(folder.c_str());
    }
    const QString path = QString::fromStdString(folder) + name;
    const QByteArray pathBytes = path.toUtf8();
    // What the camera sent must be a whole picture: a cut or foreign reply
    // would be kept as a file that no viewer opens.
    if (QImage::fromData(data, "JPEG").isNull()) {
        blog(LOG_WARNING, "The camera's snapshot is not a JPEG picture (%lld bytes); nothing saved",
             static_cast<long long>(data.size()));
        ShowTip(m_photo, TranslateKey("SavedFaild") + path);
        return;
    }
    FILE* file = os_fopen(pathBytes.constData(), "wb");
    bool written = false;
    // errno is read right after the call that failed, before another library call can overwrite
    // it.
    int error = file ? 0 : errno;
    if (file) {
        written = std::fwrite(data.constData(), 1, size_t(data.size()), file) == size_t(data.size());
        if (!written)
            error = errno;
        // fwrite may only have filled the buffer, so a full disk can first show here; the file
        // counts as written only when both succeed.
        const bool closed = std::fclose(file) == 0;
        // Keeps the error of a failed write, which came first, instead of replacing it with that
        // of the close.
        if (!closed && written)
            error = errno;
        written = closed && written;
        // Removes the partial file, so a failed save leaves no cut picture behind.
        if (!written)
            os_unlink(pathBytes.constData());
    }
    if (!written) {
        const QString folderShown = QDir::toNativeSeparators(QString::fromStdString(folder));
        // The sign is turned because WriteFailure expects negative values: ENOSPC is passed as
        // -ENOSPC and gives the disk-full text.
        ShowTip(m_photo, TranslateKey("SnapshotNotSaved").arg(folderShown, WriteFailure(-error)));
        blog(LOG_ERROR, "Create snapshot file failed '%s'", pathBytes.constData());
        return;
    }
    const bool relative = path.startsWith("./");
    // mid(1) drops just the dot: with the program in /opt/app, "./snap/a.jpg" is shown as
    // "/opt/app/snap/a.jpg".
    const QString shown = relative ? QCoreApplication::applicationDirPath() + path.mid(1) : path;
    ShowTip(m_photo, TranslateKey("Saved") + ":" + shown);
    blog(LOG_INFO, "Tsk_Rev_PicChannel save a pic '%s'", (relative ? path.mid(1) : path).toUtf8().constData());
}
