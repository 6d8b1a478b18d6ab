// Codec parameters kept in obs_data (the source setting "video_priv_set" and
// the recorder's "audio_priv_set", which the live task also writes by hand
// with the keys "frame_size", "codec_id", "codec_type", "format",
// "channel_layout", "channels" and "sample_rate").
#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <string>

namespace {

// Extradata is a few parameter sets; anything larger is not ours.
constexpr size_t kMaxExtradataBytes = 1 << 20;

// Ties one integer field to its key. Saving uses `get` and loading uses `set`, both through
// int64_t, so one table serves both directions.
struct IntKey {
    const char* key;
    int64_t (*get)(const AVCodecParameters*);
    void (*set)(AVCodecParameters*, int64_t);
    int64_t missing;  // value when the record lacks the key
};

// The lambdas capture nothing and therefore convert to plain function pointers. `type` casts the
// stored integer back, which C++ requires for the enum fields.
#define OBSADD_FIELD(name, field, type, missing)                                                                       \
    IntKey                                                                                                             \
    {                                                                                                                  \
        name, [](const AVCodecParameters* p) -> int64_t { return int64_t(p->field); },                                 \
            [](AVCodecParameters* p, int64_t v) { p->field = type(v); }, missing                                       \
    }

// A row added here is both saved and loaded. `missing` is an explicit "unknown" where 0 has a
// meaning of its own: a codec_type of 0 would be video.
const IntKey kIntKeys[] = {
    OBSADD_FIELD("codec_type", codec_type, AVMediaType, AVMEDIA_TYPE_UNKNOWN),
    OBSADD_FIELD("codec_id", codec_id, AVCodecID, AV_CODEC_ID_NONE),
    OBSADD_FIELD("codec_tag", codec_tag, uint32_t, 0),
    OBSADD_FIELD("format", format, int, -1),
    OBSADD_FIELD("bit_rate", bit_rate, int64_t, 0),
    OBSADD_FIELD("bits_per_coded_sample", bits_per_coded_sample, int, 0),
    OBSADD_FIELD("bits_per_raw_sample", bits_per_raw_sample, int, 0),
    OBSADD_FIELD("profile", profile, int, FF_PROFILE_UNKNOWN),
    OBSADD_FIELD("level", level, int, FF_LEVEL_UNKNOWN),
    OBSADD_FIELD("width", width, int, 0),
    OBSADD_FIELD("height", height, int, 0),
    OBSADD_FIELD("field_order", field_order, AVFieldOrder, AV_FIELD_UNKNOWN),
    OBSADD_FIELD("color_range", color_range, AVColorRange, AVCOL_RANGE_UNSPECIFIED),
    OBSADD_FIELD("color_primaries", color_primaries, AVColorPrimaries, AVCOL_PRI_UNSPECIFIED),
    OBSADD_FIELD("color_trc", color_trc, AVColorTransferCharacteristic, AVCOL_TRC_UNSPECIFIED),
    OBSADD_FIELD("color_space", color_space, AVColorSpace, AVCOL_SPC_UNSPECIFIED),
    OBSADD_FIELD("chroma_location", chroma_location, AVChromaLocation, AVCHROMA_LOC_UNSPECIFIED),
    OBSADD_FIELD("video_delay", video_delay, int, 0),
    OBSADD_FIELD("sample_rate", sample_rate, int, 0),
    OBSADD_FIELD("block_align", block_align, int, 0),
    OBSADD_FIELD("frame_size", frame_size, int, 0),
    OBSADD_FIELD("initial_padding", initial_padding, int, 0),
};
#undef OBSADD_FIELD

// Takes both letter cases, though saving writes lower case; -1 marks a character that is no hex
// digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

// Writes the table's fields first, then what does not fit one integer: the aspect ratio, the
// channel layout and the extradata as hex text. With either argument null, nothing is written.
void ffmpeg_save_codec_parameters_to_obs_data(const AVCodecParameters* params, obs_data_t* data)
{
    if (!params || !data)
        return;
    for (const IntKey& k : kIntKeys)
        obs_data_set_int(data, k.key, k.get(params));
    obs_data_set_int(data, "sample_aspect_num", params->sample_aspect_ratio.num);
    obs_data_set_int(data, "sample_aspect_den", params->sample_aspect_ratio.den);
    obs_data_set_int(data, "channels", params->ch_layout.nb_channels);
    // Only a layout in native order is described by a mask. For others 0 is stored, which makes
    // loading fall back to "channels".
    obs_data_set_int(data, "channel_layout",
                     params->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(params->ch_layout.u.mask) : 0);

    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    if (params->extradata && params->extradata_size > 0) {
        hex.reserve(size_t(params->extradata_size) * 2);
        for (int i = 0; i < params->extradata_size; ++i) {
            // High half first: the byte 0x6f gives "6" from the shift and "f" from the mask.
            hex.push_back(kDigits[params->extradata[i] >> 4]);
            hex.push_back(kDigits[params->extradata[i] & 15]);
        }
    }
    // Written even when empty, so that saving into a used object replaces the earlier extradata.
    obs_data_set_string(data, "extradata", hex.c_str());
}

// Returns a new object that the caller has to free with avcodec_parameters_free, or null when the
// record has no positive "codec_id" of its own or memory runs out.
AVCodecParameters* ffmpeg_load_codec_parameters_from_obs_data(obs_data_t* data)
{
    if (!data || !obs_data_has_user_value(data, "codec_id") || obs_data_get_int(data, "codec_id") <= 0)
        return nullptr;
    AVCodecParameters* params = avcodec_parameters_alloc();
    if (!params)
        return nullptr;
    // The presence test is needed because an absent key without a default reads as 0, the same as
    // a stored 0.
    for (const IntKey& k : kIntKeys)
        k.set(params, obs_data_has_user_value(data, k.key) ? obs_data_get_int(data, k.key) : k.missing);
    if (obs_data_has_user_value(data, "sample_aspect_num"))
        params->sample_aspect_ratio = {int(obs_data_get_int(data, "sample_aspect_num")),
                                       int(obs_data_get_int(data, "sample_aspect_den"))};

    // Channel layout: the old channel mask ("channel_layout", 4 = mono) wins;
    // else the default layout for "channels".
    const uint64_t mask = uint64_t(obs_data_get_int(data, "channel_layout"));
    const int64_t channels = obs_data_get_int(data, "channels");
    // Starts from an empty layout, which remains when the mask is 0 or refused and the count lies
    // outside 1 to 64.
    av_channel_layout_uninit(&params->ch_layout);
    if (mask != 0 && av_channel_layout_from_mask(&params->ch_layout, mask) == 0) {
        // done
    } else if (channels > 0 && channels <= 64) {
        av_channel_layout_default(&params->ch_layout, int(channels));
    }

    const char* hex = obs_data_get_string(data, "extradata");
    const size_t hexLen = hex ? strlen(hex) : 0;
    // Text of odd length or for more than 1 MiB of bytes is skipped without a warning; the other
    // parameters still load.
    if (hexLen >= 2 && hexLen % 2 == 0 && hexLen / 2 <= kMaxExtradataBytes) {
        const size_t n = hexLen / 2;
        // FFmpeg's readers may run past the end of the data, so zeroed padding follows it;
        // extradata_size leaves the padding out. The buffer comes from FFmpeg's allocator because
        // FFmpeg frees it along with the parameters.
        auto* bytes = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        bool ok = bytes != nullptr;
        for (size_t i = 0; ok && i < n; ++i) {
            // Each byte takes two digits: "6f" gives 6 and 15, joined to 0x6f. The first bad digit
            // ends the loop through `ok`.
            const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            if (ok)
                bytes[i] = uint8_t(hi << 4 | lo);
        }
        // On success `params` takes over the buffer. Otherwise it is freed here, which av_free
        // also allows for the null of a failed allocation.
        if (ok) {
            params->extradata = bytes;
            params->extradata_size = int(n);
        } else {
            av_free(bytes);
            blog(LOG_WARNING, "[ffmpeg] codec parameters: extradata is not hex text; left out");
        }
    }
    return params;
}

}  // extern "C"
