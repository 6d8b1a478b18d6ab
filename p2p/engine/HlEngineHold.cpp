// The count of holds on the engine; see HlEngineHold.h.
#include "p2p/engine/HlEngineHold.h"

#include "p2p/engine/HlApi.h"
#include "p2p/engine/HlInitString.h"
#include "p2p/engine/HlResult.h"

#include <cstring>
#include <mutex>

namespace hl {
namespace {

// Held across the engine's start and stop, so that a hold taken while the
// last one is being let go waits for the stop and then starts the engine
// again. Taken before the engine's own locks; the engine's threads never
// take it, so the stop's joins cannot wait on it.
std::mutex g_holdMu;
int g_holds = 0;           // -- g_holdMu
bool g_startedIt = false;  // -- g_holdMu: the first hold started the engine (else it ran already)

bool AcceptableInitString(const char* initString)
{
    if (!initString || std::strlen(initString) < kMinInitStringLength)
        return false;
    InitConfig cfg;
    return ParseInitString(initString, cfg) == 0;
}

}  // namespace

int HlAcquireEngine(const char* initString)
{
    if (!AcceptableInitString(initString))
        return kHlInvalidInitString;
    std::lock_guard g(g_holdMu);
    if (g_holds > 0) {
        ++g_holds;
        return 0;
    }
    const int rc = HlInitialize(initString);
    if (rc != 0 && rc != kHlAlreadyInitialized)
        return rc;
    g_startedIt = rc == 0;
    g_holds = 1;
    return 0;
}

int HlReleaseEngine()
{
    std::lock_guard g(g_holdMu);
    if (g_holds == 0)
        return kHlNotInitialized;
    if (g_holds > 1 || !g_startedIt) {
        --g_holds;
        return 0;
    }
    const int rc = HlDeInitialize();
    if (rc == kHlInvalidParameter)
        return rc;  // on an engine thread: still running, still held
    g_holds = 0;
    g_startedIt = false;
    return 0;  // also when someone stopped it directly meanwhile
}

int HlEngineHolds()
{
    std::lock_guard g(g_holdMu);
    return g_holds;
}

}  // namespace hl
