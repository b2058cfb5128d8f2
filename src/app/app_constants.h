#pragma once
#include <QCoreApplication>
#include <QString>

namespace app {

// The product name in the interface language: the window's title and its message boxes' title.
inline QString app_name() { return QCoreApplication::translate("Tovalo", "Tovalo Pro"); }

// Where English-speaking customers reach support; the Chinese contact text ships as a resource file.
inline const QString SUPPORT_EMAIL = QStringLiteral("support@tovalo.app");
inline const QString SUPPORT_URL = QStringLiteral("https://tovalo.app/support");
inline const QString SUPPORT_FILE_NAME = QStringLiteral("客服联系方式.txt");

}  // namespace app
