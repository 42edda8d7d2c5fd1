#include "widgets/gauge.h"

namespace orv {

Gauge::Gauge(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setAlignment(Qt::AlignCenter);
    setFormat(QStringLiteral("%p%"));
    setTextVisible(true);
}

void Gauge::setProgress(int percent)
{
    setValue(std::clamp(percent, 0, 100));
}

void Gauge::setBarColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Highlight, color);
    p.setColor(QPalette::HighlightedText, color.lightness() < 128 ? Qt::white : Qt::black);
    setPalette(p);
}

} // namespace orv
