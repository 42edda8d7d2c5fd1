#include "widgets/radiotabstop.h"

#include <QAbstractButton>
#include <QEvent>

namespace orv {

RadioTabStop::RadioTabStop(QObject *parent) : QObject(parent) {}

void RadioTabStop::setButtons(const QList<QAbstractButton *> &buttons)
{
    for (const QPointer<QAbstractButton> &b : std::as_const(m_buttons)) {
        if (b) {
            b->removeEventFilter(this);
            disconnect(b, nullptr, this, nullptr);
        }
    }
    m_buttons.clear();
    for (QAbstractButton *b : buttons) {
        m_buttons << b;
        b->installEventFilter(this);
        connect(b, &QAbstractButton::toggled, this, &RadioTabStop::place);
    }
    place();
}

QAbstractButton *RadioTabStop::stop() const
{
    QAbstractButton *checked = nullptr;
    QAbstractButton *firstEnabled = nullptr;
    for (const QPointer<QAbstractButton> &b : m_buttons) {
        if (!b)
            continue;
        if (b->isEnabled() && b->isChecked())
            return b;
        if (!firstEnabled && b->isEnabled())
            firstEnabled = b;
        if (!checked && b->isChecked())
            checked = b;
    }
    if (firstEnabled)
        return firstEnabled;
    // A group disabled whole: the stop waits on its choice for the group to
    // come back.
    if (checked)
        return checked;
    return m_buttons.isEmpty() ? nullptr : m_buttons.first().data();
}

void RadioTabStop::place()
{
    QAbstractButton *const target = stop();
    for (const QPointer<QAbstractButton> &b : std::as_const(m_buttons)) {
        if (!b)
            continue;
        const Qt::FocusPolicy policy =
            b == target ? Qt::FocusPolicy(b->focusPolicy() | Qt::TabFocus) : Qt::FocusPolicy(b->focusPolicy() & ~Qt::TabFocus);
        if (policy != b->focusPolicy())
            b->setFocusPolicy(policy);
    }
}

bool RadioTabStop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::EnabledChange:
    // Qt hands the stop to an item that takes the focus; once the focus has
    // gone on, it is the checked item's again.
    case QEvent::FocusOut:
        place();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orv
