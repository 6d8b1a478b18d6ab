/*
 * A sound card for tests: an ALSA PCM plug-in that keeps real time like a
 * card does (its position moves with the monotonic clock; its poll
 * descriptor is a timer that fires once a period) and stands on files:
 * playback appends the samples it plays to "file", with silence written for
 * the time the player left it without samples; capture reads "infile" from
 * the start again at its end. ALSA's own file plug-in over the null PCM does
 * the file work but not the pacing: the null PCM takes and gives samples as
 * fast as they are asked for.
 *
 *   pcm_type.orvalis_clock { lib "/path/libasound_module_pcm_orvalis_clock.so" }
 *   pcm.speaker { type orvalis_clock file "/tmp/played.raw" }
 *   pcm.microphone { type orvalis_clock infile "/tmp/voice.raw" }
 *
 * Samples are signed 16-bit little-endian, interleaved, at the rate and
 * channel count the application opened the PCM with.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

struct clock_pcm {
    snd_pcm_ioplug_t io;
    int file_fd;   /* playback: where played samples go */
    int infile_fd; /* capture: where samples come from */
    int timer_fd;
    uint64_t start_ns;          /* monotonic time of the last start */
    snd_pcm_uframes_t silence;  /* frames of silence played since the start */
    snd_pcm_uframes_t last_hw;  /* frames through the device since the start */
    snd_pcm_uframes_t boundary; /* where positions wrap */
    int running;
};

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static size_t frame_bytes(const snd_pcm_ioplug_t* io)
{
    return (size_t)io->channels * 2u;
}

static void write_all(int fd, const void* data, size_t size)
{
    const char* p = data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= (size_t)n;
    }
}

static void write_silence(struct clock_pcm* c, snd_pcm_uframes_t frames)
{
    static const char zeros[4096];
    size_t bytes = frames * frame_bytes(&c->io);
    while (c->file_fd >= 0 && bytes > 0) {
        size_t n = bytes < sizeof zeros ? bytes : sizeof zeros;
        write_all(c->file_fd, zeros, n);
        bytes -= n;
    }
}

static snd_pcm_uframes_t elapsed_frames(const struct clock_pcm* c)
{
    return (snd_pcm_uframes_t)((now_ns() - c->start_ns) * c->io.rate / 1000000000u);
}

static int arm_timer(struct clock_pcm* c, int on)
{
    struct itimerspec ticks;
    memset(&ticks, 0, sizeof ticks);
    if (on) {
        uint64_t period = (uint64_t)c->io.period_size * 1000000000u / c->io.rate;
        if (period < 1000000)
            period = 1000000;
        ticks.it_interval.tv_sec = (time_t)(period / 1000000000u);
        ticks.it_interval.tv_nsec = (long)(period % 1000000000u);
        ticks.it_value = ticks.it_interval;
    }
    return timerfd_settime(c->timer_fd, 0, &ticks, NULL) < 0 ? -errno : 0;
}

static int clock_start(snd_pcm_ioplug_t* io)
{
    struct clock_pcm* c = io->private_data;
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    c->boundary = 0;
    if (snd_pcm_sw_params_current(io->pcm, sw) == 0)
        snd_pcm_sw_params_get_boundary(sw, &c->boundary);
    if (c->boundary == 0)
        c->boundary = io->buffer_size;
    c->start_ns = now_ns();
    c->silence = 0;
    c->last_hw = 0;
    c->running = 1;
    return arm_timer(c, 1);
}

static int clock_stop(snd_pcm_ioplug_t* io)
{
    struct clock_pcm* c = io->private_data;
    c->running = 0;
    return arm_timer(c, 0);
}

/* Frames through the device since the start: playback consumes at the
 * clock's pace but never past what the application gave (it plays silence
 * then); capture fills at the clock's pace and drops what would overrun the
 * buffer, as a card does. The position wraps at the boundary, not at the
 * buffer's size: a caller that looks only after a whole buffer went by
 * still sees it move. */
static snd_pcm_sframes_t clock_pointer(snd_pcm_ioplug_t* io)
{
    struct clock_pcm* c = io->private_data;
    if (!c->running)
        return (snd_pcm_sframes_t)(c->last_hw % c->boundary);
    snd_pcm_uframes_t hw = elapsed_frames(c);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        /* io->appl_ptr counts every frame given since prepare, where the
         * device's position starts too. */
        snd_pcm_uframes_t given = io->appl_ptr;
        if (hw - c->silence > given) {
            snd_pcm_uframes_t dry = hw - c->silence - given;
            write_silence(c, dry);
            c->silence += dry;
        }
        hw -= c->silence;
    } else {
        snd_pcm_uframes_t limit = io->appl_ptr + io->buffer_size;
        if (hw - c->silence > limit)
            c->silence = hw - limit; /* the overrun's frames are lost */
        hw -= c->silence;
    }
    if (hw < c->last_hw)
        hw = c->last_hw;
    c->last_hw = hw;
    return (snd_pcm_sframes_t)(hw % c->boundary);
}

static char* area_at(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset)
{
    return (char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
}

static snd_pcm_sframes_t clock_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    struct clock_pcm* c = io->private_data;
    char* buf = area_at(areas, offset);
    size_t bytes = size * frame_bytes(io);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (c->file_fd >= 0)
            write_all(c->file_fd, buf, bytes);
        return (snd_pcm_sframes_t)size;
    }
    size_t got = 0;
    int rewound = 0;
    while (c->infile_fd >= 0 && got < bytes) {
        ssize_t n = read(c->infile_fd, buf + got, bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            got += (size_t)n;
            rewound = 0;
            continue;
        }
        if (n < 0 || rewound || lseek(c->infile_fd, 0, SEEK_SET) < 0)
            break;
        rewound = 1;
    }
    memset(buf + got, 0, bytes - got);
    return (snd_pcm_sframes_t)size;
}

static int clock_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    struct clock_pcm* c = io->private_data;
    uint64_t ticks;
    (void)pfd;
    (void)nfds;
    while (read(c->timer_fd, &ticks, sizeof ticks) > 0) {
    }
    *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    return 0;
}

static int clock_close(snd_pcm_ioplug_t* io)
{
    struct clock_pcm* c = io->private_data;
    if (c->file_fd >= 0)
        close(c->file_fd);
    if (c->infile_fd >= 0)
        close(c->infile_fd);
    close(c->timer_fd);
    free(c);
    return 0;
}

static const snd_pcm_ioplug_callback_t clock_callbacks = {
    .start = clock_start,
    .stop = clock_stop,
    .pointer = clock_pointer,
    .transfer = clock_transfer,
    .close = clock_close,
    .poll_revents = clock_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(orvalis_clock)
{
    const char* file = NULL;
    const char* infile = NULL;
    snd_config_iterator_t i, next;
    (void)root;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "file")) {
            if (snd_config_get_string(n, &file) < 0)
                return -EINVAL;
            continue;
        }
        if (!strcmp(id, "infile")) {
            if (snd_config_get_string(n, &infile) < 0)
                return -EINVAL;
            continue;
        }
        SNDERR("orvalis_clock: unknown field %s", id);
        return -EINVAL;
    }

    struct clock_pcm* c = calloc(1, sizeof *c);
    if (!c)
        return -ENOMEM;
    c->file_fd = c->infile_fd = -1;
    c->boundary = 1;
    c->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (c->timer_fd < 0) {
        free(c);
        return -errno;
    }
    if (stream == SND_PCM_STREAM_PLAYBACK && file)
        c->file_fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (stream == SND_PCM_STREAM_CAPTURE && infile)
        c->infile_fd = open(infile, O_RDONLY | O_CLOEXEC);

    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "orvalis test clock";
    c->io.callback = &clock_callbacks;
    c->io.private_data = c;
    c->io.poll_fd = c->timer_fd;
    c->io.poll_events = POLLIN;
    c->io.mmap_rw = 0;
    c->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;

    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        clock_close(&c->io);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    *pcmp = c->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(orvalis_clock);
