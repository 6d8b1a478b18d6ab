// The preset panel of a PTZ camera: sixteen icon slots, one per camera
// preset. An unset slot shows the add picture and stores the current
// position when pressed; a set slot shows a picture of the camera's view at
// that preset: a left press moves the camera there, a right press refreshes
// the picture, a press on the strip at its foot deletes the preset (after a
// confirmation). Pictures are kept as "<account cache>/PresetViewImgs/<DID>_<row>.png".
//
// Which presets exist comes from the camera's status ("havemotor",
// "preset_value": bit 15 - r for row r). Every preset command is
// decoder_control (command 42) with 30 + 2r (store), 31 + 2r (go to) or
// 62 + r (delete). GUI thread; the camera's signals arrive queued.
#pragma once

#include <QListView>
#include <QMetaObject>
#include <QModelIndex>
#include <QPixmap>
#include <QString>

#include <functional>

class PPCSDeviceObj;
class QStandardItemModel;

class PresetViewList : public QListView {
    Q_OBJECT
public:
    static constexpr int kSlots = 16;
    static constexpr int kIconSide = 93;
    static constexpr int kGridSide = 110;
    // The delete strip of a set slot: this far below the item's top, this high.
    static constexpr int kStripTop = 80;
    static constexpr int kStripHeight = 15;

    // What SetCurrentPObj reports.
    enum Done {
        kNoAnswer = 0,  // no camera, or no status came
        kBuilt = 1,     // the slots are built
        kNoMotor = 2,   // the camera's status says it has no pan/tilt motor
    };

    explicit PresetViewList(QWidget* parent = nullptr);

    // Binds the list to a camera and rebuilds the slots; done (may be empty)
    // gets a Done value.
    void SetCurrentPObj(PPCSDeviceObj* dev, std::function<void(int)> done);
    PPCSDeviceObj* CurrentPObj() const { return m_camera; }

    // Rebuilds the sixteen items from a preset mask (bit 15 - r for row r);
    // none while no connected camera is bound. Drops a waiting store or delete.
    void BuildIcons(int presetMask);

    // The picture file of a row for a device ID.
    QString PicturePath(const QString& did, int row) const;
    QString PictureFolder() const { return m_folder; }
    QStandardItemModel* Model() const { return m_model; }
    // The rectangle of an item's delete strip, in viewport coordinates.
    QRect DeleteStrip(const QModelIndex& index) const;
    bool StorePending() const { return bool(m_pendingStore); }
    bool DeletePending() const { return bool(m_pendingDelete); }

signals:
    void sigPlusClicked(QModelIndex index);
    void sigImageClicked(QModelIndex index, int data);
    void sigDeleteClicked(QModelIndex index);

public slots:
    // A JPEG snapshot becomes the picture of a slot, saved for the bound camera.
    void UpdateIcon(QByteArray data, QModelIndex index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetPreset(QModelIndex index);
    void CallPresetOrUpdateImage(QModelIndex index, int button);
    void DeletePreset(QModelIndex index);
    void ClearSlots();
    // Asks the camera for a snapshot of sensor 0 and takes the next one that
    // arrives as the picture of `row`, saved under `did`, unless the list was
    // bound again meanwhile. refreshStatus: a status request follows.
    void RequestPicture(int row, bool refreshStatus);
    void ApplyPicture(const QByteArray& data, int row, const QString& did);
    QPixmap IconCrop(const QImage& image) const;
    QString CurrentDid() const;
    void ShowWaitTip();

    PPCSDeviceObj* m_camera = nullptr;  // not owned; camera objects live as long as the program
    // Raised by every binding; answers and pictures asked for under an
    // earlier binding are dropped.
    quint64 m_binding = 0;
    QString m_folder;
    QMetaObject::Connection m_pendingStore;
    QMetaObject::Connection m_pendingDelete;
    QStandardItemModel* m_model = nullptr;
    QString m_addTip, m_deleteTip, m_normalTip;
    int m_hoveredRow = -1;
    bool m_waitTipOnRelease = false;  // the waiting tip goes up when the press ends
};
