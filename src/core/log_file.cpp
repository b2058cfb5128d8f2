/*
 * Takes log lines from the program's threads and writes them to a file on one writer thread.
 * append only notes the time and queues a source; run takes the sources in order, and write
 * gathers their lines in memory, calling rotate when the next one would not fit. mutex_ guards
 * queue_, busy_ and stopping_, while size_ is touched by the writer thread alone and needs no
 * lock.
 */
#include "log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <algorithm>

#include "platform_utils.h"

namespace log_file {

QString default_path() {
    const QDir data(platform_utils::app_support_dir(platform_utils::APP_SUPPORT_NAME, true));
    return data.filePath(QStringLiteral("logs/tovalo.log"));
}

// run() uses the other members, so writer_ must stay the last one declared: members are
// initialised in that order.
LogFile::LogFile(const QString& path, qint64 max_bytes, int kept_files)
    : path_(path), max_bytes_(max_bytes), kept_files_(kept_files), writer_([this] { run(); }) {}

LogFile::~LogFile() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void LogFile::append(const QStringList& lines) {
    if (lines.isEmpty()) return;
    // The list is captured by value, as the writer reads it after this call has returned.
    append([lines](const std::function<void(const QString&)>& line) {
        for (const QString& text : lines) line(text);
    });
}

void LogFile::append(LineSource source) {
    // Taken here and not when writing, so a writer that lags behind does not shift the times. All
    // lines of one source share it.
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8();
    {
        const std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(source), stamp);
    }
    wake_.notify_one();
}

void LogFile::flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last item has left it while write() is still at work.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void LogFile::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        auto item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        write(item.first, item.second);
        item = {};  // freed here, not under the lock that append() takes
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void LogFile::write(const LineSource& source, const QByteArray& stamp) {
    if (size_ < 0) {
        QDir().mkpath(QFileInfo(path_).absolutePath());
        size_ = QFileInfo(path_).size();
    }
    // One buffer of at most a file's size, reused: a flood writes megabytes a second.
    QByteArray pending;
    pending.reserve(std::min<qint64>(max_bytes_, 4 * 1024 * 1024));
    const auto write_pending = [&] {
        if (pending.isEmpty()) return;
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(pending);
        // Asked from the file and not added up, so text lost to a failed write is not counted.
        size_ = file.size();
        pending.resize(0);
    };
    // Stateless: like toUtf8(), each line stands alone.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes;
    source([&](const QString& line) {
        // Encoded into a reused buffer: no allocation per line.
        bytes.resize(encoder.requiredSpace(line.size()));
        bytes.resize(encoder.appendToBuffer(bytes.data(), line) - bytes.data());
        // Every physical line starts with its time.
        if (bytes.contains('\n')) bytes.replace("\n", "\n" + stamp);
        const qint64 length = stamp.size() + bytes.size() + 1;
        // With a limit of 100, 60 bytes on disk and 20 pending, a line of 26 makes 106 and rotates
        // first. An empty file takes even a line over the limit, which no rotation could make fit.
        if (size_ + pending.size() > 0 && size_ + pending.size() + length > max_bytes_) {
            write_pending();
            rotate();
        }
        pending.append(stamp).append(bytes).append('\n');
    });
    write_pending();
}

void LogFile::rotate() {
    const auto numbered = [this](int n) { return path_ + QLatin1Char('.') + QString::number(n); };
    QFile::remove(numbered(kept_files_));
    // Goes from the highest number down, since QFile::rename does not overwrite: with three kept
    // files, ".2" becomes ".3" and then ".1" becomes ".2".
    for (int n = kept_files_ - 1; n >= 1; --n) QFile::rename(numbered(n), numbered(n + 1));
    if (kept_files_ > 0) {
        QFile::rename(path_, numbered(1));
    } else {
        QFile::remove(path_);
    }
    // If the file could not be moved away, its real size still counts.
    size_ = QFileInfo::exists(path_) ? QFileInfo(path_).size() : 0;
}

}  // namespace log_file
