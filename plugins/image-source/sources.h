// Registration functions of the module's source types, in registration order.
#pragma once

#include <cstdint>

void RegisterImageSource();
void RegisterColorSource();
void RegisterSlideshow();
void RegisterPpcsSource();

struct obs_source;
// The bytes an "image_source" holds for its picture (0 when it has none, or
// for a source of another type).
uint64_t image_source_memory_use(struct obs_source* source);
