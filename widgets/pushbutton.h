#pragma once
// A push button that Enter presses as Space does: pressed down while the key
// is down, clicked when it is let go; a key held down clicks once. Qt gives
// Enter to a button only as a dialog's default button; outside a dialog it
// would do nothing, and a technician at the keyboard expects it to press the
// focused button.

#include <QPushButton>

namespace orv {

class PushButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};

} // namespace orv
