// Secret protection against the real Secret Service (gnome-keyring in the test command's
// D-Bus session), and the legacy plain form.
#include "secret_protection.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "errors.h"

using namespace feishu;

namespace {

// Looks only at whether a session bus address is set. It does not probe the service, so with a bus
// but no working store the guarded tests run and fail instead of being skipped.
bool secret_service_available() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

// secret-tool, the store's own command-line client, independent of our code.
QString secret_tool(const QStringList& args, const QByteArray& input = {}) {
    // The input is buffered until the tool has started. Closing the channel then gives it end of
    // file, which `store` needs to know that the secret is complete. The wait is bounded at 15
    // seconds.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(15000);
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

int items_of(const QString& account) {
    const QString out =
        secret_tool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                     KEYCHAIN_SERVICE, QStringLiteral("account"), account});
    // Each item found with `--all` prints one "secret = " line, so the number of those lines is
    // the number of items.
    return int(out.count(QStringLiteral("secret = ")));
}

// An empty result means that nothing was thrown or that the message was empty, so a non-empty
// check covers both. Exceptions of other types pass through and fail the test.
QString thrown_message(const std::function<void()>& call) {
    try {
        call();
    } catch (const tovalo::AppError& error) {
        return error.message();
    }
    return {};
}

}  // namespace

TEST(SecretProtection, AccountAndStoreName) {
    EXPECT_TRUE(KEYCHAIN_ACCOUNT.endsWith(QStringLiteral("-app-secret")));
    // The suffix is 11 characters, so the account needs at least one more in front of it.
    EXPECT_GT(KEYCHAIN_ACCOUNT.size(), QStringLiteral("-app-secret").size());
    EXPECT_EQ(secret_store_name(), QStringLiteral("系统密钥环"));
}

TEST(SecretProtection, RoundTripThroughTheSecretServiceKeepsOneItem) {
    if (!secret_service_available()) GTEST_SKIP() << "no D-Bus session (run through scripts/test.sh)";
    const QString secret = QStringLiteral("飞书 secret ✓ 12");
    const QString first = protect_secret(secret);
    EXPECT_EQ(first, KEYCHAIN_PREFIX + KEYCHAIN_ACCOUNT);
    EXPECT_FALSE(first.contains(secret));
    EXPECT_EQ(unprotect_secret(first), secret);
    // Reading through secret-tool shows that the value is stored as UTF-8 under these two
    // attributes, not merely in a form our own code can reverse.
    EXPECT_EQ(secret_tool({QStringLiteral("lookup"), QStringLiteral("service"), KEYCHAIN_SERVICE,
                           QStringLiteral("account"), KEYCHAIN_ACCOUNT}),
              secret);

    // A second secret replaces the first under the same account, so a reference saved earlier
    // stays valid and now yields the new value.
    const QString second = protect_secret(QStringLiteral("replaced"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(items_of(KEYCHAIN_ACCOUNT), 1);
    EXPECT_EQ(unprotect_secret(first), QStringLiteral("replaced"));
    // Nothing after the colon means the default account.
    EXPECT_EQ(unprotect_secret(KEYCHAIN_PREFIX), QStringLiteral("replaced"));
}

TEST(SecretProtection, ReferenceNamingAnotherAccountReadsThatAccount) {
    if (!secret_service_available()) GTEST_SKIP() << "no D-Bus session (run through scripts/test.sh)";
    protect_secret(QStringLiteral("mine"));
    secret_tool({QStringLiteral("store"), QStringLiteral("--label=other"), QStringLiteral("service"),
                 KEYCHAIN_SERVICE, QStringLiteral("account"), QStringLiteral("colleague-app-secret")},
                QByteArrayLiteral("theirs"));
    EXPECT_EQ(unprotect_secret(QStringLiteral("keychain:colleague-app-secret")), QStringLiteral("theirs"));
    EXPECT_EQ(unprotect_secret(KEYCHAIN_PREFIX + KEYCHAIN_ACCOUNT), QStringLiteral("mine"));
    // An unknown account must throw; falling back to the default account would return "mine" here.
    EXPECT_EQ(thrown_message([] { unprotect_secret(QStringLiteral("keychain:nobody-app-secret")); }),
              QStringLiteral("无法从系统密钥环读取飞书凭证，请重新扫码配置"));
}

// None of these forms has the keychain prefix, so this test has no guard for a missing session.
TEST(SecretProtection, EmptyAndLegacyForms) {
    EXPECT_EQ(protect_secret(QString()), QString());
    EXPECT_EQ(unprotect_secret(QString()), QString());
    // Base64 of "secret-value" and of "飞书", with blanks and line breaks inside.
    EXPECT_EQ(unprotect_secret(QStringLiteral(" c2Vj cmV0\nLXZh\r\nbHVl\n")), QStringLiteral("secret-value"));
    EXPECT_EQ(unprotect_secret(QStringLiteral("6aOe\n5Lmm")), QStringLiteral("飞书"));
    // Valid text plus one "=" makes 17 characters, and the next case is cut to 14; neither is a
    // multiple of four.
    EXPECT_FALSE(thrown_message([] { unprotect_secret(QStringLiteral("c2KvgsE6SGEcjCIx=")); }).isEmpty());
    EXPECT_FALSE(thrown_message([] { unprotect_secret(QStringLiteral("c2VjcmV0LXZhbH")); }).isEmpty());
    // Bytes that are not UTF-8 (0xFF 0xFE).
    EXPECT_FALSE(thrown_message([] { unprotect_secret(QStringLiteral("//4=")); }).isEmpty());
}
