#include "engine_output.h"

#include <QRegularExpression>

#include "engine_command.h"

namespace download {
namespace {

QString tr2(bool chinese, const char* zh, const char* en) {
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

QString unquoted(QString path) {
    path = path.trimmed();
    while (path.startsWith(QLatin1Char('"'))) path.remove(0, 1);
    while (path.endsWith(QLatin1Char('"'))) path.chop(1);
    return path;
}

}  // namespace

QString friendly_line(const QString& line, bool chinese) {
    if (line.contains(INSTAGRAM_EMPTY)) {
        return tr2(chinese,
                   "Instagram暂未返回视频信息。软件会自动检查兼容更新并匿名重试；若仍失败，请确认该帖子可在未"
                   "登录浏览器中正常打开。",
                   "Instagram returned no video data. Tovalo will check for a compatibility update and retry "
                   "anonymously. If it still fails, confirm the post opens in a logged-out browser.");
    }
    struct Phrase {
        const char* engine;
        const char* zh;
        const char* en;  // nullptr: kept as the engine wrote it
    };
    static const Phrase phrases[] = {
        {"[download] Destination:", "保存文件：", "Saving:"},
        {"[Merger] Merging formats into", "正在合并音视频：", "Merging audio and video:"},
        {"[ExtractAudio] Destination:", "音频文件：", "Audio file:"},
        {"[info] Writing video subtitles to:", "字幕文件：", "Subtitle file:"},
        {"ERROR:", "错误：", nullptr},
        {"WARNING:", "提示：", nullptr},
    };
    QString text = line;
    for (const Phrase& phrase : phrases) {
        const char* replacement = chinese ? phrase.zh : phrase.en;
        if (replacement != nullptr)
            text.replace(QString::fromUtf8(phrase.engine), QString::fromUtf8(replacement));
    }
    return text;
}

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

std::optional<QString> parse_downloaded_file(const QString& line) {
    if (!line.startsWith(DOWNLOADED_MARKER)) return std::nullopt;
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
        last_was_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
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
