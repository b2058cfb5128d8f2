/*
 * Reads the bot's record leniently, giving false or an empty text for a missing key or a wrong
 * type, and lists the browsers by system.
 */
#include "feishu_record.h"

#include "platform_utils.h"

namespace feishu_record {

bool truthy(const settings_manager::Json& record, const char* key) {
    // Tested first because at() throws for a missing key.
    if (!record.is_object() || !record.contains(key)) return false;
    const settings_manager::Json& value = record.at(key);
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    // Only the length counts: "0" and "false" are true as texts.
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

QString text(const settings_manager::Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record.at(key).is_string()) return {};
    return QString::fromStdString(record.at(key).get<std::string>());
}

QStringList browser_choices() {
    if (platform_utils::is_macos()) {
        return {NO_BROWSER, QStringLiteral("Chrome"), QStringLiteral("Safari"), QStringLiteral("Firefox"),
                QStringLiteral("Edge")};
    }
    return {NO_BROWSER, QStringLiteral("Chrome"), QStringLiteral("Edge"), QStringLiteral("Firefox")};
}

}  // namespace feishu_record
