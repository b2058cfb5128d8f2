/*
 * Turns raw engine output into usable text. LineSplitter gathers bytes from successive chunks and
 * gives out a line at each line end; finish() hands over the rest once the stream has ended. The
 * parse functions look at one line at a time, keep no state and return nothing for a line of
 * another kind, so a caller can try one after another.
 */
#include "engine_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "engine_command.h"

namespace download {
namespace {

QString unquoted(QString path) {
    // Trimming comes first, so blanks inside the quotes stay part of the path.
    path = path.trimmed();
    while (path.startsWith(QLatin1Char('"'))) path.remove(0, 1);
    while (path.endsWith(QLatin1Char('"'))) path.chop(1);
    return path;
}

}  // namespace

bool rate_known(const QString& value) {
    const QString trimmed = value.trimmed();
    return !trimmed.isEmpty() && !trimmed.contains(QLatin1String("Unknown"), Qt::CaseInsensitive) &&
           trimmed != QLatin1String("NA") && trimmed != QLatin1String("N/A");
}

std::optional<ParsedProgress> parse_progress(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(__TVL_PROGRESS__:\s*([\d.,]+)%\|([^|]*)\|([^|]*))"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    // Commas are dropped as grouping: "1,024.5" reads as 1024.5.
    const double percent = match.captured(1).remove(QLatin1Char(',')).toDouble(&ok);
    if (!ok) return std::nullopt;  // "..%" has the pattern's shape but no number: an ordinary line
    ParsedProgress parsed;
    parsed.percent = percent;
    parsed.speed = match.captured(2).trimmed();
    parsed.eta = match.captured(3).trimmed();
    if (parsed.speed.isEmpty()) parsed.speed = QStringLiteral("--");
    if (parsed.eta.isEmpty()) parsed.eta = QStringLiteral("--");
    return parsed;
}

std::optional<QString> parse_json_marker(const QString& line, const QString& marker) {
    if (!line.startsWith(marker)) return std::nullopt;
    // QJsonDocument expects an array or object at the top, so the bare string is wrapped. The size
    // test then turns down text such as "a","b", which parses as two elements.
    const QByteArray json = "[" + line.mid(marker.size()).trimmed().toUtf8() + "]";
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

std::optional<QString> parse_downloaded_file(const QString& line) {
    if (!line.startsWith(DOWNLOADED_MARKER)) return std::nullopt;
    // Cuts after the line's first colon; a later one stays in the path.
    return unquoted(line.mid(line.indexOf(QLatin1Char(':')) + 1));
}

QString path_of_line(const QString& line) {
    const QString trimmed = line.trimmed();
    if (const auto path = parse_downloaded_file(trimmed)) return *path;
    return unquoted(trimmed);
}

QString trimmed_end(const QString& line) {
    QString text = line;
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

QStringList LineSplitter::feed(const QByteArray& data) {
    QStringList lines;
    for (char c : data) {
        if (c == '\n' && last_was_cr_) {
            last_was_cr_ = false;  // the LF of a CRLF already ended its line
            continue;
        }
        // Kept across calls: "a\r" and then "\nb\n" in the next chunk give "a" and "b" with no
        // empty line between.
        last_was_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            // Decoded only once the line is whole, so a UTF-8 character split between two chunks
            // comes out intact.
            lines << QString::fromUtf8(pending_);
            pending_.clear();
        } else {
            pending_.append(c);
        }
    }
    return lines;
}

QStringList LineSplitter::finish() {
    QStringList rest;
    if (!pending_.isEmpty()) rest << QString::fromUtf8(pending_);
    pending_.clear();
    last_was_cr_ = false;
    return rest;
}

}  // namespace download
