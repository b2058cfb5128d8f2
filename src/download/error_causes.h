#pragma once
// From an engine error line (or a fault line of this program) to the stable key of its cause. The
// interface holds each key's cause and fix in words; the engine's own line is always shown as well.
#include <QString>
#include <QStringList>
#include <optional>

namespace download {

// Every key in match order; the first row whose pattern is found in a line wins.
QStringList error_cause_keys();

// The key for an engine line (or an error message), or nothing when no row knows it.
std::optional<QString> cause_of(const QString& line);

}  // namespace download
