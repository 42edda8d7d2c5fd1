#include "table.h"

#include <cstdio>

namespace orvbench {

void row(const QString &what, const QString &figure, const QString &target, std::optional<bool> ok)
{
    const QString verdict = !ok ? QStringLiteral("-") : *ok ? QStringLiteral("ok") : QStringLiteral("MISSED");
    std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(figure),
                qPrintable(target.isEmpty() ? QStringLiteral("-") : target), qPrintable(verdict));
    std::fflush(stdout);
}

void failure(const QString &what, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(why));
    row(what, QStringLiteral("run failed: ") + why, QString(), false);
}

} // namespace orvbench
