// The small translucent bar over the camera tile under the pointer: local
// recording, snapshot, listening, talk-back and stop for the camera shown in
// that tile. The preview makes one bar, binds it to the tile under the
// pointer and shows it at the tile's bottom-right corner; it hides itself
// one to two seconds after the pointer left it, and never shows over a free
// tile. A snapshot the camera sends back is written here as a JPEG file.
//
// GUI thread only. The bound camera is watched (a camera may go with its
// account while the window stays) and the tile is held weakly, so that the
// bar keeps neither alive.
#pragma once

#include <obs.h>
#include <obs.hpp>

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QRect>

#include <functional>

class PPCSDeviceObj;
class QPushButton;
class QTimer;

class ViewContrlBar : public QDialog {
    Q_OBJECT
public:
    explicit ViewContrlBar(QWidget* parent = nullptr);
    ~ViewContrlBar() override;

    // Binds the bar to a tile: its camera source and the camera bound to it
    // (null for a free tile). The hovered tile's sensor becomes the camera's
    // current sensor.
    void SetPPCSObj(PPCSDeviceObj* device, obs_source_t* source);
    // Shows the bar for at least `ticks` seconds of pointer absence; false
    // (and hidden) over a free tile.
    bool ShowFor(int ticks);
    // Where the bar's tile is on the screen, in `owner` (the widget that
    // draws it): a pointer resting there keeps the bar, as long as `shown`
    // says the tile is still on the screen (a page shown in its place takes
    // the bar away at once).
    void SetTileArea(QWidget* owner, const QRect& area, std::function<bool()> shown);

    // The names free tiles carry ("default_ppcs.%d").
    static constexpr char kFreeSlotPrefix[] = "default_ppcs.";

public slots:
    // One JPEG picture from the camera: written to the snapshot folder.
    void slotSnapshot(QByteArray data);

private:
    using Action = bool (*)(PPCSDeviceObj*);
    struct Actions {
        Action record = nullptr, snapshot = nullptr, voice = nullptr, intercom = nullptr, stop = nullptr;
    };

    void Tick();
    // The pointer is on the bar or on its tile, where nothing covers them.
    bool Pointed() const;
    void RefreshChecks();
    // The record button's tip: where a recording that could not be written
    // stopped, else the button's name.
    void RefreshRecordTip(bool show);
    void OnRecordClicked();
    void OnSnapshotClicked();
    void OnVoiceClicked();
    void OnIntercomClicked();
    void OnStopClicked();
    // A tool tip at a button's top-left corner.
    static void ShowTip(QPushButton* button, const QString& text);

    QPushButton* m_record = nullptr;
    QPushButton* m_photo = nullptr;
    QPushButton* m_voice = nullptr;
    QPushButton* m_microphone = nullptr;
    QPushButton* m_onOff = nullptr;
    QTimer* m_hideTimer = nullptr;
    int m_countdown = 0;
    Actions m_actions;
    QPointer<PPCSDeviceObj> m_device;
    OBSWeakSourceAutoRelease m_source;
    bool m_hasSource = false;
    QPointer<QWidget> m_tileOwner;
    QRect m_tileArea;
    std::function<bool()> m_tileShown;
    int m_noSpeakerSeen = 0;  // the bound camera's NoSpeakerCount already told
    QMetaObject::Connection m_recordFailed;
};
