#pragma once
// The application object's services to the window: the single idle handler and
// the default error display for failures that escape a handler.
//
// The idle handler is called whenever the event loop, a modal box's included,
// has nothing left to do and is about to wait. Its done flag comes in true; a
// handler that clears it asks to be called again as soon as there is something
// to do. The loop does not spin for it: the handler's owner wakes the loop
// when idle work becomes due (a timer for a clock display, the transmit buffer
// running dry) with idleSoon(), so the program sleeps while nothing happens.
//
// A click while a field refuses to be left: Qt moves the focus for a mouse
// press before it delivers the press, so a field that takes the focus back on
// being left (a masked edit with a required position empty, a date or time
// check) would still let the click on the button run the button's handler.
// Such a field calls swallowPendingClick() while the focus is being moved; the
// refusal then wins and the click goes nowhere.

#include <QObject>
#include <QTimer>

#include <functional>

namespace orv {

class Application : public QObject {
    Q_OBJECT
public:
    using IdleHandler = std::function<void(bool &done)>;

    static Application &instance();

    // Installs the idle handler, or detaches it with an empty function.
    void setOnIdle(IdleHandler handler);
    bool hasIdleHandler() const { return bool(m_onIdle); }
    // Whether the last idle call asked to be called again.
    bool idleWanted() const { return m_idleWanted; }

    // Asks for an idle call as soon as the events now waiting are handled:
    // the wake-up for idle work that has become due.
    void idleSoon();

    // Runs a handler of the window. A failure that escapes it is shown by the
    // default error display and the program goes on.
    static void handle(const std::function<void()> &handler);
    static void showException(const std::exception &e);

    // Called by a field that takes the focus back while the focus is being
    // moved away from it: the mouse press that moved the focus, if any, and
    // its release do not reach the control they were aimed at. Call it from
    // the field's focus-out handling (or a handler run from there), before or
    // after a message box about the refusal. When no press is pending (the
    // field was left by a key), the next key or mouse event in the window
    // ends the wait and goes through; so does a press on the focused field.
    static void swallowPendingClick();

private:
    Application();
    void callIdle();

    IdleHandler m_onIdle;
    QTimer *m_soon;
    class ClickSwallower;
    ClickSwallower *m_swallower = nullptr;
    bool m_idleWanted = false;
    int m_depth = 0;
};

} // namespace orv
