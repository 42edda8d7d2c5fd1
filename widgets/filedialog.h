#pragma once
// The open-file dialog of the window: the file name is typed in a plain edit
// field, with no filter, title, default extension or initial folder; it
// offers the name given to it. Every dialog goes through this one layer, so
// that a test can answer it in advance.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orv {

class FileDialog {
public:
    // The name the user picked, made absolute, or nothing on a cancel.
    static std::optional<QString> getOpenFileName(QWidget *parent, const QString &offered);

    // With a responder installed no dialog is shown: the responder sees the
    // name offered and gives the name picked, or nothing for a cancel.
    using Responder = std::function<std::optional<QString>(const QString &offered)>;
    static void setResponder(Responder responder);
    static bool hasResponder();
};

} // namespace orv
