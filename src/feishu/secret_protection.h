#pragma once
// Keeps the bot's app secret out of feishu.json: a reference to the system's secret store, or a
// Windows DPAPI blob bound to the current user. No state between calls; safe from any thread.
#include <QString>
#include <QStringList>
#include <optional>

namespace feishu {

inline const QString KEYCHAIN_SERVICE = QStringLiteral("com.tovalo-pro.feishu");
// The login name followed by "-app-secret", worked out once at start.
extern const QString KEYCHAIN_ACCOUNT;
inline const QString KEYCHAIN_PREFIX = QStringLiteral("keychain:");

// The Chinese name of the store, for the secret field's label.
QString secret_store_name();

// "" for an empty secret (no store touched); "keychain:<account>" outside Windows; Base64 of a
// DPAPI blob on Windows. Throws tovalo::AppError with the store's message.
QString protect_secret(const QString& secret);
// The reverse, plus the legacy Base64 plain form outside Windows. Throws tovalo::AppError.
QString unprotect_secret(const QString& stored);

struct KeychainResult {
    int exit_code = -1;
    QString out;
    QString err;
};
// Runs /usr/bin/security with `arguments`; `value` goes to its standard input. 15 s time-out
// (throws tovalo::SystemCallError). macOS only.
KeychainResult run_security_tool(const QStringList& arguments,
                                 const std::optional<QString>& value = std::nullopt);

}  // namespace feishu
