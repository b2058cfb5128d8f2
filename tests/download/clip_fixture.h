#pragma once
// The clips the download tests fetch with the real engine: a VP9/Opus WebM and an H.264/AAC MP4,
// made once per test program and served on 127.0.0.1 (a "slow/" prefix throttles them).
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include "clips.h"
#include "test_support.h"

class ClipFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
#ifdef Q_OS_WIN
        GTEST_SKIP()
            << "needs the real engine, the Linux yt-dlp, and the Python clip server, neither of which "
               "a Windows program can start";
#endif
        clips_ = new QTemporaryDir;
        test_support::make_clip(clip(QStringLiteral("a.webm")), test_support::VP9_OPUS);
        test_support::make_clip(clip(QStringLiteral("b.mp4")), test_support::H264_AAC);
        server_ = new test_support::ClipServer(clips_->path());
        ASSERT_GT(server_->port(), 0);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete clips_;
        clips_ = nullptr;
    }

    static QString url(const QString& name) { return server_->url(name); }
    // Where a served clip lies; a file put there is served from then on.
    static QString clip(const QString& name) { return clips_->filePath(name); }

  private:
    inline static QTemporaryDir* clips_ = nullptr;
    inline static test_support::ClipServer* server_ = nullptr;
};
