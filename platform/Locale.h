// Stand-in for the user's preferred interface languages.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Language names such as "en-GB", most preferred first. On Linux they follow
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> GetUserPreferredUILanguages();

}  // namespace platform
