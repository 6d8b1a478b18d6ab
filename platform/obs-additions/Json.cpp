// JSON text into libobs data.
#include "platform/obs-additions/obs-additions.h"

#include <obs.hpp>

#include <string>

extern "C" {

obs_data_array_t* json_to_obs_data_array(const char* json)
{
    if (!json)
        return nullptr;
    // obs_data parses objects only: wrap the array as the member of one.
    std::string wrapped = "{\"a\":";
    wrapped += json;
    wrapped += "}";
    OBSDataAutoRelease holder = obs_data_create_from_json(wrapped.c_str());
    if (!holder)
        return nullptr;
    // The array is a reference of its own, which the caller takes.
    return obs_data_get_array(holder, "a");
}

}  // extern "C"
