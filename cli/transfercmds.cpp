// fill and empty: to come with the transfer library.
#include "clicommon.h"

namespace orv::cli {

int fill(ComPort &, const Request &, const Choices &)
{
    complain(QStringLiteral("příkaz fill zatím není"));
    return Usage;
}

int empty(ComPort &, const Request &, const Choices &)
{
    complain(QStringLiteral("příkaz empty zatím není"));
    return Usage;
}

} // namespace orv::cli
