/*
 * Turns the app secret into text fit for a settings file, and that text back into the secret. On
 * Windows the text is the encrypted secret itself; elsewhere it names an item in the system's
 * store. protect_secret and unprotect_secret are the entry points, and behind them store_keychain
 * and read_keychain have one form per platform: a command-line tool on macOS, secret_service on
 * other systems. Failures from these layers are rethrown as tovalo errors.
 */
#include "secret_protection.h"

#include <QProcess>
#include <QtGlobal>

#include "errors.h"
#include "platform_utils.h"
#include "secret_codec.h"

#if defined(Q_OS_WIN)
#include "windows_secret.h"
#elif !defined(Q_OS_MACOS)
#include "secret_service.h"
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace feishu {
namespace {

const QString KEYCHAIN_TOOL = QStringLiteral("/usr/bin/security");
constexpr int KEYCHAIN_TIMEOUT_MS = 15000;

// The login name the way the shell reports it: the environment first, then the account database.
QString login_name() {
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
#ifdef Q_OS_WIN
    wchar_t buffer[257];
    DWORD size = 257;
    // On success size counts the closing zero too: for "dev" it is 4, and 3 characters are taken.
    // A size of 1 would be an empty name.
    if (GetUserNameW(buffer, &size) && size > 1) return QString::fromWCharArray(buffer, int(size) - 1);
#else
    if (const passwd* entry = getpwuid(getuid())) return QString::fromLocal8Bit(entry->pw_name);
#endif
    return QStringLiteral("user");
}

QString save_failed_message() { return QStringLiteral("无法将飞书凭证保存到%1").arg(secret_store_name()); }

QString read_failed_message() {
    return QStringLiteral("无法从%1读取飞书凭证，请重新扫码配置").arg(secret_store_name());
}

QString decode_text(const std::string& bytes) {
    // Checked before the conversion, because fromStdString puts replacement characters in place of
    // bad bytes and the damage would pass unnoticed.
    if (!secret_codec::is_valid_utf8(bytes))
        throw tovalo::InvalidInputError(QStringLiteral("飞书凭证不是有效的 UTF-8 文本"));
    return QString::fromStdString(bytes);
}

#if !defined(Q_OS_WIN)
// The legacy form kept Base64 of the secret's UTF-8 bytes in the file.
QString decode_legacy(const QString& stored) {
    try {
        return decode_text(secret_codec::base64_decode(stored.toStdString()));
    } catch (const secret_codec::CodecError& error) {
        throw tovalo::InvalidInputError(QString::fromUtf8(error.what()));
    }
}
#endif

#if defined(Q_OS_MACOS)
QString read_keychain(const QString& account);

QString store_keychain(const QString& secret) {
    // The secret travels through standard input, not in the arguments, which other processes can
    // list. -U updates an existing item for this account and service; without it the tool fails on
    // a duplicate.
    const KeychainResult result =
        run_security_tool({QStringLiteral("add-generic-password"), QStringLiteral("-U"), QStringLiteral("-a"),
                           KEYCHAIN_ACCOUNT, QStringLiteral("-s"), KEYCHAIN_SERVICE, QStringLiteral("-w")},
                          // -w as the last option makes the tool ask for the password, twice, on its input.
                          secret + QLatin1Char('\n') + secret + QLatin1Char('\n'));
    if (result.exit_code != 0) {
        const QString err = result.err.trimmed();
        throw tovalo::SystemCallError(err.isEmpty() ? save_failed_message() : err);
    }
    // The tool's exit status alone does not show what it stored: read it back.
    QString stored;
    try {
        stored = read_keychain(KEYCHAIN_ACCOUNT);
    } catch (const tovalo::SystemCallError&) {
        throw tovalo::SystemCallError(save_failed_message());
    }
    // read_keychain strips closing line breaks, so a secret that ends in one cannot match and is
    // reported as not saved.
    if (stored != secret) throw tovalo::SystemCallError(save_failed_message());
    return KEYCHAIN_PREFIX + KEYCHAIN_ACCOUNT;
}

// With -w the tool prints just the password, followed by a line end that is removed here. A
// missing item is a non-zero exit code like other failures.
QString read_keychain(const QString& account) {
    const KeychainResult result =
        run_security_tool({QStringLiteral("find-generic-password"), QStringLiteral("-a"), account,
                           QStringLiteral("-s"), KEYCHAIN_SERVICE, QStringLiteral("-w")});
    if (result.exit_code != 0) throw tovalo::SystemCallError(read_failed_message());
    QString out = result.out;
    while (out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char('\r'))) out.chop(1);
    return out;
}
#elif !defined(Q_OS_WIN)
QString store_keychain(const QString& secret) {
    try {
        secret_service::store(KEYCHAIN_SERVICE.toStdString(), KEYCHAIN_ACCOUNT.toStdString(),
                              QStringLiteral("Tovalo Pro 飞书机器人 App Secret").toStdString(),
                              secret.toStdString());
    } catch (const secret_service::StoreError& error) {
        const QString message = QString::fromUtf8(error.what()).trimmed();
        throw tovalo::SystemCallError(message.isEmpty() ? save_failed_message() : message);
    }
    return KEYCHAIN_PREFIX + KEYCHAIN_ACCOUNT;
}

QString read_keychain(const QString& account) {
    std::optional<std::string> value;
    try {
        // A failed lookup and a missing item lead to the same message, which asks for a new scan
        // in both cases.
        value = secret_service::lookup(KEYCHAIN_SERVICE.toStdString(), account.toStdString());
    } catch (const secret_service::StoreError&) {
        throw tovalo::SystemCallError(read_failed_message());
    }
    if (!value) throw tovalo::SystemCallError(read_failed_message());
    return decode_text(*value);
}
#endif

}  // namespace

// Used for saving. unprotect_secret reads the account named in the stored text instead, so a
// secret saved under another login name is still looked up under that one.
const QString KEYCHAIN_ACCOUNT = login_name() + QStringLiteral("-app-secret");

QString secret_store_name() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows 当前用户");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS 钥匙串");
#else
    return QStringLiteral("系统密钥环");
#endif
}

QString protect_secret(const QString& secret) {
    if (secret.isEmpty()) return {};
#if defined(Q_OS_WIN)
    try {
        return QString::fromStdString(windows_secret::protect(secret.toStdString()));
    } catch (const windows_secret::SystemError& error) {
        throw tovalo::SystemCallError(QString::fromUtf8(error.what()));
    }
#else
    return store_keychain(secret);
#endif
}

QString unprotect_secret(const QString& stored) {
    if (stored.isEmpty()) return {};
#if defined(Q_OS_WIN)
    // SystemError derives from std::runtime_error, so its handler has to stand first or the
    // general one would take it.
    try {
        return QString::fromStdString(windows_secret::unprotect(stored.toStdString()));
    } catch (const windows_secret::SystemError&) {
        // A blob that no longer opens (the password was reset, another account's copy): only a new
        // scan brings the secret back.
        throw tovalo::SystemCallError(read_failed_message());
    } catch (const std::runtime_error& error) {
        throw tovalo::InvalidInputError(QString::fromUtf8(error.what()));
    }
#else
    // Base64 has no colon, so a legacy value cannot be taken for a reference.
    if (stored.startsWith(KEYCHAIN_PREFIX)) {
        // The prefix is 9 characters long: "keychain:dev-app-secret" gives the account
        // "dev-app-secret". A bare "keychain:" falls back to this login's account.
        const QString account = stored.mid(KEYCHAIN_PREFIX.size());
        return read_keychain(account.isEmpty() ? KEYCHAIN_ACCOUNT : account);
    }
    return decode_legacy(stored);
#endif
}

// Starting and finishing have a time-out of 15 s apiece, so a call can last about twice that. A
// tool that runs but fails does not throw here: the caller must look at exit_code.
KeychainResult run_security_tool(const QStringList& arguments, const std::optional<QString>& value) {
    QProcess process;
    platform_utils::apply_hidden_flags(process);
#if defined(Q_OS_MACOS)
    // In a session of its own, without a controlling terminal: with one, the tool reads the password
    // from /dev/tty instead of its input and waits there.
    process.setChildProcessModifier([] { ::setsid(); });
#endif
    process.start(KEYCHAIN_TOOL, arguments);
    if (!process.waitForStarted(KEYCHAIN_TIMEOUT_MS))
        throw tovalo::SystemCallError(
            QStringLiteral("无法启动 %1：%2").arg(KEYCHAIN_TOOL, process.errorString()));
    if (value) process.write(value->toUtf8());
    // Lets the tool see the end of its input once the value is written, so it cannot go on waiting
    // for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(KEYCHAIN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(1000);
        // The message quotes the arguments but not value, which may be the secret.
        throw tovalo::SystemCallError(
            QStringLiteral("命令超时（15 秒）：%1 %2").arg(KEYCHAIN_TOOL, arguments.join(QLatin1Char(' '))));
    }
    KeychainResult result;
    // A crashed process has no usable exit code; -1 makes it fail the callers' test for 0.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

}  // namespace feishu
