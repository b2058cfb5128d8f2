/*
 * Collects reported files, taking a path only if it exists, resolves to a place below the folder
 * and is not yet listed.
 */
#include "downloaded_files.h"

#include <QDir>
#include <QFileInfo>

namespace download {

bool inside_folder(const QString& path, const QString& folder) {
    const QString real_path = QFileInfo(path).canonicalFilePath();
    QString real_folder = QFileInfo(folder).canonicalFilePath();
    if (real_path.isEmpty() || real_folder.isEmpty()) return false;
    // The closing slash keeps a sibling out: "/d/job2/a" starts with "/d/job" but not with
    // "/d/job/".
    if (!real_folder.endsWith(QLatin1Char('/'))) real_folder += QLatin1Char('/');
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    return real_path.size() > real_folder.size() && real_path.startsWith(real_folder, sensitivity);
}

FileVerdict DownloadedFiles::add(const QString& path) {
    const QFileInfo info(path);
    // Tested first because inside_folder is also false for a path that does not exist, which would
    // then count as Outside.
    if (path.isEmpty() || !info.exists() || (regular_only_ && !info.isFile())) return FileVerdict::Missing;
    if (!inside_folder(path, folder_)) return FileVerdict::Outside;
    if (paths_.contains(path)) return FileVerdict::Duplicate;
    paths_ << path;
    return FileVerdict::Added;
}

}  // namespace download
