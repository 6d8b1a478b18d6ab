/*
 * Filters noise out of PCM frames through a C suppressor whose handle the constructor sets up and
 * the destructor frees. Process turns one frame into floats, runs it through and writes it back.
 * Without a handle it leaves the frame as it was.
 */
#include "device/audio/NoiseSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// The legacy suppressor of webrtc-audio-processing 0.3: float samples on the
// 16-bit scale, one band below 16 kHz.
extern "C" {
struct NsHandleT;
NsHandleT* WebRtcNs_Create();
void WebRtcNs_Free(NsHandleT* handle);
int WebRtcNs_Init(NsHandleT* handle, uint32_t rate);
int WebRtcNs_set_policy(NsHandleT* handle, int mode);
void WebRtcNs_Analyze(NsHandleT* handle, const float* frame);
void WebRtcNs_Process(NsHandleT* handle, const float* const* frame, size_t bands, float* const* out);
}

struct NoiseSuppressor::Handle {
    NsHandleT* ns = nullptr;
};

// A refused rate still gets a frame size of 80, but no handle.
NoiseSuppressor::NoiseSuppressor(int rate, int policy) : m_frame(rate == 16000 ? 160 : 80)
{
    if (rate != 8000 && rate != 16000)
        return;
    NsHandleT* ns = WebRtcNs_Create();
    if (!ns)
        return;
    if (WebRtcNs_Init(ns, uint32_t(rate)) != 0 || WebRtcNs_set_policy(ns, std::clamp(policy, 0, 3)) != 0) {
        WebRtcNs_Free(ns);
        return;
    }
    m_handle = new Handle{ns};
}

NoiseSuppressor::~NoiseSuppressor()
{
    if (m_handle)
        WebRtcNs_Free(m_handle->ns);
    delete m_handle;
}

void NoiseSuppressor::Process(std::int16_t* frame)
{
    if (!m_handle || !frame)
        return;
    float in[160], out[160];
    for (int i = 0; i < m_frame; ++i)
        in[i] = float(frame[i]);
    const float* inBands[] = {in};
    float* outBands[] = {out};
    // Analyze comes first: it updates the noise estimate from the frame that Process then filters.
    WebRtcNs_Analyze(m_handle->ns, in);
    WebRtcNs_Process(m_handle->ns, inBands, 1, outBands);
    // Clamped before rounding, so that an output above 32767 saturates instead of wrapping.
    for (int i = 0; i < m_frame; ++i)
        frame[i] = std::int16_t(std::lround(std::clamp(out[i], -32768.0f, 32767.0f)));
}
