// The app secret as the Windows program keeps it: DPAPI with no prompt, and a blob that no longer opens.
#include <gtest/gtest.h>

#include "errors.h"
#include "secret_protection.h"

namespace {

TEST(WindowsSecretProtection, ASecretComesBackAsItWent) {
    const QString secret = QStringLiteral("飞书-secret-🔑");
    const QString stored = feishu::protect_secret(secret);
    EXPECT_FALSE(stored.contains(secret));
    EXPECT_EQ(feishu::unprotect_secret(stored), secret);
}

TEST(WindowsSecretProtection, ABlobThatNoLongerOpensAsksForANewScan) {
    QString stored = feishu::protect_secret(QStringLiteral("app-secret"));
    // As after a password reset: the blob is there but the key that opens it is not.
    QByteArray bytes = QByteArray::fromBase64(stored.toLatin1());
    bytes[bytes.size() - 5] = char(bytes[bytes.size() - 5] ^ 0x5A);
    stored = QString::fromLatin1(bytes.toBase64());
    try {
        feishu::unprotect_secret(stored);
        FAIL() << "a damaged blob opened";
    } catch (const tovalo::SystemCallError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("请重新扫码配置"))) << error.what();
    }
}

}  // namespace
