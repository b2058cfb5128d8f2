#pragma once
// The files a job's engine runs reported, in order, each once, and only those inside the job's
// folder: a path the engine names elsewhere (through a link, "..", or a hostile extractor) is
// never converted, deleted or sent.
#include <QString>
#include <QStringList>

namespace download {

// True when `path`, with symbolic links resolved, exists and lies below `folder` (links resolved too).
bool inside_folder(const QString& path, const QString& folder);

enum class FileVerdict { Added, Duplicate, Missing, Outside };

class DownloadedFiles {
  public:
    // regular_files_only: a directory or device at the path counts as missing.
    explicit DownloadedFiles(const QString& folder, bool regular_files_only = false)
        : folder_(folder), regular_only_(regular_files_only) {}

    FileVerdict add(const QString& path);
    const QStringList& paths() const { return paths_; }
    qsizetype size() const { return paths_.size(); }

  private:
    QString folder_;
    bool regular_only_;
    QStringList paths_;
};

}  // namespace download
