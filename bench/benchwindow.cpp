#include "benchwindow.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace orvbench {

Window::Window(const QString &captureFile) : m_fixture(QDir::currentPath())
{
    m_fixture.onShown = [](const orv::Messages::Record &record) {
        if (record.text != QStringLiteral("Je správně zasunutý propojovací káblík ?"))
            std::fprintf(stderr, "message: %s\n", qPrintable(record.text));
    };
    m_fixture.answerFileDialog(captureFile.isEmpty() ? std::nullopt : std::optional<QString>(captureFile));
    m_fixture.create();
}

void runFor(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

Rig::Rig(const Env &env, const QStringList &simArgs, const QString &captureFile,
         const std::function<QString(const QString &node)> &portFor)
    : m_sim(env, simArgs)
{
    if (!m_sim.ok())
        return;
    const QString port = portFor ? portFor(m_sim.slave()) : m_sim.slave();
    if (port.isEmpty())
        return;
    Env::mapCom2(port);
    m_window = std::make_unique<Window>(captureFile);
    m_window->showTransferPage();
    if (!captureFile.isEmpty())
        m_window->setChecked("CheckBox4", true);
}

} // namespace orvbench
