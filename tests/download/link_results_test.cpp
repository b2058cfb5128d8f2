// Which link each engine outcome belongs to, across the runs of one job.
#include "link_results.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "test_support.h"

using download::LinkResults;
using download::LinkStatus;

namespace {

std::vector<LinkStatus> outcomes(const LinkResults& results) {
    std::vector<LinkStatus> out;
    for (const download::LinkResult& r : results.results()) out.push_back(r.outcome);
    return out;
}

}  // namespace

TEST(LinkResults, OutcomesFollowTheLinksAcrossRuns) {
    QTemporaryDir folder;
    const QString old_file = folder.filePath(QStringLiteral("old.mp4"));
    test_support::write_file(old_file, "x");
    const QString a = QStringLiteral("https://v.test/a"), b = QStringLiteral("https://v.test/b"),
                  c = QStringLiteral("https://v.test/c"), d = QStringLiteral("https://v.test/d");
    LinkResults results({a, b, c, d}, folder.path());
    const QString new_file = folder.filePath(QStringLiteral("new.mp4"));
    test_support::write_file(new_file, "y");

    // The browser run fails at once (no cookies): the first link takes the error.
    results.begin_run();
    results.on_error(QStringLiteral("ERROR: could not find edge cookies database in \"/x\""));
    EXPECT_EQ(outcomes(results), (std::vector{LinkStatus::Failed, LinkStatus::NotReached,
                                              LinkStatus::NotReached, LinkStatus::NotReached}));

    // The anonymous run: a fails, b is saved after an error of its own post-processing, c ends
    // without a word, d finds its file already there (the marker of d skips the cursor past c).
    results.begin_run();
    results.on_error(
        QStringLiteral("ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found"));
    results.on_error(QStringLiteral("ERROR: Postprocessing: ffprobe and ffmpeg not found"));
    results.on_link_marker(b);
    results.on_file(new_file);
    results.on_link_marker(d);
    results.on_file(old_file);
    // The same file reported again stays with its link.
    results.on_link_marker(b);
    results.on_file(new_file);
    const auto r = results.results();
    EXPECT_EQ(outcomes(results), (std::vector{LinkStatus::Failed, LinkStatus::Saved, LinkStatus::NotReached,
                                              LinkStatus::AlreadyHere}));
    // The later run's reason replaces the browser run's.
    EXPECT_TRUE(r[0].error.contains(QStringLiteral("HTTP Error 404")));
    EXPECT_EQ(r[3].path, old_file);

    // A third run failing b again does not undo its file; a conversion renames it.
    results.begin_run();
    results.on_error(QStringLiteral("ERROR: x"));
    results.on_error(QStringLiteral("ERROR: y"));
    EXPECT_EQ(results.results()[0].error, QStringLiteral("ERROR: x"));
    results.on_converted(new_file, folder.filePath(QStringLiteral("new.h264.mp4")));
    EXPECT_EQ(results.results()[1].outcome, LinkStatus::Saved);
    EXPECT_EQ(results.results()[1].path, folder.filePath(QStringLiteral("new.h264.mp4")));
}

TEST(LinkResults, LinkMarkerKeepsAnyLinkText) {
    EXPECT_EQ(download::parse_link_marker(QStringLiteral(R"(__TVL_LINK__:"https://v.test/a?b=\"1\"|2")")),
              QStringLiteral(R"(https://v.test/a?b="1"|2)"));
    EXPECT_FALSE(download::parse_link_marker(QStringLiteral("__TVL_LINK__:not json")).has_value());
    EXPECT_FALSE(download::parse_link_marker(QStringLiteral("[download] x")).has_value());
}

TEST(LinkResults, PartialFilesOfThisJobOnly) {
    QTemporaryDir folder;
    test_support::write_file(folder.filePath(QStringLiteral("old.mp4.part")), "x");
    QFile old(folder.filePath(QStringLiteral("old.mp4.part")));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
    old.close();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    test_support::write_file(folder.filePath(QStringLiteral("b [b].webm.part")), "x");
    test_support::write_file(folder.filePath(QStringLiteral("c.mp4")), "x");
    EXPECT_EQ(download::partial_files(folder.path(), start), QStringList{QStringLiteral("b [b].webm.part")});
}
