#pragma once
// Tab comes into a group of radio buttons on its checked item, as in any
// radio group: the checked item alone is a stop of Tab (with none checked, or
// the checked one disabled, the first item that is enabled), and the arrow
// keys move within the group, checking as they go (Qt's own handling of
// exclusive buttons, which checks only on the way from a checked item). Qt
// alone makes every item a stop until one of them has had the focus, and
// then keeps the stop on the one that had it, checked or not.
//
// The stop follows the checks, the enabling and the focus of the buttons; a
// group whose items change says so with setButtons().

#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;

namespace orv {

class RadioTabStop : public QObject {
    Q_OBJECT
public:
    explicit RadioTabStop(QObject *parent = nullptr);

    void setButtons(const QList<QAbstractButton *> &buttons);
    // The item Tab stops at now.
    QAbstractButton *stop() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QList<QPointer<QAbstractButton>> m_buttons;
};

} // namespace orv
