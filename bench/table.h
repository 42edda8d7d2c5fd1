#pragma once
// The figures printed as rows of one table:
//   | what is measured | figure | target | ok, MISSED or - |
// which bench/run collects; a benchmark exits 1 when a target is missed or
// the run went wrong.
#include <QString>

#include <optional>

namespace orvbench {

// One row of the table. `ok` empty: a figure without a target.
void row(const QString &what, const QString &figure, const QString &target, std::optional<bool> ok);
// A run that went wrong: said on stderr, and as a row, so that it cannot be
// missed in the table.
void failure(const QString &what, const QString &why);

} // namespace orvbench
