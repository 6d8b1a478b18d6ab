// The built-in table of P2P init strings, keyed by device-ID prefix.
//
// This is the account's table: it answers UserInfo::AsyReqP2PInitString for
// an ID the cloud's look-up resolved to a "uid", before the cloud's init
// string service is asked, and what it gives becomes the camera's own init
// string. The P2P layer has a second table (LookupInitStringByPrefix in
// p2p/P2PIface.h) with other rows and another rule (three-letter rows match
// longer prefixes, a built-in default for every ID): that one is the back
// ends' last resort for a camera that reaches Connect with no init string at
// all, and it must sit below this library. Neither table's rows stand in for
// the other's.
#pragma once

#include <span>

struct InitStringRow {
    char prefix[8];          // three or four upper-case letters
    const char* initString;  // the P2P back end's server list
};

std::span<const InitStringRow> InitStringTable();
