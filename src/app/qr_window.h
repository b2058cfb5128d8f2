#pragma once
// The scan-to-configure window: shows the registration's QR code and how it went. Its scan state lives
// on the UI thread; only the cancel signal is shared with the registration thread.
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

class QLabel;
class QPushButton;

namespace feishu_bot {
struct QrInfo;
}

// Whole minutes the code stays valid: `expire_in` / 60, at least 1.
int qr_minutes(int expire_in);

class QrWindow : public QWidget {
    Q_OBJECT
  public:
    explicit QrWindow(QWidget* dialog);

    // Set by `close_qr`; the registration ends once it sees it.
    const std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    QString auth_url() const { return auth_url_; }
    QString status_text() const;
    void set_status_text(const QString& text);

    // A code is ready: remember its page, draw it, tell how long it lasts, enable the link button.
    void show_qr(const feishu_bot::QrInfo& info);
    void open_link();
    // The credentials are saved: the "✓" mark, and the link button becomes "完成".
    void show_configured();
    // The registration failed; nothing once the user has cancelled.
    void failed(const QString& message);
    // The user closes the window: the registration is cancelled.
    void close_qr();
    // Closing along with the settings dialog: the registration runs on and its outcome is dropped.
    void close_without_cancel();

    QLabel* status_label = nullptr;
    QLabel* code_area = nullptr;
    QPushButton* link_button = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void show_mark(const QString& mark, int point_size, const QString& colour);

    QString auth_url_;
    bool cancel_on_close_ = true;
};
