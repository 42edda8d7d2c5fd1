#pragma once
// Reading date and time texts, and building dates and times from numbers,
// by the rules every date and time of the program follows.
//
// A date text is numbers separated by the date separator of the current
// formats, in the order of the short date format (day, month, year for
// "dd-MM-yy"). Blanks before any number or separator are skipped. A year of
// one or two digits is taken in the current century. Two numbers alone are
// day and month of the current year. A separator and blanks may end the text;
// nothing else may follow. The result must be a date of the Gregorian
// calendar.
//
// A time text is the hour, optionally followed by the time separator and the
// minutes, and then by the separator and the seconds. Blanks before any number
// or separator are skipped and may end the text; nothing else may follow.
// Hour 0 to 23, minutes and seconds 0 to 59; missing ones count as 0.

#include "core/exception.h"
#include "core/formatsettings.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

namespace orv {

// A text that is no date or time, or numbers that make none.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The formats of the program's date and time fields, "dd-MM-yy" and
// "hh:mm:ss": the window installs them while it exists, and programs without
// a window read and write the device's clock in them.
FormatSettings programFormats();

// The date of a text, read by the current formats; nothing when it is none.
// `currentYear` gives the century of two-digit years and the year of a date
// of two numbers.
std::optional<QDate> textToDate(const QString &text, int currentYear = QDate::currentDate().year());
std::optional<QTime> textToTime(const QString &text);

// The same, failing with EConvertError "'…' is not a valid date" or
// "'…' is not a valid time".
QDate parseDate(const QString &text);
QTime parseTime(const QString &text);

// A date or time from its numbers; EConvertError "Invalid argument to date
// encode" or "Invalid argument to time encode" when they make none.
QDate encodeDate(int year, int month, int day);
QTime encodeTime(int hour, int minute, int second);

} // namespace orv
