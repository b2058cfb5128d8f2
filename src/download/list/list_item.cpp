/*
 * Decides whether a text counts as a link and turns a byte count into size text, with no state
 * beyond a pattern compiled once.
 */
#include "list_item.h"

#include <QLocale>
#include <QRegularExpression>

namespace download {

bool is_link(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^https?://\\S+$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return scheme.match(text).hasMatch();
}

QString size_text(qint64 bytes) {
    // Decimal units, as file managers show them.
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace download
