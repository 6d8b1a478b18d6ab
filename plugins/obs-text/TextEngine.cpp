/*
 * Lays out text with Qt and paints it or turns it into a path. CreateFont must run first: without
 * a font, Measure, Draw and AddToPath return InvalidParameter. LayOut does the line breaking in
 * flow coordinates, x along a line and y across the lines, and knows nothing of vertical text.
 * Measure and ForEachLine swap width and height for vertical text before calling it and turn the
 * result back. Draw and AddToPath both go through ForEachLine, so that they break and place lines
 * alike.
 */
#include "plugins/obs-text/TextEngine.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace obstext {

namespace {

// The face GDI falls back to; fontconfig maps it to a metric-compatible
// face (Liberation Sans) or, without one, to its default sans.
constexpr char kFallbackFace[] = "Arial";
// Glyphs larger than the largest bitmap's side serve no picture.
constexpr int kMaxPixelSize = 4096;
// A line never wraps at the width it was measured with.
constexpr qreal kWrapSlack = 0.5;
// Line width of an unwrapped line: far beyond any bitmap, well within the
// layout's fixed-point range.
constexpr qreal kUnwrappedWidth = 8.0e6;

// Distance from the near edge to where a stretch of `used` starts. With a room of 100 and 40 used
// it is 30 centred and 60 far; when `used` exceeds `room` the result is negative.
qreal Offset(Align align, qreal room, qreal used)
{
    switch (align) {
    case Align::Center: return (room - used) / 2.0;
    case Align::Far: return room - used;
    case Align::Near:
    default: return 0.0;
    }
}

// Line breaks as the layout knows them; one final break adds no line.
QString LayoutText(const QString& text)
{
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Takes off a single break: "a\n" is one line, "a\n\n" is two, the second one blank. CR LF
    // pairs were folded first, so a final pair also counts as one.
    if (body.endsWith(u'\n'))
        body.chop(1);
    // QTextLayout breaks lines at LineSeparator, not at a newline character.
    body.replace(u'\n', QChar::LineSeparator);
    return body;
}

}  // namespace

bool TextEngine::Available()
{
    // The cast gives null both when no application object exists and when it is a plain
    // QCoreApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool TextEngine::CreateFont(const FontRequest& request)
{
    // Dropped before the check, so that without an application HasFont is false and no earlier
    // font stays in use.
    m_font.reset();
    if (!Available())
        return false;
    // fontconfig aliases the fallback face itself to what it has.
    const bool known = !request.face.isEmpty() && (QFontDatabase::hasFamily(request.face) ||
                                                   request.face.compare(kFallbackFace, Qt::CaseInsensitive) == 0);
    QFont font(known ? request.face : QString::fromLatin1(kFallbackFace));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(request.bold);
    font.setItalic(request.italic);
    font.setUnderline(request.underline);
    font.setStrikeOut(request.strikeout);
    // The size is the cell height (ascent + descent), as GDI takes a
    // positive height; a Qt pixel size is the em height, so scale by the
    // face's own ratio.
    const int cell = std::clamp(std::abs(request.size), 1, kMaxPixelSize);
    // A first guess with the em height set to the cell height, made to read the face's ratio. If a
    // cell of 36 then measures 41.4, the final size is 36 * 36 / 41.4, rounded to 31.
    font.setPixelSize(cell);
    const QFontMetricsF metrics(font);
    const qreal height = metrics.ascent() + metrics.descent();
    if (height > 0.0)
        font.setPixelSize(std::clamp(int(std::lround(cell * cell / height)), 1, kMaxPixelSize));
    m_font = font;
    // An empty face asks for nothing in particular, so taking the fallback for it is not reported
    // as a miss.
    return known || request.face.isEmpty();
}

// Dereferences m_font, so callers check it first. One pass breaks the lines and finds the widest;
// a second places them, since aligning unwrapped lines needs the widest width.
QList<TextEngine::Line> TextEngine::LayOut(const QString& text, const TextFlow& flow, qreal flowWidth, qreal flowHeight,
                                           QSizeF* size, const QRectF* visible) const
{
    QTextLayout layout(LayoutText(text), *m_font);
    QTextOption option;
    // A word longer than the line is split inside rather than left to run past the width.
    option.setWrapMode(flowWidth > 0.0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);

    qreal y = 0.0, widest = 0.0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's height and natural width can be read.
        line.setLineWidth(flowWidth > 0.0 ? flowWidth : kUnwrappedWidth);
        line.setPosition(QPointF(0.0, y));
        widest = std::max(widest, line.naturalTextWidth());
        y += line.height();
    }
    layout.endLayout();

    const QSizeF block(flowWidth > 0.0 ? std::min(widest, flowWidth) : widest, y);
    if (size)
        *size = block;
    QList<Line> lines;
    if (!visible)
        return lines;
    // ForEachLine adds kWrapSlack to the wrap width; it comes off again here, so a box 200 wide
    // wraps at 200.5 but aligns within 200.
    const qreal room = flowWidth > 0.0 ? flowWidth - kWrapSlack : block.width();
    const qreal top = Offset(flow.lineAlignment, flowHeight > 0.0 ? flowHeight : block.height(), block.height());
    // Glyphs reach a little beyond their advance (italics, outlines).
    const qreal margin = 2.0 * m_font->pixelSize();
    const QRectF seen = visible->adjusted(-margin, -margin, margin, margin);
    const QString body = layout.text();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const qreal lineTop = top + line.y();
        if (lineTop > seen.bottom() || lineTop + line.height() < seen.top())
            continue;
        const qreal width = line.naturalTextWidth();
        // A line wider than the room starts at 0 instead of at a negative offset.
        const qreal left = Offset(flow.alignment, std::max(room, width), width);
        const int end = line.textStart() + line.textLength();
        // Picks the characters under the left and right edges of the visible part; the + 1 below
        // keeps the one under the right edge.
        const int from = std::max(line.textStart(), line.xToCursor(seen.left() - left, QTextLine::CursorOnCharacter));
        const int to = std::min(end, line.xToCursor(seen.right() - left, QTextLine::CursorOnCharacter) + 1);
        if (to <= from)
            continue;
        QString piece = body.mid(from, to - from);
        while (!piece.isEmpty() && piece.back() == QChar::LineSeparator)
            piece.chop(1);
        // The piece may start in mid-line, so its x is that of its first character.
        lines.append({piece, QPointF(left + line.cursorToX(from), lineTop + line.ascent())});
    }
    return lines;
}

TextStatus TextEngine::Measure(const QString& text, const TextFlow& flow, const QRectF* layout, QRectF* out) const
{
    *out = QRectF();
    if (!m_font)
        return TextStatus::InvalidParameter;
    QSizeF block;
    if (!layout) {
        LayOut(text, flow, 0.0, 0.0, &block);
        *out = flow.vertical ? QRectF(0.0, 0.0, block.height(), block.width()) : QRectF(QPointF(), block);
        return TextStatus::Ok;
    }
    const qreal flowWidth = flow.vertical ? layout->height() : layout->width();
    const qreal flowHeight = flow.vertical ? layout->width() : layout->height();
    // LayOut reads a width of 0 as no wrapping, so an empty layout box is answered here with an
    // empty rectangle at its corner.
    if (flowWidth <= 0.0 || flowHeight <= 0.0) {
        *out = QRectF(layout->topLeft(), QSizeF());
        return TextStatus::Ok;
    }
    LayOut(text, flow, flowWidth, flowHeight, &block);
    const qreal w = std::min(block.width(), flowWidth), h = std::min(block.height(), flowHeight);
    const qreal along = Offset(flow.alignment, flowWidth, w), across = Offset(flow.lineAlignment, flowHeight, h);
    // Lines stack leftwards from the right edge: in a layout from 0 to 100, a near block 30 across
    // gets left = 70.
    if (flow.vertical)
        *out = QRectF(layout->right() - across - h, layout->top() + along, h, w);
    else
        *out = QRectF(layout->left() + along, layout->top() + across, w, h);
    return TextStatus::Ok;
}

template <typename Fn>
TextStatus TextEngine::ForEachLine(const QString& text, const TextFlow& flow, const QRectF& box, const QRectF& bitmap,
                                   Fn&& fn) const
{
    if (!m_font)
        return TextStatus::InvalidParameter;
    const qreal flowWidth = flow.vertical ? box.height() : box.width();
    const qreal flowHeight = flow.vertical ? box.width() : box.height();
    // Flow coordinates to the bitmap: vertical text turns a quarter
    // clockwise, so the first line becomes the rightmost column.
    QTransform toBitmap;
    // Flow point (x, y) lands on (right - y, top + x).
    if (flow.vertical)
        toBitmap.translate(box.right(), box.top()).rotate(90.0);
    else
        toBitmap.translate(box.left(), box.top());
    const QRectF visible = toBitmap.inverted().mapRect(bitmap);
    // A box from Measure is exactly as wide as its widest line, where rounding could wrap the last
    // word; the slack prevents that.
    for (const Line& line :
         LayOut(text, flow, flowWidth > 0.0 ? flowWidth + kWrapSlack : 0.0, flowHeight, nullptr, &visible))
        if (!line.text.isEmpty())
            fn(toBitmap, line);
    return TextStatus::Ok;
}

TextStatus TextEngine::Draw(QPainter& painter, const QString& text, const TextFlow& flow, const QRectF& box,
                            const QBrush& brush, const QRectF& bitmap) const
{
    if (!painter.isActive())
        return TextStatus::GenericError;
    if (!m_font)
        return TextStatus::InvalidParameter;
    QFont font = *m_font;
    if (!painter.testRenderHint(QPainter::TextAntialiasing))
        font.setStyleStrategy(QFont::NoAntialias);
    painter.save();
    painter.setFont(font);
    const TextStatus status = ForEachLine(text, flow, box, bitmap, [&](const QTransform& toBitmap, const Line& line) {
        // The brush stays in bitmap coordinates while the text turns.
        painter.setWorldTransform(toBitmap);
        QPen pen(brush, 0.0);
        QBrush turned = brush;
        // Qt applies the brush's transform and then the painter's, so the inverse here cancels the
        // latter.
        turned.setTransform(brush.transform() * toBitmap.inverted());
        pen.setBrush(turned);
        painter.setPen(pen);
        painter.drawText(line.baseline, line.text);
    });
    painter.restore();
    return status;
}

TextStatus TextEngine::AddToPath(QPainterPath& path, const QString& text, const TextFlow& flow, const QRectF& box,
                                 const QRectF& bitmap) const
{
    return ForEachLine(text, flow, box, bitmap, [&](const QTransform& toBitmap, const Line& line) {
        QPainterPath piece;
        // Built upright and then mapped. The lambda runs after ForEachLine has checked the font.
        piece.addText(line.baseline, *m_font, line.text);
        path.addPath(toBitmap.map(piece));
    });
}

}  // namespace obstext
