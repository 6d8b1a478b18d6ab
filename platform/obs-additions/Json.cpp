// JSON text into libobs data.
#include "platform/obs-additions/obs-additions.h"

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
    obs_data_t* holder = obs_data_create_from_json(wrapped.c_str());
    if (!holder)
        return nullptr;
    obs_data_array_t* array = obs_data_get_array(holder, "a");
    obs_data_release(holder);
    return array;
}

}  // extern "C"
