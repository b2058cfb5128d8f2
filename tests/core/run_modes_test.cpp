// Drives the built program's command line in a fresh home.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "test_support.h"

namespace {

// A run that had to be killed keeps code -1 and an empty error text, so it cannot pass for an
// expected exit code of 0 or 1.
struct Outcome {
    int code = -1;
    QString err;
    bool finished = false;
};

// Each test gets a fresh fixture and so its own home. The home must be declared before the
// settings path, because members are initialized in that order and the path is built from it.
class RunModes : public ::testing::Test {
  protected:
    test_support::IsolatedHome home;
    QString settings = QDir(home.config_dir()).filePath(QStringLiteral("settings.json"));

    Outcome run(const QStringList& args, bool display = false, int timeout_ms = 15000) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.data_home());
        // Both display variables go even when a display is asked for, so no window can reach the
        // desktop of whoever runs the tests. Qt's offscreen platform takes their place. Otherwise
        // QT_QPA_PLATFORM is removed too, since an inherited value could let a window open without
        // a display.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        process.setProcessEnvironment(env);
        process.start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo")), args);
        Outcome outcome;
        outcome.finished = process.waitForFinished(timeout_ms);
        if (!outcome.finished) {
            // The killed child is waited for before the QProcess leaves scope, as destroying it
            // with a running child is an error Qt warns about.
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.code = process.exitCode();
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }
};

TEST_F(RunModes, SetLanguageCreatesTheFileWithOnlyTheLanguage) {
    // No display: a window attempt would fail, so exit 0 also shows that none was opened.
    const Outcome outcome = run({QStringLiteral("--set-language"), QStringLiteral("zh-CN")});
    EXPECT_EQ(outcome.code, 0) << outcome.err.toStdString();
    EXPECT_EQ(test_support::read_file(settings), QByteArray("{\n  \"language\": \"zh-CN\"\n}"));
    // Hidden entries are listed as well, so a temporary file left behind under a dotted name would
    // show up here.
    EXPECT_EQ(QDir(home.config_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("settings.json")});
}

TEST_F(RunModes, UnsupportedCodesAreRefusedWithTheFileUntouched) {
    const QByteArray original("{\"language\": \"zh-CN\", \"x\": 1}");
    test_support::write_file(settings, original);
    // The match is exact: "zh-cn" and "EN-US" differ from accepted codes only in case and are
    // still refused.
    for (const char* code : {"fr", "zh-cn", "EN-US"}) {
        const Outcome outcome = run({QStringLiteral("--set-language"), QString::fromLatin1(code)});
        EXPECT_EQ(outcome.code, 1) << code;
        EXPECT_EQ(outcome.err.trimmed(), QStringLiteral("Unsupported language")) << code;
        // The original is compact, on one line, while a save indents its output. Even a rewrite
        // with the same values would thus be noticed.
        EXPECT_EQ(test_support::read_file(settings), original) << code;
    }
}

TEST_F(RunModes, SetLanguageKeepsOtherKeysInOrder) {
    test_support::write_file(
        settings, "{\n  \"download_dir\": \"/v\",\n  \"custom\": \"keep\",\n  \"language\": \"zh-CN\"\n}");
    // The argument after the language code is ignored, and the new value takes the old one's place
    // at the end of the object.
    const Outcome outcome =
        run({QStringLiteral("--set-language"), QStringLiteral("en-US"), QStringLiteral("extra")});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(
        test_support::read_file(settings),
        QByteArray("{\n  \"download_dir\": \"/v\",\n  \"custom\": \"keep\",\n  \"language\": \"en-US\"\n}"));
}

TEST_F(RunModes, WriteFailureExitsOneWithTheSystemMessage) {
    // The configuration directory is a file, so it cannot be created.
    QDir().mkpath(home.data_home());
    // A file in the directory's place stops root as well, which missing permissions would not.
    test_support::write_file(home.config_dir(), "not a directory");
    const Outcome outcome = run({QStringLiteral("--set-language"), QStringLiteral("en-US")});
    EXPECT_EQ(outcome.code, 1);
    // The text comes from the system and may vary, so the test asks only that there is one.
    EXPECT_FALSE(outcome.err.trimmed().isEmpty());
}

TEST_F(RunModes, WorkerModeEndsWithOneLineUntilTheBotExists) {
    const Outcome outcome = run({QStringLiteral("--feishu-worker"), QStringLiteral("/tmp/feishu.json")});
    EXPECT_EQ(outcome.code, 1);
    // Once the final newline is trimmed, no newline may be left, which means a single line.
    EXPECT_EQ(outcome.err.trimmed().count(QLatin1Char('\n')), 0);
    EXPECT_FALSE(outcome.err.trimmed().isEmpty());
}

TEST_F(RunModes, AnOptionWithoutValueOpensTheWindow) {
    // Without a display the window mode says so and ends; the option modes never reach it.
    for (const char* option : {"--set-language", "--feishu-worker", "--other"}) {
        const Outcome outcome = run({QString::fromLatin1(option)});
        EXPECT_EQ(outcome.code, 1) << option;
        // A refused language also exits with 1, so the text is what tells that the window mode was
        // reached.
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("desktop session"))) << option;
    }
    // The bare "--set-language" must not save anything either.
    EXPECT_FALSE(QFileInfo::exists(settings));
}

}  // namespace
