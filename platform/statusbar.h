#pragma once
// A status bar of fixed-width text panels along the bottom of the window.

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
