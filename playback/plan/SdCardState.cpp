/*
 * Looks a card's state number up in a fixed table of text, style and fill flag; the number is the
 * row's index, so the order of the rows must stay.
 */
#include "playback/plan/SdCardState.h"

#include <iterator>

namespace recordplan {

namespace {

constexpr SdCardState kStates[] = {
    {"TFNotInserted", "color:red", false},
    {"The SD card has been mounted", nullptr, true},
    {"Recording", "color:blue", true},
    {"TF card file system error", "color:red", false},
    {"TFCardFormatting", "color:red", false},
    {"The TF card is not mounted", "color:red", false},
    {"The TF card is damaged", "color:red", false},
    {"TF card format failed", "color:red", false},
    {"TF card read-only", "color:red", false},
};

}  // namespace

SdCardState SdCardStateOf(int state)
{
    if (state < 0 || state >= int(std::size(kStates)))
        return {nullptr, nullptr, false};
    // State 2 gives "Recording" in blue.
    return kStates[state];
}

}  // namespace recordplan
