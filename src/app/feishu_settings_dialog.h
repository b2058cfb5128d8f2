#pragma once
// The bot settings dialog: credentials and options saved to feishu.json, start and stop of the worker,
// and scan-to-configure windows that create the bot's application on the platform.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "bot_settings.h"
#include "settings_manager.h"

class BotSupervisor;
class FolderSetting;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QrWindow;

namespace feishu {
struct RegistrationRequest;
struct RegistrationResult;
}  // namespace feishu

// Title of the dialog's error boxes.
inline const QString FEISHU_BOX_TITLE = QStringLiteral("飞书机器人");
// Where the platform shows an application's App ID and secret.
inline const QString DEVELOPER_CONSOLE_URL = QStringLiteral("https://open.feishu.cn/app");

class FeishuSettingsDialog : public QWidget {
    Q_OBJECT
  public:
    // `folder` reads and writes the bot's record with the window's folder; `bot` is the worker it starts
    // and stops. Both outlive the dialog, a child of `parent`.
    FeishuSettingsDialog(FolderSetting& folder, BotSupervisor& bot, QWidget* parent);

    // One labelled entry under `layout`; `mask` hides each character behind that one; `beside` goes to
    // the right of the label.
    QLineEdit* field(QBoxLayout* layout, const QString& label, const QString& value, QChar mask = {},
                     QWidget* beside = nullptr);
    // The record to save, keys in the bot file's order. Throws tovalo::AppError: missing credentials,
    // or a secret that cannot be protected.
    bot_settings::BotSettings collect() const;
    // Writes the record; on failure an error box and false.
    bool save();
    void save_start();
    // Opens a further QR window with a registration of its own.
    QrWindow* scan_setup();
    // A registration's result: fills the fields, saves, and marks `window` (when still open) configured.
    void complete(const feishu::RegistrationResult& result, QrWindow* window);

    // What every registration asks the platform for.
    static feishu::RegistrationRequest registration_request();

    QList<QrWindow*> qr_windows() const;

    QLineEdit* app_id_entry = nullptr;
    QLineEdit* secret_entry = nullptr;
    QLineEdit* allowed_entry = nullptr;
    QComboBox* browser_box = nullptr;
    QCheckBox* send_files_check = nullptr;
    QCheckBox* iphone_check = nullptr;
    QCheckBox* auto_start_check = nullptr;
    // The bot status as a badge coloured by its tone.
    QLabel* status_label = nullptr;
    QPushButton* scan_button = nullptr;
    // Enabled while a worker runs.
    QPushButton* stop_button = nullptr;
    QPushButton* console_link = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The status badge and Stop, after every change of the bot status.
    void show_bot_state();
    // A registration thread for `window`'s current cancel signal.
    void start_registration(QrWindow* window);
    QPushButton* make_button(const QString& name, const QString& text, int width, int height);

    FolderSetting& folder_;
    BotSupervisor& bot_;
    QList<QPointer<QrWindow>> qr_windows_;
    bool closed_ = false;
};
