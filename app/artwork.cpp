#include "artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace orv {

namespace {

// A globe: ocean, two continents and a few lines of latitude and longitude.
void drawGlobe(QPainter &p, const QRectF &r)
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
    p.setPen(QPen(QColor(0, 255, 255, 110), 1));
    for (double k : {0.25, 0.5, 0.75})
        p.drawLine(at(0, k), at(1, k));
    p.drawEllipse(QRectF(at(0.25, 0), at(0.75, 1)));
    p.drawLine(at(0.5, 0), at(0.5, 1));
    p.restore();

    p.setPen(QPen(QColor(0, 0, 80), 1.5));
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
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawGlobe(p, QRectF(1, 1, 30, 30));
    return QIcon(pixmap);
}

} // namespace orv
