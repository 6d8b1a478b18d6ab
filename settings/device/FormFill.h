// Filling a control from a camera's answer without running its change
// handler: what the camera reports is shown, never sent back to it. The
// value shown is kept on the control as the camera's value, to which a
// change the camera refuses goes back (apply/SettingApply).
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QSignalBlocker>

namespace devicesettings {

// The dynamic property that holds a control's camera value (an int).
inline constexpr char kCameraValueProperty[] = "cameraValue";

// An index outside the items shows no selection.
inline void FillIndex(QComboBox* combo, int index)
{
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index);
    combo->setProperty(kCameraValueProperty, combo->currentIndex());
}

inline void FillChecked(QAbstractButton* button, bool checked)
{
    const QSignalBlocker quiet(button);
    button->setChecked(checked);
    // In an exclusive group the camera has one of the buttons: the others are not its value.
    if (checked && button->group() && button->group()->exclusive())
        for (QAbstractButton* other : button->group()->buttons())
            other->setProperty(kCameraValueProperty, 0);
    button->setProperty(kCameraValueProperty, button->isChecked() ? 1 : 0);
}

}  // namespace devicesettings
