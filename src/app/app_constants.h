#pragma once
#include <QString>

namespace app {

inline const QString APP_NAME = QStringLiteral("拓瓦洛 Pro");
inline const QString APP_NAME_EN = QStringLiteral("Tovalo Pro");
inline const QString SUPPORTED_HINT = QStringLiteral("支持 TikTok、Facebook、Instagram、X 等主流视频平台");
inline const QString SUPPORTED_HINT_EN =
    QStringLiteral("Download videos from TikTok, Facebook, Instagram, X and more");

// Where English-speaking customers reach support; the Chinese contact text ships as a resource file.
inline const QString SUPPORT_EMAIL = QStringLiteral("support@tovalo.app");
inline const QString SUPPORT_URL = QStringLiteral("https://tovalo.app/support");
inline const QString SUPPORT_FILE_NAME = QStringLiteral("客服联系方式.txt");

}  // namespace app
