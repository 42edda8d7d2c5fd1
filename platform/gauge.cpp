#include "gauge.h"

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

} // namespace orv
