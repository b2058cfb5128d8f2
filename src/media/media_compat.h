#pragma once
#include <QString>

namespace media_compat {
// Filled in by the media work.
QString ffmpeg_location();
}  // namespace media_compat
