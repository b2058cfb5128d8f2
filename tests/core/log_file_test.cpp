// The on-disk log: every line in order, rotated by size with three old files kept.
#include "log_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "test_support.h"

namespace {

QString numbered(const QString& path, int n) { return path + QLatin1Char('.') + QString::number(n); }

// The texts of the lines in `files`, oldest file first, without their time stamps.
QStringList texts_of(const QStringList& files) {
    QStringList texts;
    for (const QString& file : files) {
        for (const QByteArray& line : test_support::read_file(file).split('\n')) {
            // The newline that ends the last line leaves an empty piece after the split.
            if (line.isEmpty()) continue;
            // The search starts at index 11, past the space between date and time at index 10, so
            // the first hit must be the space at 19 that closes the stamp. The text begins at 20.
            EXPECT_EQ(line.indexOf(' ', 11), 19) << line.toStdString();  // "yyyy-MM-dd HH:mm:ss "
            texts << QString::fromUtf8(line.mid(20));
        }
    }
    return texts;
}

TEST(LogFile, RotatesAtTwoMebibytesKeepingThreeOldFiles) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("logs/tovalo.log"));
    const QString pad(100, QLatin1Char('x'));
    QStringList all;
    {
        log_file::LogFile log(path);
        // About 9.5 MiB in passes of various sizes: four rotations, the oldest file dropped.
        for (int pass = 0; pass < 80; ++pass) {
            QStringList lines;
            for (int i = 0; i < 1000 + pass; ++i)
                lines << QStringLiteral("行 %1 %2").arg(all.size() + i).arg(pad);
            // The list grows only after the pass is built, so the numbers run on without a gap:
            // pass 0 holds 0 to 999, pass 1 holds 1000 to 2000.
            all += lines;
            log.append(lines);
        }
    }
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(QFile::exists(numbered(path, n))) << n;
        const qint64 size = QFileInfo(numbered(path, n)).size();
        EXPECT_LE(size, log_file::MAX_BYTES) << n;
        // A line here takes at most 131 bytes with its stamp and newline, so a file rotated only
        // when the next line no longer fits ends less than 200 bytes below the limit.
        EXPECT_GT(size, log_file::MAX_BYTES - 200) << n;
    }
    EXPECT_FALSE(QFile::exists(numbered(path, 4)));
    const QStringList kept = texts_of({numbered(path, 3), numbered(path, 2), numbered(path, 1), path});
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_LT(kept.size(), all.size());
    EXPECT_EQ(kept, all.mid(all.size() - kept.size()));  // the newest lines, in order, none missing
}

TEST(LogFile, ContinuesAnExistingFileAndGivesAnOversizedLineAFileOfItsOwn) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("tovalo.log"));
    {
        log_file::LogFile log(path, 100, 3);
        log.append({QStringLiteral("first")});
    }
    // The second log opens the file the first one left and must append to it, not start it afresh.
    log_file::LogFile log(path, 100, 3);
    log.append({QStringLiteral("second")});
    log.flush();
    EXPECT_EQ(texts_of({path}), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    const QString long_line(300, QLatin1Char('y'));
    // With the limit at 100 bytes, the two short lines take 26 + 27 = 53. The long one takes 321,
    // so it moves them out and starts a new file; "after" no longer fits behind it and causes a
    // second rotation.
    log.append({long_line, QStringLiteral("after")});
    log.flush();
    EXPECT_EQ(texts_of({numbered(path, 2)}),
              (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(texts_of({numbered(path, 1)}), QStringList{long_line});
    EXPECT_EQ(texts_of({path}), QStringList{QStringLiteral("after")});
}

TEST(LogFile, LivesInTheDataDirectory) {
    test_support::IsolatedHome home;
    EXPECT_EQ(log_file::default_path(),
              QDir(home.data_home()).filePath(QStringLiteral("TovaloPro/logs/tovalo.log")));
}

}  // namespace
