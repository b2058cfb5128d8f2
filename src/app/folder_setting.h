#pragma once
// The download folder: the field's value, saving it (with the bot's file following), choosing a folder
// and opening it. The bot's record is read and written here too, since it carries the same folder.
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "bot_settings.h"

class AppSettings;
class BotSupervisor;
class QLineEdit;
class QWidget;

class FolderSetting : public QObject {
    Q_OBJECT
  public:
    // `window` parents the dialogs; all three outlive this.
    FolderSetting(AppSettings& settings, BotSupervisor& bot, QWidget* window);

    // The field that shows and edits the folder: Enter and leaving it save.
    void attach(QLineEdit* field);
    // Forgets the field (the window is going: its focus loss must save nothing).
    void detach();

    QString value() const { return value_; }
    void set_value(const QString& value);
    // The folder as last saved.
    QString last_persisted() const { return last_persisted_; }

    // Saves the folder; a changed folder restarts a running bot when `restart_bot`. On failure an error
    // box (when `notify_error`) and nothing.
    std::optional<QString> persist(bool restart_bot = true, bool notify_error = true);
    // A folder chooser, then saving what was chosen.
    void choose();
    // Saves, creates the folder and opens it in the file manager.
    void open();

    // The bot's record over its defaults, with this folder as the bot's.
    bot_settings::BotSettings load_bot_settings() const;
    // Saves the folder first (throws tovalo::AppError when it is empty), then the record with it.
    void save_bot_settings(const bot_settings::BotSettings& record);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void on_edited();

    AppSettings& settings_;
    BotSupervisor& bot_;
    QWidget* window_;
    QPointer<QLineEdit> field_;
    QString value_;
    QString last_persisted_;
    bool saving_ = false;
};
