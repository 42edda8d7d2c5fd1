#include "setup/datetext.h"

#include "core/formatsettings.h"

#include <vector>

namespace orv {

namespace {

// Reads the text from left to right, the way both kinds of text are read.
class Scanner {
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(' '))
            ++m_pos;
    }
    // A number of one to four digits after optional blanks; `digits` tells
    // how many it had.
    std::optional<int> number(int *digits = nullptr)
    {
        skipBlanks();
        int value = 0;
        int count = 0;
        // isDigit() also accepts digits of other scripts; the limit of 128 leaves 0 to 9, for
        // which subtracting '0' gives the value.
        while (m_pos < m_text.size() && m_text.at(m_pos).isDigit() && m_text.at(m_pos).unicode() < 128) {
            // A fifth digit makes the whole number fail; it is not left over for the next read.
            if (++count > 4)
                return std::nullopt;
            value = value * 10 + (m_text.at(m_pos).unicode() - '0');
            ++m_pos;
        }
        if (count == 0)
            return std::nullopt;
        if (digits)
            *digits = count;
        return value;
    }
    // The separator after optional blanks.
    bool separator(QChar c)
    {
        skipBlanks();
        // On a mismatch at most blanks have been consumed, which the other reads skip as well, so
        // the caller can try something else next.
        if (m_pos < m_text.size() && m_text.at(m_pos) == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool atEnd()
    {
        skipBlanks();
        return m_pos >= m_text.size();
    }

private:
    // Held by reference: the text must outlive the scanner.
    const QString &m_text;
    qsizetype m_pos = 0;
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m or y in the format decides, in either case: "dd-MM-yy" gives DMY. A format with
// none of them counts as DMY.
DateOrder dateOrder(const QString &format)
{
    for (QChar c : format) {
        switch (c.toLower().unicode()) {
        case 'd': return DateOrder::DMY;
        case 'm': return DateOrder::MDY;
        case 'y': return DateOrder::YMD;
        default: break;
        }
    }
    return DateOrder::DMY;
}

} // namespace

std::optional<QDate> textToDate(const QString &text, int currentYear)
{
    const FormatSettings &formats = formatSettings();
    Scanner scan(text);
    std::vector<int> numbers;
    int digits[3] = {0, 0, 0};
    const auto first = scan.number(&digits[0]);
    if (!first)
        return std::nullopt;
    numbers.push_back(*first);
    while (numbers.size() < 3) {
        // A separator, then blanks, may end the text.
        if (!scan.separator(formats.dateSeparator) || scan.atEnd())
            break;
        // The count of numbers read so far is the index of the next one, which keeps digits in
        // step with numbers.
        const auto n = scan.number(&digits[numbers.size()]);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    if (numbers.size() == 3)
        scan.separator(formats.dateSeparator);
    // A single number is no date, and text left over after the numbers is refused.
    if (!scan.atEnd() || numbers.size() < 2)
        return std::nullopt;

    int day = 0, month = 0, year = currentYear;
    int yearDigits = 0;
    const DateOrder order = dateOrder(formats.shortDateFormat);
    if (numbers.size() == 2) {
        if (order == DateOrder::MDY || order == DateOrder::YMD) {
            month = numbers[0];
            day = numbers[1];
        } else {
            day = numbers[0];
            month = numbers[1];
        }
    } else {
        switch (order) {
        case DateOrder::DMY:
            day = numbers[0], month = numbers[1], year = numbers[2], yearDigits = digits[2];
            break;
        case DateOrder::MDY:
            month = numbers[0], day = numbers[1], year = numbers[2], yearDigits = digits[2];
            break;
        case DateOrder::YMD:
            year = numbers[0], month = numbers[1], day = numbers[2], yearDigits = digits[0];
            break;
        }
        // The digits typed decide, not the value: with currentYear 2025, "24" becomes 2000 + 24 =
        // 2024, while "0024" stays the year 24.
        if (yearDigits <= 2)
            year += currentYear / 100 * 100;
    }
    if (year < 1 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

std::optional<QTime> textToTime(const QString &text)
{
    const QChar separator = formatSettings().timeSeparator;
    Scanner scan(text);
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const auto n = scan.number();
        if (!n)
            return std::nullopt;
        parts[i] = *n;
        // A separator that was read obliges a number to follow: "7" is 07:00:00, but "7" with a
        // separator behind it fails in the next round.
        if (i == 2 || !scan.separator(separator))
            break;
    }
    if (!scan.atEnd())
        return std::nullopt;
    // The scanner reads no sign, so only the upper bounds need a check.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return std::nullopt;
    return QTime(parts[0], parts[1], parts[2]);
}

FormatSettings programFormats()
{
    return {QStringLiteral("dd-MM-yy"), QLatin1Char('-'), QStringLiteral("hh:mm:ss"), QLatin1Char(':')};
}

// The window shows these through its default error display in the words it
// was designed with, which are English: they are kept as they are, the one
// place where the program's messages are not Czech.
namespace {
const char *const NoDate = "'%1' is not a valid date";
const char *const NoTime = "'%1' is not a valid time";
const char *const NoDateOfNumbers = "Invalid argument to date encode";
const char *const NoTimeOfNumbers = "Invalid argument to time encode";
} // namespace

QDate parseDate(const QString &text)
{
    const auto date = textToDate(text);
    if (!date)
        throw EConvertError(QString::fromLatin1(NoDate).arg(text));
    return *date;
}

QTime parseTime(const QString &text)
{
    const auto time = textToTime(text);
    if (!time)
        throw EConvertError(QString::fromLatin1(NoTime).arg(text));
    return *time;
}

QDate encodeDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        throw EConvertError(QString::fromLatin1(NoDateOfNumbers));
    return QDate(year, month, day);
}

QTime encodeTime(int hour, int minute, int second)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        throw EConvertError(QString::fromLatin1(NoTimeOfNumbers));
    return QTime(hour, minute, second);
}

} // namespace orv
