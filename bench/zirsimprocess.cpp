#include "zirsimprocess.h"

#include "measure.h"

#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

#ifndef ORVELIN_ZIRSIM
#error "ORVELIN_ZIRSIM must name the simulator program"
#endif

namespace orvbench {

// ---- Zirsim -------------------------------------------------------------------

Zirsim::Zirsim(const Env &env, const QStringList &args, const QString &name)
    : m_statePath(env.path(name + QStringLiteral(".state")))
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator ends with the benchmark, also when the benchmark is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral(ORVELIN_ZIRSIM), args + QStringList{QStringLiteral("--state"), m_statePath});
    if (!m_process.waitForStarted(5000))
        return;
    QByteArray first;
    while (!first.contains('\n') && m_process.waitForReadyRead(5000))
        first += m_process.readAll();
    m_slave = QString::fromLocal8Bit(first.left(first.indexOf('\n')).trimmed());
}

Zirsim::~Zirsim() { stop(); }

QJsonObject Zirsim::state(int timeoutMs)
{
    if (m_stopped || m_process.state() != QProcess::Running)
        return {};
    QFile::remove(m_statePath);
    ::kill(pid_t(m_process.processId()), SIGUSR1);
    // Written through a temporary file and renamed: once it is there it is whole.
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1'000'000;
    while (!QFile::exists(m_statePath) && nowNs() < deadline)
        QThread::usleep(500);
    QFile file(m_statePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject Zirsim::stop()
{
    if (m_stopped)
        return {};
    m_stopped = true;
    if (m_process.state() == QProcess::NotRunning)
        return {};
    QFile::remove(m_statePath);
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return {};
    }
    QFile file(m_statePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QList<QJsonObject> Zirsim::events(const QString &logPath, const QString &ev)
{
    QList<QJsonObject> out;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return out;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        // Cheap filter first: the log of a long run holds many events.
        if (!ev.isEmpty() && !line.contains("\"" + ev.toLatin1() + "\""))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (ev.isEmpty() || event.value(QStringLiteral("ev")).toString() == ev)
            out.append(event);
    }
    return out;
}

} // namespace orvbench
