/*
 * Turns the source's settings into a texture of its text. Update copies the settings into fields,
 * makes the font if needed, loads the text from the settings or a file and calls RenderText, which
 * measures, paints into a QImage and uploads it. PollFile repeats the loading and rendering when
 * the file changes, and DrawTexture draws the last upload. The field `text` holds the prepared
 * text, already cut to the last lines and case-transformed, and RenderText may shorten it further,
 * so it is loaded afresh before each rendering.
 */
#include "plugins/obs-text/TextSource.h"

#include "plugins/obs-text/TextRules.h"

#include <obs.hpp>
#include <util/bmem.h>
#include <util/platform.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using obstext::Align;
using obstext::TextFlow;
using obstext::TextStatus;

namespace {

constexpr float kPollPeriod = 1.0f;      // seconds between two looks at the text file
constexpr double kSizeEpsilon = 0.0001;  // added before a float size is truncated to pixels
constexpr int kDefaultFaceSize = 36;     // a font size of 0 asks for the default height
// Float sizes beyond this are nonsense; keeps the integer conversion defined.
constexpr double kLargestSize = 1.0e9;

// Exchanges the lowest and the third byte and drops whatever lies above: 0x112233 becomes
// 0x332211.
uint32_t SwapRedBlue(long long bgr)
{
    const auto c = uint32_t(bgr);
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

uint32_t Percent(long long value)
{
    return uint32_t(std::clamp<long long>(value, 0, 100));
}

// 0xRRGGBB with an alpha of opacity x 255 / 100.
QColor Argb(uint32_t rgb, uint32_t opacity)
{
    // The division truncates, so an opacity of 50 gives an alpha of 127.
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF), int(opacity * 255 / 100));
}

// Truncates to whole pixels, but a size that float error left just short still reaches its pixel:
// 119.99995 gives 120, 120.4 gives 120. Negative sizes give 0.
uint32_t Pixels(double size)
{
    return uint32_t(std::clamp(size + kSizeEpsilon, 0.0, kLargestSize));
}

// -1 stands for an empty path or a failed stat, so a file that appears or vanishes also counts as
// a change of time.
int64_t FileTime(const std::string& path)
{
    struct stat st = {};
    if (path.empty() || os_stat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtime);
}

// A gradient over the bitmap at `degrees` (clockwise from the x axis), the
// angle scaled with the rectangle as on a unit square, repeating beyond it.
QBrush GradientBrush(const QColor& from, const QColor& to, float degrees, qreal width, qreal height)
{
    // Also the case without a gradient, since Update then copies the first colour and opacity to
    // the second.
    if (from == to)
        return QBrush(from);
    const double rad = double(degrees) * std::numbers::pi / 180.0;
    const QPointF dir(std::cos(rad), std::sin(rad));
    // Half the unit square's extent along the direction, so the end colours fall on its edge or
    // corners. At 0 degrees it is 0.5 and the gradient runs from (0, 0.5) to (1, 0.5); at 45
    // degrees it is 0.707 and runs from (0, 0) to (1, 1).
    const qreal half = 0.5 * (std::abs(dir.x()) + std::abs(dir.y()));
    const QPointF centre(0.5, 0.5);
    QLinearGradient gradient(centre - dir * half, centre + dir * half);
    gradient.setColorAt(0.0, from);
    gradient.setColorAt(1.0, to);
    gradient.setSpread(QGradient::RepeatSpread);
    QBrush brush(gradient);
    brush.setTransform(QTransform::fromScale(width, height));
    return brush;
}

}  // namespace

TextSource::TextSource(obs_source_t* src, obs_data_t* settings) : source(src)
{
    // Taken at once: through obs_source_update the settings would be read on
    // the video thread in its next tick, while the owner, who has the new
    // source in hand, may already be changing them on its own thread.
    Update(settings);
}

TextSource::~TextSource()
{
    // A texture has to be destroyed inside the graphics context, which is entered only when there
    // is one to destroy.
    if (tex) {
        obs_enter_graphics();
        gs_texture_destroy(tex);
        tex = nullptr;
        obs_leave_graphics();
    }
}

void TextSource::Warn(const char* owner, const char* operation, TextStatus status) const
{
    blog(LOG_WARNING, "[%s] %s: %s failed (%d)", obs_source_get_name(source), owner, operation, int(status));
}

void TextSource::CreateFonts()
{
    obstext::FontRequest request;
    request.face = face;
    // The default goes into the request alone; faceSize stays 0, and so does the least height that
    // CalculateTextSizes takes from it.
    request.size = faceSize != 0 ? faceSize : kDefaultFaceSize;
    request.bold = bold;
    request.italic = italic;
    request.underline = underline;
    request.strikeout = strikeout;
    if (!obstext::TextEngine::Available()) {
        // With no font held, the next Update calls CreateFonts again even if the font settings are
        // the same.
        engine.DropFont();
        blog(LOG_WARNING, "[%s] no text engine: the process has no QGuiApplication", obs_source_get_name(source));
        return;
    }
    // The fallback counts as a font, so this is not tried or logged again until a font setting
    // changes.
    if (!engine.CreateFont(request))
        blog(LOG_INFO, "[%s] font face '%s' not found, using the default face", obs_source_get_name(source),
             face.toUtf8().constData());
}

QString TextSource::KeepLastLines(const QString& from) const
{
    return chatlogMode ? obstext::KeepLastLines(from, chatlogLines) : from;
}

void TextSource::TransformText()
{
    text = obstext::TransformText(text, transform);
}

void TextSource::ReadTextFile()
{
    // When the file cannot be read, the text becomes empty rather than keeping its former content.
    char* data = file.empty() ? nullptr : os_quick_read_utf8_file(file.c_str());
    if (!data && !file.empty())
        blog(LOG_WARNING, "[%s] cannot read the text file '%s'", obs_source_get_name(source), file.c_str());
    // Bytes that are not UTF-8 become replacement characters.
    text = KeepLastLines(QString::fromUtf8(data ? data : ""));
    bfree(data);
    // A file's own final break is enough here, whereas Update adds one to typed text even if it
    // has one. Layout ignores one final break, so a break typed at the end shows as a blank line
    // and one at the end of a file does not.
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
}

void TextSource::Update(obs_data_t* settings)
{
    // A missing font object leaves an empty face, size 0 and no styles, which leads to the
    // fallback face at the default size.
    OBSDataAutoRelease font = obs_data_get_obj(settings, "font");
    const QString newFace = font ? QString::fromUtf8(obs_data_get_string(font, "face")) : QString();
    const int newSize = font ? int(std::clamp<long long>(obs_data_get_int(font, "size"), -65536, 65536)) : 0;
    const long long flags = font ? obs_data_get_int(font, "flags") : 0;
    // One bit per style: flags of 5 mean bold and underlined.
    const bool newBold = flags & 1, newItalic = flags & 2, newUnderline = flags & 4, newStrikeout = flags & 8;
    // Making a font means a family lookup and a measurement, so it is skipped while the font
    // settings stay the same.
    if (newFace != face || newSize != faceSize || newBold != bold || newItalic != italic || newUnderline != underline ||
        newStrikeout != strikeout || !engine.HasFont()) {
        face = newFace;
        faceSize = newSize;
        bold = newBold;
        italic = newItalic;
        underline = newUnderline;
        strikeout = newStrikeout;
        CreateFonts();
    }

    color = SwapRedBlue(obs_data_get_int(settings, "color"));
    opacity = Percent(obs_data_get_int(settings, "opacity"));
    gradient = obs_data_get_bool(settings, "gradient");
    color2 = SwapRedBlue(obs_data_get_int(settings, "gradient_color"));
    opacity2 = Percent(obs_data_get_int(settings, "gradient_opacity"));
    gradientDir = float(obs_data_get_double(settings, "gradient_dir"));
    // An infinite or NaN angle would give cos and sin no usable value in GradientBrush.
    if (!std::isfinite(gradientDir))
        gradientDir = 0.0f;
    if (!gradient) {
        color2 = color;
        opacity2 = opacity;
    }
    vertical = obs_data_get_bool(settings, "vertical");
    bkColor = SwapRedBlue(obs_data_get_int(settings, "bk_color"));
    bkOpacity = Percent(obs_data_get_int(settings, "bk_opacity"));
    useExtents = obs_data_get_bool(settings, "extents");
    wrap = obs_data_get_bool(settings, "extents_wrap");
    // Clamped as 64-bit values before narrowing, so that huge or negative settings cannot wrap. 0
    // is let through, and ClampTextSize later raises it to the least side.
    extentsCx = uint32_t(std::clamp<long long>(obs_data_get_int(settings, "extents_cx"), 0, obstext::kMaxSide));
    extentsCy = uint32_t(std::clamp<long long>(obs_data_get_int(settings, "extents_cy"), 0, obstext::kMaxSide));
    fixedWidth = int32_t(std::clamp<long long>(obs_data_get_int(settings, "fixed_width"), INT32_MIN, INT32_MAX));
    transform = int32_t(std::clamp<long long>(obs_data_get_int(settings, "transform"), INT32_MIN, INT32_MAX));
    antialiasing = obs_data_get_bool(settings, "antialiasing");

    readFromFile = obs_data_get_bool(settings, "read_from_file");
    chatlogMode = obs_data_get_bool(settings, "chatlog");
    chatlogLines = int(std::clamp<long long>(obs_data_get_int(settings, "chatlog_lines"), INT32_MIN, INT32_MAX));

    // The chat log fields must be set by now, since KeepLastLines reads them on both branches.
    if (readFromFile) {
        const char* path = obs_data_get_string(settings, "file");
        file = path ? path : "";
        // Taken before reading, so that a write during or after the read shows up as a new time in
        // PollFile, as far as the file time's whole seconds can tell.
        fileTimestamp = FileTime(file);
        ReadTextFile();
    } else {
        const char* typed = obs_data_get_string(settings, "text");
        text = KeepLastLines(QString::fromUtf8(typed ? typed : ""));
        if (!text.isEmpty())
            text += u'\n';
    }
    TransformText();

    useOutline = obs_data_get_bool(settings, "outline");
    outlineColor = SwapRedBlue(obs_data_get_int(settings, "outline_color"));
    outlineOpacity = Percent(obs_data_get_int(settings, "outline_opacity"));
    outlineSize = float(std::clamp<long long>(obs_data_get_int(settings, "outline_size"), 0, 1000));

    const char* h = obs_data_get_string(settings, "align");
    const char* v = obs_data_get_string(settings, "valign");
    // Unknown strings count as left and top. The values index the tables in SetupStringFormat and
    // must stay within 0 to 2.
    align = strcmp(h, "center") == 0 ? 1 : strcmp(h, "right") == 0 ? 2 : 0;
    valign = strcmp(v, "center") == 0 ? 1 : strcmp(v, "bottom") == 0 ? 2 : 0;

    // Comes after all the fields are set, as rendering reads nearly all of them.
    RenderText();
    updateTime = 0.0f;
}

// Looks at the file about once per period and acts on a change in two steps: one look notes the
// new time, the next one reads the file. A writer thus has about a second more to finish.
void TextSource::PollFile(float seconds)
{
    if (!readFromFile)
        return;
    updateTime += seconds;
    if (updateTime < kPollPeriod)
        return;
    const int64_t timestamp = FileTime(file);
    updateTime = 0.0f;
    // Checked before the times are compared, so that a change noted in this look waits for the
    // next. If the time has moved again by then, the flag is set once more and another read
    // follows.
    if (fileChanged) {
        ReadTextFile();
        TransformText();
        RenderText();
        fileChanged = false;
    }
    if (timestamp != fileTimestamp) {
        fileTimestamp = timestamp;
        fileChanged = true;
    }
}

// Does not enter the graphics context itself, so the caller must already be in it.
void TextSource::DrawTexture()
{
    if (!tex)
        return;
    // The setting outlives this call, so it is put back at the end for whatever is drawn next.
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(true);
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_technique_t* technique = gs_effect_get_technique(effect, "Draw");
    // Sampling decodes sRGB to linear and the framebuffer encodes it again on writing, so blending
    // happens in linear light. The two settings belong together; one alone would shift the
    // colours.
    gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), tex);
    gs_technique_begin(technique);
    gs_technique_begin_pass(technique, 0);
    gs_draw_sprite(tex, 0, cx, cy);
    gs_technique_end_pass(technique);
    gs_technique_end(technique);
    gs_enable_framebuffer_srgb(previous);
}

void TextSource::SetupStringFormat(TextFlow& format) const
{
    // Left/top is near, centre centre, right/bottom far; vertical text
    // swaps the roles, and its columns run right to left, so left is far.
    static constexpr Align kNearToFar[] = {Align::Near, Align::Center, Align::Far};
    static constexpr Align kFarToNear[] = {Align::Far, Align::Center, Align::Near};
    format = {};
    format.vertical = vertical;
    if (!vertical) {
        format.alignment = kNearToFar[align];
        format.lineAlignment = kNearToFar[valign];
    } else {
        // For vertical text the horizontal setting places the columns and the vertical one places
        // text along them. Align right gives Near, which puts the first column at the right edge.
        format.lineAlignment = kFarToNear[align];
        format.alignment = kNearToFar[valign];
    }
}

// Takes the difference between "W" with and without a final break off the box. LayOut ignores one
// final break, so both measurements agree and the box keeps its place and size.
void TextSource::RemoveNewlinePadding(const TextFlow& format, QRectF& box)
{
    QRectF without, with;
    TextStatus status = engine.Measure(QStringLiteral("W"), format, nullptr, &without);
    if (status != TextStatus::Ok)
        Warn("TextSource::RemoveNewlinePadding", "MeasureString (without newline)", status);
    status = engine.Measure(QStringLiteral("W\n"), format, nullptr, &with);
    if (status != TextStatus::Ok)
        Warn("TextSource::RemoveNewlinePadding", "MeasureString (with newline)", status);

    qreal dx = with.width() - without.width();
    qreal dy = with.height() - without.height();
    if (!vertical) {
        if (dx >= 1.0)
            dx -= 1.0;
        if (valign == 1)
            box.translate(0.0, -dy / 2.0);
        else if (valign == 2)
            box.translate(0.0, -dy);
    } else {
        if (dy >= 1.0)
            dy -= 1.0;
        if (align == 1)
            box.translate(-dx / 2.0, 0.0);
        else if (align == 2)
            box.translate(-dx, 0.0);
    }
    box.setWidth(box.width() - dx);
    box.setHeight(box.height() - dy);
}

// Gives two results: `size`, the bitmap's sides, and `box`, the text's own rectangle, which
// RenderText wraps and paints in. Outline and least height enlarge the first but not the second.
// Empty text skips measuring: at face size 36, horizontal and without extents, it yields a bitmap
// of 2 x 36.
void TextSource::CalculateTextSizes(const TextFlow& format, QRectF& box, TextSize& size)
{
    box = QRectF();
    QRectF kept;
    if (!text.isEmpty()) {
        if (useExtents && wrap) {
            QRectF layout(0.0, 0.0, extentsCx, extentsCy);
            // The outline reaches half its size past the text on each side, so extents of 400 with
            // an outline of 10 wrap at 390. If nothing is left, Measure returns an empty box.
            if (useOutline)
                layout.setSize(layout.size() - QSizeF(outlineSize, outlineSize));
            const TextStatus status = engine.Measure(text, format, &layout, &box);
            if (status != TextStatus::Ok) {
                Warn("TextSource::CalculateTextSizes", "MeasureString (wrapped)", status);
                lastStatus = int(status);
            }
            kept = box;
        } else {
            const TextStatus status = engine.Measure(text, format, nullptr, &box);
            if (status != TextStatus::Ok) {
                Warn("TextSource::CalculateTextSizes", "MeasureString (non-wrapped)", status);
                lastStatus = int(status);
            }
            kept = box;
            box.moveTo(0.0, 0.0);
            RemoveNewlinePadding(format, box);
            if (useOutline) {
                box.setWidth(box.width() + outlineSize);
                box.setHeight(box.height() + outlineSize);
            }
        }
    }

    // A line of small glyphs still gets a bitmap at least as high as the face size, or as wide for
    // vertical text. Negative sizes set no least height.
    const qreal floor = std::max(faceSize, 0);
    uint32_t w = 0, h = 0;
    if (!vertical) {
        if (box.height() < floor) {
            box.setHeight(floor);
            h = uint32_t(floor);
        } else {
            h = Pixels(box.height());
        }
        w = Pixels(box.width());
    } else {
        if (box.width() < floor) {
            box.setWidth(floor);
            w = uint32_t(floor);
        } else {
            w = Pixels(box.width());
        }
        h = Pixels(box.height());
    }
    // Extents fix the bitmap whatever the text measures; text beyond them is cut off at the edge.
    // Rounding to even still applies, so 401 becomes 402.
    if (useExtents) {
        w = extentsCx;
        h = extentsCy;
    }
    const obstext::BitmapSize clamped = obstext::ClampTextSize(w, h);
    size.cx = clamped.cx;
    size.cy = clamped.cy;

    // Drops the enlargements made above but keeps the position, which carries the alignment inside
    // wrapped extents.
    box.setWidth(kept.width());
    box.setHeight(kept.height());
}

QString TextSource::TruncateToWidth(const TextFlow& format, const QString& from, int width)
{
    QRectF box;
    auto measure = [&](const QString& s) {
        const TextStatus status = engine.Measure(s, format, nullptr, &box);
        if (status != TextStatus::Ok)
            lastStatus = int(status);
        return box.width();
    };
    const QString dots = QStringLiteral("...");
    const qreal dotsWidth = measure(dots);
    // Length 0 counts as fitting without being measured, so the search has an answer even if no
    // character fits; the result is then "..." alone.
    auto fits = [&](qsizetype length) { return length == 0 || qreal(width) >= measure(from.left(length)) + dotsWidth; };
    if (from.isEmpty() || fits(from.size()))
        return from;
    // The longest start that fits with "..." after it. Widths grow with the
    // length, so halving finds the length that taking one character at a
    // time would stop at, in a few dozen measurements however long the text.
    qsizetype lo = 0, hi = from.size() - 1;
    while (lo < hi) {
        // Rounded up, so that the search moves on when two lengths remain: with lo 4 and hi 5 it
        // tries 5, whereas rounding down would try 4 without end.
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    QString cut = from.left(lo);
    // The cut may fall between the two halves of a surrogate pair; the lone first half is dropped.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut + dots;
}

void TextSource::RenderText()
{
    TextFlow format;
    SetupStringFormat(format);
    QRectF box;
    TextSize size;
    CalculateTextSizes(format, box, size);

    uint32_t width = size.cx;
    qreal offset = 0.0;
    if (fixedWidth > 0) {
        // The fixed width obeys the same limits as a measured one.
        width = obstext::ClampFixedWidth(fixedWidth, size.cy);
        if (size.cx > width) {
            // Overwrites the field itself. Both callers load the text again before the next
            // rendering, so a wider setting brings the full text back.
            text = TruncateToWidth(format, text, int(width));
            CalculateTextSizes(format, box, size);
        }
        // Centres the measured text in the fixed width: 200 in 300 starts at 50.
        offset = (qreal(width) - qreal(size.cx)) * 0.5;
    }
    const uint32_t height = size.cy;

    QImage bitmap(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    // On this early return the previous texture and its size stay in use.
    if (bitmap.isNull()) {
        Warn("TextSource::RenderText", "graphics_bitmap.Clear", TextStatus::OutOfMemory);
        return;
    }
    const QBrush brush = GradientBrush(Argb(color, opacity), Argb(color2, opacity2), gradientDir, qreal(width),
                                       qreal(height));
    // With no text and no extents the background turns transparent, so an empty source shows
    // nothing.
    const QColor background = Argb(bkColor, !text.isEmpty() || useExtents ? bkOpacity : 0);

    QPainter painter;
    const bool painting = obstext::TextEngine::Available() && painter.begin(&bitmap);
    // Sides are rounded up to even and have a least height, so the bitmap can be larger than the
    // text; the background then covers just the text's box. Extents or a fixed width fill the
    // whole bitmap.
    const bool textBoxOnly = (qreal(size.cx) > box.width() || qreal(size.cy) > box.height()) && !useExtents &&
                             fixedWidth <= 0;
    bitmap.fill(textBoxOnly ? QColor(Qt::transparent) : background);
    if (textBoxOnly) {
        if (painting)
            painter.fillRect(box, background);
        else
            Warn("TextSource::RenderText", "graphics_bitmap.FillRectangle", TextStatus::GenericError);
    }
    if (painting) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::Antialiasing, antialiasing);
        // TextEngine::Draw reads this hint back to choose the font's smoothing.
        painter.setRenderHint(QPainter::TextAntialiasing, antialiasing);
    }

    if (!text.isEmpty()) {
        if (offset != 0.0)
            box.moveLeft(offset);
        if (useOutline) {
            // The stroke is centred on the glyph edge, so an outline of 10 needs 5 to the left and
            // above to stay inside the bitmap.
            box.translate(outlineSize / 2.0, outlineSize / 2.0);
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            TextStatus status = engine.AddToPath(path, text, format, box, QRectF(bitmap.rect()));
            if (status != TextStatus::Ok)
                Warn("TextSource::RenderText", "path.AddString", status);
            QPen pen(Argb(outlineColor, outlineOpacity), outlineSize);
            pen.setJoinStyle(Qt::RoundJoin);
            status = painting ? TextStatus::Ok : TextStatus::GenericError;
            if (painting) {
                // Stroke before fill: the fill covers the inner half of the stroke, which leaves
                // an outline of 10 showing 5 wide outside the glyphs.
                painter.strokePath(path, pen);
                painter.fillPath(path, brush);
            } else {
                Warn("TextSource::RenderOutlineText", "graphics.DrawPath", status);
                Warn("TextSource::RenderOutlineText", "graphics.FillPath", status);
            }
        } else {
            const TextStatus status = painting ? engine.Draw(painter, text, format, box, brush, QRectF(bitmap.rect()))
                                               : TextStatus::GenericError;
            if (status != TextStatus::Ok)
                Warn("TextSource::RenderText", "graphics_bitmap.DrawString", status);
        }
    }
    if (painting)
        painter.end();

    // GS_BGRA with straight alpha, as the texture is drawn with normal
    // blending: ARGB32's bytes in memory are B, G, R, A.
    const QImage straight = bitmap.convertToFormat(QImage::Format_ARGB32);
    // Rows of a 32-bit image have no padding, which matches the pitch of width * 4 that
    // UploadTexture assumes.
    UploadTexture(straight.constBits(), width, height);
}

void TextSource::UploadTexture(const uint8_t* bits, uint32_t width, uint32_t height)
{
    obs_enter_graphics();
    // A texture of the same size is refilled in place, which needs the GS_DYNAMIC flag it was
    // created with; otherwise it is replaced.
    if (tex && gs_texture_get_width(tex) == width && gs_texture_get_height(tex) == height) {
        gs_texture_set_image(tex, bits, width * 4, false);
    } else {
        if (tex)
            gs_texture_destroy(tex);
        const uint8_t* planes[] = {bits};
        tex = gs_texture_create(width, height, GS_BGRA, 1, planes, GS_DYNAMIC);
        // With `tex` null, DrawTexture draws nothing, and the next upload tries to create a
        // texture again.
        if (!tex)
            blog(LOG_WARNING, "[%s] TextSource::RenderText: gs_texture_create failed (%ux%u)",
                 obs_source_get_name(source), width, height);
    }
    obs_leave_graphics();
    cx = width;
    cy = height;
}
