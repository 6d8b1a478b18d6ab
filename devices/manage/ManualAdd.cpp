/*
 * Runs the dialog for adding a camera by hand, while a LAN search fills its combo box with the ids
 * of the cameras that answer.
 */
#include "devices/manage/ManualAdd.h"

#include "app/UserInfo.h"
#include "widgets/BaseDialog.h"
#include "widgets/DarkOverlay.h"

#include <obs.hpp>

#include <QComboBox>
#include <QPointer>

void AddFoundDevToComboBox(QComboBox* box, const FINDCAM_DEV_ALLINFO& found)
{
    const QString did = QString::fromStdString(findcam::FieldText(found.params.did));
    if (did.isEmpty())
        return;
    // A camera may answer repeatedly, so an id already listed, compared whole and by case, is not
    // added again.
    if (box->findData(did, Qt::DisplayRole, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        box->addItem(did);
}

void RunManualAddDialog(QWidget* window)
{
    FindDeviceList finder;
    OBSDataAutoRelease record = obs_data_create();
    // The dialog's callback keeps this second reference to the record.
    OBSData kept(record.Get());
    BaseDialog dialog(3.0, 3.0);
    dialog.setObjectName("manualAddDialog");
    QComboBox* combo = nullptr;
    dialog.DesignedDialogManualAddDevUI(
        &combo, &dialog, [kept, &dialog](void*, const QList<QString>& values, CloudReplyCallback cb, void* user) {
            return AddManualDevice(kept, &dialog, values, std::move(cb), user);
        });
    // The search's replies arrive on its listener thread.
    QPointer<QComboBox> box(combo);
    QObject::connect(
        &finder, &FindDeviceList::sigInfoUpdate, &dialog,
        [box](FINDCAM_DEV_ALLINFO found) {
            if (box)
                AddFoundDevToComboBox(box, found);
        },
        Qt::QueuedConnection);
    DarkOverlay overlay(window, &dialog);
    // Started before ExecDialog, which blocks until the dialog closes; queued replies are
    // delivered meanwhile.
    finder.StartSearch();
    overlay.ExecDialog();
}
