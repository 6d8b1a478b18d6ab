// Draws the program's small interface pictures (widgets/images/*.png), the
// preview's overflow marks (data/overflow.png) and the camera settings
// dialog's pictures (settings/device/images/*.png).
// Run by hand when a picture changes:
//   imagegen <output folder> [<data folder> [<settings dialog folder>]]
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "mainwindow/grid/GridLayouts.h"

#include <cmath>
#include <functional>

namespace {

const QColor kAccent(61, 179, 204);  // #3DB3CC, the buttons' colour
const QColor kGrey(153, 153, 153);
const QColor kDark(90, 98, 110);  // pictures on the light bars

// Callers draw in the finished picture's units from the top left corner: a 30 x 30 picture is
// painted on 120 x 120 pixels, so a coordinate like 17.5 falls on pixel edge 70. The folder must
// exist already, since saving doesn't create it; the name's ending picks the file format.
void Save(const QString& folder, const char* name, QSize size, const std::function<void(QPainter&, QRectF)>& draw)
{
    // Drawn at four times the size, then scaled down smoothly.
    constexpr int kOversample = 4;
    QImage big(size * kOversample, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds whatever was in memory, so without the fill the untouched parts would
    // show noise instead of transparency.
    big.fill(Qt::transparent);
    {
        // The painter lives only in this block: it has to finish with the image before the scaling
        // below reads it.
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kOversample, kOversample);
        draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    big.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(folder + "/" + name);
}

// A filled circle 3 units inside r: 29 across in a 35-unit picture. Callers with a smaller picture
// pass a grown r; the 28-unit ones grow it by 2 on each side, which leaves a margin of 1 and a
// circle of 26.
void Badge(QPainter& p, QRectF r, QColor color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r.adjusted(3, 3, -3, -3));
}

// Works from r's width and height but not its corner, so r has to start at (0, 0). At 44 units the
// body runs from x 5.28 to 29.92 and the lens hood widens from there to 39.6.
void Camera(QPainter& p, QRectF r, QColor color)
{
    const qreal w = r.width(), h = r.height();
    QPainterPath body;
    body.addRoundedRect(QRectF(w * 0.12, h * 0.3, w * 0.56, h * 0.4), w * 0.06, w * 0.06);
    QPainterPath lens;
    lens.moveTo(w * 0.68, h * 0.45);
    lens.lineTo(w * 0.9, h * 0.32);
    lens.lineTo(w * 0.9, h * 0.68);
    lens.lineTo(w * 0.68, h * 0.55);
    lens.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Body and lens share the edge at 0.68 of the width; joined into one path they're filled in
    // one go, with no pale seam from smoothing two edges separately.
    p.drawPath(body.united(lens));
}

// A monitor on a stand: the device management page and the tree's group.
void Monitor(QPainter& p, QRectF r, QColor color)
{
    // All sizes are twentieths of the width, so r should be square. At 44 units u is 2.2 and the
    // screen 35.2 x 24.2.
    const qreal u = r.width() / 20.0;
    // The shift stays on the painter after the return; a caller that draws on must save and
    // restore it.
    p.translate(r.topLeft());
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(2 * u, 3 * u, 16 * u, 11 * u), 2 * u, 2 * u);
    p.drawRect(QRectF(8 * u, 14 * u, 4 * u, 2 * u));
    p.drawRoundedRect(QRectF(5 * u, 16 * u, 10 * u, 2 * u), u, u);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(10 * u, 8.5 * u), 3 * u, 3 * u);
}

// A circular arrow around a play mark: recordings played back.
void Replay(QPainter& p, QRectF r, QColor color)
{
    const QPointF c = r.center();
    const qreal radius = r.width() * 0.3;
    p.setPen(QPen(color, r.width() * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From
    // 120 over 300 degrees the arc ends at 420, that is 60, which leaves a gap of 60 degrees at
    // the top.
    p.drawArc(ring, 120 * 16, 300 * 16);
    // The arrow head at the open end of the ring (upper left).
    const qreal a = 120.0 * M_PI / 180.0;
    // The sine is subtracted because y grows downwards while the angle turns upwards. In a 44-unit
    // square the radius is 13.2 and the end lies at about (15.4, 10.6).
    const QPointF end(c.x() + radius * std::cos(a), c.y() - radius * std::sin(a));
    const qreal s = r.width() * 0.11;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF{end + QPointF(-s, -s * 0.2), end + QPointF(s * 0.9, -s * 0.9), end + QPointF(s * 0.5, s)});
    const qreal t = r.width() * 0.12;
    p.drawPolygon(QPolygonF{c + QPointF(-t * 0.7, -t), c + QPointF(t, 0), c + QPointF(-t * 0.7, t)});
}

// A calendar page with a clock: recording times.
void RecordPlan(QPainter& p, QRectF r, QColor color)
{
    // Units of a 44th of the width, counted from (0, 0) and not from r's corner, so r must start
    // there.
    const qreal u = r.width() / 44.0;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath page;
    page.addRoundedRect(QRectF(8 * u, 10 * u, 26 * u, 24 * u), 3 * u, 3 * u);
    QPainterPath inner;
    inner.addRect(QRectF(10.5 * u, 16 * u, 21 * u, 15.5 * u));
    // Cutting the inner rectangle leaves a frame 2.5 units thick with a 6-unit header, and the
    // space for the days stays transparent.
    p.drawPath(page.subtracted(inner));
    p.drawRoundedRect(QRectF(13 * u, 7 * u, 3 * u, 6 * u), 1.5 * u, 1.5 * u);
    p.drawRoundedRect(QRectF(26 * u, 7 * u, 3 * u, 6 * u), 1.5 * u, 1.5 * u);
    // Squares start at x 13, 19 and 25 and at y 19 and 25. The last one ends at 28.5 and is partly
    // covered by the clock, so the clock has to be drawn afterwards.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF((13 + col * 6) * u, (19 + row * 6) * u, 3.5 * u, 3.5 * u));
    // The clock over the lower right corner, on a white ring.
    const QPointF c(32 * u, 32 * u);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 8.5 * u, 8.5 * u);
    p.setBrush(color);
    // Smaller than the white disc by 1.5 units, which is the rim that keeps the clock apart from
    // the page.
    p.drawEllipse(c, 7 * u, 7 * u);
    p.setPen(QPen(Qt::white, 1.6 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(0, -4.5 * u));
    p.drawLine(c, c + QPointF(3.5 * u, 0));
}

// A gear: the settings.
void Gear(QPainter& p, QRectF r, QColor color)
{
    const QPointF c = r.center();
    const qreal u = r.width() / 44.0;
    QPainterPath gear;
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        // Applied to the points in reverse: the tooth is turned about the origin first, then moved
        // to the centre. The other order of calls would swing the teeth around the picture's
        // corner.
        t.translate(c.x(), c.y());
        t.rotate(i * 45);
        // A tooth reaches from 9 to 16 units out and the disc to 12.5, so each one is rooted 3.5
        // deep and stands 3.5 out.
        gear.addPolygon(t.map(QPolygonF(QRectF(-3.5 * u, -16 * u, 7 * u, 7 * u))));
    }
    gear.addEllipse(c, 12.5 * u, 12.5 * u);
    QPainterPath hole;
    hole.addEllipse(c, 5 * u, 5 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(gear.simplified().subtracted(hole));
}

// A layout's cells as small tiles, as the layout divides the canvas.
void Layout(QPainter& p, QRectF r, grid::LayoutType type, QColor color)
{
    const grid::CellTable table(grid::kCanvasWidth, grid::kCanvasHeight);
    // A 27 x 24 button keeps 24 x 19 units for the cells; the two scales below differ if the
    // canvas has another shape, so the tiles stretch to fill it.
    const QRectF area = r.adjusted(1.5, 2.5, -1.5, -2.5);
    const qreal sx = area.width() / grid::kCanvasWidth;
    const qreal sy = area.height() / grid::kCanvasHeight;
    const int cells = grid::CellCount(type);
    // Layouts of many cells get a narrower gap, or little would be left of their tiles. With four
    // columns of 6 units a gap of 1.1 leaves 4.9.
    const qreal gap = cells <= 16 ? 1.1 : 0.6;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const grid::CellRect& cell : table.Cells(type)) {
        const QRectF tile(area.x() + cell.x * sx, area.y() + cell.y * sy, cell.width * sx, cell.height * sy);
        // Half the gap comes off each side, so neighbours stand a whole gap apart and the outer
        // edge keeps half of one.
        const QRectF inset = tile.adjusted(gap / 2, gap / 2, -gap / 2, -gap / 2);
        p.drawRoundedRect(inset, cells <= 4 ? 1.2 : 0.4, cells <= 4 ? 1.2 : 0.4);
    }
}

// A page button's picture: drawn on the full square, shown smaller and a
// little high, clear of the caption below the button (as the live view's
// camera is).
std::function<void(QPainter&, QRectF)> PageIcon(void (*draw)(QPainter&, QRectF, QColor), QColor color)
{
    // Both values are captured by copy, because the returned function runs after PageIcon has
    // ended.
    return [draw, color](QPainter& p, QRectF r) {
        p.translate(r.center().x(), r.center().y() - r.height() * 0.04);
        p.scale(0.7, 0.7);
        // Read from here upwards: centre to origin, shrink to 0.7, move back a little high. In a
        // 44-unit square the picture covers x 6.6 to 37.4 and y 4.84 to 35.64. The draw function
        // still gets the full r at (0, 0), which RecordPlan relies on.
        p.translate(-r.center());
        draw(p, r, color);
    };
}

}  // namespace

int main(int argc, char** argv)
{
    // Needed before text is drawn: Qt's fonts come with the GUI application object.
    QGuiApplication app(argc, argv);
    // A missing folder argument falls back: no first one means the current folder, no second or
    // third means the first, so with one argument every picture lands together.
    const QString out = argc > 1 ? argv[1] : ".";
    QDir().mkpath(out);

    Save(out, "close.png", {30, 30}, [](QPainter& p, QRectF r) {
        p.setPen(QPen(kGrey, 2.0, Qt::SolidLine, Qt::RoundCap));
        const QRectF c = r.adjusted(10, 10, -10, -10);
        p.drawLine(c.topLeft(), c.bottomRight());
        p.drawLine(c.topRight(), c.bottomLeft());
    });
    Save(out, "ok.png", {35, 35}, [](QPainter& p, QRectF r) {
        Badge(p, r, QColor(76, 175, 80));
        p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF tick{{10.5, 18.0}, {15.5, 23.0}, {25.0, 12.5}};
        p.drawPolyline(tick);
    });
    Save(out, "err.png", {35, 35}, [](QPainter& p, QRectF r) {
        Badge(p, r, QColor(229, 72, 77));
        p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 12), QPointF(23, 23));
        p.drawLine(QPointF(23, 12), QPointF(12, 23));
    });
    Save(out, "warning.png", {35, 35}, [](QPainter& p, QRectF) {
        QPainterPath triangle;
        triangle.moveTo(17.5, 4);
        triangle.lineTo(32, 30);
        triangle.lineTo(3, 30);
        triangle.closeSubpath();
        // Outline and filling have the same colour: the 2-unit pen with round joins only rounds
        // the corners, and widens the shape by 1 unit.
        p.setPen(QPen(QColor(245, 166, 35), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(245, 166, 35));
        p.drawPath(triangle);
        p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(17.5, 12), QPointF(17.5, 20));
        // A point drawn with a round cap comes out as a dot as wide as the pen, 3 units.
        p.drawPoint(QPointF(17.5, 25.5));
    });
    Save(out, "logo.png", {50, 50}, [](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 10, 10);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(25, 25), 14, 14);
        p.setBrush(kAccent.darker(140));
        p.drawEllipse(QPointF(25, 25), 8, 8);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(22, 22), 2.5, 2.5);
    });
    Save(out, "develop.png", {126, 112}, [](QPainter& p, QRectF) {
        // A gear with a spanner across it.
        QPainterPath gear;
        const QPointF c(58, 58);
        for (int i = 0; i < 8; ++i) {
            QTransform t;
            t.translate(c.x(), c.y());
            t.rotate(i * 45);
            // Same build as Gear but in fixed units: the teeth reach 44 out over a disc of 32, so
            // they stand 12 proud. The whole gear spans 14 to 102 in both directions.
            gear.addPolygon(t.map(QPolygonF(QRectF(-7, -44, 14, 16))));
        }
        gear.addEllipse(c, 32, 32);
        QPainterPath hole;
        hole.addEllipse(c, 13, 13);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(gear.simplified().subtracted(hole));
        p.translate(88, 80);
        // A negative angle turns counter-clockwise on screen, so up in the spanner's own units now
        // points to the upper left. Its head at (0, -30) lands near (67, 59), over the gear, and
        // the handle runs down to the right.
        p.rotate(-45);
        p.setBrush(QColor(90, 98, 110));
        p.drawRoundedRect(QRectF(-6, -30, 12, 46), 5, 5);
        p.drawEllipse(QPointF(0, -30), 12, 12);
        p.setBrush(Qt::white);
        // The spanner's jaw is a white strip over the head and not a gap; drawn last, it hides
        // what lies under it.
        p.drawRect(QRectF(-4, -44, 8, 14));
    });
    Save(out, "video_pre_grey.png", {44, 44}, [](QPainter& p, QRectF r) { Camera(p, r, kGrey); });
    Save(out, "video_pre.png", {44, 44}, [](QPainter& p, QRectF r) { Camera(p, r, kAccent); });
    // The login dialog's pictures.
    auto loginLogo = [](const QString& tagline) {
        return [tagline](QPainter& p, QRectF r) {
            QLinearGradient fill(r.topLeft(), r.bottomRight());
            fill.setColorAt(0, QColor(70, 188, 213));
            fill.setColorAt(1, QColor(36, 120, 160));
            // Rounded on the left only: the dialog's white panel continues on the right.
            QPainterPath rounded;
            rounded.addRoundedRect(r, 12, 12);
            QPainterPath rightHalf;
            rightHalf.addRect(r.adjusted(r.width() / 2, 0, 0, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            // Joining the rounded rectangle with a plain one from x 191.5 on squares off the two
            // right-hand corners.
            p.drawPath(rounded.united(rightHalf));
            // The soft circles run past the picture, and the one at (40, 430) with radius 150
            // covers the lower left corner. Without the clip it would tint the transparent part
            // outside the rounding.
            p.setClipPath(rounded.united(rightHalf));
            // Soft circles for depth.
            p.setBrush(QColor(255, 255, 255, 22));
            p.drawEllipse(QPointF(330, 70), 120, 120);
            p.drawEllipse(QPointF(40, 430), 150, 150);
            // The logo: a camera lens.
            const QPointF c(191.5, 190);
            p.setBrush(Qt::white);
            p.drawEllipse(c, 54, 54);
            p.setBrush(QColor(36, 120, 160));
            p.drawEllipse(c, 32, 32);
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawEllipse(c + QPointF(-10, -10), 8, 8);
            // Qt puts another font in place of one that isn't installed, so the picture depends on
            // the machine it's drawn on.
            QFont title("WenQuanYi Micro Hei");
            // A pixel size counts in picture units here; the painter's scale makes the letters 34
            // x 4 = 136 pixels before they're shrunk.
            title.setPixelSize(34);
            title.setBold(true);
            p.setFont(title);
            p.setPen(Qt::white);
            p.drawText(QRectF(0, 270, r.width(), 44), Qt::AlignCenter, "Orvalis");
            QFont sub("WenQuanYi Micro Hei");
            sub.setPixelSize(17);
            p.setFont(sub);
            p.setPen(QColor(255, 255, 255, 220));
            p.drawText(QRectF(0, 318, r.width(), 30), Qt::AlignCenter, tagline);
        };
    };
    Save(out, "login_logo.png", {383, 481}, loginLogo(QString::fromUtf8("网络摄像机客户端")));
    Save(out, "login_logo_en.png", {383, 481}, loginLogo("Network camera client"));
    Save(out, "question.png", {20, 20}, [](QPainter& p, QRectF r) {
        p.setPen(QPen(kGrey, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        QFont font("DejaVu Sans");
        font.setPixelSize(13);
        font.setBold(true);
        p.setFont(font);
        p.drawText(r, Qt::AlignCenter, "?");
    });
    Save(out, "conbox.png", {12, 8}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{{2, 2}, {6, 6}, {10, 2}});
    });
    auto eye = [](bool open) {
        return [open](QPainter& p, QRectF r) {
            QPainterPath lid;
            lid.moveTo(1, r.height() / 2);
            // The curve goes halfway to its control point. In the 9-unit picture the lid starts at
            // y 4.5: a control at -3 lifts an open lid to 0.75, one at 11 lets a closed lid hang
            // to 7.75.
            lid.quadTo(r.width() / 2, open ? -3 : r.height() + 2, r.width() - 1, r.height() / 2);
            if (open)
                lid.quadTo(r.width() / 2, r.height() + 3, 1, r.height() / 2);
            p.setPen(QPen(kGrey, 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(lid);
            if (open) {
                p.setBrush(kGrey);
                p.drawEllipse(r.center(), 2.2, 2.2);
            }
        };
    };
    Save(out, "eye_open.png", {17, 9}, eye(true));
    Save(out, "eye_close.png", {17, 9}, eye(false));
    Save(out, "user.png", {14, 14}, [](QPainter& p, QRectF) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawEllipse(QPointF(7, 4.5), 3.2, 3.2);
        // Half an ellipse from 0 to 180 degrees: the upper half, closed by a straight line at y
        // 13.5.
        p.drawChord(QRectF(1.5, 8.5, 11, 10), 0, 180 * 16);
    });
    Save(out, "lock.png", {14, 14}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 1.5, 6, 8), 0, 180 * 16);
        // The arc stops at y 5.5 and the body starts at 6.5, so these two strokes bridge the gap;
        // the body drawn afterwards hides their ends.
        p.drawLine(QPointF(4, 5.5), QPointF(4, 7));
        p.drawLine(QPointF(10, 5.5), QPointF(10, 7));
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawRoundedRect(QRectF(2.5, 6.5, 9, 7), 1.5, 1.5);
    });
    Save(out, "2dcode.png", {71, 71}, [](QPainter& p, QRectF) {
        // A code-like pattern of modules around three finder squares.
        constexpr int kModules = 21;
        const qreal m = 71.0 / kModules;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        // Nested squares of 7, 5 and 3 modules in dark, white and dark. The brush is dark again at
        // the end, which both the next call and the module loop need.
        auto finder = [&](int x, int y) {
            p.drawRect(QRectF(x * m, y * m, 7 * m, 7 * m));
            p.setBrush(Qt::white);
            p.drawRect(QRectF((x + 1) * m, (y + 1) * m, 5 * m, 5 * m));
            p.setBrush(QColor(40, 40, 40));
            p.drawRect(QRectF((x + 2) * m, (y + 2) * m, 3 * m, 3 * m));
        };
        finder(0, 0);
        finder(kModules - 7, 0);
        finder(0, kModules - 7);
        // A fixed start value makes the same pattern on each run. It must not be 0, from which the
        // shifts below would never leave.
        quint32 seed = 0x2545F491u;
        for (int y = 0; y < kModules; ++y) {
            for (int x = 0; x < kModules; ++x) {
                // 8 and not 7: one extra module beside each finder stays empty, so that it stands
                // clear of the pattern.
                const bool inFinder = (x < 8 && y < 8) || (x >= kModules - 8 && y < 8) || (x < 8 && y >= kModules - 8);
                // Advanced for skipped modules as well, so the finder areas don't shift the
                // pattern elsewhere.
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                if (!inFinder && (seed & 3) < 2)
                    p.drawRect(QRectF(x * m, y * m, m, m));
            }
        }
    });
    // The device tree: the group's picture and the camera state icons.
    // Drawn large: the page button shows them at 44 pixels, the tree scales them down.
    Save(out, "treeroot.png", {44, 44}, PageIcon(Monitor, kAccent));
    Save(out, "treeroot_gray.png", {44, 44}, PageIcon(Monitor, kGrey));
    auto listCamera = [](QColor color, bool locked) {
        return [color, locked](QPainter& p, QRectF r) {
            Camera(p, r, color);
            if (!locked)
                return;
            // The lock has fixed places meant for a 20 x 20 picture, while Camera scales with r;
            // it's drawn second and lies over the camera's right half.
            p.setPen(QPen(QColor(229, 72, 77), 1.4));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(11.5, 9, 5, 6), 0, 180 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(229, 72, 77));
            p.drawRoundedRect(QRectF(10.5, 12, 7, 6), 1, 1);
        };
    };
    Save(out, "cam_list_online.png", {20, 20}, listCamera(QColor(76, 175, 80), false));
    Save(out, "cam_list_online_lock.png", {20, 20}, listCamera(QColor(76, 175, 80), true));
    Save(out, "cam_list_offline.png", {20, 20}, listCamera(kGrey, false));
    // The open/close-all button of the live page: shown while all play, and while paused.
    Save(out, "playing.png", {28, 28}, [](QPainter& p, QRectF r) {
        Badge(p, r.adjusted(-2, -2, 2, 2), kAccent);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(10, 9, 3, 10));
        p.drawRect(QRectF(15, 9, 3, 10));
    });
    Save(out, "pause_play.png", {28, 28}, [](QPainter& p, QRectF r) {
        Badge(p, r.adjusted(-2, -2, 2, 2), kGrey);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF{{11, 8.5}, {20, 14}, {11, 19.5}});
    });
    // The play-position arrow of the time line (playback/timeline/images):
    // a head pointing down onto the bar and a thin stem through it.
    Save(out, "arrow_play_s.png", {11, 20}, [](QPainter& p, QRectF) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 80, 40));
        p.drawPolygon(QPolygonF{{0.5, 0.5}, {10.5, 0.5}, {5.5, 7.0}});
        // Starts 1 unit inside the head, so no seam shows, and runs to the bottom edge. Its middle
        // is x 5.5, the same as the arrow's tip, so both mark one position.
        p.drawRect(QRectF(4.75, 6.0, 1.5, 14.0));
    });
    // The other page buttons of the title bar.
    Save(out, "local_replay_S.png", {44, 44}, PageIcon(Replay, kAccent));
    Save(out, "local_replay_grey_S.png", {44, 44}, PageIcon(Replay, kGrey));
    Save(out, "video_record_plan_S.png", {44, 44}, PageIcon(RecordPlan, kAccent));
    Save(out, "video_record_plan_grey_S.png", {44, 44}, PageIcon(RecordPlan, kGrey));
    Save(out, "system_settings_S.png", {44, 44}, PageIcon(Gear, kAccent));
    Save(out, "system_settings_grey_S.png", {44, 44}, PageIcon(Gear, kGrey));
    // The title bar's window buttons.
    Save(out, "user_ico.png", {32, 32}, [](QPainter& p, QRectF r) {
        p.setPen(QPen(kGrey, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(2, 2, -2, -2));
        // The shoulders' ellipse reaches y 33.5, beyond the picture. The clip is the ring's inner
        // edge, 2 units of margin plus half the 1.5-unit pen, so they end at the ring.
        p.setClipPath([&] {
            QPainterPath round;
            round.addEllipse(r.adjusted(2.75, 2.75, -2.75, -2.75));
            return round;
        }());
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawEllipse(QPointF(16, 12.5), 5, 5);
        p.drawEllipse(QRectF(7, 19.5, 18, 14));
    });
    // The side panel's fold button: a chevron up (unfold) or down (fold).
    for (const auto& [name, up] : {std::pair{"up_slider.png", true}, std::pair{"down_slider.png", false}}) {
        // The name up comes from a structured binding, which C++17 doesn't let a lambda capture
        // directly; up = up makes a plain copy.
        Save(out, name, {24, 17}, [up = up](QPainter& p, QRectF) {
            // White on the panel's blue tab row, with a dark edge for light grounds.
            const double top = up ? 5.5 : 11.5, bottom = up ? 11.5 : 5.5;
            // For the downward chevron the two heights swap, so top is the y of the tip and not
            // always the upper one.
            const QPolygonF chevron({QPointF(6, bottom), QPointF(12, top), QPointF(18, bottom)});
            p.setPen(QPen(QColor(60, 70, 90), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(chevron);
            // Same line again, 1.8 wide over 3.6: an edge of 0.9 stays dark on each side. The dark
            // stroke has to come first.
            p.setPen(QPen(QColor(255, 255, 255), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(chevron);
        });
    }
    Save(out, "minsize.png", {24, 24}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 16), QPointF(18, 16));
    });
    Save(out, "maxsize.png", {24, 24}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
        p.drawLine(QPointF(6, 8.5), QPointF(18, 8.5));
    });
    // Restore: two overlapping windows.
    Save(out, "normalsize.png", {24, 24}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // The rear window is only its top and right side: nothing fills the front window, so a
        // full outline would show through it.
        p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(18, 6), QPointF(18, 15)}));
        p.drawRoundedRect(QRectF(6, 9, 9, 9), 1.5, 1.5);
    });
    // The device filter's button.
    Save(out, "search.png", {35, 35}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(15.5, 15.5), 6.5, 6.5);
        p.setPen(QPen(kGrey, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(20.5, 20.5), QPointF(26, 26));
    });
    // The bottom bar: projector (corners of a full screen) and synchronise
    // positions (two turning arrows).
    Save(out, "fullscrean.png", {26, 23}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kDark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QRectF f(5, 4, 16, 15);
        const qreal l = 5;
        // Each corner is one stroke of arm, corner and arm, so the pen's round join shapes the
        // bend. QRectF's right and bottom are the true edges, so the top right corner is (21, 4).
        p.drawPolyline(QPolygonF{f.topLeft() + QPointF(0, l), f.topLeft(), f.topLeft() + QPointF(l, 0)});
        p.drawPolyline(QPolygonF{f.topRight() + QPointF(-l, 0), f.topRight(), f.topRight() + QPointF(0, l)});
        p.drawPolyline(QPolygonF{f.bottomRight() + QPointF(0, -l), f.bottomRight(), f.bottomRight() + QPointF(-l, 0)});
        p.drawPolyline(QPolygonF{f.bottomLeft() + QPointF(l, 0), f.bottomLeft(), f.bottomLeft() + QPointF(0, -l)});
        p.setPen(Qt::NoPen);
        p.setBrush(kDark);
        p.drawRoundedRect(QRectF(9.5, 8.5, 7, 6), 1, 1);
    });
    Save(out, "synchronous.png", {26, 23}, [](QPainter& p, QRectF r) {
        const QPointF c = r.center();
        const qreal radius = 7;
        const QRectF ring(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
        p.setPen(QPen(kDark, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The arcs cover 20 to 160 and 200 to 340 degrees, which leaves 40-degree gaps at the
        // right and left for the arrow heads.
        p.drawArc(ring, 20 * 16, 140 * 16);
        p.drawArc(ring, 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kDark);
        for (int end : {20, 200}) {
            const qreal a = end * M_PI / 180.0;
            const QPointF at(c.x() + radius * std::cos(a), c.y() - radius * std::sin(a));
            const QPointF out(std::cos(a), -std::sin(a));   // away from the centre
            const QPointF along(std::sin(a), std::cos(a));  // clockwise
            // The heads sit on the arcs' starting ends, as angles grow counter-clockwise and the
            // arrows turn clockwise. At 20 degrees along is about (0.34, 0.94), mostly down.
            p.drawPolygon(QPolygonF{at + out * 3.2, at - out * 3.2, at + along * 3.5});
        }
    });
    // The control bar over a camera tile (19 x 17, on a dark translucent
    // bar): grey while off, the accent colour while on.
    const QColor barOff = kGrey;
    auto camcorder = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(2, 4.5, 10, 8), 1.5, 1.5);
            p.drawPolygon(QPolygonF{{12.5, 8.5}, {17, 5.5}, {17, 11.5}});
        };
    };
    auto speaker = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(QPolygonF{{2.5, 6.5}, {5.5, 6.5}, {9.5, 3}, {9.5, 14}, {5.5, 10.5}, {2.5, 10.5}});
            p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // From -60 over 120 degrees to +60: two bows open towards the speaker, both centred at
            // its middle height of 8.5.
            p.drawArc(QRectF(8, 5, 5, 7), -60 * 16, 120 * 16);
            p.drawArc(QRectF(8, 2.5, 9, 12), -60 * 16, 120 * 16);
        };
    };
    auto microphone = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(7, 1.5, 5, 9), 2.5, 2.5);
            p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(5, 3.5, 9, 9), 180 * 16, 180 * 16);
            p.drawLine(QPointF(9.5, 12.5), QPointF(9.5, 15));
            p.drawLine(QPointF(7, 15.3), QPointF(12, 15.3));
        };
    };
    Save(out, "video_grey.png", {19, 17}, camcorder(barOff));
    Save(out, "video.png", {19, 17}, camcorder(kAccent));
    Save(out, "voice_grey.png", {19, 17}, speaker(barOff));
    Save(out, "voice.png", {19, 17}, speaker(kAccent));
    Save(out, "microphone_grey.png", {19, 17}, microphone(barOff));
    Save(out, "microphone.png", {19, 17}, microphone(kAccent));
    Save(out, "photo_grey.png", {19, 17}, [barOff](QPainter& p, QRectF) {
        p.setPen(Qt::NoPen);
        p.setBrush(barOff);
        QPainterPath body;
        body.addRoundedRect(QRectF(2, 4.5, 15, 10), 2, 2);
        body.addEllipse(QPointF(9.5, 9.5), 3.2, 3.2);
        // With this rule the circle inside the body counts as outside, so the bar shows through
        // the lens.
        body.setFillRule(Qt::OddEvenFill);
        p.drawPath(body);
        // Drawn on its own, since it overlaps the body by half a unit and in the same path that
        // strip would be left open.
        p.drawRect(QRectF(6.5, 2.5, 6, 2.5));
    });
    Save(out, "off_grey.png", {19, 17}, [barOff](QPainter& p, QRectF) {
        p.setPen(QPen(barOff, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 3, 11, 11), 120 * 16, -240 * 16);
        p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 8));
    });
    // The twelve layout buttons: the layout's cells, grey unchecked and in
    // the accent colour checked; the one-cell layout's unchecked picture has
    // a name of its own.
    for (grid::LayoutType type = 1; type <= grid::kLayoutCount; ++type) {
        // File names come from the cell count and not the layout number, so two layouts with equal
        // counts would write the same file.
        const int cells = grid::CellCount(type);
        const QByteArray checked = QString("%1split.png").arg(cells).toUtf8();
        const QByteArray unchecked = type == 1 ? QByteArray("shw1.png")
                                               : QString("%1split_grey.png").arg(cells).toUtf8();
        Save(out, checked.constData(), {27, 24}, [type](QPainter& p, QRectF r) { Layout(p, r, type, kAccent); });
        Save(out, unchecked.constData(), {27, 24}, [type](QPainter& p, QRectF r) { Layout(p, r, type, kGrey); });
    }
    // The program's icon (windows, task bar): the logo's lens, larger.
    Save(out, "app_icon.png", {128, 128}, [](QPainter& p, QRectF r) {
        QLinearGradient fill(r.topLeft(), r.bottomRight());
        fill.setColorAt(0, QColor(70, 188, 213));
        fill.setColorAt(1, QColor(36, 120, 160));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 26, 26);
        const QPointF c = r.center();
        p.setBrush(Qt::white);
        p.drawEllipse(c, 38, 38);
        p.setBrush(QColor(36, 120, 160));
        p.drawEllipse(c, 23, 23);
        p.setBrush(QColor(255, 255, 255, 210));
        p.drawEllipse(c + QPointF(-8, -8), 6.5, 6.5);
    });
    // The PTZ pad: the wheel's arrow (pointing right; the wheel turns it
    // for each sector), the centre and zoom-reset mark, and the zoom row's
    // magnifier.
    Save(out, "ptz_right.png", {16, 16}, [](QPainter& p, QRectF) {
        QPainterPath arrow;
        arrow.moveTo(5, 2.5);
        arrow.lineTo(12.5, 8);
        arrow.lineTo(5, 13.5);
        p.setPen(QPen(kDark, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arrow);
    });
    Save(out, "ptz_reset.png", {24, 24}, [](QPainter& p, QRectF r) {
        // A circular arrow around a dot.
        const QRectF ring = r.adjusted(4, 4, -4, -4);
        p.setPen(QPen(kAccent, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // From 60 over 300 degrees the arc ends at three o'clock, which leaves the upper right
        // open.
        p.drawArc(ring, 60 * 16, 300 * 16);
        QPainterPath head;
        // The head is placed by hand around the arc's start at about (16, 5.1) and its points
        // aren't derived from the angle, so a change to the arc needs new offsets here.
        head.moveTo(ring.center().x() + 2, ring.top() - 3.5);
        head.lineTo(ring.center().x() + 7, ring.top() + 0.8);
        head.lineTo(ring.center().x() + 1, ring.top() + 3.5);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(head);
        p.drawEllipse(r.center(), 2.5, 2.5);
    });
    Save(out, "zoom.png", {24, 24}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kDark, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        p.setPen(QPen(kDark, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
    });
    // The preset list: a free slot (a plus on a light tile), and the delete
    // mark drawn on the hovered slot's strip (a white bin).
    Save(out, "add_presetview.png", {93, 93}, [](QPainter& p, QRectF r) {
        p.setPen(QPen(QColor(200, 204, 210), 1.5, Qt::DashLine));
        p.setBrush(QColor(245, 246, 248));
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 6, 6);
        p.setPen(QPen(kAccent, 5.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(46.5, 30), QPointF(46.5, 63));
        p.drawLine(QPointF(30, 46.5), QPointF(63, 46.5));
    });
    Save(out, "delete.png", {13, 13}, [](QPainter& p, QRectF) {
        // White strokes over a darker edge, so that it shows on any ground.
        auto bin = [&p](QColor color, double width) {
            p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(1.5, 3), QPointF(11.5, 3));
            p.drawLine(QPointF(5, 1.2), QPointF(8, 1.2));
            p.drawRect(QRectF(3, 3.5, 7, 8.3));
            p.drawLine(QPointF(5.3, 5.5), QPointF(5.3, 10));
            p.drawLine(QPointF(7.7, 5.5), QPointF(7.7, 10));
        };
        // Dark first, then white: the strokes of 2.4 and 1.1 leave 0.65 units of edge on each
        // side.
        bin(kDark, 2.4);
        bin(Qt::white, 1.1);
    });
    // The playback page's player buttons (playback/page/images), grey when
    // off and in the accent colour when on, and the calendar's month arrows.
    const auto play = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(QPolygonF{{9, 6}, {22, 13}, {9, 20}});
        };
    };
    const auto pause = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(8, 6, 4.5, 14), 1, 1);
            p.drawRoundedRect(QRectF(17, 6, 4.5, 14), 1, 1);
        };
    };
    const auto speed = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(QPolygonF{{4, 7}, {14, 13}, {4, 19}});
            p.drawPolygon(QPolygonF{{14, 7}, {24, 13}, {14, 19}});
        };
    };
    const auto voice = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(QPolygonF{{5, 10}, {10, 10}, {16, 5}, {16, 21}, {10, 16}, {5, 16}});
            p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(14, 8, 8, 10), -60 * 16, 120 * 16);
            p.drawArc(QRectF(13, 5, 13, 16), -60 * 16, 120 * 16);
        };
    };
    const auto camera = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            QPainterPath body;
            body.addRoundedRect(QRectF(3, 8, 24, 14), 2.5, 2.5);
            body.addRect(QRectF(10, 5, 10, 4));
            QPainterPath lens;
            lens.addEllipse(QPointF(15, 15), 4.5, 4.5);
            p.drawPath(body.subtracted(lens));
            p.drawEllipse(QPointF(15, 15), 2.5, 2.5);
        };
    };
    const auto screen = [](QColor c) {
        return [c](QPainter& p, QRectF) {
            p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            const QRectF f(5, 5, 20, 16);
            const qreal l = 6;
            p.drawPolyline(QPolygonF{f.topLeft() + QPointF(0, l), f.topLeft(), f.topLeft() + QPointF(l, 0)});
            p.drawPolyline(QPolygonF{f.topRight() + QPointF(-l, 0), f.topRight(), f.topRight() + QPointF(0, l)});
            p.drawPolyline(
                QPolygonF{f.bottomRight() + QPointF(0, -l), f.bottomRight(), f.bottomRight() + QPointF(-l, 0)});
            p.drawPolyline(QPolygonF{f.bottomLeft() + QPointF(l, 0), f.bottomLeft(), f.bottomLeft() + QPointF(0, -l)});
        };
    };
    // This pair changes its shape as well as its colour: a grey play mark while off, pause bars
    // while on. The pairs below differ in colour alone.
    Save(out, "record_paly_pause.png", {30, 26}, play(kGrey));
    Save(out, "record_paly.png", {30, 26}, pause(kAccent));
    Save(out, "record_add_speed_g.png", {30, 26}, speed(kGrey));
    Save(out, "record_add_speed.png", {30, 26}, speed(kAccent));
    Save(out, "record_camera_g.png", {30, 26}, camera(kGrey));
    Save(out, "record_camera.png", {30, 26}, camera(kAccent));
    Save(out, "record_voice_g.png", {30, 26}, voice(kGrey));
    Save(out, "record_voice.png", {30, 26}, voice(kAccent));
    Save(out, "shw2.png", {30, 26}, screen(kGrey));
    Save(out, "record_full_screen.png", {30, 26}, screen(kAccent));
    Save(out, "left_arrow.png", {16, 16}, [](QPainter& p, QRectF) {
        p.setPen(QPen(kGrey, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{{10, 3}, {5, 8}, {10, 13}});
    });
    // (The calendar's right arrow is the PTZ pad's ptz_right.png.)

    // The camera settings dialog (settings/device/images): a switch off and
    // on, and the picture of the firmware upgrade page.
    const QString deviceSettings = argc > 3 ? argv[3] : out;
    QDir().mkpath(deviceSettings);
    const auto switchPicture = [](bool on) {
        return [on](QPainter& p, QRectF r) {
            const QRectF track = r.adjusted(2, 2, -2, -2);
            const qreal radius = track.height() / 2;
            p.setPen(Qt::NoPen);
            p.setBrush(on ? kAccent : QColor(194, 198, 206));
            p.drawRoundedRect(track, radius, radius);
            const qreal knob = track.height() - 6;
            // The knob is 30 across with 3 units around it: on an 88-unit picture it starts at x 5
            // when off and at 86 - 3 - 30 = 53 when on.
            const qreal x = on ? track.right() - 3 - knob : track.left() + 3;
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
        };
    };
    Save(deviceSettings, "Off2x.png", {88, 40}, switchPicture(false));
    Save(deviceSettings, "On2x.png", {88, 40}, switchPicture(true));
    Save(deviceSettings, "device_upgrade.png", {400, 250}, [](QPainter& p, QRectF) {
        // A chip on a board with an arrow going into it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(238, 249, 252));
        p.drawEllipse(QRectF(90, 15, 220, 220));
        p.setPen(QPen(kDark, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::white);
        const QRectF chip(150, 95, 100, 100);
        p.drawRoundedRect(chip, 10, 10);
        for (int i = 0; i < 4; ++i) {
            // Pins at 110, 133, 156 and 179 down both sides; adding 55 turns these into 165 to 234
            // along the bottom. The top has none, as the arrow comes in there.
            const qreal at = 110 + i * 23;
            p.drawLine(QPointF(chip.left() - 14, at), QPointF(chip.left(), at));
            p.drawLine(QPointF(chip.right(), at), QPointF(chip.right() + 14, at));
            p.drawLine(QPointF(at + 55, chip.bottom()), QPointF(at + 55, chip.bottom() + 14));
        }
        p.setBrush(kAccent);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(chip.adjusted(25, 25, -25, -25), 6, 6);
        p.setPen(QPen(kAccent, 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(200, 35), QPointF(200, 78));
        // The tip at y 82 stops short of the chip's edge at 95, even with the 5 units that half
        // the pen adds.
        p.drawPolyline(QPolygonF{{180, 60}, {200, 82}, {220, 60}});
    });
    // Repeated over the parts of a selected item that lie outside the
    // canvas: thin diagonal stripes, half transparent.
    const QString data = argc > 2 ? argv[2] : out;
    QDir().mkpath(data);
    Save(data, "overflow.png", {96, 96}, [](QPainter& p, QRectF r) {
        p.setClipRect(r);
        p.setPen(QPen(QColor(255, 255, 255, 110), 3.0));
        // Each stripe climbs at 45 degrees, so those that enter from the left have to start a
        // whole height before the edge, at -96. The spacing of 16 goes into 96 six times, so the
        // stripes meet when the picture is repeated side by side.
        for (double x = -r.height(); x < r.width(); x += 16.0)
            p.drawLine(QPointF(x, r.height()), QPointF(x + r.height(), 0));
    });
    return 0;
}
