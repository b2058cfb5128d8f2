#include "list_item.h"

#include <QLocale>
#include <QRegularExpression>

#include "engine_output.h"

namespace download {

QString state_text(ItemState state, bool chinese) {
    auto t = [chinese](const char* zh, const char* en) { return QString::fromUtf8(chinese ? zh : en); };
    switch (state) {
        case ItemState::Waiting:
            return t("等待中", "Waiting");
        case ItemState::Downloading:
            return t("下载中", "Downloading");
        case ItemState::Converting:
            return t("转换中", "Converting");
        case ItemState::Saved:
            return t("已保存", "Saved");
        case ItemState::SavedUnconverted:
            return t("已保存（未转换）", "Saved (not converted)");
        case ItemState::AlreadyThere:
            return t("已下载过", "Already downloaded");
        case ItemState::Failed:
            return t("失败", "Failed");
        case ItemState::Cancelled:
            return t("已取消", "Cancelled");
        case ItemState::NotALink:
            break;
    }
    return t("不是有效链接", "Not a link");
}

bool is_link(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^https?://\\S+$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return scheme.match(text).hasMatch();
}

QString shown_rate(const QString& value, bool chinese) {
    if (!rate_known(value)) return chinese ? QStringLiteral("计算中…") : QStringLiteral("calculating…");
    return value.trimmed();
}

QString size_text(qint64 bytes) {
    // Decimal units, as file managers show them.
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace download
