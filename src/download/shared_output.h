#pragma once
// Which link of a shared engine run a line of its output belongs to. The engine takes its links in
// order, and each ends either with its downloaded-file line or with its error line; the start and
// progress lines name their link, and a link that fails before it is named (an extraction error prints
// no link) is known by that order.
#include <QString>
#include <QStringList>

namespace download {

class RunCursor {
  public:
    explicit RunCursor(QStringList links) : links_(std::move(links)) {}

    struct Place {
        qsizetype index = -1;  // -1: past the last link
        bool begins = false;   // the engine reached the link with this line
        bool ends = false;     // the link's last line: its file or its error
    };
    Place place(const QString& line);

    // The first link the engine has not come to yet.
    qsizetype next() const { return next_; }
    // The link under way: named, not ended; -1 for none.
    qsizetype current() const { return current_; }

  private:
    qsizetype find(const QString& link) const;

    QStringList links_;
    qsizetype next_ = 0;
    qsizetype current_ = -1;
};

// The link a progress line names (the template's last field), or empty.
QString progress_link(const QString& line);

}  // namespace download
