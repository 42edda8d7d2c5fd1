#include "widgets/statusbar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>

namespace orv {

StatusBar::StatusBar(const QList<int> &panelWidths, QWidget *parent) : QFrame(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    for (qsizetype i = 0; i < panelWidths.size(); ++i) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
        const bool last = i == panelWidths.size() - 1;
        if (last) {
            // Takes the rest of the bar; its text may be wider than its own
            // size hint would allow.
            panel->setMinimumWidth(0);
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        } else {
            panel->setFixedWidth(panelWidths.at(i) - 2);
        }
        layout->addWidget(panel, last ? 1 : 0);
        m_panels << panel;
    }
}

QString StatusBar::panelText(int panel) const { return m_panels.at(panel)->text(); }

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_panels.at(panel)->setText(text);
    m_panels.at(panel)->setAccessibleName(text);
    if (panel == panelCount() - 1)
        announce(text);
}

void StatusBar::announce(const QString &text)
{
    if (text != accessibleName()) {
        // Signals the change of name itself.
        setAccessibleName(text);
        return;
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace orv
