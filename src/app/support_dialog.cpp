/*
 * Picks the support text for a language and shows it in a dialog that can copy it or open its
 * first link. The functions in the support namespace need no widgets: support_text chooses the
 * text and support_link extracts the address. The dialog is given finished text and derives the
 * link once, on construction. Its two actions then work from these stored values, and the link
 * decides whether an open button is made at all.
 */
#include "support_dialog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "accessible_names.h"
#include "app_constants.h"
#include "app_style.h"
#include "dialogs.h"
#include "platform_utils.h"

namespace support {

// Any language other than en-US takes the file route, so the fallbacks are in Chinese. A file that
// cannot be opened gives a heading line plus the sales hint; one that is empty or holds only
// whitespace gives the hint alone.
QString support_text(const QString& language, const QString& resource_dir) {
    if (language == QLatin1String("en-US")) {
        return QStringLiteral("Tovalo Support\nEmail: %1\n%2").arg(app::SUPPORT_EMAIL, app::SUPPORT_URL);
    }
    const QString sales_hint = QStringLiteral("请联系购买软件时的销售人员或购买渠道。");
    QFile file(QDir(resource_dir).filePath(app::SUPPORT_FILE_NAME));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("官方客服\n") + sales_hint;
    // Bytes that are not UTF-8 show as replacement characters rather than hiding the whole text.
    const QString content = QString::fromUtf8(file.readAll()).trimmed();
    return content.isEmpty() ? sales_hint : content;
}

// The match runs up to the next whitespace, so punctuation written directly after an address is
// caught with it and has to be cut off again. An address followed by "。," loses both marks, one
// per pass, while points inside it stay.
QString support_link(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("https?://[^\\s]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return {};
    QString link = match.captured(0);
    static const QString trailing = QStringLiteral(".,，。");
    while (!link.isEmpty() && trailing.contains(link.back())) link.chop(1);
    return link;
}

}  // namespace support

SupportDialog::SupportDialog(const QString& text, QWidget* parent)
    : QDialog(parent), text_(text), link_(support::support_link(text)) {
    setObjectName(QStringLiteral("supportDialog"));
    setWindowTitle(tr("Support"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 24, 26, 24);
    layout->setSpacing(0);

    auto* heading = new QLabel(tr("Contact support"));
    heading->setObjectName(QStringLiteral("supportHeading"));
    layout->addWidget(heading);
    layout->addSpacing(4);
    auto* subtitle =
        new QLabel(tr("Copy the details below to get help with installation or "
                      "download problems."));
    subtitle->setObjectName(QStringLiteral("supportSubtitle"));
    layout->addWidget(subtitle);
    layout->addSpacing(16);

    auto* box = new QPlainTextEdit(text_);
    box->setObjectName(QStringLiteral("supportText"));
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WordWrap);
    box->setMinimumHeight(210);
    accessible_names::name_control(box, tr("Support details"), subtitle->text());
    // The only stretch in this column: the text box takes the extra height when the dialog grows.
    layout->addWidget(box, 1);
    layout->addSpacing(14);

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    actions->addStretch(1);
    // Text without a link gets no open button, which leaves copying as the only action.
    if (!link_.isEmpty()) {
        auto* link_button = new QPushButton(tr("Open support"));
        link_button->setObjectName(QStringLiteral("linkButton"));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press this one.
        link_button->setAutoDefault(false);
        link_button->setCursor(Qt::PointingHandCursor);
        connect(link_button, &QPushButton::clicked, this, &SupportDialog::open_link);
        actions->addWidget(link_button);
        actions->addSpacing(9);
    }
    auto* copy_button = new QPushButton(tr("Copy details"));
    copy_button->setObjectName(QStringLiteral("copyButton"));
    copy_button->setAutoDefault(false);
    copy_button->setCursor(Qt::PointingHandCursor);
    connect(copy_button, &QPushButton::clicked, this, &SupportDialog::copy_details);
    actions->addWidget(copy_button);
    layout->addLayout(actions);

    app_style::apply_sizes(this);
}

void SupportDialog::copy_details() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text_);
    // Publish the clipboard before the confirmation's modal loop takes over.
    QCoreApplication::processEvents();
    dialogs::information(this, app::app_name(), tr("Support details copied."));
}

void SupportDialog::open_link() {
    // This method is public and can be called without the button; with an empty link it does
    // nothing.
    if (!link_.isEmpty()) QDesktopServices::openUrl(QUrl(link_));
}
