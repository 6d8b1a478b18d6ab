// Measuring and drawing text with Qt Gui in place of GDI+: a font made from a
// face, a pixel size and style flags (fontconfig resolves the face; "Arial"
// becomes Liberation Sans where installed, else the default sans), text laid
// out in lines (word wrap inside a box, trailing spaces counted, alignment
// near/centre/far), vertical text as top-to-bottom columns right to left,
// and drawing or outlining on a QPainter.
//
// Usable on any thread once a QGuiApplication exists; one engine belongs to
// one text source and is not shared between threads at the same time.
#pragma once

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;
class QBrush;

namespace obstext {

// Results of measuring and drawing; the numbers are those of GDI+'s status
// codes for the same conditions, so that log lines read alike.
enum class TextStatus : int { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, FontMissing = 16 };

enum class Align : int { Near = 0, Center = 1, Far = 2 };

// What GDI+ keeps in a string format.
struct TextFlow {
    bool vertical = false;
    Align alignment = Align::Near;      // along a line
    Align lineAlignment = Align::Near;  // across the lines
};

struct FontRequest {
    QString face;
    int size = 0;  // cell height in pixels (ascent + descent)
    bool bold = false, italic = false, underline = false, strikeout = false;
};

class TextEngine {
public:
    // False without a QGuiApplication: nothing can be measured or drawn then.
    static bool Available();

    // Makes the font. Returns false when the face was not found and the
    // fallback face was taken; `HasFont` tells whether any font exists.
    bool CreateFont(const FontRequest& request);
    void DropFont() { m_font.reset(); }
    bool HasFont() const { return m_font.has_value(); }
    const QFont& Font() const { return *m_font; }

    // The box the text needs: from the origin when `layout` is null, else
    // wrapped inside `layout` and placed in it by the flow's alignment. A
    // final line break adds nothing.
    TextStatus Measure(const QString& text, const TextFlow& flow, const QRectF* layout, QRectF* out) const;

    // Fills the text into the painter in `box` with `brush` (solid or
    // gradient), wrapped at the box's width. Only what falls inside `bitmap`
    // is laid out for drawing, so that a long text costs what shows of it.
    TextStatus Draw(QPainter& painter, const QString& text, const TextFlow& flow, const QRectF& box,
                    const QBrush& brush, const QRectF& bitmap) const;
    // The text as a path, laid out as Draw lays it out.
    TextStatus AddToPath(QPainterPath& path, const QString& text, const TextFlow& flow, const QRectF& box,
                         const QRectF& bitmap) const;

private:
    struct Line {
        QString text;
        QPointF baseline;  // in flow coordinates (x along the line)
    };
    // Lines placed inside a flow box of `flowWidth` (0: no wrapping) and
    // `flowHeight`; `size` gets the laid-out block's size in flow coordinates.
    // With `visible` (flow coordinates), only the parts of lines inside it.
    QList<Line> LayOut(const QString& text, const TextFlow& flow, qreal flowWidth, qreal flowHeight, QSizeF* size,
                       const QRectF* visible = nullptr) const;
    template <typename Fn>
    TextStatus ForEachLine(const QString& text, const TextFlow& flow, const QRectF& box, const QRectF& bitmap,
                           Fn&& fn) const;

    std::optional<QFont> m_font;
};

}  // namespace obstext
