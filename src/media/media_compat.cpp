#include "media_compat.h"

#include <QFileInfo>

#include "platform_utils.h"

namespace media_compat {
QString ffmpeg_location() {
    const QString path = platform_utils::find_executable(QStringLiteral("ffmpeg"));
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}
}  // namespace media_compat
