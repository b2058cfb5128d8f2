#pragma once
// What the bot says in the chat, word for word.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace bot {

inline const QString MSG_CONNECTING = QStringLiteral("飞书机器人正在连接…");
inline const QString MSG_NOT_ALLOWED = QStringLiteral("你没有使用此下载机器人的权限。");
inline const QString MSG_SEND_LINKS = QStringLiteral("请发送公开视频链接，每条消息最多 5 个。");
inline const QString MSG_NO_LINKS =
    QStringLiteral("没有识别到支持的视频链接。支持 TikTok、Instagram、Facebook、X 和 YouTube。");
inline const QString MSG_INTAKE_FAILED = QStringLiteral("处理飞书消息失败：");
inline const QString MSG_NO_VIDEO = QStringLiteral("平台未返回可下载的视频。");
inline const QString MSG_HELP = QStringLiteral(
    "发送公开视频链接，我会在这台电脑上下载，并把视频发回给你。\n"
    "支持 TikTok、Instagram、Facebook、X 和 YouTube 的链接，每条消息最多 5 个。\n"
    "超过 30 MB 的视频会压缩后发送，原文件保存在电脑上。\n"
    "取消：点卡片上的“取消”按钮，或发送“取消”。");
inline const QString MSG_HELP_TITLE = QStringLiteral("使用帮助");
inline const QString MSG_NOTHING_TO_CANCEL = QStringLiteral("没有正在进行的下载。");
inline const QString MSG_ONLY_SENDER_CANCELS = QStringLiteral("只有发送这条消息的人可以取消。");
inline const QString MSG_ONLY_OWN_CANCELLED =
    QStringLiteral("你在这里没有正在进行的下载；其他人的下载只有发送链接的人可以取消。");
inline const QString MSG_INSTAGRAM_EMPTY = QStringLiteral(
    "Instagram暂未返回视频信息。已尝试兼容更新和匿名重试；请确认该帖子可在未登录浏览器中正常打开。");
inline const QString MSG_MESSAGE_OVER = QStringLiteral("这条消息的下载已经结束。");
inline const QString MSG_CANCELLED_TOAST = QStringLiteral("已取消");

// The Feishu file type of a file name: "mp4", "mp3" or "stream".
QString file_type_for(const QString& name);
// "2 小时", "5 分钟" or "90 秒".
QString duration_text(int seconds);
// Bytes as MB with one decimal, rounded.
QString size_in_mb(qint64 bytes);
// The acknowledgement of n links with `ahead` links before them (0: they start now).
QString acknowledgement(qsizetype n, int ahead);
// The reply to a cancelled link: what was kept and what a re-send resumes.
QString cancelled_link_text(int index, const QStringList& files, const QStringList& partial_files);
// The reply for a link that failed: the engine's line (or that the platform gave no video), and the
// cause and fix when the line names a known one.
QString failure_text(int index, const QString& error);
// The end of a message: "任务结束：成功 1/2。"
QString message_end_text(int successes, qsizetype n);

}  // namespace bot
