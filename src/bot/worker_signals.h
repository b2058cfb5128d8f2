#pragma once
// What passes between the window and its bot worker besides the log, and how a stop request from
// outside the worker ends it the way a window's close ends a job: the downloads are stopped and their
// children end with them, instead of running on orphaned.
//
// Worker → window: status lines on standard output, "status: " and one word, beside the log's human lines.
// Window → worker: "stop" on the worker's standard input (its end, too, when the window is gone).
#include <QString>
#include <functional>

namespace worker_signals {

// How long the process may take after a stop request before it ends regardless.
inline constexpr int EXIT_DEADLINE_MS = 3000;

inline const QString STATUS_PREFIX = QStringLiteral("status: ");
// The long connection is being opened, or opened again after a loss.
inline const QString STATUS_CONNECTING = QStringLiteral("connecting");
// Events can arrive.
inline const QString STATUS_CONNECTED = QStringLiteral("connected");
// An open connection was lost; the worker tries again.
inline const QString STATUS_DISCONNECTED = QStringLiteral("disconnected");
// The worker ends on an error: no connection will come.
inline const QString STATUS_FAILED = QStringLiteral("failed");
// The worker ends because it was asked to.
inline const QString STATUS_STOPPED = QStringLiteral("stopped");

// The line that the input watch takes as a stop request.
inline const QString STOP_REQUEST = QStringLiteral("stop");
// Set to "1" in the environment of a worker whose standard input carries requests (the window's pipe).
// Run by hand, its input is a console or nothing, and is left alone.
inline constexpr char INPUT_REQUESTS_VARIABLE[] = "TOVALO_WORKER_REQUESTS";

// Reads and removes INPUT_REQUESTS_VARIABLE, so that the worker's own children do not inherit it.
bool take_input_requests_flag();

// The whole status line for `word`, without its line break.
QString status_line(const QString& word);
// The word of a status line, or empty for any other line.
QString status_of(const QString& line);

// From now on, the first stop request runs `on_stop` on a thread of its own; the process then ends
// with status 0 once `on_stop` has returned and the main thread has had EXIT_DEADLINE_MS to finish. A
// second request ends it at once, after its children's process groups. Requests: SIGTERM and SIGINT
// (Unix); Ctrl+C, Ctrl+Break, closing the console and shutdown (Windows); and with `watch_input`, a
// "stop" line on standard input or its end (the window is gone). Call once.
void install(std::function<void()> on_stop, bool watch_input);

}  // namespace worker_signals
