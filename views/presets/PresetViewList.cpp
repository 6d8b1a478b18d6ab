/*
 * Shows a camera's presets as icon items and turns mouse presses on them into camera commands.
 * Binding a camera leads, at once or after a status answer, to a rebuild of the items from the
 * preset mask, and a stored flag on each item decides how presses, hovering and painting treat it.
 * Presses emit signals whose direct connections run the store, go-to, refresh and delete handlers.
 * Results come back later through the camera's signals, so m_binding marks which binding a request
 * belongs to, while m_pendingStore and m_pendingDelete let one store and one delete wait at a
 * time.
 */
#include "views/presets/PresetViewList.h"

#include "app/Locale.h"
#include "app/Timing.h"
#include "app/UserInfo.h"
#include "device/camera/PPCSDeviceObj.h"
#include "device/protocol/CommandIds.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <util/base.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHoverEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QToolTip>

#include <chrono>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusTimeout = 2000ms;  // the status request's answer (scaled)
// With rows 0 to 15, stores take the even numbers 30 to 60 and go-tos the odd numbers 31 to 61, so
// deletes can follow at 62 to 77 without overlap. Row 3 is stored with 36, called with 37 and
// deleted with 65.
constexpr int kStoreFirst = 30;          // store row r: 30 + 2r; go to row r: 31 + 2r
constexpr int kDeleteFirst = 62;         // delete row r: 62 + r
constexpr int kSetRole = Qt::UserRole;   // bool: the preset of the row is stored
constexpr char kAddPicture[] = ":/imgs/add_presetview.png";
constexpr char kDevelopPicture[] = ":/imgs/develop.png";
constexpr char kDeletePicture[] = ":/imgs/delete.png";
constexpr char kSnapshotSensor[] = "0";

constexpr char kListStyle[] =
    "QListView::item:focus { border: none; outline: none; }"
    "QScrollBar:vertical { width: 8px; background: #F0F0F0; margin: 0px; border-radius: 3px; }"
    "QScrollBar::handle:vertical { background: #AAAAAA; min-height: 20px; border-radius: 3px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

// An invalid index, as indexAt gives for empty space, counts as not set, so hover and paint code
// can pass one without a check of their own.
bool IsSet(const QModelIndex& index)
{
    return index.isValid() && index.data(kSetRole).toBool();
}

}  // namespace

PresetViewList::PresetViewList(QWidget* parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kIconSide, kIconSide));
    setGridSize(QSize(kGridSide, kGridSide));
    setFixedSize(250, 350);
    setSelectionMode(QAbstractItemView::NoSelection);
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setMovement(QListView::Static);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setStyleSheet(kListStyle);
    viewport()->setAttribute(Qt::WA_Hover);  // HoverMove events for the delete strip
    // Hover events go to the viewport rather than to the list itself, so eventFilter has to watch
    // the viewport to see them.
    viewport()->installEventFilter(this);

    m_addTip = TranslateKey("listview.addtips");
    m_deleteTip = TranslateKey("listview.deletetips");
    m_normalTip = TranslateKey("listview.normaltips");

    UserInfo* account = UserInfo::instanceIfAny();
    // An empty path leaves m_folder empty, which is the mark BuildIcons and ApplyPicture test
    // before they read or save a picture file.
    const QString cache = account ? account->UserCacheDir() : QString();
    if (cache.isEmpty()) {
        // No account folder (nobody signed in): the pictures are shown but
        // not kept, never written beside the program or at the file root.
        blog(LOG_WARNING, "preset list: no account cache folder, preset pictures are not kept");
    } else {
        m_folder = cache + "/PresetViewImgs";
        if (!QDir().mkpath(m_folder))
            blog(LOG_ERROR, "Failed to create directory %s", m_folder.toUtf8().constData());
    }

    m_model = new QStandardItemModel(this);
    setModel(m_model);
    // Direct connections run the handlers inside mousePressEvent. A delete's question therefore
    // opens while the press is still being handled.
    connect(this, &PresetViewList::sigPlusClicked, this, &PresetViewList::SetPreset, Qt::DirectConnection);
    connect(this, &PresetViewList::sigImageClicked, this, &PresetViewList::CallPresetOrUpdateImage,
            Qt::DirectConnection);
    connect(this, &PresetViewList::sigDeleteClicked, this, &PresetViewList::DeletePreset, Qt::DirectConnection);
}

QString PresetViewList::PicturePath(const QString& did, int row) const
{
    return m_folder + QStringLiteral("/%1_%2.png").arg(did).arg(row);
}

// Empty while no camera is bound; ApplyPicture then shows a picture without saving it.
QString PresetViewList::CurrentDid() const
{
    return m_camera ? m_camera->GetCGICmdParams()[CGICmdParams::kDid] : QString();
}

// For an item 110 pixels wide the strip starts (110 - 93) / 2 = 8 pixels from its left edge and
// covers rows 80 to 94 below its top. Pressing, hovering and painting share this rectangle, so the
// area drawn is the area that reacts.
QRect PresetViewList::DeleteStrip(const QModelIndex& index) const
{
    const QRect item = visualRect(index);
    return QRect(item.left() + (item.width() - kIconSide) / 2, item.top() + kStripTop, kIconSide, kStripHeight);
}

// Clearing the model also invalidates the persistent indexes held by a waiting store or delete, so
// a late answer cannot touch a rebuilt item. The hovered row is reset because its number would
// otherwise point at whatever item takes that place next.
void PresetViewList::ClearSlots()
{
    m_model->clear();
    m_hoveredRow = -1;
}

// There are three ways through: no camera empties the list and reports at once, a status already
// received builds from the stored parameters at once, and otherwise a status is requested and the
// report comes from the reply callback. In the last case done is not called at all if the list is
// bound again first.
void PresetViewList::SetCurrentPObj(PPCSDeviceObj* dev, std::function<void(int)> done)
{
    m_camera = dev;
    // Raised before anything else, so requests of the previous binding are outdated from here on.
    // The number also catches a rebinding to the same camera, where comparing pointers alone would
    // find no difference.
    const quint64 binding = ++m_binding;
    auto report = [done](int code) {
        if (done)
            done(code);
    };
    if (!dev) {
        ClearSlots();
        QObject::disconnect(m_pendingStore);
        QObject::disconnect(m_pendingDelete);
        report(kNoAnswer);
        return;
    }
    if (dev->GetReceivedFlags() & kReceivedStatus) {
        if (dev->GetParam("havemotor", 0).toInt() != 0) {
            BuildIcons(dev->GetParam("preset_value", 0).toInt());
            report(kBuilt);
        } else {
            ClearSlots();
            report(kNoMotor);
        }
        return;
    }
    QPointer<PPCSDeviceObj> camera = dev;
    // The callback is registered first because its mark has to go out with the command below. It
    // takes its decision from the camera's parameters and flags, not from the reply object it is
    // handed.
    const int mark = dev->RegisterReply(UsrFuncArg(
        [this, camera, binding, report](obs_data_t*, int result) {
            // An answer for an earlier binding: the list shows another camera now.
            if (binding != m_binding || !camera || camera != m_camera) {
                blog(LOG_INFO, "preset list: a status answer (%d) for an earlier camera is ignored", result);
                return true;
            }
            if (camera->GetParam("havemotor", 0).toInt() != 0) {
                BuildIcons(camera->GetParam("preset_value", 0).toInt());
                report(kBuilt);
                return true;
            }
            ClearSlots();
            // "No motor" only when a status says so; no status at all means
            // the camera did not answer.
            report((camera->GetReceivedFlags() & kReceivedStatus) ? kNoMotor : kNoAnswer);
            return true;
        },
        nullptr, this, ScaledMs(kStatusTimeout).count()));
    dev->SendCmd(kCmdGetStatus, QString(), mark);
}

// Cuts the largest centred area with the icon's proportions, so scaling does not distort the
// picture. With a square icon, a 1920x1080 image is wider than needed and keeps the 1080x1080 area
// starting at x = 420; a 480x640 image keeps 480x480 starting at y = 80.
QPixmap PresetViewList::IconCrop(const QImage& image) const
{
    const QSize icon = iconSize();
    const double ratio = double(icon.width()) / icon.height();
    const int w = image.width(), h = image.height();
    QRect crop;
    if (double(w) / h > ratio) {
        const int cw = int(h * ratio);
        crop = QRect((w - cw) / 2, 0, cw, h);
    } else {
        const int ch = int(w / ratio);
        crop = QRect(0, (h - ch) / 2, w, ch);
    }
    return QPixmap::fromImage(image.copy(crop));
}

// Replaces all items, so indexes taken before the call are no longer valid. Waiting stores and
// deletes are disconnected because their slots are gone, which also makes room for new ones.
void PresetViewList::BuildIcons(int presetMask)
{
    ClearSlots();
    QObject::disconnect(m_pendingStore);
    QObject::disconnect(m_pendingDelete);
    const QString did = CurrentDid();
    for (int r = 0; r < kSlots; ++r) {
        if (!m_camera || !m_camera->IsConnected())
            continue;
        // Row 0 is the highest of the sixteen bits: a mask of 0xA000 has bits 15 and 13 set and so
        // marks rows 0 and 2.
        const bool set = presetMask & (1 << (15 - r));
        const QString path = m_folder.isEmpty() ? QString() : PicturePath(did, r);
        QImage picture;
        if (!set) {
            picture.load(kAddPicture);
        } else if (path.isEmpty() || !QFileInfo::exists(path)) {
            // A stored preset without a kept picture gets the placeholder until a right press
            // fetches a snapshot for it.
            picture.load(kDevelopPicture);
        } else if (!picture.load(path, "PNG")) {
            blog(LOG_WARNING, "preset list: the picture %s is no PNG picture, the placeholder is shown",
                 path.toUtf8().constData());
            picture.load(kDevelopPicture);
        }
        if (picture.isNull()) {
            blog(LOG_ERROR, "Failed to load the image.");
            continue;
        }
        auto* item = new QStandardItem(QIcon(IconCrop(picture)), QString());
        // Set slots start with this tip too; eventFilter replaces it when the mouse moves over
        // them.
        item->setToolTip(m_addTip);
        item->setData(set, kSetRole);
        item->setEditable(false);
        m_model->appendRow(item);
    }
    viewport()->update();
}

// The ID is passed in rather than read here, so that a picture is filed under the camera it was
// requested from. The item may be null; the picture is then still saved.
void PresetViewList::ApplyPicture(const QByteArray& data, int row, const QString& did)
{
    QStandardItem* item = m_model->item(row);
    QImage image;
    if (!data.isEmpty() && image.loadFromData(data, "JPG")) {
        // The whole image is saved and only the icon is cropped; BuildIcons crops again when it
        // loads the file.
        if (!did.isEmpty() && !m_folder.isEmpty())
            image.save(PicturePath(did, row), "PNG");
        if (item)
            item->setIcon(QIcon(IconCrop(image)));
        return;
    }
    // Data that cannot be decoded changes only the icon. A picture file saved earlier stays, and
    // the next rebuild shows it again.
    if (item)
        item->setIcon(QIcon(QPixmap(kDevelopPicture)));
    blog(LOG_ERROR, "Failed to load the image from the provided data.");
}

// An index from another model is refused, since its row number would say nothing about the slots
// here.
void PresetViewList::UpdateIcon(QByteArray data, QModelIndex index)
{
    if (!index.isValid() || index.model() != m_model)
        return;
    ApplyPicture(data, index.row(), CurrentDid());
}

void PresetViewList::RequestPicture(int row, bool refreshStatus)
{
    if (!m_camera)
        return;
    // The camera, its ID and the binding as they are now: a picture that
    // arrives after the user chose another camera belongs to none of this
    // list's slots and is dropped.
    QPointer<PPCSDeviceObj> camera = m_camera;
    const QString did = CurrentDid();
    const quint64 binding = m_binding;
    // Connected before the command is sent, so the answer cannot be missed. The signal carries
    // only image data, which is why the row has to be captured here. The single-shot connection
    // ends with the first snapshot, even one that is dropped.
    connect(
        camera, &PPCSDeviceObj::sigSnapshot, this,
        [this, camera, did, binding, row, refreshStatus](QByteArray data) {
            if (binding != m_binding || camera != m_camera) {
                blog(LOG_INFO,
                     "preset list: a preset picture of %s arrived after another camera was chosen; "
                     "dropped",
                     did.toUtf8().constData());
                return;
            }
            ApplyPicture(data, row, did);
            if (refreshStatus && camera)
                camera->SendCmd(kCmdGetStatus, QString(), 0);
        },
        Qt::SingleShotConnection);
    camera->SendCmd(kCmdSnapshot, kSnapshotSensor, 0);
}

void PresetViewList::ShowWaitTip()
{
    // A tool tip shown during a press is hidden by that press's own release
    // at once, so the tip waits for the release (a call from elsewhere shows
    // it now).
    if (QApplication::mouseButtons() != Qt::NoButton) {
        m_waitTipOnRelease = true;
        return;
    }
    QToolTip::showText(mapToGlobal(QPoint(0, 0)), TranslateKey("listview.waitResult"));
}

void PresetViewList::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    // Reading and clearing the flag in one step shows the tip for one release only. It comes after
    // the base class has handled the release, which would otherwise hide it.
    if (std::exchange(m_waitTipOnRelease, false))
        QToolTip::showText(mapToGlobal(QPoint(0, 0)), TranslateKey("listview.waitResult"));
}

// Sends the store command and waits for the camera's result event. On success the slot is marked
// as set and a snapshot of the new position is requested; on failure the slot stays as it was.
void PresetViewList::SetPreset(QModelIndex index)
{
    if (!m_camera)
        return;
    if (m_pendingStore) {
        ShowWaitTip();
        return;
    }
    // A plain index must not be kept across events; the persistent one turns invalid when the
    // items are rebuilt before the answer arrives.
    const QPersistentModelIndex slot(index);
    m_pendingStore = connect(m_camera, &PPCSDeviceObj::sigPPCS_Call, this, [this, slot](SigPPCSCallInfo info) {
        if (info.kind != kEvent6019)
            return;
        if (info.result == 0 && slot.isValid()) {
            RequestPicture(slot.row(), true);
            m_model->setData(slot, true, kSetRole);
        }
        // Disconnecting makes m_pendingStore false, which lets the next store through. It happens
        // after a failed result too; events of other kinds returned above and leave the store
        // waiting.
        QObject::disconnect(m_pendingStore);
    });
    m_camera->SendCmd(kCmdDecoderControl, QString::number(kStoreFirst + 2 * index.row()), 0);
}

// Reached for set slots only. The go-to command waits for no result, and buttons other than left
// and right do nothing.
void PresetViewList::CallPresetOrUpdateImage(QModelIndex index, int button)
{
    if (!m_camera)
        return;
    if (button == Qt::LeftButton)
        m_camera->SendCmd(kCmdDecoderControl, QString::number(kStoreFirst + 1 + 2 * index.row()), 0);
    else if (button == Qt::RightButton)
        RequestPicture(index.row(), false);
}

// The question runs its own event loop, so the camera, the binding and the items can all change
// before it returns. They are captured beforehand and compared afterwards, and nothing is
// connected or sent until the user has agreed.
void PresetViewList::DeletePreset(QModelIndex index)
{
    if (!m_camera)
        return;
    if (m_pendingDelete) {
        ShowWaitTip();
        return;
    }
    const QPersistentModelIndex slot(index);
    QPointer<PPCSDeviceObj> camera = m_camera;
    const quint64 binding = m_binding;
    BaseDialog dialog(3, 3, nullptr);
    bool accepted = false;
    dialog.DesignedPromptUI(TranslateKey("DiaQuestionRemove"), &accepted, false, 0);
    DarkOverlay overlay(window(), &dialog);
    overlay.ExecDialog();
    // The camera may have been changed while the question was open.
    if (!accepted || !camera || binding != m_binding || !slot.isValid())
        return;
    m_pendingDelete = connect(camera, &PPCSDeviceObj::sigPPCS_Call, this, [this, slot](SigPPCSCallInfo info) {
        if (info.kind != kEvent6019)
            return;
        if (info.result == 0) {
            if (m_camera)
                m_camera->SendCmd(kCmdGetStatus, QString(), 0);
            // The picture file stays on disk, but BuildIcons does not read it while the preset's
            // bit is clear, and a later store of this row saves over it.
            if (QStandardItem* item = slot.isValid() ? m_model->itemFromIndex(slot) : nullptr) {
                item->setIcon(QIcon(QPixmap(kAddPicture)));
                item->setToolTip(m_addTip);
                item->setData(false, kSetRole);
            }
        }
        QObject::disconnect(m_pendingDelete);
    });
    camera->SendCmd(kCmdDecoderControl, QString::number(kDeleteFirst + slot.row()), 0);
}

// The base class is not called, so QListView does no press handling of its own. The button matters
// only on the picture of a set slot: the strip and unset slots react to whichever one is pressed.
void PresetViewList::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    if (IsSet(index)) {
        if (DeleteStrip(index).contains(event->position().toPoint()))
            emit sigDeleteClicked(index);
        else
            emit sigImageClicked(index, int(event->button()));
    } else {
        emit sigPlusClicked(index);
    }
}

// Only notes the hovered row and picks the tip; the event is passed on, not consumed. The repaint
// is needed because paintEvent draws the strip from m_hoveredRow.
bool PresetViewList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && event->type() == QEvent::HoverMove) {
        const QPoint pos = static_cast<QHoverEvent*>(event)->position().toPoint();
        const QModelIndex index = indexAt(pos);
        if (IsSet(index)) {
            m_hoveredRow = index.row();
            if (QStandardItem* item = m_model->itemFromIndex(index))
                item->setToolTip(DeleteStrip(index).contains(pos) ? m_deleteTip : m_normalTip);
        } else {
            m_hoveredRow = -1;
        }
        viewport()->update();
    }
    return QListView::eventFilter(watched, event);
}

// The strip is painted after the base class so that it lies over the icon. The stored flag is
// checked again because a delete can clear it while the mouse rests on the slot.
void PresetViewList::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (m_hoveredRow < 0)
        return;
    const QModelIndex index = m_model->index(m_hoveredRow, 0);
    if (!IsSet(index))
        return;
    const QRect strip = DeleteStrip(index);
    QPainter p(viewport());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 188, 213, 160));
    p.drawRect(strip);
    const QPixmap mark(kDeletePicture);
    p.drawPixmap(strip.center().x() - mark.width() / 2 + 1, strip.center().y() - mark.height() / 2 + 1, mark);
}
