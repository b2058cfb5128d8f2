// Secret protection when no Secret Service answers at all: a message, never a crash or a hang;
// the empty secret needs no store.
#include <gtest/gtest.h>

#include "errors.h"
#include "secret_protection.h"

using namespace feishu;

TEST(SecretProtectionWithoutStore, FailsWithAMessage) {
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(QStringLiteral("nonexistent")));
    try {
        protect_secret(QStringLiteral("s3cret"));
        FAIL() << "stored without a store";
    } catch (const tovalo::AppError& error) {
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_FALSE(error.message().contains(QStringLiteral("s3cret")));
    }
    try {
        unprotect_secret(QStringLiteral("keychain:"));
        FAIL() << "read without a store";
    } catch (const tovalo::AppError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("无法从系统密钥环读取飞书凭证，请重新扫码配置"));
    }
}

TEST(SecretProtectionWithoutStore, EmptySecretTouchesNoStore) {
    EXPECT_EQ(protect_secret(QString()), QString());
    EXPECT_EQ(unprotect_secret(QString()), QString());
}
