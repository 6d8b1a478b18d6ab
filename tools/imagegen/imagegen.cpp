// Draws the program's small interface pictures (widgets/images/*.png).
// Run by hand when a picture changes:  imagegen <output folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

const QColor kAccent(61, 179, 204);   // #3DB3CC, the buttons' colour
const QColor kGrey(153, 153, 153);

void Save(const QString& folder, const char* name, QSize size, const std::function<void(QPainter&, QRectF)>& draw)
{
    // Drawn at four times the size, then scaled down smoothly.
    constexpr int kOversample = 4;
    QImage big(size * kOversample, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kOversample, kOversample);
        draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    big.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(folder + "/" + name);
}

void Badge(QPainter& p, QRectF r, QColor color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r.adjusted(3, 3, -3, -3));
}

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
    p.drawPath(body.united(lens));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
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
        p.setPen(QPen(QColor(245, 166, 35), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(245, 166, 35));
        p.drawPath(triangle);
        p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(17.5, 12), QPointF(17.5, 20));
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
            gear.addPolygon(t.map(QPolygonF(QRectF(-7, -44, 14, 16))));
        }
        gear.addEllipse(c, 32, 32);
        QPainterPath hole;
        hole.addEllipse(c, 13, 13);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(gear.simplified().subtracted(hole));
        p.translate(88, 80);
        p.rotate(-45);
        p.setBrush(QColor(90, 98, 110));
        p.drawRoundedRect(QRectF(-6, -30, 12, 46), 5, 5);
        p.drawEllipse(QPointF(0, -30), 12, 12);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(-4, -44, 8, 14));
    });
    Save(out, "video_pre_grey.png", {44, 44}, [](QPainter& p, QRectF r) { Camera(p, r, kGrey); });
    Save(out, "video_pre.png", {44, 44}, [](QPainter& p, QRectF r) { Camera(p, r, kAccent); });
    return 0;
}
