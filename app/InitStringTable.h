// The built-in table of P2P init strings, keyed by device-ID prefix.
#pragma once

#include <span>

struct InitStringRow {
    char prefix[8];         // three or four upper-case letters
    const char* initString; // the P2P back end's server list
};

std::span<const InitStringRow> InitStringTable();
