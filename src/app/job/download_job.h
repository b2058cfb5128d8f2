#pragma once
// The download job's worker logic, kept apart from the window so it runs and tests without one.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "job_control.h"
#include "ui_event.h"

namespace download_job {

using Notify = std::function<void(const QString&)>;

// The window's options as one job run reads them.
struct Options {
    QString quality;
    QString browser;
    bool audio_only = false;
    bool subtitle = false;
    bool iphone_compatible = true;
};

inline const QString PROGRESS_MARKER = QStringLiteral("__TVL_PROGRESS__:");
inline const QString DOWNLOADED_MARKER = QStringLiteral("__DOWNLOADED_FILE__:");
inline const QString INSTAGRAM_EMPTY = QStringLiteral("Instagram sent an empty media response");

QString format_selector(const Options& options);

// True when the browser choice names a browser (neither "none" nor "不使用", in any case).
bool browser_chosen(const QString& browser);

// The engine argument list after `engine_prefix`; ffmpeg_dir empty leaves "--ffmpeg-location" out.
QStringList build_arguments(const QStringList& engine_prefix, const Options& options, const QStringList& urls,
                            const QString& folder, bool use_browser, const QString& ffmpeg_dir);

// The log text for one engine line in the given interface language.
QString friendly_line(const QString& line, bool chinese);

struct ParsedProgress {
    double percent = 0.0;
    QString speed;
    QString eta;
};
std::optional<ParsedProgress> parse_progress(const QString& line);
// The path of a downloaded-file line, or nothing for any other line.
std::optional<QString> parse_downloaded_file(const QString& line);

// Splits engine output into lines at CR, LF or CRLF, decoding each line as UTF-8 with replacement.
class LineSplitter {
  public:
    QStringList feed(const QByteArray& data);
    // The unterminated rest once the stream has ended.
    QStringList finish();

  private:
    QByteArray pending_;
    bool last_was_cr_ = false;
};

// What the worker needs from its owner; every call may happen on the worker thread.
struct WorkerHooks {
    std::function<void(UiEvent)> emit;
    std::function<bool()> chinese;     // interface language at this moment
    std::function<Options()> options;  // option values at this moment
    std::function<QString(const QString&)> runtime_message;
    // The full engine command for one run; may install the engine, and may throw.
    std::function<QStringList(bool use_browser)> build_command;
    // Forced engine update; true when the engine changed. May throw.
    std::function<bool(const Notify&)> check_update;
    // iPhone conversion of one file; throws on failure.
    std::function<QString(const QString&, const Notify&)> convert;
};

// Runs one whole job: attempts, engine runs, the forced update, the iPhone pass and the result event.
void run_worker(const QStringList& urls, JobControl& job, const WorkerHooks& hooks);

}  // namespace download_job
