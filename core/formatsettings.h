#pragma once
// The process-wide date and time formats. Every date and time text that the
// program writes or reads goes through them; the main window replaces them while
// it exists and puts the old ones back when it closes.

#include <QDate>
#include <QString>
#include <QTime>

namespace orv {

struct FormatSettings {
    QString shortDateFormat; // day "dd", month "MM", year "yy"/"yyyy", any other characters literal
    QChar dateSeparator;
    QString timeFormat;      // hour "hh", minutes "mm", seconds "ss"
    QChar timeSeparator;

    bool operator==(const FormatSettings &) const = default;
};

// The one process-wide instance, taken from the system's locale on first use.
FormatSettings &formatSettings();

// Date and time texts in the current formats.
QString dateToText(const QDate &date);
QString timeToText(const QTime &time);

} // namespace orv
