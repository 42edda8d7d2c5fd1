#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace orv {

namespace {
QString g_title = QStringLiteral("Orvelin");
Messages::Responder g_responder;
int g_beeps = 0;
int g_open = 0;                 // boxes open, one over another or one at a time
// Messages waiting for the open boxes to close.
struct Posted {
    QString text;
    bool error;                   // for the default error display
    std::function<void()> closed;
};
QList<Posted> g_posted;

// Shows a posted message now; `closed` runs however the box ends.
void showPosted(const Posted &posted)
{
    struct Closed {
        const std::function<void()> &closed;
        ~Closed()
        {
            if (closed)
                closed();
        }
    } done{posted.closed};
    if (posted.error)
        Messages::showError(posted.text);
    else
        Messages::showMessage(posted.text);
}
bool g_flushPosted = false;

// Shows the messages that waited, one after another, once no box is open. Runs
// from the event loop, not from inside the box that has just closed, whose
// caller may open the next box of its own at once.
void flushPosted()
{
    if (g_flushPosted || g_posted.isEmpty())
        return;
    g_flushPosted = true;
    QTimer::singleShot(0, qApp, [] {
        g_flushPosted = false;
        while (g_open == 0 && !g_posted.isEmpty())
            showPosted(g_posted.takeFirst());
    });
}

// Shows a message at once when no box is open, else once they have closed.
void post(Posted posted)
{
    if (g_open > 0)
        g_posted.append(std::move(posted));
    else
        showPosted(posted);
}
} // namespace

void Messages::setApplicationTitle(const QString &title) { g_title = title; }
QString Messages::applicationTitle() { return g_title; }

void Messages::setResponder(Responder responder) { g_responder = std::move(responder); }
bool Messages::hasResponder() { return bool(g_responder); }

void Messages::beep()
{
    ++g_beeps;
    QApplication::beep();
}

int Messages::beepCount() { return g_beeps; }

void Messages::showMessage(const QString &text)
{
    present({Kind::Plain, g_title, text});
}

Messages::Answer Messages::ask(const QString &caption, const QString &text)
{
    return present({Kind::Question, caption, text});
}

void Messages::showError(const QString &message)
{
    present({Kind::Error, g_title, message + QLatin1Char('.')});
}

void Messages::postError(const QString &message, std::function<void()> closed)
{
    post({message, true, std::move(closed)});
}

void Messages::postMessage(const QString &text, std::function<void()> closed)
{
    post({text, false, std::move(closed)});
}

Messages::Answer Messages::present(const Record &record)
{
    ++g_open;
    struct Closed {
        ~Closed()
        {
            if (--g_open == 0)
                flushPosted();
        }
    } closed;
    if (g_responder)
        return g_responder(record);

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(record.caption);
    box.setText(record.text);
    box.setTextFormat(Qt::PlainText);
    switch (record.kind) {
    case Kind::Plain:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Question:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Kind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(record.kind == Kind::Question ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

} // namespace orv
