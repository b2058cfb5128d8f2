#pragma once
// Exceptions carry the text the user sees; threads and handlers catch them at their boundaries.
#include <QString>
#include <stdexcept>
#include <string>

namespace tovalo {

class AppError : public std::runtime_error {
  public:
    explicit AppError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A missing file or executable (an engine or media tool that cannot be found or started).
class FileNotFoundError : public AppError {
  public:
    using AppError::AppError;
};

// A failed file-system or process operation, with the operating system's message.
class OsError : public AppError {
  public:
    using AppError::AppError;
};

// A value the user gave that cannot be used (an empty folder, an unknown language).
class ValueError : public AppError {
  public:
    using AppError::AppError;
};

}  // namespace tovalo
