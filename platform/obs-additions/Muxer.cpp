// The local recorder's muxer: camera packets (annex B H.264/HEVC or JPEG, and
// G.711/PCM audio) into a file, with timestamps from frame indexes and the
// frame rate, or from audio sample counts. QuickTime files are fragmented so
// that a killed recorder leaves a playable file.
#include "platform/obs-additions/obs-additions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

struct ffmpeg_muxer_priv {
    AVFormatContext* format = nullptr;
    bool headerWritten = false;
    bool videoStarted = false;       // first key frame written
    bool writeFailed = false;        // a packet did not reach the file (the caller reported it)
    int64_t firstVideoIndex = 0;     // frame index of that key frame
    int64_t lastVideoPts = -1;       // in video_tb
    int64_t audioSamples = 0;        // where the next audio packet goes, in samples
    AVRational videoTb = {1, 25};    // one frame
    AVRational audioTb = {1, 8000};  // one sample
    AVPacket* packet = nullptr;
};

namespace {

constexpr AVRational kDefaultFrameRate = {25, 1};
constexpr uint32_t kKeyFrameBit = PPCS_PACKET_KEY_FRAME;

void LogAvError(const char* what, const char* path, int rc)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(rc, reason, sizeof reason);
    blog(LOG_WARNING, "[ffmpeg] muxer: %s '%s': %s", what, path ? path : "", reason);
}

// Samples in one audio packet: from the sample size for PCM codecs, else the
// codec's frame size.
int64_t SamplesIn(const AVCodecParameters* par, int size)
{
    const int bits = av_get_bits_per_sample(par->codec_id);
    const int channels = std::max(1, par->ch_layout.nb_channels);
    if (bits > 0)
        return int64_t(size) * 8 / (int64_t(bits) * channels);
    return par->frame_size;
}

}  // namespace

extern "C" {

int ffmpeg_init_muxer(ffmpeg_muxer* m, const char* path, const AVCodecParameters* video, const AVCodecParameters* audio)
{
    if (!m)
        return AVERROR(EINVAL);
    ffmpeg_finish_muxer(m);  // a record from a failed attempt
    if (!path || !*path || !video || video->codec_id == AV_CODEC_ID_NONE)
        return AVERROR(EINVAL);

    auto* p = new ffmpeg_muxer_priv;
    m->priv = p;
    p->packet = av_packet_alloc();
    int rc = avformat_alloc_output_context2(&p->format, nullptr, nullptr, path);
    if (rc < 0 || !p->format)
        rc = avformat_alloc_output_context2(&p->format, nullptr, "mov", path);
    if (rc < 0 || !p->format || !p->packet) {
        LogAvError("cannot set up a container for", path, rc < 0 ? rc : AVERROR(ENOMEM));
        return rc < 0 ? rc : AVERROR(ENOMEM);
    }

    const AVRational rate = (m->frame_rate_num > 0 && m->frame_rate_den > 0)
                                ? AVRational{m->frame_rate_num, m->frame_rate_den}
                                : kDefaultFrameRate;
    p->videoTb = av_inv_q(rate);
    AVStream* vs = avformat_new_stream(p->format, nullptr);
    if (!vs || avcodec_parameters_copy(vs->codecpar, video) < 0)
        return AVERROR(ENOMEM);
    vs->codecpar->codec_tag = 0;
    vs->time_base = p->videoTb;
    vs->avg_frame_rate = rate;

    AVStream* as = nullptr;
    if (audio) {
        if (audio->sample_rate <= 0) {
            blog(LOG_WARNING, "[ffmpeg] muxer: audio parameters without a sample rate for '%s'", path);
            return AVERROR(EINVAL);
        }
        as = avformat_new_stream(p->format, nullptr);
        if (!as || avcodec_parameters_copy(as->codecpar, audio) < 0)
            return AVERROR(ENOMEM);
        as->codecpar->codec_tag = 0;
        p->audioTb = AVRational{1, audio->sample_rate};
        as->time_base = p->audioTb;
    }

    if (!(p->format->oformat->flags & AVFMT_NOFILE)) {
        rc = avio_open(&p->format->pb, path, AVIO_FLAG_WRITE);
        if (rc < 0) {
            LogAvError("cannot open", path, rc);
            return rc;
        }
    }
    // QuickTime and MP4 are written as fragments, one for each key frame,
    // behind an index written with the first fragment (H.264 and HEVC bring
    // their parameter sets with the first key frame), and each packet leaves the muxer at once: a
    // process killed mid-recording leaves a file that plays up to its last
    // finished fragment (the picture group before the one being written).
    AVDictionary* options = nullptr;
    const char* formatName = p->format->oformat->name;
    if (strstr(formatName, "mov") || strstr(formatName, "mp4")) {
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov", 0);
        p->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    rc = avformat_write_header(p->format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        LogAvError("cannot write the header of", path, rc);
        return rc;
    }
    p->headerWritten = true;
    m->video_stream = vs;
    m->audio_stream = as;
    return 0;
}

int ffmpeg_write_frame2(ffmpeg_muxer* m, const void* buf, int size, int64_t frame_index, int kind)
{
    if (!m || !m->priv || !m->priv->headerWritten || !buf || size <= 0)
        return AVERROR(EINVAL);
    ffmpeg_muxer_priv* p = m->priv;
    uint32_t flags = 0;
    memcpy(&flags, buf, sizeof flags);
    const auto* bytes = static_cast<const uint8_t*>(buf) + sizeof flags;

    AVStream* stream = nullptr;
    int64_t pts = 0;
    int64_t duration = 0;
    bool key = false;
    if (kind == FFMPEG_MUX_VIDEO && m->video_stream) {
        stream = m->video_stream;
        key = flags & kKeyFrameBit;
        if (!p->videoStarted) {
            if (!key)
                return 0;  // no parameter sets yet: wait for a key frame
            p->videoStarted = true;
            p->firstVideoIndex = frame_index;
        }
        pts = frame_index - p->firstVideoIndex;
        if (pts <= p->lastVideoPts)
            pts = p->lastVideoPts + 1;  // indexes that repeat or go back
        p->lastVideoPts = pts;
        pts = av_rescale_q(pts, p->videoTb, stream->time_base);
        duration = av_rescale_q(1, p->videoTb, stream->time_base);
    } else if (kind == FFMPEG_MUX_AUDIO && m->audio_stream) {
        stream = m->audio_stream;
        if (m->video_stream && !p->videoStarted)
            return 0;  // audio starts with the picture
        const int64_t samples = SamplesIn(stream->codecpar, size);
        if (samples <= 0)
            return AVERROR(EINVAL);
        // Sound that resumes after a gap starts where the pictures are, not
        // right after the sound before the gap.
        if (m->video_stream && frame_index > p->firstVideoIndex)
            p->audioSamples = std::max(p->audioSamples,
                                       av_rescale_q(frame_index - p->firstVideoIndex, p->videoTb, p->audioTb));
        pts = av_rescale_q(p->audioSamples, p->audioTb, stream->time_base);
        duration = av_rescale_q(samples, p->audioTb, stream->time_base);
        p->audioSamples += samples;
        key = true;
    } else {
        return AVERROR(EINVAL);
    }

    AVPacket* pkt = p->packet;
    av_packet_unref(pkt);
    if (av_new_packet(pkt, size) < 0)
        return AVERROR(ENOMEM);
    memcpy(pkt->data, bytes, size_t(size));
    pkt->stream_index = stream->index;
    pkt->pts = pkt->dts = pts;
    pkt->duration = duration;
    if (key)
        pkt->flags |= AV_PKT_FLAG_KEY;
    const int rc = av_interleaved_write_frame(p->format, pkt);
    av_packet_unref(pkt);
    // Not logged here: a full disk fails every packet, and the caller,
    // which stops writing then, says so once.
    if (rc < 0)
        p->writeFailed = true;
    return rc < 0 ? rc : 0;
}

void ffmpeg_finish_muxer(ffmpeg_muxer* m)
{
    if (!m)
        return;
    ffmpeg_muxer_priv* p = m->priv;
    if (p) {
        if (p->format) {
            if (p->headerWritten) {
                const int rc = av_write_trailer(p->format);
                if (rc < 0 && !p->writeFailed)
                    LogAvError("cannot finish", p->format->url, rc);
            }
            if (!(p->format->oformat->flags & AVFMT_NOFILE))
                avio_closep(&p->format->pb);
            avformat_free_context(p->format);
        }
        av_packet_free(&p->packet);
        delete p;
    }
    m->priv = nullptr;
    m->video_stream = nullptr;
    m->audio_stream = nullptr;
}

}  // extern "C"
