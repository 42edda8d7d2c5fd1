#include "core/formatsettings.h"

#include <QLocale>

namespace orv {

namespace {

QChar firstSeparator(const QString &format, const QString &fields, QChar fallback)
{
    for (QChar c : format)
        if (!fields.contains(c) && !c.isSpace())
            return c;
    return fallback;
}

FormatSettings systemSettings()
{
    const QLocale locale = QLocale::system();
    FormatSettings s;
    s.shortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    s.dateSeparator = firstSeparator(s.shortDateFormat, QStringLiteral("dMy"), QLatin1Char('.'));
    s.timeFormat = locale.timeFormat(QLocale::LongFormat);
    s.timeSeparator = firstSeparator(s.timeFormat, QStringLiteral("hHmsapAPtz"), QLatin1Char(':'));
    return s;
}

} // namespace

FormatSettings &formatSettings()
{
    static FormatSettings settings = systemSettings();
    return settings;
}

QString dateToText(const QDate &date)
{
    return QLocale::c().toString(date, formatSettings().shortDateFormat);
}

QString timeToText(const QTime &time)
{
    return QLocale::c().toString(time, formatSettings().timeFormat);
}

} // namespace orv
