#pragma once
// Bridges between Qt path texts and std::filesystem, and the error the rest of the program expects.
#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "file_ops.h"

namespace fs_path {

inline std::filesystem::path to_fs(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// The operating system's message for `code`, naming the path it concerns.
inline tovalo::SystemCallError system_call_error(const std::error_code& code, const QString& path) {
#ifdef Q_OS_WIN
    // Windows' own wide text: the narrow message is in the system's code page.
    if (code.category() == std::system_category()) {
        return tovalo::SystemCallError(
            QStringLiteral("%1: '%2'").arg(file_ops::system_error_text(code.value()), path));
    }
#endif
    return tovalo::SystemCallError(
        QStringLiteral("%1: '%2'").arg(QString::fromLocal8Bit(code.message().c_str()), path));
}

}  // namespace fs_path
