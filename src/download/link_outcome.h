#pragma once
// How one link ended, as codes and data: the window's rows and the bot's replies make their words
// from it.
#include <QString>
#include <QStringList>
#include <vector>

#include "upload_fit.h"

namespace download {

// SavedUnconverted: the file is saved, but the conversion asked for (iPhone, MP3) could not be made.
// Paused: stopped by the user, its partial file kept for a later run to continue; it holds no slot.
enum class ItemState {
    Waiting,
    Downloading,
    Converting,
    Saved,
    SavedUnconverted,
    AlreadyThere,
    Failed,
    Cancelled,
    NotALink,
    Paused
};

bool is_finished(ItemState state);   // every state but Waiting, Downloading, Converting
bool is_active(ItemState state);     // Downloading, Converting
bool is_saved(ItemState state);      // Saved, SavedUnconverted, AlreadyThere: a file is on disk
QString state_key(ItemState state);  // the stored form
ItemState state_from_key(const QString& key);

// Why a link did not end plainly saved; the edge turns it into words.
enum class Problem {
    None,
    EngineError,        // `detail` is the engine's error line
    NoFile,             // the engine ended with `exit_code` and named no file
    TimedOut,           // the run passed the client's time limit
    InstagramEmpty,     // Instagram's empty media response, after the update and retry
    EngineUnavailable,  // the engine could not be had or started: `detail` says why
    ConversionFailed,   // saved, but the iPhone pass failed: `detail` is its error
    Mp3NeedsFfmpeg,     // saved in its own audio format: no ffmpeg to make an MP3
};
QString problem_key(Problem problem);  // the stored form
Problem problem_from_key(const QString& key);
// A problem as errors are kept in text (an engine line, a fault line): what the cause table reads and
// the edge turns into words. Empty for no problem.
QString kept_error(Problem problem, const QString& detail);

// A smaller copy of a file over the upload limit, or why there is none.
struct FitCopy {
    QString file;
    media_compat::FitResult result;
};

struct LinkOutcome {
    ItemState state = ItemState::Failed;  // Saved, SavedUnconverted, AlreadyThere, Failed or Cancelled
    Problem problem = Problem::None;
    QString detail;
    int exit_code = 0;
    QStringList files;          // in the order reported; converted ones by their new path
    QStringList partial_files;  // Cancelled: unfinished downloads left behind, by name
    std::vector<FitCopy> fits;  // files over the request's fit limit
};

}  // namespace download
