#pragma once
// The PC's local date and time for the live clock, taken from the system once
// a second. The idle handler that shows them runs at every pass of the event
// loop, several times a line during an emptying, and each reading of the
// local time looks at the system's time zone (a stat() of /etc/localtime):
// between two readings the clock knows that the second has not changed, and it
// wakes the loop (secondBegun()) just after the next one begins, so that the
// new second shows at once.

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace orv {

class LiveClock : public QObject {
    Q_OBJECT
public:
    using Reader = std::function<QDateTime()>;
    explicit LiveClock(Reader now = &QDateTime::currentDateTime, QObject *parent = nullptr);

    // The local date and time when a new second may have begun since the last
    // reading, which sets the wake for the next one; nothing otherwise.
    std::optional<QDateTime> newSecond();

signals:
    void secondBegun();

private:
    Reader m_now;
    QTimer m_wake;
};

} // namespace orv
