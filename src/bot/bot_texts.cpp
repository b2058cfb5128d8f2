/*
 * Builds the bot's replies, and the small values inside them, from counts, file names and engine
 * errors. The functions keep no state between calls; only the failure reply looks elsewhere, for
 * the error's wording, cause and fix.
 */
#include "bot_texts.h"

#include <QDir>
#include <QFileInfo>

#include "error_causes.h"
#include "words.h"

namespace bot {

// Only the part after the last dot counts, in any letter case: "clip.MOV" gives "mp4", while
// "notes" without a dot gives "stream".
QString file_type_for(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QStringLiteral("mp4") || suffix == QStringLiteral("m4v") || suffix == QStringLiteral("mov"))
        return QStringLiteral("mp4");
    if (suffix == QStringLiteral("mp3")) return QStringLiteral("mp3");
    return QStringLiteral("stream");
}

// Takes the largest unit that divides evenly, so nothing is rounded: 5400 is not a whole number of
// hours and reads as 90 minutes, not 1.5 hours.
QString duration_text(int seconds) {
    if (seconds % 3600 == 0) return QStringLiteral("%1 小时").arg(seconds / 3600);
    if (seconds % 60 == 0) return QStringLiteral("%1 分钟").arg(seconds / 60);
    return QStringLiteral("%1 秒").arg(seconds);
}

QString size_in_mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

QString acknowledgement(qsizetype n, int ahead) {
    if (ahead <= 0) return QStringLiteral("已收到 %1 个链接，正在下载…").arg(n);
    return QStringLiteral("已收到 %1 个链接，排队中（前面还有 %2 个）…").arg(n).arg(ahead);
}

QString cancelled_link_text(int index, const QStringList& files, const QStringList& partial_files) {
    QString text = QStringLiteral("第 %1 个链接已取消。").arg(index);
    if (!files.isEmpty()) {
        text += QStringLiteral("\n已下载的文件保存在主机：");
        for (const QString& file : files) text += QLatin1Char('\n') + QDir::toNativeSeparators(file);
    }
    if (!partial_files.isEmpty()) {
        text += QStringLiteral("\n未完成的文件（再次发送链接可继续下载）：");
        for (const QString& name : partial_files) text += QLatin1Char('\n') + name;
    }
    return text;
}

QString failure_text(int index, const QString& error) {
    // The number goes in first and the error second, so a "%1" inside the error text is not taken
    // for a placeholder.
    QString text = QStringLiteral("第 %1 个链接下载失败。\n%2")
                       .arg(index)
                       .arg(error.isEmpty() ? MSG_NO_VIDEO : words::error(error));
    // The cause is looked up from the engine's raw line, not from the wording shown above.
    if (const auto cause = download::cause_of(error))
        text += QLatin1Char('\n') + words::cause(*cause) + QLatin1Char('\n') + words::fix(*cause);
    return text;
}

QString message_end_text(int successes, qsizetype n) {
    return QStringLiteral("任务结束：成功 %1/%2。").arg(successes).arg(n);
}

}  // namespace bot
