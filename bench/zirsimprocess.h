#pragma once
// The simulator as a process of its own, so that the processor time and
// memory measured are the window's alone.
#include "benchenv.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvbench {

// zirsim as a child process. Its state (counters, data line, memory) is read
// through --state and SIGUSR1, its events through --log.
class Zirsim {
public:
    // `args` are zirsim's options; --state is added.
    Zirsim(const Env &env, const QStringList &args, const QString &name = QStringLiteral("zirsim"));
    ~Zirsim();
    bool ok() const { return !m_slave.isEmpty(); }
    QString slave() const { return m_slave; }
    // The state as the device has it now; empty when it did not come.
    QJsonObject state(int timeoutMs = 3000);
    // Ends the device; returns the state written at exit.
    QJsonObject stop();
    // Events of the --log file of kind `ev` (all when empty), in order.
    static QList<QJsonObject> events(const QString &logPath, const QString &ev = QString());

private:
    QProcess m_process;
    QString m_statePath;
    QString m_slave;
    bool m_stopped = false;
};

} // namespace orvbench
