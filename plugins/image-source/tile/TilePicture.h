#pragma once

#include <obs.h>

struct AVBufferRef;
struct AVFrame;

namespace tile {

// One picture on its way to the screen: a reference on the buffers that hold
// its planes, and the description libobs would need to draw them (format,
// size, line sizes, colour parameters). Owning the reference, it outlives
// the decoder's next picture and the decoder itself. Move-only.
class TilePicture {
public:
    TilePicture() = default;
    TilePicture(TilePicture&& other) noexcept;
    TilePicture& operator=(TilePicture&& other) noexcept;
    TilePicture(const TilePicture&) = delete;
    TilePicture& operator=(const TilePicture&) = delete;
    ~TilePicture();

    // The picture `frame` describes, whose planes lie in `owner`'s buffers.
    // Semi-planar, grey and packed 4:2:2 pictures (which camera decoders
    // hardly ever give) are converted to planar 4:2:0 here, so that every
    // picture drawn is planar YUV or RGB. Empty when the frame has no
    // planes, its size is zero, or memory runs out. `shared`: the picture is
    // one many tiles show at once (an idle tile's still).
    static TilePicture Of(const obs_source_frame& frame, const AVFrame* owner, bool shared = false);

    bool Empty() const { return m_hold == nullptr; }
    bool Shared() const { return m_shared; }
    // A new reference on the memory that holds the pixels (the caller
    // unreferences it), or null. For a shared still it does not count as
    // one of the still's holders.
    AVBufferRef* FirstBuffer() const;
    // Planes point into the held buffers; valid while this object lives.
    const obs_source_frame& Frame() const { return m_frame; }

private:
    AVFrame* m_hold = nullptr;
    obs_source_frame m_frame{};
    bool m_shared = false;
};

// Whether pictures of this format reach the screen as they are (the others
// are converted by TilePicture::Of).
bool DrawnAsIs(video_format format);

}  // namespace tile
