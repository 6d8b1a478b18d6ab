#include "device/audio/Aac.h"

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <array>

namespace {

// AudioSpecificConfig of AAC-LC mono (object type 2, channel configuration
// 1) at the cameras' two rates: frequency index 11 (8000 Hz), 8 (16000 Hz).
constexpr std::array<std::uint8_t, 2> kConfig8k = {0x15, 0x88};
constexpr std::array<std::uint8_t, 2> kConfig16k = {0x14, 0x08};

// Room for the largest frame fdk-aac may give before it is checked: 2048
// samples (SBR) on each of 8 channels.
constexpr int kDecodeScratchSamples = 2048 * 8;
constexpr int kLcFrameSamples = 1024;

}  // namespace

AacDecoder::AacDecoder(AacTransport transport, int rate) : m_rate(rate)
{
    HANDLE_AACDECODER handle = aacDecoder_Open(transport == AacTransport::Raw ? TT_MP4_RAW : TT_MP4_ADTS, 1);
    if (!handle)
        return;
    bool ok = true;
    if (transport == AacTransport::Raw) {
        auto config = rate == 16000 ? kConfig16k : kConfig8k;
        UCHAR* configs[] = {config.data()};
        const UINT sizes[] = {UINT(config.size())};
        ok = aacDecoder_ConfigRaw(handle, configs, sizes) == AAC_DEC_OK;
    }
    // One channel out (a stereo stream is mixed down); no limiter, which
    // would only delay the samples; spectral muting, as concealed output
    // is dropped anyway and the other methods delay by a frame.
    ok = ok && aacDecoder_SetParam(handle, AAC_PCM_MAX_OUTPUT_CHANNELS, 1) == AAC_DEC_OK;
    ok = ok && aacDecoder_SetParam(handle, AAC_PCM_LIMITER_ENABLE, 0) == AAC_DEC_OK;
    ok = ok && aacDecoder_SetParam(handle, AAC_CONCEAL_METHOD, 0) == AAC_DEC_OK;
    if (!ok) {
        aacDecoder_Close(handle);
        return;
    }
    m_handle = handle;
    m_pcm.resize(kDecodeScratchSamples);
    UINT freeBytes = 0;
    aacDecoder_GetFreeBytes(handle, &freeBytes);
    m_capacity = int(freeBytes);
}

AacDecoder::~AacDecoder()
{
    if (m_handle)
        aacDecoder_Close(m_handle);
}

int AacDecoder::Fill(const std::uint8_t* in, int length)
{
    if (!m_handle || length <= 0)
        return 0;
    UCHAR* buffers[] = {const_cast<UCHAR*>(in)};  // fdk-aac only reads it
    const UINT sizes[] = {UINT(length)};
    UINT valid = UINT(length);
    if (aacDecoder_Fill(m_handle, buffers, sizes, &valid) != AAC_DEC_OK)
        return 0;
    return length - int(valid);
}

AacDecoder::Result AacDecoder::Decode()
{
    m_samples = 0;
    if (!m_handle)
        return Result::NeedMore;
    const AAC_DECODER_ERROR error = aacDecoder_DecodeFrame(m_handle, m_pcm.data(), int(m_pcm.size()), 0);
    if (error == AAC_DEC_NOT_ENOUGH_BITS)
        return Result::NeedMore;
    m_error = int(error);
    if (error != AAC_DEC_OK)
        return Result::Bad;
    const CStreamInfo* info = aacDecoder_GetStreamInfo(m_handle);
    // The noise suppressor and the player run at the codec's rate: a frame
    // at another rate (an ADTS header that says so, or SBR) is not played,
    // nor one longer than AAC-LC's 1024 samples.
    if (!info || info->numChannels != 1 || info->sampleRate != m_rate || info->frameSize <= 0 ||
        info->frameSize > kLcFrameSamples) {
        m_error = int(AAC_DEC_UNSUPPORTED_FORMAT);
        return Result::Bad;
    }
    m_samples = info->frameSize;
    return Result::Frame;
}

int AacDecoder::Buffered() const
{
    if (!m_handle)
        return 0;
    UINT freeBytes = 0;
    aacDecoder_GetFreeBytes(m_handle, &freeBytes);
    return std::max(0, m_capacity - int(freeBytes));
}

void AacDecoder::Clear()
{
    if (m_handle)
        aacDecoder_SetParam(m_handle, AAC_TPDEC_CLEAR_BUFFER, 1);
}

AacEncoder::AacEncoder(AacTransport transport, int rate)
{
    HANDLE_AACENCODER handle = nullptr;
    if (aacEncOpen(&handle, 0x01, 1) != AACENC_OK)  // the AAC module only, one channel
        return;
    bool ok = aacEncoder_SetParam(handle, AACENC_AOT, AOT_AAC_LC) == AACENC_OK &&
              aacEncoder_SetParam(handle, AACENC_SAMPLERATE, UINT(rate)) == AACENC_OK &&
              aacEncoder_SetParam(handle, AACENC_CHANNELMODE, MODE_1) == AACENC_OK &&
              aacEncoder_SetParam(handle, AACENC_BITRATE, UINT(rate)) == AACENC_OK &&
              aacEncoder_SetParam(handle, AACENC_TRANSMUX, transport == AacTransport::Raw ? TT_MP4_RAW : TT_MP4_ADTS) ==
                  AACENC_OK;
    // An empty call applies the parameters.
    ok = ok && aacEncEncode(handle, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
    AACENC_InfoStruct info = {};
    ok = ok && aacEncInfo(handle, &info) == AACENC_OK && info.frameLength > 0 && info.maxOutBufBytes > 0;
    if (!ok) {
        aacEncClose(&handle);
        return;
    }
    m_handle = handle;
    m_frameSamples = int(info.frameLength);
    m_maxFrameBytes = int(info.maxOutBufBytes);
}

AacEncoder::~AacEncoder()
{
    if (m_handle)
        aacEncClose(&m_handle);
}

int AacEncoder::Encode(const std::int16_t* samples, std::uint8_t* out)
{
    if (!m_handle)
        return -1;
    void* inPtr = const_cast<std::int16_t*>(samples);  // fdk-aac only reads it
    INT inId = IN_AUDIO_DATA, inSize = INT(m_frameSamples * 2), inElement = 2;
    AACENC_BufDesc inDesc = {};
    inDesc.numBufs = 1;
    inDesc.bufs = &inPtr;
    inDesc.bufferIdentifiers = &inId;
    inDesc.bufSizes = &inSize;
    inDesc.bufElSizes = &inElement;

    void* outPtr = out;
    INT outId = OUT_BITSTREAM_DATA, outSize = m_maxFrameBytes, outElement = 1;
    AACENC_BufDesc outDesc = {};
    outDesc.numBufs = 1;
    outDesc.bufs = &outPtr;
    outDesc.bufferIdentifiers = &outId;
    outDesc.bufSizes = &outSize;
    outDesc.bufElSizes = &outElement;

    AACENC_InArgs inArgs = {};
    inArgs.numInSamples = m_frameSamples;
    AACENC_OutArgs outArgs = {};
    const AACENC_ERROR error = aacEncEncode(m_handle, &inDesc, &outDesc, &inArgs, &outArgs);
    if (error != AACENC_OK) {
        m_error = int(error);
        return -1;
    }
    return outArgs.numOutBytes;
}
