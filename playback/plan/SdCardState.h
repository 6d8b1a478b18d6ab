// An SD card's state as the record plan page shows it.
#pragma once

namespace recordplan {

struct SdCardState {
    const char* textKey;  // null: no text
    const char* style;    // "color:red" or "color:blue"
    bool filled;          // usage bar and sound box are filled
};
// States 0 to 8; any other value has no text and fills nothing.
SdCardState SdCardStateOf(int state);

}  // namespace recordplan
