#pragma once
// Every message box of the program goes through this one layer, so that a test
// can answer the boxes in advance and see what they said.

#include <QString>
#include <functional>

namespace orv {

class Messages {
public:
    enum class Kind {
        Plain,    // the text, one OK button, no icon, the application title as caption
        Question, // a title of its own, OK and Cancel, no icon
        Error,    // the default error display: the application title, the text, OK, stop icon
    };
    enum class Answer { Ok, Cancel };

    struct Record {
        Kind kind;
        QString caption;
        QString text;
    };
    using Responder = std::function<Answer(const Record &)>;

    // The title of the application: task bar, plain boxes and the error display.
    static void setApplicationTitle(const QString &title);
    static QString applicationTitle();

    static void showMessage(const QString &text);
    static Answer ask(const QString &caption, const QString &text);
    // Shows a failure's message with one added ".".
    static void showError(const QString &message);
    // The same for a failure that no caller waits on (a line that went away
    // under an open port): shown at once when no box is open, otherwise as
    // soon as the boxes open now have closed, so that it never opens on top
    // of another box. `owner` (any address that stands for the poster) lets
    // the poster ask waiting() about it.
    static void postError(const QString &message, const void *owner = nullptr);
    // The same for a plain message (a transfer's, from the idle handler or an
    // event of the port, which may come while another box is open).
    static void postMessage(const QString &text, const void *owner = nullptr);
    // Whether a message that `owner` posted is still to be read: waiting for
    // the boxes open now to close (or an exchange to end), or open itself.
    static bool waiting(const void *owner);

    // An exchange with the device runs for the life of this object (the
    // set-up of "Nastav", a clock read): posted messages wait until it is
    // over, so that no box opens inside one of its pauses and holds the
    // device waiting for the next command. Scopes may nest.
    class Exchange {
    public:
        Exchange();
        ~Exchange();
        Exchange(const Exchange &) = delete;
        Exchange &operator=(const Exchange &) = delete;
    };

    // The system's default beep. Counted, so that a test can tell whether the
    // program beeped.
    static void beep();
    static int beepCount();

    // With a responder installed no box is shown: the responder sees each one,
    // at the moment it would open, and gives the button that closes it.
    static void setResponder(Responder responder);
    static bool hasResponder();
};

} // namespace orv
