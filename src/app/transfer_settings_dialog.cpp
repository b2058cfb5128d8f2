/*
 * Lets the user edit the download speed limit and the proxy, and stores both only when both are
 * valid. The limit is kept as a number of bytes, with 0 for none: shown_limit turns it into a
 * number and a unit for the fields, and speed_limit turns the fields back into bytes. save checks
 * both fields, reports through show_error and writes the settings last; the dialog is accepted
 * only if that succeeds. Each change of an error message also runs fit_texts, which gives the
 * wrapped labels the height they need.
 */
#include "transfer_settings_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "accessible_names.h"
#include "app_settings.h"
#include "app_style.h"
#include "dialogs.h"

namespace {

constexpr qint64 KB = 1024;
// Units are multiples of 1024 both when a limit is read and when it is shown, so a saved value
// comes back as the same speed.
constexpr qint64 MB = 1024 * 1024;
// Far beyond any link, and small enough that the engine reads it as a number.
constexpr double MOST_MB_PER_SECOND = 100'000;

// The selectors match the object names given in the constructor, so a renamed widget loses its
// look. The [invalid="true"] rules depend on the property that show_error sets, and each %Y
// becomes the interface font families.
QString style_sheet() {
    QString sheet = QStringLiteral(R"(
QDialog#transferSettingsDialog { background: #F5F7FB; }
QLabel#transferTitle { color: #111827; font: bold 16pt %Y; }
QLabel#transferFieldLabel { color: #334155; font: bold 10pt %Y; }
QLabel#transferHint { color: #64748B; font: 9pt %Y; }
QLabel#speedError, QLabel#proxyError { color: #B91C1C; font: 9pt %Y; }
QLineEdit#speedEntry, QLineEdit#proxyEntry, QComboBox#speedUnit { background: #FFFFFF; color: #1F2937;
  border: 1px solid #DCE2EA; border-radius: 8px; padding: 4px 8px; font: 10pt %Y; }
QLineEdit#speedEntry[invalid="true"], QLineEdit#proxyEntry[invalid="true"] { border-color: #DC2626; }
QLineEdit#speedEntry:focus, QLineEdit#proxyEntry:focus, QComboBox#speedUnit:focus { border-color: #2563EB; }
QComboBox#speedUnit::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 26px;
  background: #E8EEF7; border: none; border-top-right-radius: 7px; border-bottom-right-radius: 7px; }
QComboBox#speedUnit::down-arrow { image: url(:/tovalo/arrow.xpm); width: 12px; height: 6px; }
QComboBox#speedUnit QAbstractItemView { background: #FFFFFF; color: #334155; selection-background-color: #E8EEF7;
  selection-color: #111827; border: 1px solid #DCE2EA; font: 10pt %Y; }
QPushButton#transferSave { background: #2563EB; color: #FFFFFF; border: 2px solid transparent;
  border-radius: 9px; padding: 6px 18px; font: bold 10pt %Y; }
QPushButton#transferSave:hover { background: #1D4ED8; }
QPushButton#transferSave:focus { border-color: #1E3A8A; }
QPushButton#transferCancel { background: #EEF2F7; color: #334155; border: 2px solid transparent;
  border-radius: 9px; padding: 6px 18px; font: 10pt %Y; }
QPushButton#transferCancel:hover { background: #E2E8F0; }
QPushButton#transferCancel:focus { border-color: #2563EB; }
)");
    sheet.replace(QStringLiteral("%Y"), app_style::ui_families());
    return sheet;
}

QLabel* make_label(const QString& name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// A stored limit as the field shows it: whole megabytes in MB/s, anything else in KB/s.
std::pair<QString, int> shown_limit(qint64 bytes) {
    // The second value is the index in unit_box: 0 for KB/s, 1 for MB/s. No limit gives an empty
    // field, so that the placeholder shows.
    if (bytes <= 0) return {QString(), 0};
    // For example, 5242880 bytes show as 5 MB/s, while 1572864 (1.5 MB) is no whole number of
    // megabytes and shows as 1536 KB/s.
    if (bytes % MB == 0) return {QString::number(bytes / MB), 1};
    // Twelve significant digits keep exponents out of the field: the highest limit that
    // speed_limit accepts is 102400000 KB/s, which has nine.
    return {QLocale::c().toString(static_cast<double>(bytes) / KB, 'g', 12), 0};
}

}  // namespace

TransferSettingsDialog::TransferSettingsDialog(AppSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("transferSettingsDialog"));
    setWindowTitle(tr("Speed limit and proxy"));
    setStyleSheet(style_sheet());
    setMinimumWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(6);
    layout->addWidget(make_label(QStringLiteral("transferTitle"), tr("Speed limit and proxy")));
    layout->addSpacing(10);

    const QString speed_label = tr("Download speed limit");
    layout->addWidget(make_label(QStringLiteral("transferFieldLabel"), speed_label));
    auto* speed_row = new QHBoxLayout();
    speed_entry = new QLineEdit();
    speed_entry->setObjectName(QStringLiteral("speedEntry"));
    speed_entry->setPlaceholderText(tr("No limit"));
    unit_box = new QComboBox();
    unit_box->setObjectName(QStringLiteral("speedUnit"));
    // The order matters: shown_limit and speed_limit both take index 1 as MB/s and index 0 as
    // KB/s.
    unit_box->addItems({tr("KB/s"), tr("MB/s")});
    speed_row->addWidget(speed_entry, 1);
    speed_row->addWidget(unit_box);
    layout->addLayout(speed_row);
    const QString speed_hint = tr("Empty: as fast as the connection allows.");
    layout->addWidget(make_label(QStringLiteral("transferHint"), speed_hint));
    speed_error = make_label(QStringLiteral("speedError"), {});
    // Hidden until show_error has a message for it, so it takes no room in the layout.
    speed_error->setVisible(false);
    layout->addWidget(speed_error);
    accessible_names::name_control(speed_entry, speed_label, speed_hint);
    // Kept on the field so that show_error can restore this description once the error is gone.
    speed_entry->setProperty("hint", speed_hint);
    accessible_names::name_control(unit_box, tr("Speed unit"));
    layout->addSpacing(10);

    const QString proxy_label = tr("Proxy");
    layout->addWidget(make_label(QStringLiteral("transferFieldLabel"), proxy_label));
    proxy_entry = new QLineEdit();
    proxy_entry->setObjectName(QStringLiteral("proxyEntry"));
    proxy_entry->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080"));
    layout->addWidget(proxy_entry);
    const QString proxy_hint =
        tr("Empty: the system's proxy settings. Accepted: http://, https:// or socks5:// with a host and a "
           "port.");
    layout->addWidget(make_label(QStringLiteral("transferHint"), proxy_hint));
    proxy_error = make_label(QStringLiteral("proxyError"), {});
    proxy_error->setVisible(false);
    layout->addWidget(proxy_error);
    accessible_names::name_control(proxy_entry, proxy_label, proxy_hint);
    proxy_entry->setProperty("hint", proxy_hint);
    layout->addSpacing(16);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_button = new QPushButton(tr("Cancel"));
    cancel_button->setObjectName(QStringLiteral("transferCancel"));
    save_button = new QPushButton(tr("Save"));
    save_button->setObjectName(QStringLiteral("transferSave"));
    save_button->setDefault(true);
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // A failed save leaves the dialog open with what was typed, so the user can correct it or try
    // again.
    connect(save_button, &QPushButton::clicked, this, [this] {
        if (save()) accept();
    });

    // The stored values go in before the signals below are connected, so filling the fields does
    // not run the handlers that clear errors.
    const auto [limit_text, unit] = shown_limit(settings_.get(AppSettings::Key::SpeedLimit).toLongLong());
    speed_entry->setText(limit_text);
    unit_box->setCurrentIndex(unit);
    proxy_entry->setText(settings_.get(AppSettings::Key::Proxy).toString());
    // A message stays until its field is changed.
    connect(speed_entry, &QLineEdit::textEdited, this, [this] { show_error(speed_error, speed_entry, {}); });
    // The unit is half of the limit, so changing it also makes an earlier speed message out of
    // date.
    connect(unit_box, &QComboBox::currentIndexChanged, this,
            [this] { show_error(speed_error, speed_entry, {}); });
    connect(proxy_entry, &QLineEdit::textEdited, this, [this] { show_error(proxy_error, proxy_entry, {}); });
}

// Returns bytes per second, 0 for an empty field (no limit), or nullopt for input that is refused.
// A typed 0 is refused, so only an empty field removes the limit. "1,5" with MB/s gives 1.5 *
// 1048576 = 1572864.
std::optional<qint64> TransferSettingsDialog::speed_limit(const QString& text, int unit_index) {
    QString number = text.trimmed();
    if (number.isEmpty()) return 0;
    // Either decimal mark, whatever the system's.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    // Both units have the same ceiling in bytes: 100000 MB/s equals 102400000 KB/s. The product
    // below is therefore at most 104857600000, well within qint64.
    const double most = unit_index == 1 ? MOST_MB_PER_SECOND : MOST_MB_PER_SECOND * 1024;
    if (!ok || !std::isfinite(value) || value <= 0 || value > most) return std::nullopt;
    const qint64 bytes = std::llround(value * static_cast<double>(unit_index == 1 ? MB : KB));
    // The lower bound is checked in bytes, after the unit is applied: 0.0005 MB/s comes to 524
    // bytes and is refused, while 0.5 MB/s passes.
    if (bytes < KB) return std::nullopt;
    return bytes;
}

// An empty result means the proxy can be saved, and save relies on that. An empty address counts
// as valid too, since it stands for the system's proxy settings.
QString TransferSettingsDialog::proxy_message(download::ProxyCheck check) {
    using download::ProxyCheck;
    switch (check) {
        case ProxyCheck::Ok:
        case ProxyCheck::Empty:
            return {};
        case ProxyCheck::UnknownScheme:
            return tr(
                "Start the proxy with http://, https:// or socks5://, for example "
                "http://127.0.0.1:8080.");
        case ProxyCheck::NoHost:
            return tr("The proxy needs a host name or an IP address, for example http://127.0.0.1:8080.");
        case ProxyCheck::NoPort:
            return tr("The proxy needs a port after its host, for example http://127.0.0.1:8080.");
        case ProxyCheck::HasLogin:
            return tr(
                "A proxy with a user name or password is not supported: it would be stored and "
                "passed on in plain text. Use a proxy that needs no login.");
        case ProxyCheck::Malformed:
            // Leaves the switch for the general message below, which also serves as the return for
            // any value without a case.
            break;
    }
    return tr(
        "This is not a proxy address. Write it as a scheme, a host and a port, for example "
        "socks5://127.0.0.1:1080.");
}

// Sets or, with an empty text, clears the message of one field: label, red border and accessible
// description change together.
void TransferSettingsDialog::show_error(QLabel* label, QLineEdit* field, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
    field->setProperty("invalid", !text.isEmpty());
    // A style sheet rule that tests a property is not applied again when the property changes;
    // unpolish and polish make the style read it anew.
    field->style()->unpolish(field);
    field->style()->polish(field);
    // A screen reader hears the problem with the field, else its hint.
    field->setAccessibleDescription(text.isEmpty() ? field->property("hint").toString() : text);
    fit_texts();
}

void TransferSettingsDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A new width changes where the labels wrap, and so the height they need.
    fit_texts();
}

// Gives each visible wrapped label its full text height as a minimum, so that the layout cannot
// squeeze lines out of sight. The window is only ever made taller here, and only if a label grew;
// a cleared message lowers the minimum but leaves the window's size alone.
void TransferSettingsDialog::fit_texts() {
    bool grew = false;
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->isHidden()) continue;
        const int needed = label->heightForWidth(label->width());
        // Skipping labels that already fit lets this settle: the resize below brings control back
        // here through resizeEvent.
        if (needed > 0 && needed != label->minimumHeight()) {
            grew = grew || needed > label->minimumHeight();
            label->setMinimumHeight(needed);
        }
    }
    if (grew && height() < sizeHint().height()) resize(width(), sizeHint().height());
}

bool TransferSettingsDialog::save() {
    // Both fields are checked and marked before either can end the save, so the user sees both
    // problems at once. Focus then goes to the speed field first if both are wrong.
    const std::optional<qint64> limit = speed_limit(speed_entry->text(), unit_box->currentIndex());
    show_error(speed_error, speed_entry,
               limit ? QString()
                     : tr("Enter a number such as 500 or 1.5 (at least 1 KB/s), or leave the field empty for "
                          "no limit."));
    const QString proxy = proxy_entry->text().trimmed();
    const QString proxy_problem = proxy_message(download::check_proxy(proxy));
    show_error(proxy_error, proxy_entry, proxy_problem);
    if (!limit) {
        speed_entry->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (!proxy_problem.isEmpty()) {
        proxy_entry->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Reached only with two valid values. If storing throws, the error is shown and false keeps
    // the dialog open.
    try {
        settings_.set(AppSettings::Key::SpeedLimit, *limit);
        settings_.set(AppSettings::Key::Proxy, proxy);
    } catch (const std::exception& error) {
        dialogs::critical(this, windowTitle(),
                          tr("The settings could not be saved: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    return true;
}
