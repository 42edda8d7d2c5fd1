// Fuzzes the readers of what the user types into the clock fields and the
// "Synchro" field: date and time texts under the formats the main window
// installs ("dd-MM-yy" with '-', "hh:mm:ss" with ':'), and the two hexadecimal
// digits of the synchronisation character.
//
// Input: a text, UTF-8.
//
// Promises checked: a date or time that is read is a valid one; the throwing
// readers fail exactly when the others give nothing, with their message; blanks
// before or after the text change nothing; a date or time written in the
// window's formats reads back as itself; only the first two bytes of the
// synchronisation text count.

#include "check.h"
#include "setup/datetext.h"
#include "link/exchange.h"

#include <QStringEncoder>

namespace {

int thisYear = 0;

void checkDate(const QString &text)
{
    // The century comes from the current year; try a few, the real one first.
    for (int year : {thisYear, 1, 99, 100, 1999, 2100, 9999}) {
        const auto date = orv::textToDate(text, year);
        FUZZ_CHECK(orv::textToDate(QLatin1String("  ") + text + QLatin1String("  "), year) == date, text);
        if (!date)
            continue;
        FUZZ_CHECK(date->isValid() && date->year() >= 1, text);
        if (date->year() / 100 == year / 100)
            FUZZ_CHECK(orv::textToDate(orv::dateToText(*date), year) == date, text);
    }

    const auto date = orv::textToDate(text);
    try {
        const QDate d = orv::parseDate(text);
        FUZZ_CHECK(date && d == *date, text);
    } catch (const orv::EConvertError &e) {
        FUZZ_CHECK(!date, text);
        FUZZ_CHECK(e.message() == QLatin1Char('\'') + text + QLatin1String("' is not a valid date"), text);
    }
}

void checkTime(const QString &text)
{
    const auto time = orv::textToTime(text);
    FUZZ_CHECK(orv::textToTime(QLatin1String("  ") + text + QLatin1String("  ")) == time, text);
    if (time) {
        FUZZ_CHECK(time->isValid() && time->msec() == 0, text);
        FUZZ_CHECK(orv::textToTime(orv::timeToText(*time)) == time, text);
    }
    try {
        const QTime t = orv::parseTime(text);
        FUZZ_CHECK(time && t == *time, text);
    } catch (const orv::EConvertError &e) {
        FUZZ_CHECK(!time, text);
        FUZZ_CHECK(e.message() == QLatin1Char('\'') + text + QLatin1String("' is not a valid time"), text);
    }
}

void checkSync(const QString &text)
{
    QStringEncoder encode("windows-1250");
    const QByteArray bytes = encode(text);
    const std::uint8_t value = orv::HexPairToByte(bytes);
    FUZZ_CHECK(orv::HexPairToByte(bytes.left(2)) == value, text);
    // A missing digit counts as a blank.
    QByteArray padded = bytes.left(2);
    while (padded.size() < 2)
        padded += ' ';
    FUZZ_CHECK(orv::HexPairToByte(std::uint8_t(padded[0]), std::uint8_t(padded[1])) == value, text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    orv::formatSettings() = orv::programFormats(); // the main window's formats
    thisYear = QDate::currentDate().year();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkDate(text);
    checkTime(text);
    checkSync(text);
    return 0;
}
