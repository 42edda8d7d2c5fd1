/*
 * Lays out sunken text labels from left to right, one for each given width, and reads or sets
 * their text by zero-based index, which must be in range.
 */
#include "statusbar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace orv {

StatusBar::StatusBar(const QList<int> &panelWidths, QWidget *parent) : QFrame(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    for (int width : panelWidths) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(m_panels.size()));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The 2 pixels taken off make up for the spacing: panels of widths 100 and 50 start at 0
        // and 100.
        panel->setFixedWidth(width - 2);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
        layout->addWidget(panel);
        m_panels << panel;
    }
    layout->addStretch(1);
}

QString StatusBar::panelText(int panel) const { return m_panels.at(panel)->text(); }

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_panels.at(panel)->setText(text);
    m_panels.at(panel)->setAccessibleName(text);
}

} // namespace orv
