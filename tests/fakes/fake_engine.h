#pragma once
// Fake download engines: shell scripts padded to pass the engine size test.
#include <QByteArray>
#include <QString>

namespace fakes {

inline constexpr qint64 ENGINE_SIZE = 5'000'100;

// "#!/bin/sh" with `body`, padded by a trailing comment to exactly `size` bytes (at least the
// script itself). The body should end the script (exit/exec) so the shell never reads the padding.
QByteArray engine_script(const QByteArray& body, qint64 size = ENGINE_SIZE);

// Prints `version` for "--version" and runs the shell text `update` for "--update-to"; any
// other call exits with 2.
QByteArray versioned_engine(const QString& version, const QByteArray& update = "exit 1",
                            qint64 size = ENGINE_SIZE);

// Shell text for "--update-to" that atomically replaces the running engine with `next_path`'s
// content, as a real self-update does, appending "updated" to `log_path` when given.
QByteArray replace_self_with(const QString& next_path, const QString& log_path = {});

// Writes `content` with mode 0755, creating the directory. Throws std::runtime_error.
void write_executable(const QString& path, const QByteArray& content);

QString sha256_hex(const QByteArray& data);

// Quotes `text` for /bin/sh.
QByteArray shell_quote(const QString& text);

}  // namespace fakes
