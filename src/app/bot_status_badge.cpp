/*
 * Turns a bot status text into one of four tones and stores the tone's name as a property on the
 * label, for style sheet selectors to match. The texts are compared whole, so a status reworded in
 * BotSupervisor must be changed here too, or its tone falls back to whether the process runs.
 */
#include "bot_status_badge.h"

#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QVariant>

namespace bot_status {

Tone tone_of(const QString& status, bool running) {
    static const QStringList running_texts = {QStringLiteral("飞书机器人运行中"),
                                              QStringLiteral("飞书机器人已在运行")};
    static const QStringList busy_texts = {QStringLiteral("正在连接飞书…"),
                                           QStringLiteral("设置已更新，正在重新连接飞书…")};
    static const QStringList failed_texts = {QStringLiteral("飞书连接已停止，请查看日志"),
                                             QStringLiteral("请先填写并保存飞书凭证")};
    static const QStringList idle_texts = {QStringLiteral("已停止"), QStringLiteral("未连接"),
                                           QStringLiteral("Not connected")};
    // A text that claims the bot runs while no process does is shown as a failure.
    if (running_texts.contains(status)) return running ? Tone::Running : Tone::Failed;
    if (busy_texts.contains(status)) return Tone::Busy;
    // Matched by its start because the error's reason follows the colon.
    if (failed_texts.contains(status) || status.startsWith(QStringLiteral("启动失败："))) return Tone::Failed;
    if (idle_texts.contains(status)) return Tone::Idle;
    return running ? Tone::Running : Tone::Idle;
}

QString tone_name(Tone tone) {
    switch (tone) {
        case Tone::Busy:
            return QStringLiteral("busy");
        case Tone::Running:
            return QStringLiteral("running");
        case Tone::Failed:
            return QStringLiteral("failed");
        case Tone::Idle:
            break;
    }
    return QStringLiteral("idle");
}

void show(QLabel* badge, const QString& status, bool running) {
    badge->setText(status);
    const QString tone = tone_name(tone_of(status, running));
    // On a new badge the property is unset and reads as "", which is no tone's name, so the first
    // call always polishes.
    if (badge->property("tone").toString() == tone) return;
    badge->setProperty("tone", tone);
    // A property selector of the style sheet is matched again only on a new polish.
    badge->style()->unpolish(badge);
    badge->style()->polish(badge);
}

}  // namespace bot_status
