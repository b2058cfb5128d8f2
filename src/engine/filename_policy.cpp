#include "filename_policy.h"

#include <QDir>

namespace filename_policy {

QString safe_output_template(const QString& folder) {
    QString f = QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(folder)));
    const QChar sep = QDir::separator();
    // Code points, not UTF-16 units or bytes: a CJK folder name counts one per character.
    const auto length = static_cast<int>(f.toUcs4().size());
    const int budget = 174 - length;
    const QString joiner = f.endsWith(sep) ? QString() : QString(sep);
    if (budget < 24) return f + joiner + QStringLiteral("%(id)s.%(ext)s");
    const int n = std::min(90, budget);
    return f + joiner + QStringLiteral("%(title).%1B [%(id)s].%(ext)s").arg(n);
}

}  // namespace filename_policy
