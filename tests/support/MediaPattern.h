// The moving test picture and its encoder live with the simulated cameras
// (tools/devpeers/MediaPattern.h); tests use them under their old names.
#pragma once

#include "tools/devpeers/MediaPattern.h"

namespace testsupport {
namespace pattern = devpeers::pattern;
using devpeers::PatternEncoder;
}  // namespace testsupport
