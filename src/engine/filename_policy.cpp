#include "filename_policy.h"

#include <QDir>

namespace filename_policy {

QString safe_output_template(const QString& folder) {
    // The folder as given, in native separators: collapsing ".." by text could name another folder
    // than the one that was created when a link lies on the way.
    QString f = QDir::toNativeSeparators(folder);
    const QChar sep = QDir::separator();
    auto is_root = [&](const QString& text) {
        return text.size() == 1 || (text.size() == 3 && text.at(1) == QLatin1Char(':'));
    };
    while (f.endsWith(sep) && !is_root(f)) f.chop(1);
    // Code points, not UTF-16 units or bytes: a CJK folder name counts one per character.
    const auto length = static_cast<int>(f.toUcs4().size());
    const int budget = 174 - length;
    const QString joiner = f.endsWith(sep) ? QString() : QString(sep);
    // "%" starts a field in the engine's template language; the folder's own are doubled.
    const QString escaped = QString(f).replace(QLatin1Char('%'), QStringLiteral("%%")) + joiner;
    if (budget < 24) return escaped + QStringLiteral("%(id)s.%(ext)s");
    const int n = std::min(90, budget);
    return escaped + QStringLiteral("%(title).%1B [%(id)s].%(ext)s").arg(n);
}

}  // namespace filename_policy
