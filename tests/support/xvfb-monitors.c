/* Splits the one screen of a test's Xvfb into RandR 1.5 monitors, so that
 * Qt (which takes its QScreens from the server's monitor list) sees several
 * screens side by side:
 *
 *   xvfb-monitors NAME:WxH+X+Y [NAME:WxH+X+Y ...]
 *
 * on the display named by DISPLAY. The first monitor is the primary one and
 * takes the server's outputs, which retires the automatic monitor that
 * covers the whole screen; the others have no output. Xvfb places every
 * -screen of a +xinerama set at 0,0, so several -screen options don't give
 * monitors side by side.
 *
 * Talks to the server through libxcb's generic request interface: the RandR
 * requests are encoded here, as the randr protocol gives them. */
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

enum {
    kQueryVersion = 0,               /* RRQueryVersion */
    kGetScreenResourcesCurrent = 25, /* RRGetScreenResourcesCurrent */
    kSetMonitor = 43,                /* RRSetMonitor */
};

static xcb_extension_t randr = {"RANDR", 0};

/* Sends one RandR request of `size` bytes (the first four are filled in by
 * libxcb) and returns its reply (malloc'd) or, for a request without reply,
 * a non-null marker when the server took it. NULL on an error. */
static void* Request(xcb_connection_t* c, uint8_t minor, uint8_t* bytes, size_t size, int hasReply)
{
    struct iovec parts[3];
    parts[2].iov_base = bytes;
    parts[2].iov_len = size;
    xcb_protocol_request_t request = {1, &randr, minor, hasReply ? 0 : 1};
    unsigned int seq = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
    xcb_generic_error_t* error = NULL;
    if (hasReply) {
        void* reply = xcb_wait_for_reply(c, seq, &error);
        if (error) {
            fprintf(stderr, "xvfb-monitors: RandR request %u failed with error %u\n", minor, error->error_code);
            free(error);
            free(reply);
            return NULL;
        }
        return reply;
    }
    xcb_void_cookie_t cookie = {seq};
    error = xcb_request_check(c, cookie);
    if (error) {
        fprintf(stderr, "xvfb-monitors: RandR request %u failed with error %u\n", minor, error->error_code);
        free(error);
        return NULL;
    }
    return &randr; /* any non-null marker */
}

static void Put16(uint8_t* p, uint32_t v)
{
    uint16_t w = (uint16_t)v;
    memcpy(p, &w, 2);
}

static void Put32(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s NAME:WxH+X+Y [NAME:WxH+X+Y ...]\n", argv[0]);
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screenNumber);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xvfb-monitors: cannot open the display\n");
        return 1;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &randr);
    if (!ext || !ext->present) {
        fprintf(stderr, "xvfb-monitors: the server has no RandR\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;

    /* RRQueryVersion 1.5: monitors need it. */
    uint8_t version[12] = {0};
    Put32(version + 4, 1);
    Put32(version + 8, 5);
    uint8_t* versionReply = Request(c, kQueryVersion, version, sizeof version, 1);
    if (!versionReply)
        return 1;
    uint32_t major = 0, minor = 0;
    memcpy(&major, versionReply + 8, 4);
    memcpy(&minor, versionReply + 12, 4);
    free(versionReply);
    if (major < 1 || (major == 1 && minor < 5)) {
        fprintf(stderr, "xvfb-monitors: RandR %u.%u has no monitors\n", major, minor);
        return 1;
    }

    /* The screen's outputs: 32-byte header, then CRTCs, then outputs. */
    uint8_t resources[8] = {0};
    Put32(resources + 4, root);
    uint8_t* resourcesReply = Request(c, kGetScreenResourcesCurrent, resources, sizeof resources, 1);
    if (!resourcesReply)
        return 1;
    uint16_t crtcs = 0, outputs = 0;
    memcpy(&crtcs, resourcesReply + 16, 2);
    memcpy(&outputs, resourcesReply + 18, 2);
    uint32_t* outputIds = calloc(outputs ? outputs : 1, sizeof(uint32_t));
    memcpy(outputIds, resourcesReply + 32 + 4 * crtcs, 4u * outputs);
    free(resourcesReply);

    for (int i = 1; i < argc; ++i) {
        char name[128];
        unsigned w = 0, h = 0;
        int x = 0, y = 0;
        if (sscanf(argv[i], "%127[^:]:%ux%u%d%d", name, &w, &h, &x, &y) != 5 || w == 0 || h == 0) {
            fprintf(stderr, "xvfb-monitors: cannot read \"%s\"\n", argv[i]);
            return 2;
        }
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name),
                                                              NULL);
        if (!atom)
            return 1;
        const uint16_t n = i == 1 ? outputs : 0;
        const size_t size = 32 + 4u * n;
        uint8_t* request = calloc(1, size);
        Put32(request + 4, root);
        Put32(request + 8, atom->atom);
        request[12] = i == 1; /* primary */
        request[13] = 0;      /* not automatic */
        Put16(request + 14, n);
        Put16(request + 16, (uint32_t)x);
        Put16(request + 18, (uint32_t)y);
        Put16(request + 20, w);
        Put16(request + 22, h);
        Put32(request + 24, w * 254 / 960); /* millimetres at 96 dots per inch */
        Put32(request + 28, h * 254 / 960);
        memcpy(request + 32, outputIds, 4u * n);
        free(atom);
        void* ok = Request(c, kSetMonitor, request, size, 0);
        free(request);
        if (!ok)
            return 1;
    }
    free(outputIds);
    xcb_disconnect(c);
    return 0;
}
