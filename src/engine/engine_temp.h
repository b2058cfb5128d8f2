#pragma once
// The engine's temporary folder: the single-file Windows engine unpacks itself there and removes it only
// on a normal exit, so a stopped run would leave tens of MB in the user's %TEMP% every time.
#include <QString>

namespace engine_temp {

// <local data>/TovaloPro/tmp; only computed.
QString root();
// A fresh folder for one run under root(), after removing what earlier runs left there (files that a
// running engine still holds stay). Throws tovalo::OsError when it cannot be made.
QString make_run_dir();
// Removes the run's folder and everything in it; quiet about what cannot go.
void remove_run_dir(const QString& dir);

}  // namespace engine_temp
