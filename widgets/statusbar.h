#pragma once
// A status bar of text panels along the bottom of the window: each panel has
// the width given for it, but the last, which runs to the right edge of the
// bar whatever width is given for it.

#include <QFrame>
#include <QList>

class QLabel;

namespace orv {

class StatusBar : public QFrame {
    Q_OBJECT
public:
    StatusBar(const QList<int> &panelWidths, QWidget *parent = nullptr);

    int panelCount() const { return int(m_panels.size()); }
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);

private:
    QList<QLabel *> m_panels;
};

} // namespace orv
