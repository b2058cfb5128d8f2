#pragma once
// From an engine error text to a plain cause and what to do about it, in both interface languages.
// The table is the one place these texts live; the engine's own line is always shown as well.
#include <QString>
#include <optional>
#include <vector>

namespace download {

struct ErrorCause {
    QString key;  // stable name of the row, for tests and the result block
    QString zh_cause;
    QString zh_fix;
    QString en_cause;
    QString en_fix;
};

// Every row in match order; the first row whose pattern is found in a line wins.
const std::vector<ErrorCause>& error_causes();

// The row for an engine line (or an error message), or nothing when no row knows it.
std::optional<ErrorCause> cause_of(const QString& line);

// The extra log line under an engine line: cause and fix in the interface language; nothing for
// lines the table does not know.
std::optional<QString> fix_line(const QString& line, bool chinese);

// "cause. fix" without the leading marker, for the result block.
QString cause_text(const ErrorCause& cause, bool chinese);

}  // namespace download
