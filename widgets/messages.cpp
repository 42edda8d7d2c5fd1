#include "widgets/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace orv {

namespace {
QString g_title = QStringLiteral("Orvelin");
Messages::Responder g_responder;
int g_beeps = 0;
// The one count of the boxes open, one over another or one at a time: who
// posted each, innermost last (null for a box whose caller waits on it).
QList<const void *> g_open;
// Messages waiting for the open boxes to close.
struct Posted {
    QString text;
    bool error;                   // for the default error display
    const void *owner;
};
QList<Posted> g_posted;
bool g_flushPosted = false;
// Exchanges with the device running now (Messages::Exchange).
int g_exchanges = 0;

// Whether a posted message may open now: no box open and no exchange running.
bool postedMayOpen()
{
    return g_open.isEmpty() && g_exchanges == 0;
}

Messages::Answer present(const Messages::Record &record, const void *owner = nullptr);

// Shows a posted message now.
void showPosted(const Posted &posted)
{
    if (posted.error)
        present({Messages::Kind::Error, g_title, posted.text + QLatin1Char('.')}, posted.owner);
    else
        present({Messages::Kind::Plain, g_title, posted.text}, posted.owner);
}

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
        while (postedMayOpen() && !g_posted.isEmpty())
            showPosted(g_posted.takeFirst());
    });
}

// Shows a message at once when no box is open and no exchange runs, else once
// they are over.
void post(Posted posted)
{
    if (!postedMayOpen())
        g_posted.append(std::move(posted));
    else
        showPosted(posted);
}

Messages::Answer present(const Messages::Record &record, const void *owner)
{
    g_open.append(owner);
    struct Closed {
        ~Closed()
        {
            g_open.removeLast();
            if (g_open.isEmpty())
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
    case Messages::Kind::Plain:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Messages::Kind::Question:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Messages::Kind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // The buttons say "OK" and "Cancel" whatever language Qt's own texts are
    // in.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    if (QAbstractButton *cancel = box.button(QMessageBox::Cancel))
        cancel->setText(QStringLiteral("Cancel"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(record.kind == Messages::Kind::Question ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? Messages::Answer::Ok : Messages::Answer::Cancel;
}
} // namespace

Messages::Exchange::Exchange()
{
    ++g_exchanges;
}

Messages::Exchange::~Exchange()
{
    if (--g_exchanges == 0 && g_open.isEmpty())
        flushPosted();
}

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

void Messages::postError(const QString &message, const void *owner)
{
    post({message, true, owner});
}

void Messages::postMessage(const QString &text, const void *owner)
{
    post({text, false, owner});
}

bool Messages::waiting(const void *owner)
{
    return owner
           && (g_open.contains(owner)
               || std::any_of(g_posted.begin(), g_posted.end(), [owner](const Posted &p) { return p.owner == owner; }));
}

} // namespace orv
