#pragma once
// What became of each link of a window job, for the result block at its end. The engine handles
// the links one after the other, so each outcome belongs to the link at the cursor; the link
// marker line (the link the engine was given, printed before each downloaded-file line) puts the
// cursor back on the right link when an earlier one failed without a word.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "error_causes.h"

namespace download {

inline const QString LINK_MARKER = QStringLiteral("__TVL_LINK__:");
// The engine option that prints the marker (a JSON string, so any link text survives).
inline const QString LINK_MARKER_PRINT = QStringLiteral("after_move:__TVL_LINK__:%(original_url)j");

enum class LinkOutcome { NotReached, Saved, AlreadyHere, Failed };

struct LinkResult {
    QString link;
    LinkOutcome outcome = LinkOutcome::NotReached;
    QString path;   // Saved, AlreadyHere: the file as it is now (after conversion)
    QString error;  // Failed: the engine's error line
};

// The link of a marker line, or nothing for any other line.
std::optional<QString> parse_link_marker(const QString& line);

class LinkResults {
  public:
    // Notes the folder's files now, so that a file the engine finds there counts as already there.
    LinkResults(const QStringList& links, const QString& folder);

    // Each engine run covers all links again: a later run's outcome replaces an earlier one, except
    // that a link saved in any run stays saved.
    void begin_run();
    void on_link_marker(const QString& link);
    void on_file(const QString& path);
    void on_error(const QString& line);
    // A converted file replaced `from`.
    void on_converted(const QString& from, const QString& to);

    std::vector<LinkResult> results() const;
    const QDateTime& started() const { return started_; }

  private:
    void commit_run();
    qsizetype link_for(const QString& link) const;

    QStringList links_;
    QString folder_;
    QSet<QString> names_before_;
    QDateTime started_;
    std::vector<LinkResult> committed_;
    std::vector<LinkResult> run_;
    qsizetype cursor_ = 0;
    std::optional<QString> pending_link_;
};

// Unfinished download files in `folder` touched since `since`, by name, sorted.
QStringList partial_files(const QString& folder, const QDateTime& since);

}  // namespace download
