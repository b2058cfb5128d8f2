// Secret protection when the default collection is locked and nobody can be asked to open it:
// run by run_locked_keyring_test.sh inside a private keyring whose collection it locked.
#include <gtest/gtest.h>

#include "errors.h"
#include "secret_protection.h"

using namespace feishu;

TEST(SecretProtectionLockedStore, FailsWithTheStoresMessage) {
    ASSERT_EQ(qEnvironmentVariable("TOVALO_LOCKED_KEYRING"), QStringLiteral("1"))
        << "run through the wrapper";
    try {
        protect_secret(QStringLiteral("s3cret"));
        FAIL() << "stored into a locked collection";
    } catch (const tovalo::AppError& error) {
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_FALSE(error.message().contains(QStringLiteral("s3cret")));
        std::printf("store refused: %s\n", error.what());
    }
    EXPECT_THROW(unprotect_secret(QStringLiteral("keychain:")), tovalo::AppError);
}
