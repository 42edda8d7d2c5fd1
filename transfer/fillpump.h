#pragma once
// Drives a fill in a program without an idle handler: a fill step whenever it
// is woken (attachTransfer() wakes it when the port's transmit buffer has
// drained and after a fault of the line, so that the fill sees it), and at
// once again after a step that left nothing to drain (the end of the file, a
// line that could not be sent).

#include <QObject>

namespace orv {

class Transfer;

class FillPump : public QObject {
    Q_OBJECT
public:
    explicit FillPump(Transfer &transfer, QObject *parent = nullptr);

    // Takes the first step from the event loop and follows the wakes from
    // then on.
    void start();
    void stop();
    bool running() const { return m_running; }
    // A fill step may be due: takes it, while the pump runs.
    void wake();

private:
    void post();

    Transfer &m_transfer;
    bool m_running = false;
    bool m_posted = false;
};

} // namespace orv
