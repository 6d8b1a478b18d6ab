// Filling a control from a camera's answer without running its change
// handler: what the camera reports is shown, never sent back to it.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QSignalBlocker>

namespace devicesettings {

// An index outside the items shows no selection.
inline void FillIndex(QComboBox* combo, int index)
{
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index);
}

inline void FillChecked(QAbstractButton* button, bool checked)
{
    const QSignalBlocker quiet(button);
    button->setChecked(checked);
}

}  // namespace devicesettings
