// What the program and its libobs plug-ins add on top of libobs: the camera
// source's two extra entry points (handed over through the source type's
// type_data, since obs_source_info cannot grow), FFmpeg decoding, PNG files,
// codec parameters kept in obs_data, the recording muxer and a JSON helper.
// C linkage: the plug-ins and the program both call through this library.
#pragma once

#include <obs.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define OBS_ADDITIONS_API __declspec(dllexport)
#else
#define OBS_ADDITIONS_API __attribute__((visibility("default")))
#endif

struct AVCodec;
struct AVCodecContext;
struct AVBufferRef;
struct AVCodecParameters;
struct AVFrame;

/* ---- Source extension: user_func and get_obj ---------------------------- */

// Mouse callback that a camera source keeps from the last user_func call.
typedef void (*PPCSourceMouseCallback)(void* obj, obs_source_t* source, const struct obs_mouse_event* event,
                                       int32_t type, bool mouse_up, uint32_t click_count);

// Bits of the 32-bit word in front of every packet handed to a camera source.
enum PPCSPacketFlags {
    PPCS_PACKET_DECODE = 0x01,
    PPCS_PACKET_STORE_CODEC_PARAMS = 0x04,
    PPCS_PACKET_RECORDING = 0x08,
    PPCS_PACKET_RECORDING_ENDED = 0x10,
    PPCS_PACKET_KEY_FRAME = 0x20,
    PPCS_PACKET_SAVE_PNG = 0x40,
};

// The word's upper half may carry the packet's codec (an FFmpeg codec ID; the
// video codecs are all below 0x10000): the source then decodes the packet with
// that codec. 0 there leaves the source's "decode_id" setting in charge. The
// flags above live in the lower half.
#define PPCS_PACKET_CODEC_SHIFT 16
#define PPCS_PACKET_FLAGS_MASK 0xFFFFu
static inline uint32_t ppcs_packet_codec(uint32_t word)
{
    return word >> PPCS_PACKET_CODEC_SHIFT;
}
static inline uint32_t ppcs_packet_with_codec(uint32_t word, uint32_t codec)
{
    return (word & PPCS_PACKET_FLAGS_MASK) | ((codec & 0xFFFFu) << PPCS_PACKET_CODEC_SHIFT);
}

// Results of obs_source_user_func.
enum obs_user_func_result {
    OBS_USER_FUNC_FAILED = -1,       // the source could not do what was asked
    OBS_USER_FUNC_UNCHANGED = 0,     // picture shown, same size and format as before
    OBS_USER_FUNC_CHANGED = 1,       // picture shown, its size or format changed
    OBS_USER_FUNC_UNSUPPORTED = -2,  // not a source with a user function (or no source)
};
OBS_ADDITIONS_API const char* obs_user_func_result_text(int result);

// The two callbacks a source type adds. Registered with
// obs_register_source_ext, which makes the table the type's type_data.
struct obs_source_ext_info {
    int (*user_func)(int32_t* buf, int size, void* data, PPCSourceMouseCallback cb, void* obj);
    void* (*get_obj)(void* data);
};

// Registers info (standard libobs record) with ext as its type_data. ext must
// stay valid while libobs runs (a static table). info->type_data and
// info->free_type_data must be unset.
OBS_ADDITIONS_API void obs_register_source_ext(const struct obs_source_info* info,
                                               const struct obs_source_ext_info* ext);

// Calls the source type's user_func at once, on this thread. Sources whose
// type has none give OBS_USER_FUNC_UNSUPPORTED (the caller keeps what it passed).
OBS_ADDITIONS_API int obs_source_user_func(obs_source_t* source, int32_t* buf, int size, PPCSourceMouseCallback cb,
                                           void* obj);
// How many user_func calls so far showed what they were given (a result of 0
// or more: a camera picture, a colour): what a source draws may have changed
// since a caller last looked. Any thread.
OBS_ADDITIONS_API uint64_t obs_source_user_funcs_done(void);
// The object of the source's last user_func call; null when unbound or when
// the source type has no get_obj.
OBS_ADDITIONS_API void* obs_source_get_obj(obs_source_t* source);

/* ---- Decoding --------------------------------------------------------- */

struct ffmpeg_decoder_priv;

// Decoder record, embedded in its owner and zeroed before first use. The first
// two members are read by the owner; crop_percent is set by the owner before
// each decode (digital zoom, 0 to 99, centred crop).
struct ffmpeg_decoder {
    const struct AVCodec* codec;
    struct AVCodecContext* context;
    int crop_percent;
    struct ffmpeg_decoder_priv* priv;
};

// Results of the ffmpeg_* decoding and picture functions (0 = success).
enum ffmpeg_result {
    FFMPEG_OK = 0,
    FFMPEG_ERR_ARGUMENT = -1,    // null or empty input
    FFMPEG_ERR_NO_CODEC = -2,    // no decoder for that codec ID
    FFMPEG_ERR_OPEN = -3,        // allocation or avcodec_open2 failed
    FFMPEG_ERR_DECODE = -4,      // the packet does not decode
    FFMPEG_ERR_NO_PICTURE = -5,  // packet taken, no picture came out of it
    FFMPEG_ERR_CORRUPT = -6,     // a picture came out flagged as corrupt
    FFMPEG_ERR_CONVERT = -7,     // pixel conversion failed
    FFMPEG_ERR_FILE = -8,        // the file cannot be read
    FFMPEG_ERR_FORMAT = -9,      // the file's bytes are not a usable picture
    FFMPEG_ERR_WRITE = -10,      // the writer reported failure
};
OBS_ADDITIONS_API const char* ffmpeg_result_text(int result);

// 0 on success. On failure the record is left empty (codec and context null).
OBS_ADDITIONS_API int ffmpeg_init_decoder(struct ffmpeg_decoder* decoder, int codec_id);
// Frees what init set up and leaves the record empty; crop_percent is kept.
OBS_ADDITIONS_API void ffmpeg_destroy_decoder(struct ffmpeg_decoder* decoder);
// Forgets the stream so far (the decoder's owner starts on another stream,
// or on the same one after a gap): pictures come again from the next key
// frame, so a stream joined mid-way never shows on top of the pictures the
// decoder held. Packets until then give FFMPEG_ERR_NO_PICTURE; the planes of
// the last picture stay valid.
OBS_ADDITIONS_API void ffmpeg_flush_decoder(struct ffmpeg_decoder* decoder);
// Decodes one packet (the caller's bytes, unpadded). 0 when a picture was
// produced: frame then describes it (planes, line sizes, size, format, colour
// matrix and range); the planes stay valid until the next successful decode
// or the decoder's destruction. On failure the frame is not touched.
OBS_ADDITIONS_API int ffmpeg_decode_frame(struct obs_source_frame* frame, const uint8_t* packet, int64_t size,
                                          struct ffmpeg_decoder* decoder);
// The picture the last successful decode described (the frame's planes are
// its planes), or NULL. A reference taken on it (av_frame_ref) keeps the
// planes valid past the next decode: the decoder never writes into a buffer
// someone else still holds.
OBS_ADDITIONS_API const struct AVFrame* ffmpeg_decoder_picture(const struct ffmpeg_decoder* decoder);

/* ---- Pictures --------------------------------------------------------- */

// Loads a PNG into *holder (replacing what it held) as RGBA and points frame at
// it. 0 on success; on failure frame and *holder are unchanged.
OBS_ADDITIONS_API int ffmpeg_read_png_to_obs_frame(const char* path, struct obs_source_frame* frame,
                                                   struct AVFrame** holder);

// As ffmpeg_read_png_to_obs_frame, but every holder in the process that asks
// for the same file gets the same decoded pixels (read-only): the file is
// decoded once while anyone holds it (again once it was written anew), and
// the picture is freed with its last holder (av_frame_free of *holder).
OBS_ADDITIONS_API int ffmpeg_share_png_to_obs_frame(const char* path, struct obs_source_frame* frame,
                                                    struct AVFrame** holder);
// Shared pictures alive in the process, and the holders of path's current one.
OBS_ADDITIONS_API int ffmpeg_shared_png_count(void);
OBS_ADDITIONS_API int ffmpeg_shared_png_holders(const char* path);
// A new reference on the memory that holds a one-plane picture's pixels
// (RGBA), or NULL. For a holder of a shared still it is the still's own
// buffer: it keeps the pixels where they are without counting as a holder.
OBS_ADDITIONS_API struct AVBufferRef* ffmpeg_picture_pixels_ref(const struct AVFrame* picture);

// Writer of an RGBA picture; returns 0 when the file was written.
typedef int (*ffmpeg_rgba_writer)(const uint8_t* pixels, int width, int height, int stride, const char* path,
                                  void* user);
// Converts the frame to 8-bit RGBA and hands it to the writer. 0 when written.
OBS_ADDITIONS_API int ffmpeg_convert_and_save_frame(const struct obs_source_frame* frame, const char* path,
                                                    ffmpeg_rgba_writer writer, void* user);

/* ---- Codec parameters in obs_data -------------------------------------- */

// Writes the parameters under the keys that the loader reads back: "codec_type",
// "codec_id", "codec_tag", "format", "bit_rate", "width", "height", "profile",
// "level", "color_range", "color_space", "color_primaries", "color_trc",
// "field_order", "video_delay", "sample_rate", "channels", "channel_layout"
// (the old channel mask), "frame_size", "block_align", "bits_per_coded_sample",
// "extradata" (hex text).
OBS_ADDITIONS_API void ffmpeg_save_codec_parameters_to_obs_data(const struct AVCodecParameters* params,
                                                                obs_data_t* data);
// New parameters from such a record (null for a null record or one without a
// codec); free them with avcodec_parameters_free.
OBS_ADDITIONS_API struct AVCodecParameters* ffmpeg_load_codec_parameters_from_obs_data(obs_data_t* data);

/* ---- Recording muxer ---------------------------------------------------- */

struct AVStream;
struct ffmpeg_muxer_priv;

// Muxer record, owned by the caller and zeroed before first use. The two
// stream members are non-null while a file is open. frame_rate_num/den give
// the video frame rate that frame indexes count in (0: 25 frames a second).
struct ffmpeg_muxer {
    struct AVStream* video_stream;
    struct AVStream* audio_stream;
    int frame_rate_num;
    int frame_rate_den;
    struct ffmpeg_muxer_priv* priv;
};

// Kinds of packets handed to ffmpeg_write_frame2 (the recorder's item kinds).
enum ffmpeg_mux_kind {
    FFMPEG_MUX_VIDEO = 2,
    FFMPEG_MUX_AUDIO = 3,
};

// Opens path (container from its extension, QuickTime when unknown) with a
// video stream and, when audio is not null, an audio stream. Below 0 on
// failure; the caller then calls ffmpeg_finish_muxer on the same record.
// H.264 and HEVC come as annex B without extradata: the first packet written
// must carry the parameter sets, so video packets before the first key frame
// (flag bit 5) are dropped, and so is audio until video has started.
OBS_ADDITIONS_API int ffmpeg_init_muxer(struct ffmpeg_muxer* muxer, const char* path,
                                        const struct AVCodecParameters* video, const struct AVCodecParameters* audio);
// buf: the 32-bit packet-flag word followed by the packet; size: packet bytes.
// frame_index: a picture's time stamp in frames of frame_rate; for sound, the
// earliest place it may go on that same scale (sound otherwise follows the
// sound before it without a gap; -1: always). 0 on success (also for a packet
// that is dropped while waiting for the first key frame).
// A failure (below 0, e.g. a full disk) is not logged: the caller reports it.
OBS_ADDITIONS_API int ffmpeg_write_frame2(struct ffmpeg_muxer* muxer, const void* buf, int size, int64_t frame_index,
                                          int kind);
// Writes the trailer and closes the file; both stream members become null.
OBS_ADDITIONS_API void ffmpeg_finish_muxer(struct ffmpeg_muxer* muxer);

/* ---- JSON --------------------------------------------------------------- */

// Parses a JSON array of objects; null when the text is not an array. The
// caller releases the result.
OBS_ADDITIONS_API obs_data_array_t* json_to_obs_data_array(const char* json);

#ifdef __cplusplus
}
#endif
