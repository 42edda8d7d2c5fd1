#pragma once
// The file dialogs of the window: the file name is typed in a plain edit
// field, with no filter, default extension or initial folder; each offers the
// name given to it. The open dialog picks a file to read; the save dialog
// ("Uložit jako") a file to write, and asks before a file that exists and is
// not empty is picked, as writing it empties it. Every dialog goes through
// this one layer, so that a test can answer it in advance.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orv {

class FileDialog {
public:
    enum class Kind { Open, Save };

    // The name the user picked, made absolute, or nothing on a cancel.
    static std::optional<QString> getOpenFileName(QWidget *parent, const QString &offered);
    // The same for a file to write; a file that exists and is not empty is
    // picked only when the question whether to empty it is answered OK
    // (Messages::ask()), and nothing otherwise.
    static std::optional<QString> getSaveFileName(QWidget *parent, const QString &offered);

    // With a responder installed no dialog is shown: the responder sees the
    // name offered and gives the name picked, or nothing for a cancel; the
    // save dialog's question is asked all the same.
    using Responder = std::function<std::optional<QString>(const QString &offered)>;
    static void setResponder(Responder responder);
    static bool hasResponder();
    // The kind of the dialog asked last.
    static Kind lastKind();
};

} // namespace orv
