#pragma once
// Speed limit and proxy of the engine's downloads, kept in settings.json: wrong values are explained at
// their field and never saved, so that no download fails on them.
#include <QDialog>
#include <QString>
#include <optional>

#include "download_request.h"

class AppSettings;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TransferSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // `settings` outlives the dialog.
    TransferSettingsDialog(AppSettings& settings, QWidget* parent);

    // Bytes per second for a speed typed in the unit at `unit_index` (0: KB/s, 1: MB/s); 0 for an empty
    // field; nothing for a value that is no speed.
    static std::optional<qint64> speed_limit(const QString& text, int unit_index);
    // What to tell about a proxy address that failed its check; empty for one that passed.
    static QString proxy_message(download::ProxyCheck check);

    // Checks both fields and stores them; false (the messages shown at the fields) when one is wrong
    // or the file cannot be written.
    bool save();

    QLineEdit* speed_entry = nullptr;
    QComboBox* unit_box = nullptr;
    QLabel* speed_error = nullptr;
    QLineEdit* proxy_entry = nullptr;
    QLabel* proxy_error = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void show_error(QLabel* label, QLineEdit* field, const QString& text);
    // Wrapped texts get the height their lines need at the present width, and the dialog grows to fit.
    void fit_texts();

    AppSettings& settings_;
};
