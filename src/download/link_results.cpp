/*
 * Assigns the engine's files and errors to the links it was given, in link order. A cursor marks
 * the next link expected; a link marker is held until the following file and can move that file to
 * another link. Results gather per run in run_ and are merged into committed_ when the next run
 * begins or the results are asked for.
 */
#include "link_results.h"

#include <QDir>
#include <QFileInfo>

#include "engine_output.h"

namespace download {
namespace {

bool is_file_outcome(LinkStatus outcome) {
    return outcome == LinkStatus::Saved || outcome == LinkStatus::AlreadyHere;
}

}  // namespace

std::optional<QString> parse_link_marker(const QString& line) { return parse_json_marker(line, LINK_MARKER); }

LinkResults::LinkResults(const QStringList& links, const QString& folder)
    : links_(links),
      folder_(QFileInfo(folder).canonicalFilePath()),
      started_(QDateTime::currentDateTimeUtc()) {
    for (const QString& link : links_) committed_.push_back({link, LinkStatus::NotReached, {}, {}});
    run_ = committed_;
    // The canonical path is empty for a folder that does not exist yet: no names are noted, and
    // every file then counts as Saved.
    if (!folder_.isEmpty()) {
        const QStringList names = QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names_before_ = QSet<QString>(names.begin(), names.end());
    }
}

void LinkResults::commit_run() {
    for (std::size_t i = 0; i < run_.size(); ++i) {
        const LinkResult& now = run_[i];
        if (now.outcome == LinkStatus::NotReached) continue;
        // A failure in a later run does not undo a file from an earlier one.
        if (is_file_outcome(committed_[i].outcome) && !is_file_outcome(now.outcome)) continue;
        committed_[i] = now;
    }
}

void LinkResults::begin_run() {
    commit_run();
    run_.clear();
    for (const QString& link : links_) run_.push_back({link, LinkStatus::NotReached, {}, {}});
    cursor_ = 0;
    pending_link_.reset();
}

// Looks at the link that just failed, then forward from the cursor, then back. With links A, B, C
// and the cursor at 0, a marker for B gives 1; A stays NotReached. Going forward first gives a
// link listed twice its next place.
qsizetype LinkResults::link_for(const QString& link) const {
    // The link just failed may still have produced its file (an error after the download).
    if (cursor_ > 0 && links_.at(cursor_ - 1) == link && run_[cursor_ - 1].outcome == LinkStatus::Failed)
        return cursor_ - 1;
    for (qsizetype i = cursor_; i < links_.size(); ++i) {
        if (links_.at(i) == link) return i;
    }
    // A link handled earlier in this run, reported again.
    for (qsizetype i = std::min(cursor_, links_.size()) - 1; i >= 0; --i) {
        if (links_.at(i) == link) return i;
    }
    return -1;
}

void LinkResults::on_link_marker(const QString& link) { pending_link_ = link; }

void LinkResults::on_file(const QString& path) {
    qsizetype index = pending_link_ ? link_for(*pending_link_) : -1;
    pending_link_.reset();
    if (index < 0) index = cursor_;
    if (index >= links_.size()) return;  // more files than links: subtitles or extras
    const QFileInfo info(path);
    // Judged by the names noted at construction, so a file saved in the first run and found again
    // in the second still counts as Saved.
    const bool before = info.canonicalPath() == folder_ && names_before_.contains(info.fileName());
    run_[index] = {links_.at(index), before ? LinkStatus::AlreadyHere : LinkStatus::Saved, path, {}};
    // A second file of an earlier link must not pull the cursor back.
    cursor_ = std::max(cursor_, index + 1);
}

// An error names no link, so it goes to the one at the cursor; once all links are used up it is
// ignored.
void LinkResults::on_error(const QString& line) {
    if (cursor_ >= links_.size()) return;
    run_[cursor_] = {links_.at(cursor_), LinkStatus::Failed, {}, line};
    ++cursor_;
}

void LinkResults::on_converted(const QString& from, const QString& to) {
    for (auto* list : {&committed_, &run_}) {
        for (LinkResult& result : *list) {
            if (is_file_outcome(result.outcome) && result.path == from) result.path = to;
        }
    }
}

std::vector<LinkResult> LinkResults::results() const {
    // Merging into a copy lets results be read in the middle of a run without changing it.
    LinkResults copy = *this;
    copy.commit_run();
    return copy.committed_;
}

QStringList partial_files(const QString& folder, const QDateTime& since) {
    QStringList names;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.part"), QStringLiteral("*.part-Frag*"), QStringLiteral("*.ytdl")}, QDir::Files,
        QDir::Name);
    // The file system may keep coarse times: a second of slack.
    const QDateTime from = since.addSecs(-1);
    for (const QFileInfo& entry : entries) {
        if (entry.lastModified().toUTC() >= from) names << entry.fileName();
    }
    return names;
}

}  // namespace download
