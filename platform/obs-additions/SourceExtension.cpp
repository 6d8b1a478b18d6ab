// obs_source_user_func and obs_source_get_obj on an unchanged libobs: a source
// type that has them registers a static table of the two callbacks as its
// type_data. A source's type_data is trusted only when it is one of the tables
// registered here, so a foreign type's type_data is never dereferenced.
#include "platform/obs-additions/obs-additions.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

// Source types with user functions in the whole program (the camera source
// and the grid-line colour source, with room to spare).
constexpr size_t kMaxExtTypes = 16;

std::mutex g_registerLock;  // serialises registration; readers use the atomics
std::array<std::atomic<const obs_source_ext_info*>, kMaxExtTypes> g_tables{};
std::atomic<uint64_t> g_userFuncsDone{0};

const obs_source_ext_info* ExtOf(obs_source_t* source)
{
    if (!source)
        return nullptr;
    const void* typeData = obs_source_get_type_data(source);
    if (!typeData)
        return nullptr;
    for (const auto& slot : g_tables) {
        const obs_source_ext_info* table = slot.load(std::memory_order_acquire);
        if (!table)
            break;
        if (table == typeData)
            return table;
    }
    return nullptr;
}

}  // namespace

extern "C" {

const char* obs_user_func_result_text(int result)
{
    switch (result) {
    case OBS_USER_FUNC_FAILED: return "failed";
    case OBS_USER_FUNC_UNCHANGED: return "unchanged";
    case OBS_USER_FUNC_CHANGED: return "changed";
    case OBS_USER_FUNC_UNSUPPORTED: return "unsupported";
    default: return "unknown";
    }
}

void obs_register_source_ext(const obs_source_info* info, const obs_source_ext_info* ext)
{
    if (!info || !ext)
        return;
    if (info->type_data || info->free_type_data) {
        blog(LOG_ERROR, "obs-additions: source type '%s' already has type data; not registered", info->id);
        return;
    }
    {
        std::lock_guard lock(g_registerLock);
        size_t i = 0;
        for (; i < g_tables.size(); ++i) {
            const obs_source_ext_info* table = g_tables[i].load(std::memory_order_relaxed);
            if (!table || table == ext)
                break;
        }
        if (i == g_tables.size()) {
            blog(LOG_ERROR, "obs-additions: too many source types with user functions; '%s' not registered", info->id);
            return;
        }
        g_tables[i].store(ext, std::memory_order_release);
    }
    obs_source_info copy = *info;
    copy.type_data = const_cast<obs_source_ext_info*>(ext);
    obs_register_source_s(&copy, sizeof(copy));
}

int obs_source_user_func(obs_source_t* source, int32_t* buf, int size, PPCSourceMouseCallback cb, void* obj)
{
    const obs_source_ext_info* ext = ExtOf(source);
    if (!ext || !ext->user_func)
        return OBS_USER_FUNC_UNSUPPORTED;
    const int result = ext->user_func(buf, size, obs_obj_get_data(source), cb, obj);
    if (result >= 0)
        g_userFuncsDone.fetch_add(1, std::memory_order_relaxed);
    return result;
}

uint64_t obs_source_user_funcs_done(void)
{
    return g_userFuncsDone.load(std::memory_order_relaxed);
}

void* obs_source_get_obj(obs_source_t* source)
{
    const obs_source_ext_info* ext = ExtOf(source);
    if (!ext || !ext->get_obj)
        return nullptr;
    return ext->get_obj(obs_obj_get_data(source));
}

}  // extern "C"
