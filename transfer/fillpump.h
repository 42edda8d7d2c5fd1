#pragma once
// Drives a fill in a program without an idle handler: a fill step whenever
// the port's transmit buffer has drained, at once again after a step that
// left nothing to drain (the end of the file, a line that could not be sent),
// and after a fault of the line, so that the fill sees it.

#include <QObject>

namespace orv {

class ComPort;
class Transfer;

class FillPump : public QObject {
    Q_OBJECT
public:
    FillPump(Transfer &transfer, ComPort &port, QObject *parent = nullptr);

    // Takes the first step from the event loop and follows the port from
    // then on.
    void start();
    void stop();
    bool running() const { return m_running; }

private:
    void post();
    void step();

    Transfer &m_transfer;
    ComPort &m_port;
    bool m_running = false;
    bool m_posted = false;
};

} // namespace orv
