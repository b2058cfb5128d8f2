/*
 * Leads the user through a scan-to-configure run in one fixed-size window: a spinner while
 * waiting, then the QR code with its browser link, then a check mark or a failure message with
 * Retry. The states share the same widgets, so a state has to undo what an earlier one left on
 * them. Word that the run is no longer wanted travels through the shared cancel flag, which is
 * raised on closing or starting over and is checked before a reported failure is shown.
 */
#include "qr_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app_style.h"
#include "busy_spinner.h"
#include "feishu_registration.h"
#include "qr_code.h"

namespace {

constexpr int DEFAULT_EXPIRE_SECONDS = 600;
// Leaves 5 pixels on every side of the 250-pixel picture that render() makes by default.
constexpr int CODE_AREA_SIDE = 260;
// The widest the status may be: the window's width less its margins and a little air.
constexpr int STATUS_MAX_WIDTH = 350;

const QString WAITING_TEXT = QStringLiteral("正在生成二维码…");
const QString LINK_TEXT = QStringLiteral("在浏览器中打开授权页");

// The rule for failed="true" matches the dynamic property that set_failed_look() sets. It also
// enlarges the status font from 9 to 10 points, so text has to be measured after the look is
// chosen.
QString style_sheet() {
    QString sheet = QStringLiteral(R"(
QWidget#qrWindow { background: #F5F7FB; }
QLabel#qrHeading { color: #111827; font: bold 19pt %Y; }
QLabel#qrStatus { color: #64748B; font: 9pt %Y; }
QLabel#qrStatus[failed="true"] { color: #DC2626; font: 10pt %Y; }
QLabel#qrCode { background: #FFFFFF; border-radius: 12px; }
QPushButton#qrLinkButton { background: #EEF2F7; color: #334155; border: none; border-radius: 9px; font: 10pt %Y; }
QPushButton#qrLinkButton:hover { background: #E2E8F0; }
QPushButton#qrLinkButton:disabled { color: #A8B0BC; }
QPushButton#qrRetryButton { background: #2563EB; color: #FFFFFF; border: none; border-radius: 9px;
  font: bold 10pt %Y; }
QPushButton#qrRetryButton:hover { background: #1D4ED8; }
QLabel#qrNote { color: #64748B; font: 9pt %Y; }
)");
    sheet.replace(QStringLiteral("%Y"), app_style::ui_families());
    return sheet;
}

QPushButton* make_button(const QString& name, const QString& text, int width) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedSize(width, 38);
    button->setCursor(Qt::PointingHandCursor);
    // An explicit accessible name takes precedence over the button's text, so whoever changes the
    // text later must change this too.
    button->setAccessibleName(text);
    return button;
}

}  // namespace

// Rounds down, so that the user is not promised more time than the code has: 600 seconds give 10
// and 119 give 1. Anything under a minute, zero and negatives included, still gives 1.
int qr_minutes(int expire_in) { return std::max(1, expire_in / 60); }

QrWindow::QrWindow(QWidget* dialog) : QWidget(dialog, Qt::Dialog) {
    setObjectName(QStringLiteral("qrWindow"));
    // Closing also destroys the window, so a pointer to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // A subclass of QWidget does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(SCAN_SETUP_NAME);
    setFixedSize(410, 500);
    setStyleSheet(style_sheet());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 22, 20, 20);
    layout->setSpacing(0);

    auto* heading = new QLabel(SCAN_SETUP_NAME);
    heading->setObjectName(QStringLiteral("qrHeading"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(6);

    status_label = new QLabel();
    status_label->setObjectName(QStringLiteral("qrStatus"));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    status_label->setAccessibleName(QStringLiteral("扫码状态"));
    layout->addWidget(status_label, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    code_area = new QLabel();
    code_area->setObjectName(QStringLiteral("qrCode"));
    code_area->setFixedSize(CODE_AREA_SIDE, CODE_AREA_SIDE);
    code_area->setAlignment(Qt::AlignCenter);
    code_area->setAccessibleName(QStringLiteral("二维码"));
    spinner = new BusySpinner(code_area);
    // The spinner is a child of the code area but in no layout, so it is centred by hand; once is
    // enough because the area's size is fixed.
    spinner->move((CODE_AREA_SIDE - spinner->width()) / 2, (CODE_AREA_SIDE - spinner->height()) / 2);
    layout->addWidget(code_area, 0, Qt::AlignHCenter);
    layout->addSpacing(14);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(9);
    buttons->addStretch(1);
    link_button = make_button(QStringLiteral("qrLinkButton"), LINK_TEXT, 190);
    connect(link_button, &QPushButton::clicked, this, &QrWindow::open_link);
    buttons->addWidget(link_button);
    retry_button = make_button(QStringLiteral("qrRetryButton"), QStringLiteral("重试"), 100);
    connect(retry_button, &QPushButton::clicked, this, &QrWindow::retry_requested);
    buttons->addWidget(retry_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(12);

    note_label =
        new QLabel(QStringLiteral("扫码后确认应用名称、权限和事件订阅。\n完成后凭证将自动加密保存到本机。"));
    note_label->setObjectName(QStringLiteral("qrNote"));
    note_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(note_label);
    layout->addStretch(1);

    // Comes last because it touches the spinner, both buttons and the note, which must all exist
    // by now.
    show_waiting();
}

QString QrWindow::status_text() const { return status_label->text(); }

void QrWindow::set_status_text(const QString& text) {
    fit_status_width(text);
    status_label->setText(text);
}

// Picks the narrowest width tried that keeps the line count of the full width, so that a wrapped
// message has lines of similar length instead of a short last one.
void QrWindow::fit_status_width(const QString& text) {
    const QFontMetrics metrics(status_label->font());
    // Lines as the label itself counts them, at `width`.
    const auto lines_at = [&](int width) {
        const QRect box = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
        // Adding half a line before dividing rounds to the nearest count: with a spacing of 16, a
        // box 30 high gives 38 / 16 = 2 lines, not 1.
        return std::max(1, (box.height() + metrics.lineSpacing() / 2) / metrics.lineSpacing());
    };
    const int lines = lines_at(STATUS_MAX_WIDTH);
    int width = STATUS_MAX_WIDTH;
    if (lines > 1) {
        int widest = 0;
        for (const QString& part : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(part));
        // The even cut, widened until it needs no more lines than the full width does.
        const int step = metrics.horizontalAdvance(QStringLiteral("中"));
        // Text 500 wide takes 2 lines at 350; with a step of 12 the search starts at 250 + 12 =
        // 262 and goes on to 274, 286 and so on while the text still needs a third line. It ends
        // at 350 at the latest, where the count matches by definition.
        width = std::min(STATUS_MAX_WIDTH, widest / lines + step);
        while (width < STATUS_MAX_WIDTH && lines_at(width) > lines)
            width = std::min(STATUS_MAX_WIDTH, width + step);
    }
    // A fixed height as well: the layout would keep the height of the old text for a moment.
    status_label->setFixedSize(
        width, metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height());
}

// Call this before set_status_text(), which measures with the label's current font.
void QrWindow::set_failed_look(bool failed) {
    status_label->setProperty("failed", failed);
    // A property selector of the style sheet is matched again only on a new polish.
    status_label->style()->unpolish(status_label);
    status_label->style()->polish(status_label);
}

void QrWindow::show_waiting() {
    state_ = State::Waiting;
    auth_url_.clear();
    set_failed_look(false);
    set_status_text(WAITING_TEXT);
    code_area->clear();
    // Drops the colour and large font that show_mark() put on the area.
    code_area->setStyleSheet(QString());
    spinner->show();
    link_button->setText(LINK_TEXT);
    link_button->setAccessibleName(LINK_TEXT);
    link_button->setEnabled(false);
    link_button->show();
    retry_button->hide();
    note_label->show();
}

void QrWindow::show_qr(const feishu::QrInfo& info) {
    // The address is stored and the button enabled before drawing, so that the link already works
    // if render() throws.
    auth_url_ = info.url;
    link_button->setEnabled(true);
    QImage image;
    try {
        image = qr_code::render(info.url);
    } catch (const std::exception& error) {
        // The page can still be opened in the browser.
        show_failure(QString::fromUtf8(error.what()), true);
        return;
    }
    state_ = State::CodeShown;
    spinner->hide();
    retry_button->hide();
    note_label->show();
    set_failed_look(false);
    // The same black-on-white picture in light and dark appearance: phones read it either way.
    code_area->setStyleSheet(QString());
    code_area->setPixmap(QPixmap::fromImage(image));
    set_status_text(QStringLiteral("请在 %1 分钟内扫码确认").arg(qr_minutes(info.expire_in)));
}

void QrWindow::open_link() {
    if (!auth_url_.isEmpty()) QDesktopServices::openUrl(QUrl(auth_url_));
}

// The label's own style sheet carries the mark's colour and size, and stays in force until
// show_waiting() or show_qr() clears it.
void QrWindow::show_mark(const QString& mark, int point_size, const QString& colour) {
    spinner->hide();
    code_area->clear();
    code_area->setStyleSheet(QStringLiteral("QLabel#qrCode { color: %1; font: bold %2pt %3; }")
                                 .arg(colour)
                                 .arg(point_size)
                                 .arg(app_style::latin_families()));
    code_area->setText(mark);
}

void QrWindow::show_configured() {
    state_ = State::Configured;
    set_status_text(QStringLiteral("扫码配置成功，凭证已加密保存"));
    show_mark(QStringLiteral("✓"), 80, QStringLiteral("#16A34A"));
    retry_button->hide();
    link_button->setText(QStringLiteral("完成"));
    link_button->setAccessibleName(QStringLiteral("完成"));
    link_button->setEnabled(true);
    link_button->show();
    // The registration has ended: closing now cancels nothing.
    disconnect(link_button, &QPushButton::clicked, this, nullptr);
    connect(link_button, &QPushButton::clicked, this, &QrWindow::close_without_cancel);
}

void QrWindow::failed(const QString& message) {
    // A run the user has given up may still report an error; it must not replace what the window
    // shows now.
    if (cancel->load()) return;
    show_failure(message, false);
}

// The link stays only when drawing the code failed, since the address itself is still good;
// failed() hides it.
void QrWindow::show_failure(const QString& message, bool link_still_useful) {
    state_ = State::Failed;
    set_failed_look(true);
    set_status_text(QStringLiteral("配置失败：%1").arg(message));
    show_mark(QStringLiteral("!"), 72, QStringLiteral("#DC2626"));
    // How to scan no longer helps; what to do next does.
    note_label->hide();
    link_button->setVisible(link_still_useful);
    retry_button->show();
    retry_button->setFocus();
}

void QrWindow::begin_again() {
    cancel->store(true);
    // A new flag instead of a reset one: a holder of the old pointer keeps seeing true, while the
    // next run starts with false.
    cancel = std::make_shared<std::atomic<bool>>(false);
    // Undoes the switch made by show_configured(). Without the disconnect, a retry after a failure
    // would connect open_link a second time and one click would open the page twice.
    disconnect(link_button, &QPushButton::clicked, this, nullptr);
    connect(link_button, &QPushButton::clicked, this, &QrWindow::open_link);
    show_waiting();
}

void QrWindow::close_qr() {
    // Raised here directly, so the run is cancelled whatever cancel_on_close_ says.
    cancel->store(true);
    close();
}

void QrWindow::close_without_cancel() {
    // Must come before close(), which runs closeEvent() before it returns.
    cancel_on_close_ = false;
    close();
}

void QrWindow::closeEvent(QCloseEvent* event) {
    if (cancel_on_close_) cancel->store(true);
    event->accept();
}
