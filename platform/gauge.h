#pragma once
// A progress gauge showing a whole percentage; values outside 0 to 100 show as
// 0 or 100.

#include <QProgressBar>

namespace orv {

class Gauge : public QProgressBar {
    Q_OBJECT
public:
    explicit Gauge(QWidget *parent = nullptr);
    int progress() const { return value(); }
    void setProgress(int percent);
};

} // namespace orv
