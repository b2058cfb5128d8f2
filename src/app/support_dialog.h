#pragma once
// The Support dialog: how to reach the maker's support, with copy and open-link actions.
#include <QDialog>
#include <QString>

namespace support {

// The support text for `language`: built in for English, else the shipped contact file in
// `resource_dir`, trimmed, with fallbacks for a missing and an empty file.
QString support_text(const QString& language, const QString& resource_dir);

// The first http(s) link of `text` without trailing full stops and commas; empty when there is none.
QString support_link(const QString& text);

}  // namespace support

class SupportDialog : public QDialog {
    Q_OBJECT
  public:
    // Speaks the interface language (its catalogue installed or not).
    SupportDialog(const QString& text, QWidget* parent);

    QString text() const { return text_; }
    QString link() const { return link_; }

    // Puts the whole text on the clipboard and confirms it on top of this dialog.
    void copy_details();
    // Opens the link in the default browser; whether one opened is not examined.
    void open_link();

  private:
    QString text_;
    QString link_;
};
