#include "widgets/application.h"

#include "core/exception.h"
#include "widgets/messages.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace orv {

namespace {
// Modal boxes opened by the idle handler run the event loop, which calls the
// idle handler again; deeper than this it is a box stacked on a box.
constexpr int MaxIdleDepth = 4;
} // namespace

// An application-wide event filter. QApplication gives the focus for a mouse
// press before the application's filters see that press as delivered to a
// widget, so a press that arrives while armed is the one that moved the focus.
class Application::ClickSwallower : public QObject {
public:
    using QObject::QObject;

    void arm()
    {
        QWidget *focus = QApplication::focusWidget();
        m_window = focus ? focus->window() : QApplication::activeWindow();
        m_state = State::Armed;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Input reaches the window's QWindow before its widgets; only the
        // delivery to a widget of the field's window counts. A message box
        // about the refusal is a window of its own and goes its way.
        if (m_state == State::Idle || !watched->isWidgetType() || !isInput(event->type()))
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (m_window && widget->window() != m_window)
            return false;
        const QEvent::Type type = event->type();
        const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;

        if (m_state == State::Armed) {
            // Only a press that moved the focus caused the refusal: one on a
            // control that takes the focus by a click, other than the field
            // that has it.
            if (press && widget != QApplication::focusWidget() && takesFocusOnClick(widget)) {
                m_button = static_cast<QMouseEvent *>(event)->button();
                m_state = State::SwallowRelease;
                event->accept();
                return true;
            }
            m_state = State::Idle;
            return false;
        }

        // SwallowRelease: the press was swallowed, so is its release and the
        // double click that the same press may bring.
        if (type == QEvent::MouseButtonPress) {
            // A new press: the release went elsewhere (into a message box's
            // modal loop, where it was dropped).
            m_state = State::Idle;
            return false;
        }
        if ((type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick)
            && static_cast<QMouseEvent *>(event)->button() == m_button) {
            if (type == QEvent::MouseButtonRelease)
                m_state = State::Idle;
            event->accept();
            return true;
        }
        return false;
    }

private:
    enum class State { Idle, Armed, SwallowRelease };

    // Whether a press on `widget` gives the focus to it or to a parent of it
    // within its window, as QApplication decides it.
    static bool takesFocusOnClick(QWidget *widget)
    {
        for (QWidget *w = widget; w; w = w->parentWidget()) {
            if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus)
                return true;
            if (w->isWindow())
                break;
        }
        return false;
    }

    static bool isInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            return true;
        default:
            return false;
        }
    }

    State m_state = State::Idle;
    QPointer<QWidget> m_window;
    Qt::MouseButton m_button = Qt::NoButton;
};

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

void Application::swallowPendingClick()
{
    Application &app = instance();
    if (!app.m_swallower) {
        app.m_swallower = new ClickSwallower(&app);
        QCoreApplication::instance()->installEventFilter(app.m_swallower);
    }
    app.m_swallower->arm();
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
