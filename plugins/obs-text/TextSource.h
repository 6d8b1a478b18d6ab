// The text source `text_gdiplus`: its settings, its text (typed or read from
// a file that is polled once a second), and its rendering into a BGRA
// texture with straight alpha.
//
// libobs calls create, update, video_tick and video_render on its video and
// graphics threads and serialises them; the members are touched only there.
// The texture is touched only inside obs_enter_graphics/obs_leave_graphics.
#pragma once

#include "plugins/obs-text/TextEngine.h"

#include <obs.h>

#include <QRectF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

struct TextSize {
    uint32_t cx = 0, cy = 0;
};

class TextSource {
public:
    TextSource(obs_source_t* source, obs_data_t* settings);
    ~TextSource();
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;

    void Update(obs_data_t* settings);
    void PollFile(float seconds);
    void DrawTexture();
    void RenderText();

    // Settings -> state
    void CreateFonts();
    void ReadTextFile();
    void TransformText();
    QString KeepLastLines(const QString& text) const;

    // Rendering steps
    void SetupStringFormat(obstext::TextFlow& format) const;
    void CalculateTextSizes(const obstext::TextFlow& format, QRectF& box, TextSize& size);
    void RemoveNewlinePadding(const obstext::TextFlow& format, QRectF& box);
    QString TruncateToWidth(const obstext::TextFlow& format, const QString& from, int width);

    obs_source_t* source = nullptr;
    gs_texture_t* tex = nullptr;  // changed inside obs_enter_graphics only
    // The reported size; read by libobs on any thread.
    std::atomic<uint32_t> cx{0}, cy{0};

    obstext::TextEngine engine;  // font, measuring and drawing
    int lastStatus = 0;          // of the last measurement

    bool readFromFile = false;
    std::string file;
    int64_t fileTimestamp = -1;
    bool fileChanged = false;
    float updateTime = 0.0f;

    QString text;
    QString face;
    int faceSize = 0;
    uint32_t color = 0xFFFFFF, color2 = 0xFFFFFF;  // 0xRRGGBB
    float gradientDir = 0.0f;
    uint32_t opacity = 100, opacity2 = 100;
    uint32_t bkColor = 0, bkOpacity = 0;
    int align = 0, valign = 0;  // left/top 0, centre 1, right/bottom 2

    bool gradient = false;
    bool bold = false, italic = false, underline = false, strikeout = false;
    bool antialiasing = true;
    bool vertical = false;

    bool useOutline = false;
    float outlineSize = 0.0f;
    uint32_t outlineColor = 0;
    uint32_t outlineOpacity = 100;

    bool useExtents = false, wrap = false;
    uint32_t extentsCx = 0, extentsCy = 0;

    int32_t fixedWidth = 0;
    int32_t transform = 0;

    bool chatlogMode = false;
    int chatlogLines = 6;

private:
    void Warn(const char* owner, const char* operation, obstext::TextStatus status) const;
    void UploadTexture(const uint8_t* bits, uint32_t width, uint32_t height);
};

// Module-side registration (obs-text.cpp).
void RegisterTextSource();
