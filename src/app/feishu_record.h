#pragma once
// The bot settings record as the window reads it: truth of stored values, texts, browser choices.
#include <QString>
#include <QStringList>

#include "settings_manager.h"

namespace feishu_record {

// "不使用": the bot uses no browser's login data.
inline const QString NO_BROWSER = QStringLiteral("不使用");

// False exactly for a missing value, false, null, zero and an empty text, list or object.
bool truthy(const settings_manager::Json& record, const char* key);
// The value of `key` when it is a text, else "".
QString text(const settings_manager::Json& record, const char* key);
// The browser choices of this system, in the order the dialog lists them.
QStringList browser_choices();

}  // namespace feishu_record
