#pragma once
// The system's errors (errno values) in the user's words: the one table of
// them. The words depend on what failed: a missing file's folder reads
// "složka neexistuje", a missing port "zařízení neexistuje". An error the
// table does not know keeps the system's own text, without its full stop.

#include <QString>

namespace orv {

enum class ErrorSubject {
    File,   // a file or a folder of the user's
    Device, // a serial port, its node or its line
};

QString errorText(int error, ErrorSubject subject);

// The errno value whose system text (strerror) is `text`, 0 for none: what
// is left of an error that a library hands over as text only.
int errorFromSystemText(const QString &text);

// `text` trimmed, without a full stop at its end; "neznámá chyba" when
// nothing is left.
QString withoutFullStop(const QString &text);

} // namespace orv
