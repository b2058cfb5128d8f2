/*
 * Keeps one download folder in step between an edit field, the settings store and the bot's file.
 * Typing changes only value_ in memory; Enter, focus loss, choosing and opening go through
 * persist(), which stores the text and shows the folder the store hands back. A running bot is
 * restarted there when that folder differs from the last saved one. The bot's record is loaded
 * with the current value_, saved or not, and written only after the folder itself.
 */
#include "folder_setting.h"

#include <QEvent>
#include <QLineEdit>

#include "app_constants.h"
#include "app_files.h"
#include "app_settings.h"
#include "bot_supervisor.h"
#include "dialogs.h"
#include "engine_command.h"
#include "errors.h"
#include "platform_utils.h"

namespace app {

void make_folder(const QString& folder) { download::make_folder(folder); }

}  // namespace app

FolderSetting::FolderSetting(AppSettings& settings, BotSupervisor& bot, QWidget* window)
    : QObject(window), settings_(settings), bot_(bot), window_(window) {
    value_ = settings_.get(AppSettings::Key::DownloadDir).toString();
    last_persisted_ = value_;
}

void FolderSetting::attach(QLineEdit* field) {
    field_ = field;
    field->setText(value_);
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { value_ = text; });
    connect(field, &QLineEdit::returnPressed, this, &FolderSetting::on_edited);
    field->installEventFilter(this);
}

void FolderSetting::detach() {
    if (field_) field_->removeEventFilter(this);
    field_ = nullptr;
}

void FolderSetting::set_value(const QString& value) {
    value_ = value;
    // Setting equal text would still move the cursor and clear the undo history, so it is skipped.
    if (field_ && field_->text() != value) field_->setText(value);
}

bool FolderSetting::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusOut) on_edited();
    return QObject::eventFilter(watched, event);
}

std::optional<QString> FolderSetting::persist(bool restart_bot, bool notify_error) {
    const bool was_running = bot_.running();
    QString folder;
    try {
        folder = settings_.set(AppSettings::Key::DownloadDir, value_).toString();
    } catch (const tovalo::AppError& error) {
        if (notify_error) {
            dialogs::critical(window_, app::app_name(),
                              tr("Could not save the download folder:\n%1").arg(error.message()));
        }
        return std::nullopt;
    }
    // Compares the folder as the store returned it, not as typed, so a different spelling that is
    // stored as the same folder restarts nothing.
    const bool changed = folder != last_persisted_;
    set_value(folder);
    last_persisted_ = folder;
    if (changed && restart_bot && was_running) bot_.restart();
    return folder;
}

void FolderSetting::on_edited() {
    // An error dialog takes the focus from the field; that loss must not save and ask again.
    if (saving_) return;
    saving_ = true;
    persist();
    saving_ = false;
}

void FolderSetting::choose() {
    const QString chosen = dialogs::choose_directory(window_, tr("Choose the download folder"), value_);
    if (chosen.isEmpty()) return;
    set_value(chosen);
    persist();
}

void FolderSetting::open() {
    // persist() has already shown its own error box when it returns nothing.
    const std::optional<QString> folder = persist();
    if (!folder) return;
    try {
        app::make_folder(*folder);
        platform_utils::open_path(*folder);
    } catch (const tovalo::AppError& error) {
        dialogs::critical(window_, app::app_name(),
                          tr("Could not open the download folder:\n%1").arg(error.message()));
    }
}

bot_settings::BotSettings FolderSetting::load_bot_settings() const {
    bot_settings::BotSettings record = bot_settings::load(settings_.bot_path());
    // The window's folder wins over whatever the bot file held.
    record.download_dir = value_;
    return record;
}

void FolderSetting::save_bot_settings(const bot_settings::BotSettings& record) {
    // A throw here leaves the bot file unwritten. On success last_persisted_ moves along, so a
    // later persist() of the same folder sees no change and does not restart the bot.
    const QString folder = settings_.set(AppSettings::Key::DownloadDir, value_).toString();
    set_value(folder);
    last_persisted_ = folder;
    bot_settings::BotSettings copy = record;
    copy.download_dir = folder;
    bot_settings::save(settings_.bot_path(), copy);
}
