#pragma once
// A progress gauge showing a whole percentage; values outside 0 to 100 show as
// 0 or 100. Screen readers read it as a progress bar with its name, its value
// and, when it has one, the label that says what it measures.

#include <QPointer>
#include <QProgressBar>

namespace orv {

class Gauge : public QProgressBar {
    Q_OBJECT
public:
    explicit Gauge(QWidget *parent = nullptr);
    int progress() const { return value(); }
    void setProgress(int percent);
    // The colour of the bar; the percentage over it is drawn in white or
    // black, whichever reads better on it.
    void setBarColor(const QColor &color);
    // The label that says what the gauge measures: a screen reader reads the
    // gauge as labelled by it.
    void setLabel(QWidget *label) { m_label = label; }
    QWidget *label() const { return m_label; }

private:
    QPointer<QWidget> m_label;
};

} // namespace orv
