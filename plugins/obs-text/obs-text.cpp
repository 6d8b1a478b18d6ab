// Module entry of the obs-text plug-in: the text source `text_gdiplus` in
// two versions, its defaults, properties and missing-file report.
#include "plugins/obs-text/TextEngine.h"
#include "plugins/obs-text/TextSource.h"

#include <obs-module.h>
#include <obs.hpp>
#include <util/platform.h>

#include <string>

// Connects the TextSource class to libobs: the module is declared here, the source type is
// registered twice at load, and each instance callback casts libobs's untyped `data` back to a
// TextSource and forwards to it. Settings are the shared state. The defaults seed their keys, the
// properties edit them under the same key names, and an update hands them to TextSource::Update.
// Renaming a key therefore means changing it in the defaults, the properties and the visibility
// callbacks together. The two registrations differ only in version number, output flags and
// default font size.
OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("obs-text", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Windows GDI+ text source";
}

namespace {

constexpr int kFontSizeV0 = 36;
constexpr int kFontSizeV2 = 256;

const char* TextSourceName(void*)
{
    return obs_module_text("TextGDIPlus");
}

// The returned pointer is what libobs passes as `data` to the other instance callbacks. It is
// owned by the libobs source and released only through TextSourceDestroy, so nothing else may
// delete it.
void* TextSourceCreate(obs_data_t* settings, obs_source_t* source)
{
    return new TextSource(source, settings);
}

void TextSourceDestroy(void* data)
{
    delete static_cast<TextSource*>(data);
}

// Reads the atomic cx, so no lock is needed on whichever thread libobs asks from. The height
// callback does the same with cy.
uint32_t TextSourceWidth(void* data)
{
    return static_cast<TextSource*>(data)->cx;
}

uint32_t TextSourceHeight(void* data)
{
    return static_cast<TextSource*>(data)->cy;
}

void TextSourceUpdate(void* data, obs_data_t* settings)
{
    static_cast<TextSource*>(data)->Update(settings);
}

// libobs passes the time since the previous frame, not a running total, so PollFile has to add the
// values up to know when its interval has passed.
void TextSourceTick(void* data, float seconds)
{
    static_cast<TextSource*>(data)->PollFile(seconds);
}

// The effect argument is ignored because both versions register with OBS_SOURCE_CUSTOM_DRAW: the
// source picks its own effect and draws by itself.
void TextSourceRender(void* data, gs_effect_t*)
{
    static_cast<TextSource*>(data)->DrawTexture();
}

// Defaults apply only to keys without a stored value, so changing one also changes existing
// sources whose user never touched that setting. Keys left out here read as false or empty, which
// is why the gradient, outline, chatlog and extents boxes start unchecked.
void text_source_defaults(obs_data_t* settings, int fontSize)
{
    OBSDataAutoRelease font = obs_data_create();
    obs_data_set_default_string(font, "face", "Arial");
    obs_data_set_default_int(font, "size", fontSize);
    // The settings take their own reference to the font object, so the automatic release at the
    // end of this function does not destroy it.
    obs_data_set_default_obj(settings, "font", font);
    obs_data_set_default_string(settings, "align", "left");
    obs_data_set_default_string(settings, "valign", "top");
    // Colours carry no alpha here. Transparency sits in the separate opacity keys as a percentage,
    // so the background with opacity 0 is invisible until the user raises it.
    obs_data_set_default_int(settings, "color", 0xFFFFFF);
    obs_data_set_default_int(settings, "opacity", 100);
    obs_data_set_default_int(settings, "gradient_color", 0xFFFFFF);
    obs_data_set_default_int(settings, "gradient_opacity", 100);
    obs_data_set_default_double(settings, "gradient_dir", 90.0);
    obs_data_set_default_int(settings, "bk_color", 0x000000);
    obs_data_set_default_int(settings, "bk_opacity", 0);
    obs_data_set_default_int(settings, "outline_size", 2);
    obs_data_set_default_int(settings, "outline_color", 0xFFFFFF);
    obs_data_set_default_int(settings, "outline_opacity", 100);
    obs_data_set_default_int(settings, "chatlog_lines", 6);
    obs_data_set_default_bool(settings, "extents_wrap", true);
    obs_data_set_default_int(settings, "extents_cx", 100);
    obs_data_set_default_int(settings, "extents_cy", 100);
    obs_data_set_default_int(settings, "transform", 0);
    obs_data_set_default_bool(settings, "antialiasing", true);
}

void DefaultsV0(obs_data_t* settings)
{
    text_source_defaults(settings, kFontSizeV0);
}

void DefaultsV2(obs_data_t* settings)
{
    text_source_defaults(settings, kFontSizeV2);
}

// Shows the properties named in `keys` only while `property`'s check box is on.
template <size_t N>
bool ShowWhenChecked(obs_properties_t* props, obs_data_t* settings, const char* check, const char* const (&keys)[N])
{
    // N is deduced from the array, so callers must pass a real array and not a pointer. The names
    // must match those added in text_source_properties, otherwise the lookup finds no property.
    const bool on = obs_data_get_bool(settings, check);
    for (const char* key : keys)
        obs_property_set_visible(obs_properties_get(props, key), on);
    // True tells libobs that the property view has to be refreshed; with false the new visibility
    // would not show up in an open dialog.
    return true;
}

// Swaps two inputs instead of showing a group, so ShowWhenChecked does not fit: with the box on,
// "text" is hidden and "file" shown, and the reverse with it off. libobs also runs modified
// callbacks when it applies settings to a new property set, which gives the dialog its right first
// state.
bool ReadFromFileChanged(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    const bool fromFile = obs_data_get_bool(settings, "read_from_file");
    obs_property_set_visible(obs_properties_get(props, "text"), !fromFile);
    obs_property_set_visible(obs_properties_get(props, "file"), fromFile);
    return true;
}

bool GradientChanged(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    static const char* const keys[] = {"gradient_color", "gradient_opacity", "gradient_dir"};
    return ShowWhenChecked(props, settings, "gradient", keys);
}

bool OutlineChanged(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    static const char* const keys[] = {"outline_size", "outline_color", "outline_opacity"};
    return ShowWhenChecked(props, settings, "outline", keys);
}

bool ChatlogChanged(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    static const char* const keys[] = {"chatlog_lines"};
    return ShowWhenChecked(props, settings, "chatlog", keys);
}

bool ExtentsChanged(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    static const char* const keys[] = {"extents_cx", "extents_cy", "extents_wrap"};
    return ShowWhenChecked(props, settings, "extents", keys);
}

// Builds a new property set on each call and hands it to the caller, who destroys it. The order of
// the add calls is the order in the dialog.
obs_properties_t* text_source_properties(void* data)
{
    auto* self = static_cast<TextSource*>(data);
    obs_properties_t* props = obs_properties_create();

    // Start the file dialog in the current file's folder.
    std::string folder;
    // libobs may ask for the properties of the type without an instance, and `data` is null then;
    // the dialog folder simply stays empty.
    if (self) {
        OBSDataAutoRelease settings = obs_source_get_settings(self->source);
        folder = obs_data_get_string(settings, "file");
        for (char& c : folder)
            if (c == '\\')
                c = '/';
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    // Entries are separated by two semicolons, each with its pattern in brackets. The string needs
    // a name of its own because its c_str() must stay valid during the call that adds the path
    // property.
    const std::string filter = std::string(obs_module_text("Filter.TextFiles")) + " (*.txt);;" +
                               obs_module_text("Filter.AllFiles") + " (*.*)";

    obs_properties_add_font(props, "font", obs_module_text("Font"));
    obs_property_t* p = obs_properties_add_bool(props, "read_from_file", obs_module_text("ReadFromFile"));
    obs_property_set_modified_callback(p, ReadFromFileChanged);
    obs_properties_add_text(props, "text", obs_module_text("Text"), OBS_TEXT_MULTILINE);
    obs_properties_add_path(props, "file", obs_module_text("TextFile"), OBS_PATH_FILE, filter.c_str(), folder.c_str());
    obs_properties_add_bool(props, "antialiasing", obs_module_text("Antialiasing"));

    p = obs_properties_add_list(props, "transform", obs_module_text("Transform"), OBS_COMBO_TYPE_LIST,
                                OBS_COMBO_FORMAT_INT);
    // These numbers are what gets saved, so renumbering them would change the look of existing
    // sources. 0 matches the default for "transform".
    obs_property_list_add_int(p, obs_module_text("Transform.None"), 0);
    obs_property_list_add_int(p, obs_module_text("Transform.Uppercase"), 1);
    obs_property_list_add_int(p, obs_module_text("Transform.Lowercase"), 2);
    obs_property_list_add_int(p, obs_module_text("Transform.Startcase"), 3);

    obs_properties_add_bool(props, "vertical", obs_module_text("Vertical"));
    obs_properties_add_color(props, "color", obs_module_text("Color"));
    // The stored value is the plain number from 0 to 100; the percent suffix is only displayed.
    p = obs_properties_add_int_slider(props, "opacity", obs_module_text("Opacity"), 0, 100, 1);
    obs_property_int_set_suffix(p, "%");

    p = obs_properties_add_bool(props, "gradient", obs_module_text("Gradient"));
    obs_property_set_modified_callback(p, GradientChanged);
    obs_properties_add_color(props, "gradient_color", obs_module_text("Gradient.Color"));
    p = obs_properties_add_int_slider(props, "gradient_opacity", obs_module_text("Gradient.Opacity"), 0, 100, 1);
    obs_property_int_set_suffix(p, "%");
    obs_properties_add_float_slider(props, "gradient_dir", obs_module_text("Gradient.Direction"), 0, 360, 0.1);

    obs_properties_add_color(props, "bk_color", obs_module_text("BkColor"));
    p = obs_properties_add_int_slider(props, "bk_opacity", obs_module_text("BkOpacity"), 0, 100, 1);
    obs_property_int_set_suffix(p, "%");

    p = obs_properties_add_list(props, "align", obs_module_text("Alignment"), OBS_COMBO_TYPE_LIST,
                                OBS_COMBO_FORMAT_STRING);
    // The label is translated, while the last argument is the value saved in the settings. That
    // value must stay the same in every language, and "left" must match the default.
    obs_property_list_add_string(p, obs_module_text("Alignment.Left"), "left");
    obs_property_list_add_string(p, obs_module_text("Alignment.Center"), "center");
    obs_property_list_add_string(p, obs_module_text("Alignment.Right"), "right");

    p = obs_properties_add_list(props, "valign", obs_module_text("VerticalAlignment"), OBS_COMBO_TYPE_LIST,
                                OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(p, obs_module_text("VerticalAlignment.Top"), "top");
    obs_property_list_add_string(p, obs_module_text("Alignment.Center"), "center");
    obs_property_list_add_string(p, obs_module_text("VerticalAlignment.Bottom"), "bottom");

    p = obs_properties_add_bool(props, "outline", obs_module_text("Outline"));
    obs_property_set_modified_callback(p, OutlineChanged);
    // The range binds only the control in the dialog; a value written to the settings by other
    // means is not clamped by it. The default of 2 lies inside.
    obs_properties_add_int(props, "outline_size", obs_module_text("Outline.Size"), 1, 20, 1);
    obs_properties_add_color(props, "outline_color", obs_module_text("Outline.Color"));
    p = obs_properties_add_int_slider(props, "outline_opacity", obs_module_text("Outline.Opacity"), 0, 100, 1);
    obs_property_int_set_suffix(p, "%");

    p = obs_properties_add_bool(props, "chatlog", obs_module_text("ChatlogMode"));
    obs_property_set_modified_callback(p, ChatlogChanged);
    obs_properties_add_int(props, "chatlog_lines", obs_module_text("ChatlogMode.Lines"), 1, 1000, 1);

    p = obs_properties_add_bool(props, "extents", obs_module_text("UseCustomExtents"));
    obs_property_set_modified_callback(p, ExtentsChanged);
    // Both extents share the range 32 to 8000, which holds the default of 100 by 100.
    obs_properties_add_int(props, "extents_cx", obs_module_text("Width"), 32, 8000, 1);
    obs_properties_add_int(props, "extents_cy", obs_module_text("Height"), 32, 8000, 1);
    obs_properties_add_bool(props, "extents_wrap", obs_module_text("UseCustomExtents.Wrap"));
    return props;
}

// Called when the user has located a replacement. The path goes into the source's own settings
// first, and the update then makes libobs run the update callback with it.
void MissingFileFound(void* src, const char* newPath, void*)
{
    auto* source = static_cast<obs_source_t*>(src);
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_string(settings, "file", newPath);
    obs_source_update(source, settings);
}

// The list is returned even when empty, and the caller owns it. A path counts as missing only if
// it is in use: with "read_from_file" off, a stale path is not reported.
obs_missing_files_t* text_source_missing_files(void* data)
{
    auto* self = static_cast<TextSource*>(data);
    obs_missing_files_t* files = obs_missing_files_create();
    OBSDataAutoRelease settings = obs_source_get_settings(self->source);
    const char* path = obs_data_get_string(settings, "file");
    if (obs_data_get_bool(settings, "read_from_file") && path && *path && !os_file_exists(path))
        obs_missing_files_add_file(
            files, obs_missing_file_create(path, MissingFileFound, OBS_MISSING_FILE_SOURCE, self->source, nullptr));
    return files;
}

// Both versions share one id and one set of callbacks, so a new callback added here reaches both.
// libobs tells them apart by the version and refers to version 2 as text_gdiplus_v2.
obs_source_info TextSourceInfo(uint32_t version, uint32_t flags, void (*defaults)(obs_data_t*))
{
    // Zeroing matters: libobs treats a null callback as not provided, so each one not set below
    // must be null.
    obs_source_info info = {};
    info.id = "text_gdiplus";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = flags;
    info.get_name = TextSourceName;
    info.create = TextSourceCreate;
    info.destroy = TextSourceDestroy;
    info.get_width = TextSourceWidth;
    info.get_height = TextSourceHeight;
    info.get_defaults = defaults;
    info.get_properties = text_source_properties;
    info.update = TextSourceUpdate;
    info.video_tick = TextSourceTick;
    info.video_render = TextSourceRender;
    info.version = version;
    info.icon_type = OBS_ICON_TYPE_TEXT;
    info.missing_files = text_source_missing_files;
    return info;
}

}  // namespace

void RegisterTextSource()
{
    // Version 0 is what creating by the plain id gets; version 2 is the
    // current one with a larger default font.
    const obs_source_info v0 = TextSourceInfo(
        0, OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_CAP_OBSOLETE | OBS_SOURCE_SRGB, DefaultsV0);
    // libobs copies the structure, so a local is enough. The obsolete flag keeps version 0 out of
    // the list of sources to add, while scenes that use it still load.
    obs_register_source(&v0);
    const obs_source_info v2 = TextSourceInfo(2, OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB,
                                              DefaultsV2);
    obs_register_source(&v2);
}

bool obs_module_load(void)
{
    RegisterTextSource();
    // The text engine is Qt Gui; it needs the program's QGuiApplication.
    if (!obstext::TextEngine::Available())
        blog(LOG_WARNING, "obs-text: no QGuiApplication in this process; text sources stay empty");
    // Loading succeeds even without the application object, so the source type stays registered
    // and sources in saved scenes can still be created.
    return true;
}

// Nothing to free: instances end through TextSourceDestroy, and the registrations belong to
// libobs.
void obs_module_unload(void) {}
