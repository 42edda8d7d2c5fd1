#include "application.h"

#include "exception.h"
#include "messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace orv {

namespace {
// Modal boxes opened by the idle handler run the event loop, which calls the
// idle handler again; deeper than this it is a box stacked on a box.
constexpr int MaxIdleDepth = 4;
} // namespace

Application &Application::instance()
{
    static Application app;
    return app;
}

Application::Application() : m_soon(new QTimer(this))
{
    m_soon->setSingleShot(true);
    m_soon->setInterval(0);
    connect(m_soon, &QTimer::timeout, this, &Application::callIdle);
    auto *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Application::callIdle, Qt::DirectConnection);
}

void Application::setOnIdle(IdleHandler handler)
{
    m_onIdle = std::move(handler);
    if (m_onIdle)
        idleSoon();
}

void Application::idleSoon()
{
    if (!m_soon->isActive())
        m_soon->start();
}

void Application::callIdle()
{
    if (!m_onIdle || m_depth >= MaxIdleDepth)
        return;
    ++m_depth;
    // Keep the handler alive even if it detaches itself.
    const IdleHandler handler = m_onIdle;
    bool done = true;
    handle([&] { handler(done); });
    m_idleWanted = !done;
    --m_depth;
}

void Application::handle(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        showException(e);
    }
}

void Application::showException(const std::exception &e)
{
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        Messages::showError(ex->message());
    else
        Messages::showError(QString::fromLocal8Bit(e.what()));
}

} // namespace orv
