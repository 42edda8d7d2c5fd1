#pragma once
// A status bar of text panels along the bottom of the window: each panel has
// the width given for it, but the last, which runs to the right edge of the
// bar whatever width is given for it.
//
// The last panel holds the bar's messages. A screen reader learns of each
// message as of a status bar's in Qt: the bar, a status bar to it, takes the
// message as its accessible name, and every message signals a change of name,
// the same message again too. announce() tells it of a message that no panel
// shows.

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
    // The message a screen reader hears last: the last panel's text, or what
    // was announced after it.
    QString message() const { return accessibleName(); }
    void announce(const QString &text);

private:
    QList<QLabel *> m_panels;
};

} // namespace orv
