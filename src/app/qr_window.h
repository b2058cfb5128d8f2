#pragma once
// The scan-to-configure window: shows the registration's QR code and how it went. Its scan state lives
// on the UI thread; only the cancel signal is shared with the registration thread.
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

class BusySpinner;
class QLabel;
class QPushButton;

namespace feishu {
struct QrInfo;
}

// The action's one name: the dialog's button, this window's title and heading.
inline const QString SCAN_SETUP_NAME = QStringLiteral("扫码配置");

// Whole minutes the code stays valid: `expire_in` / 60, at least 1.
int qr_minutes(int expire_in);

class QrWindow : public QWidget {
    Q_OBJECT
  public:
    enum class State { Waiting, CodeShown, Configured, Failed };

    explicit QrWindow(QWidget* dialog);

    // The current registration's cancel signal, set by `close_qr`; the registration ends once it sees
    // it. A retry cancels it and puts a new one here.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    State state() const { return state_; }
    QString auth_url() const { return auth_url_; }
    QString status_text() const;
    void set_status_text(const QString& text);

    // A code is ready: remember its page, draw it, tell how long it lasts, enable the link button.
    void show_qr(const feishu::QrInfo& info);
    void open_link();
    // The credentials are saved: the "✓" mark, and the link button becomes "完成".
    void show_configured();
    // The registration failed; nothing once the user has cancelled. The registration has ended, so
    // only Retry is left.
    void failed(const QString& message);
    // Back to waiting for a new code: the current registration is cancelled and a new cancel signal
    // made, for the registration that the caller starts next.
    void begin_again();
    // The user closes the window: the registration is cancelled.
    void close_qr();
    // Closing along with the settings dialog: the registration runs on and its outcome is dropped.
    void close_without_cancel();

    QLabel* status_label = nullptr;
    QLabel* code_area = nullptr;
    BusySpinner* spinner = nullptr;
    QPushButton* link_button = nullptr;
    QPushButton* retry_button = nullptr;
    QLabel* note_label = nullptr;

  Q_SIGNALS:
    // The user asks for a new registration after a failure.
    void retry_requested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void show_mark(const QString& mark, int point_size, const QString& colour);
    // Failure with the link button kept as it is, for a registration that still runs.
    void show_failure(const QString& message, bool link_still_useful);
    void show_waiting();
    // The status in red and larger, or back to the quiet grey.
    void set_failed_look(bool failed);
    // Wraps the status into lines of even length: a message one character too long for a line
    // would leave that character alone below it.
    void fit_status_width(const QString& text);

    QString auth_url_;
    State state_ = State::Waiting;
    bool cancel_on_close_ = true;
};
