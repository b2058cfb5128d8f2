#include "qr_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app_style.h"
#include "feishu_registration.h"
#include "qr_code.h"

namespace {

constexpr int DEFAULT_EXPIRE_SECONDS = 600;

QString style_sheet() {
    QString sheet = QStringLiteral(R"(
QWidget#qrWindow { background: #F5F7FB; }
QLabel#qrHeading { color: #111827; font: bold 19pt %Y; }
QLabel#qrStatus { color: #64748B; font: 9pt %Y; }
QLabel#qrCode { background: #FFFFFF; border-radius: 12px; }
QPushButton#qrLinkButton { background: #EEF2F7; color: #334155; border: none; border-radius: 9px; font: 10pt %Y; }
QPushButton#qrLinkButton:hover { background: #E2E8F0; }
QPushButton#qrLinkButton:disabled { color: #A8B0BC; }
QLabel#qrNote { color: #64748B; font: 9pt %Y; }
)");
    sheet.replace(QStringLiteral("%Y"), app_style::ui_families());
    return sheet;
}

}  // namespace

int qr_minutes(int expire_in) { return std::max(1, expire_in / 60); }

QrWindow::QrWindow(QWidget* dialog) : QWidget(dialog, Qt::Dialog) {
    setObjectName(QStringLiteral("qrWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("扫码配置飞书机器人"));
    setFixedSize(410, 500);
    setStyleSheet(style_sheet());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 22, 20, 20);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("使用飞书扫码配置"));
    heading->setObjectName(QStringLiteral("qrHeading"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(6);

    status_label = new QLabel(QStringLiteral("正在生成二维码…"));
    status_label->setObjectName(QStringLiteral("qrStatus"));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    status_label->setAccessibleName(QStringLiteral("扫码状态"));
    layout->addWidget(status_label);
    layout->addSpacing(12);

    code_area = new QLabel();
    code_area->setObjectName(QStringLiteral("qrCode"));
    code_area->setFixedSize(260, 260);
    code_area->setAlignment(Qt::AlignCenter);
    code_area->setAccessibleName(QStringLiteral("二维码"));
    layout->addWidget(code_area, 0, Qt::AlignHCenter);
    layout->addSpacing(14);

    link_button = new QPushButton(QStringLiteral("在浏览器中打开授权页"));
    link_button->setObjectName(QStringLiteral("qrLinkButton"));
    link_button->setFixedSize(190, 38);
    link_button->setCursor(Qt::PointingHandCursor);
    link_button->setEnabled(false);
    link_button->setAccessibleName(QStringLiteral("在浏览器中打开授权页"));
    connect(link_button, &QPushButton::clicked, this, &QrWindow::open_link);
    layout->addWidget(link_button, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    auto* note =
        new QLabel(QStringLiteral("扫码后确认应用名称、权限和事件订阅。\n完成后凭证将自动加密保存到本机。"));
    note->setObjectName(QStringLiteral("qrNote"));
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
    layout->addStretch(1);
}

QString QrWindow::status_text() const { return status_label->text(); }

void QrWindow::set_status_text(const QString& text) { status_label->setText(text); }

void QrWindow::show_qr(const feishu_bot::QrInfo& info) {
    auth_url_ = info.url;
    link_button->setEnabled(true);
    QImage image;
    try {
        image = qr_code::render(info.url);
    } catch (const std::exception& error) {
        // The page can still be opened in the browser.
        failed(QString::fromUtf8(error.what()));
        return;
    }
    // The same black-on-white picture in light and dark appearance: phones read it either way.
    code_area->setStyleSheet(QString());
    code_area->setPixmap(QPixmap::fromImage(image));
    set_status_text(QStringLiteral("请在 %1 分钟内扫码确认").arg(qr_minutes(info.expire_in)));
}

void QrWindow::open_link() {
    if (!auth_url_.isEmpty()) QDesktopServices::openUrl(QUrl(auth_url_));
}

void QrWindow::show_mark(const QString& mark, int point_size, const QString& colour) {
    code_area->clear();
    code_area->setStyleSheet(QStringLiteral("QLabel#qrCode { color: %1; font: bold %2pt %3; }")
                                 .arg(colour)
                                 .arg(point_size)
                                 .arg(app_style::latin_families()));
    code_area->setText(mark);
}

void QrWindow::show_configured() {
    set_status_text(QStringLiteral("扫码配置成功，凭证已加密保存"));
    show_mark(QStringLiteral("✓"), 80, QStringLiteral("#16A34A"));
    link_button->setText(QStringLiteral("完成"));
    link_button->setAccessibleName(QStringLiteral("完成"));
    link_button->setEnabled(true);
    // The registration has ended: closing now cancels nothing.
    disconnect(link_button, &QPushButton::clicked, this, nullptr);
    connect(link_button, &QPushButton::clicked, this, &QrWindow::close_without_cancel);
}

void QrWindow::failed(const QString& message) {
    if (cancel->load()) return;
    set_status_text(QStringLiteral("配置失败：%1").arg(message));
    show_mark(QStringLiteral("!"), 72, QStringLiteral("#DC2626"));
}

void QrWindow::close_qr() {
    cancel->store(true);
    close();
}

void QrWindow::close_without_cancel() {
    cancel_on_close_ = false;
    close();
}

void QrWindow::closeEvent(QCloseEvent* event) {
    if (cancel_on_close_) cancel->store(true);
    event->accept();
}
