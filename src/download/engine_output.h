#pragma once
// Reading the engine's output: lines, the marker lines, and the log text of an ordinary line.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace download {

inline const QString INSTAGRAM_EMPTY = QStringLiteral("Instagram sent an empty media response");

struct ParsedProgress {
    double percent = 0.0;
    QString speed;
    QString eta;
};
std::optional<ParsedProgress> parse_progress(const QString& line);
// False for a speed or time left the engine does not know yet ("Unknown B/s", "NA", nothing).
bool rate_known(const QString& value);
// The path of a downloaded-file line, or nothing for any other line.
std::optional<QString> parse_downloaded_file(const QString& line);
// The text of a line the engine printed as `marker` and a JSON string (a title, a link: any text
// survives), or nothing for any other line.
std::optional<QString> parse_json_marker(const QString& line, const QString& marker);
// The path a line names: a downloaded-file line's, or the whole line trimmed of blanks and quotes.
QString path_of_line(const QString& line);

// The line without its trailing whitespace.
QString trimmed_end(const QString& line);

// Splits engine output into lines at CR, LF or CRLF, decoding each line as UTF-8 with replacement.
class LineSplitter {
  public:
    QStringList feed(const QByteArray& data);
    // The unterminated rest once the stream has ended.
    QStringList finish();

  private:
    QByteArray pending_;
    bool last_was_cr_ = false;
};

}  // namespace download
