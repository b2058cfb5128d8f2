/*
 * Sends each message and its line break to standard output or error in one locked write, then
 * flushes, since a piped output would otherwise hold lines until its buffer fills.
 */
#include "worker_log.h"

#include <QByteArray>
#include <cstdio>
#include <mutex>

namespace bot {

namespace {

// Lines written from several threads never interleave.
std::mutex output_mutex;

void write_line(std::FILE* stream, const QString& message) {
    const QByteArray bytes = message.toUtf8() + '\n';
    std::lock_guard guard(output_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

void log(const QString& message) { write_line(stdout, message); }

void log_error(const QString& message) { write_line(stderr, message); }

}  // namespace bot
