#include "app/artwork.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orv {

namespace {

// A globe: ocean, two continents and a few lines of latitude and longitude.
// penScale widens the lines for a globe drawn larger than the window icon.
void drawGlobe(QPainter &p, const QRectF &r, double penScale = 1)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 160));
    p.drawEllipse(r);

    QPainterPath clip;
    clip.addEllipse(r);
    p.save();
    p.setClipPath(clip);
    p.setBrush(QColor(0, 160, 0));
    const auto at = [&r](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
    QPolygonF west{at(0.18, 0.18), at(0.42, 0.12), at(0.48, 0.30), at(0.38, 0.42), at(0.44, 0.58),
                   at(0.36, 0.86), at(0.28, 0.70), at(0.20, 0.48), at(0.10, 0.36)};
    QPolygonF east{at(0.58, 0.20), at(0.86, 0.22), at(0.94, 0.40), at(0.80, 0.52), at(0.74, 0.76),
                   at(0.62, 0.66), at(0.60, 0.46), at(0.54, 0.34)};
    p.drawPolygon(west);
    p.drawPolygon(east);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 255, 255, 110), penScale));
    for (double k : {0.25, 0.5, 0.75})
        p.drawLine(at(0, k), at(1, k));
    p.drawEllipse(QRectF(at(0.25, 0), at(0.75, 1)));
    p.drawLine(at(0.5, 0), at(0.5, 1));
    p.restore();

    p.setPen(QPen(QColor(0, 0, 80), 1.5 * penScale));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
}

} // namespace

QPixmap earthPicture()
{
    QPixmap pixmap(240, 180);
    pixmap.fill(QColor(192, 192, 192));
    QPainter p(&pixmap);
    // The globe sits in the top-left corner, the part the page shows.
    drawGlobe(p, QRectF(6, 2, 108, 108));
    p.setPen(QColor(255, 255, 255));
    for (int i = 0; i < 40; ++i)
        p.drawPoint((i * 97) % 240, 112 + (i * 53) % 66);
    return pixmap;
}

QIcon windowIcon()
{
    // Drawn afresh at each size of the desktop's icon theme rather than scaled
    // from one picture; the 32-pixel globe is the window's own.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        const double unit = size / 32.0;
        drawGlobe(p, QRectF(unit, unit, size - 2 * unit, size - 2 * unit), std::max(1.0, unit));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon closeGlyph()
{
    // Drawn rather than taken from the style's standard icons, which look
    // through the icon themes and load the image format plugins (GIF, ICO,
    // JPEG) on the way: milliseconds of every start for a 16-pixel cross.
    // A brush's cross as the standard one is: the stroke rising to the right
    // the broader.
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        const QColor ink(32, 32, 32);
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 3.5), QPointF(12, 12.5));
        p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 4), QPointF(4, 12.5));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace orv
