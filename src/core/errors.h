#pragma once
// Exceptions carry a fault's code or the system's message; threads and handlers catch them at their
// boundaries. The interface turns codes into words (src/app/words.h).
#include <QString>
#include <optional>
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
class ToolMissingError : public AppError {
  public:
    using AppError::AppError;
};

// A failed file-system or process operation, with the operating system's message.
class SystemCallError : public AppError {
  public:
    using AppError::AppError;
};

// A value the user gave that cannot be used (an empty folder, an unknown language).
class InvalidInputError : public AppError {
  public:
    using AppError::AppError;
};

// A failure this program knows by name. Its message is a fault line, "fault:<code>" or
// "fault:<code>:<detail>", which the places that keep errors as text (a row of the list, the bot's
// outcome of a link) carry unchanged and the interface puts into words. <detail> is data: a file
// name, a host and the network's own message, or another error's text.
inline const QString FAULT_MARK = QStringLiteral("fault:");

inline QString fault_line(const QString& code, const QString& detail = {}) {
    return detail.isEmpty() ? FAULT_MARK + code : FAULT_MARK + code + QLatin1Char(':') + detail;
}

struct FaultParts {
    QString code;
    QString detail;
};

// The code and detail of a fault line; nothing for any other text.
inline std::optional<FaultParts> parse_fault(const QString& text) {
    if (!text.startsWith(FAULT_MARK)) return std::nullopt;
    const QString rest = text.mid(FAULT_MARK.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0) return FaultParts{rest, {}};
    return FaultParts{rest.left(colon), rest.mid(colon + 1)};
}

class Fault : public AppError {
  public:
    explicit Fault(const QString& code, const QString& detail = {})
        : AppError(fault_line(code, detail)), code_(code), detail_(detail) {}
    const QString& code() const { return code_; }
    const QString& detail() const { return detail_; }

  private:
    QString code_;
    QString detail_;
};

}  // namespace tovalo
