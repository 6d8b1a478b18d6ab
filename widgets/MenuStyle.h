// The style every pop-up menu of the program shares: white, with the
// hovered entry in the program's blue.
#pragma once

inline constexpr char kMenuStyle[] =
    "QMenu { background-color: white; } QMenu::item { background-color: transparent;text-align: center; } "
    "QMenu::item:selected { background-color: #46BCD5; } ";
