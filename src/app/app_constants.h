#pragma once
#include <QString>

namespace app {

inline const QString APP_NAME = QStringLiteral("拓瓦洛 Pro");
inline const QString APP_NAME_EN = QStringLiteral("Tovalo Pro");
inline const QString SUPPORTED_HINT = QStringLiteral("支持 TikTok、Facebook、Instagram、X 等主流视频平台");
inline const QString SUPPORTED_HINT_EN =
    QStringLiteral("Download videos from TikTok, Facebook, Instagram, X and more");

}  // namespace app
