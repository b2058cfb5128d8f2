#pragma once
// The bot status as a coloured badge: its colour says at a glance whether the worker runs, is on its
// way, has stopped or needs the user.
#include <QString>

class QLabel;

namespace bot_status {

enum class Tone { Idle, Busy, Running, Failed };

// The tone of a bot status text, given whether a worker process runs now. A text that says nothing of
// the worker (a saved setting) takes its tone from the process.
Tone tone_of(const QString& status, bool running);

// "idle", "busy", "running" or "failed": the badge's `tone` property, which the style sheet colours.
QString tone_name(Tone tone);

// Shows `status` on `badge` in its tone's colours.
void show(QLabel* badge, const QString& status, bool running);

}  // namespace bot_status
