// Module entry of the image-source plug-in: image, colour, slideshow and
// camera sources.
#include "plugins/image-source/sources.h"

#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("image-source", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Image/color/slideshow/ppcs sources";
}

bool obs_module_load(void)
{
    // Order of registration: image_source, color_source (versions 0, 2, 3),
    // slideshow, ppcs_source. The slideshow's transitions come from the
    // obs-transitions module, which the program loads beside this one.
    RegisterImageSource();
    RegisterColorSource();
    RegisterSlideshow();
    RegisterPpcsSource();
    return true;
}
