/*
 * Builds the application's style sheet and pins the sizes of named controls. The sheet is a fixed
 * text with placeholders for three font lists, which are put together at run time from preferred
 * families, the system's own font and a Chinese fallback. The same fallback face is added to the
 * application's default font, so that text outside the sheet agrees with text inside it. Rules and
 * sizes both find their widgets by object name, so a renamed widget loses its look and its size
 * without any error. The font functions need a running QApplication, and sizes reach just the
 * widgets that exist when they are applied.
 */
#include "app_style.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace app_style {
namespace {

// Joins family names into the quoted, comma-separated list that a style sheet's font property
// takes. The quotes keep names with spaces in one piece. Order is kept because it is the order of
// preference.
QString quoted(const QStringList& families) {
    QStringList parts;
    for (const QString& family : families) {
        // The entries in parts already carry their quotes, so the search must quote the name too.
        // If the system font is itself "Segoe UI", the input Segoe UI, Segoe UI, Noto Sans CJK SC
        // becomes "Segoe UI", "Noto Sans CJK SC". Empty names are skipped, as they would leave a
        // bare "" in the list.
        if (!family.isEmpty() && !parts.contains(QLatin1Char('"') + family + QLatin1Char('"'))) {
            parts << QLatin1Char('"') + family + QLatin1Char('"');
        }
    }
    return parts.join(QStringLiteral(", "));
}

// Shared by the two proportional lists and the application's default font; the three must name the
// same face, or the window would load two Chinese fonts. It is built during static initialization,
// so code in another file's static initializers must not rely on it.
const QString CJK_FAMILY = QStringLiteral("Noto Sans CJK SC");

// Asked anew at each call and not kept in a constant, because the font database can answer only
// once the application object exists.
QString system_sans() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(); }
QString system_mono() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

// One row of the size table, in pixels. The name is a plain C string so that the table can be
// constexpr. A zero leaves that direction alone: {"pathEntry", 0, 34} fixes the height at 34 and
// lets the layout stretch the width.
struct FixedSize {
    const char* name;
    int width;  // 0: left to the layout
    int height;
};

// Sizes in px of the controls that have one.
constexpr FixedSize SIZES[] = {
    {"mark", 48, 48},
    {"botButton", 126, 38},
    {"supportButton", 104, 38},
    {"transferButton", 0, 38},
    {"pathEntry", 0, 34},
    {"browseButton", 92, 34},
    {"qualityBox", 0, 34},
    {"browserBox", 0, 34},
    {"openFolderButton", 110, 34},
    {"cancelButton", 0, 26},
    {"pauseAllButton", 0, 26},
    {"resumeAllButton", 0, 26},
    {"downloadButton", 154, 34},
    {"pasteButton", 0, 28},
    {"clipboardAddButton", 0, 26},
    {"clipboardDismissButton", 0, 26},
    {"progressBar", 0, 5},
    {"languageButton", 74, 28},
    {"supportDialog", 520, 390},
    {"copyButton", 140, 39},
    {"linkButton", 130, 39},
};

}  // namespace

// For text that is mostly Chinese. Families are tried from left to right, and a later one also
// fills in glyphs that an earlier one lacks. With DejaVu Sans as the system font the list is
// "Microsoft YaHei UI", "DejaVu Sans", "Noto Sans CJK SC".
QString ui_families() { return quoted({QStringLiteral("Microsoft YaHei UI"), system_sans(), CJK_FAMILY}); }

// Used for short Latin text and digits: the mark, the language button and the percentage. The
// Chinese face still closes the list, so a Chinese character in one of these places is drawn in
// the same fallback face as elsewhere.
QString latin_families() { return quoted({QStringLiteral("Segoe UI"), system_sans(), CJK_FAMILY}); }

QString mono_families() {
    // The fallback here is the monospaced Noto face and not CJK_FAMILY, to keep Chinese characters
    // in the log on a fixed width.
    return quoted({QStringLiteral("Consolas"), system_mono(), QStringLiteral("Noto Sans Mono CJK SC")});
}

// Returns the sheet with its fonts filled in, built afresh at each call. Where two rules are
// equally specific the later one wins, so order matters: the shared button rule sets a 10pt font
// before single buttons override it, and the focus rules stand last so that a checked box with
// both hover and focus gets the focus frame. Buttons carry a transparent 2px border from the
// start, so focus changes just its colour and nothing moves. Rules on the warning and failed
// properties take effect after a change only when the widget is polished again.
QString stylesheet() {
    // Placeholders: %Y = the YaHei list, %S = the Segoe list, %M = the monospace list.
    QString sheet = QStringLiteral(R"(
QMainWindow#MainWindow { background: #F5F7FB; }
QWidget#outer, QWidget#header, QWidget#footer, QScrollArea#contentScroll { background: transparent; }
QFrame#card { background: #FFFFFF; border: 1px solid #E7EBF2; border-radius: 18px; }

QLabel#mark { background: #2563EB; color: white; border-radius: 14px; font: bold 25pt %S; }
QLabel#appTitle { color: #111827; font: bold 24pt %Y; }
QLabel#appSubtitle { color: #64748B; font: 10pt %Y; }

QPushButton#botButton, QPushButton#supportButton, QPushButton#browseButton, QPushButton#openFolderButton,
QPushButton#cancelButton, QPushButton#downloadButton, QPushButton#languageButton, QPushButton#copyButton,
QPushButton#linkButton, QPushButton#pasteButton { border: 2px solid transparent; padding: 0px; outline: none;
  font: 10pt %Y; }
QPushButton#pasteButton { background: #EEF2F7; color: #334155; border-radius: 8px; padding: 0px 14px; }
QPushButton#pasteButton:hover { background: #E2E8F0; }
QPushButton#pasteButton:focus { border-color: #2563EB; }
QFrame#clipboardBanner { background: #EFF6FF; border: 1px solid #BFDBFE; border-radius: 8px; margin-bottom: 6px; }
QLabel#clipboardText { color: #1E40AF; font: 9pt %Y; }
QPushButton#clipboardAddButton, QPushButton#clipboardDismissButton { border: 2px solid transparent;
  border-radius: 7px; padding: 0px 12px; outline: none; font: 9pt %Y; }
QPushButton#clipboardAddButton { background: #2563EB; color: white; }
QPushButton#clipboardDismissButton { background: transparent; color: #1E40AF; }
QPushButton#clipboardAddButton:focus, QPushButton#clipboardDismissButton:focus { border-color: #1E3A8A; }
QPushButton#botButton, QPushButton#browseButton, QPushButton#openFolderButton, QPushButton#languageButton,
QPushButton#linkButton { background: #EEF2F7; color: #334155; }
QPushButton#botButton:hover, QPushButton#browseButton:hover, QPushButton#openFolderButton:hover,
QPushButton#languageButton:hover, QPushButton#linkButton:hover { background: #E2E8F0; }
QPushButton#botButton { border-radius: 11px; font: bold 11pt %Y; }
QPushButton#supportButton { background: #F0FDF4; color: #15803D; border-radius: 11px; font: bold 11pt %Y; }
QPushButton#supportButton:hover { background: #DCFCE7; }
QPushButton#browseButton { border-radius: 9px; }
QPushButton#openFolderButton { border-radius: 10px; }
QPushButton#cancelButton, QPushButton#pauseAllButton, QPushButton#resumeAllButton { background: #E5E7EB;
  color: #64748B; border: 2px solid transparent; border-radius: 8px; padding: 0px 9px; outline: none; font: 9pt %Y; }
QPushButton#pauseAllButton:hover, QPushButton#resumeAllButton:hover { background: #D1D5DB; }
QPushButton#pauseAllButton:disabled, QPushButton#resumeAllButton:disabled { color: #A8B0BC; }
QPushButton#pauseAllButton:focus, QPushButton#resumeAllButton:focus { border-color: #2563EB; }
QPushButton#cancelButton:hover { background: #D1D5DB; }
QPushButton#cancelButton:disabled { color: #A8B0BC; }
QPushButton#downloadButton { background: #2563EB; color: white; border-radius: 10px; font: bold 11pt %Y; }
QPushButton#downloadButton:hover { background: #1D4ED8; }
QPushButton#downloadButton:disabled { background: #8FB0F4; }
QPushButton#languageButton { border-radius: 8px; font: bold 9pt %S; }

QLabel#linksLabel { color: #1F2937; font: bold 11pt %Y; }
QLabel#linksHint { color: #94A3B8; font: 9pt %Y; }
QLabel#folderLabel, QLabel#qualityLabel, QLabel#loginLabel { color: #1F2937; font: bold 9pt %Y; }
QPlainTextEdit#urlText { background: #FAFBFD; color: #1F2937; border: 1px solid #DCE2EA; border-radius: 10px;
  padding: 4px 6px; font: 10pt %Y; }
QLineEdit#pathEntry { background: #FAFBFD; color: #1F2937; border: 1px solid #DCE2EA; border-radius: 9px;
  padding: 0px 10px; font: 10pt %Y; }

QComboBox#qualityBox, QComboBox#browserBox { background: #FAFBFD; color: #334155; border: 1px solid #DCE2EA;
  border-radius: 9px; padding: 0px 10px; font: 10pt %Y; }
QComboBox#qualityBox::drop-down, QComboBox#browserBox::drop-down { subcontrol-origin: padding;
  subcontrol-position: center right; width: 34px; background: #E8EEF7; border: none;
  border-top-right-radius: 8px; border-bottom-right-radius: 8px; }
QComboBox#qualityBox::drop-down:hover, QComboBox#browserBox::drop-down:hover { background: #DCE5F2; }
QComboBox#qualityBox::down-arrow, QComboBox#browserBox::down-arrow { image: url(:/tovalo/arrow.xpm);
  width: 12px; height: 6px; }
QComboBox#qualityBox QAbstractItemView, QComboBox#browserBox QAbstractItemView { background: #FFFFFF; color: #334155; selection-background-color: #E8EEF7;
  selection-color: #111827; border: 1px solid #DCE2EA; font: 10pt %Y; }

QCheckBox#audioCheck, QCheckBox#subtitleCheck, QCheckBox#iphoneCheck { color: #334155; spacing: 8px; outline: none;
  font: 9pt %Y; }
QCheckBox#audioCheck::indicator, QCheckBox#subtitleCheck::indicator, QCheckBox#iphoneCheck::indicator {
  width: 18px; height: 18px; border: 2px solid #94A3B8; border-radius: 5px; background: #FFFFFF; }
QCheckBox#audioCheck::indicator:hover, QCheckBox#subtitleCheck::indicator:hover,
QCheckBox#iphoneCheck::indicator:hover { border-color: #2563EB; }
QCheckBox#audioCheck::indicator:checked, QCheckBox#subtitleCheck::indicator:checked,
QCheckBox#iphoneCheck::indicator:checked { background: #2563EB; border-color: #2563EB; image: url(:/tovalo/check.xpm); }
QCheckBox#audioCheck::indicator:checked:hover, QCheckBox#subtitleCheck::indicator:checked:hover,
QCheckBox#iphoneCheck::indicator:checked:hover { background: #1D4ED8; border-color: #1D4ED8; }
QCheckBox#audioCheck:disabled, QCheckBox#subtitleCheck:disabled, QCheckBox#iphoneCheck:disabled { color: #94A3B8; }
QCheckBox#audioCheck::indicator:disabled, QCheckBox#subtitleCheck::indicator:disabled,
QCheckBox#iphoneCheck::indicator:disabled { border-color: #CBD5E1; background: #F1F5F9; }
QCheckBox#audioCheck::indicator:checked:disabled, QCheckBox#subtitleCheck::indicator:checked:disabled,
QCheckBox#iphoneCheck::indicator:checked:disabled { background: #CBD5E1; border-color: #CBD5E1; }

QLabel#statusLabel { color: #64748B; font: 9pt %Y; }
QLabel#percentLabel { color: #2563EB; font: bold 9pt %S; }
QProgressBar#progressBar { background: #E8EDF4; border: none; border-radius: 4px; }
QProgressBar#progressBar::chunk { background: #2563EB; border-radius: 4px; }
QProgressBar#progressBar[warning="true"]::chunk { background: #F59E0B; }
QLabel#percentLabel[warning="true"] { color: #B45309; }
QLabel#noticeBanner { background: #EFF6FF; color: #1E40AF; border: 1px solid #BFDBFE; border-radius: 8px;
  padding: 6px 10px; font: 9pt %Y; }
QLabel#noticeBanner[warning="true"] { background: #FFFBEB; color: #92400E; border-color: #FDE68A; }
QLabel#listSummary { color: #334155; font: bold 9pt %Y; }
QLabel#listSummary[failed="true"] { color: #B45309; }
QLabel#listEmpty { color: #94A3B8; font: 9pt %Y; background: #F8FAFC; border: 1px dashed #E2E8F0;
  border-radius: 9px; padding: 12px; }
QLabel#listDropHint { color: #1D4ED8; font: 10pt %Y; background: #EFF6FF; border: 2px dashed #60A5FA;
  border-radius: 9px; padding: 12px; }
QListView#downloadList { background: #FFFFFF; border: 1px solid #E2E8F0; border-radius: 9px; font: 9pt %Y;
  outline: none; }
QPushButton#clearFinishedButton { background: transparent; color: #2563EB; border: none; padding: 0px 6px;
  font: 9pt %Y; }
QPushButton#clearFinishedButton:disabled { color: #CBD5E1; }
QTabWidget#listTabs::pane { border: none; }
QWidget#listHeader, QWidget#listCorner { background: #FFFFFF; }
QTabWidget#listTabs QTabBar::tab { background: transparent; color: #64748B; padding: 4px 12px; font: 9pt %Y;
  border: none; border-bottom: 2px solid transparent; }
QTabWidget#listTabs QTabBar::tab:selected { color: #1D4ED8; border-bottom-color: #2563EB; }
QPlainTextEdit#logPanel { background: #F8FAFC; color: #475569; border: 1px solid #E2E8F0; border-radius: 9px;
  padding: 4px 6px; font: 9pt %M; }
QPlainTextEdit#logPanel QScrollBar:vertical, QPlainTextEdit#urlText QScrollBar:vertical, QPlainTextEdit#supportText QScrollBar:vertical {
  background: transparent; width: 10px; margin: 4px 2px 4px 0px; }
QPlainTextEdit#logPanel QScrollBar::handle:vertical, QPlainTextEdit#urlText QScrollBar::handle:vertical, QPlainTextEdit#supportText QScrollBar::handle:vertical {
  background: #CBD5E1; border-radius: 4px; min-height: 24px; }
QPlainTextEdit#logPanel QScrollBar::handle:vertical:hover, QPlainTextEdit#urlText QScrollBar::handle:vertical:hover, QPlainTextEdit#supportText QScrollBar::handle:vertical:hover {
  background: #94A3B8; }
QPlainTextEdit#logPanel QScrollBar::add-line:vertical, QPlainTextEdit#urlText QScrollBar::add-line:vertical, QPlainTextEdit#supportText QScrollBar::add-line:vertical,
QPlainTextEdit#logPanel QScrollBar::sub-line:vertical, QPlainTextEdit#urlText QScrollBar::sub-line:vertical, QPlainTextEdit#supportText QScrollBar::sub-line:vertical { height: 0px; }
QPlainTextEdit#logPanel QScrollBar::add-page:vertical, QPlainTextEdit#urlText QScrollBar::add-page:vertical, QPlainTextEdit#supportText QScrollBar::add-page:vertical,
QPlainTextEdit#logPanel QScrollBar::sub-page:vertical, QPlainTextEdit#urlText QScrollBar::sub-page:vertical, QPlainTextEdit#supportText QScrollBar::sub-page:vertical { background: none; }
QLabel#footerNote { color: #94A3B8; font: 9pt %Y; }

QDialog#supportDialog { background: #F5F7FB; }
QWidget#supportBody { background: transparent; }
QLabel#supportHeading { color: #111827; font: bold 22pt %Y; }
QLabel#supportSubtitle { color: #64748B; font: 10pt %Y; }
QPlainTextEdit#supportText { background: #FFFFFF; color: #1F2937; border: 1px solid #DCE2EA;
  border-radius: 12px; padding: 8px 10px; font: 11pt %Y; }
QPushButton#copyButton { background: #2563EB; color: white; border-radius: 9px; font: bold 10pt %Y; }
QPushButton#copyButton:hover { background: #1D4ED8; }
QPushButton#linkButton { border-radius: 9px; }
QPushButton#transferButton { border: 2px solid transparent; padding: 0px 14px; outline: none; background: #EEF2F7;
  color: #334155; border-radius: 11px; font: bold 11pt %Y; }
QPushButton#transferButton:hover { background: #E2E8F0; }
QPushButton#transferButton:focus { border-color: #2563EB; }

/* Keyboard focus: a blue ring on buttons, a blue border on fields and boxes, a blue check box frame. */
QPushButton#botButton:focus, QPushButton#supportButton:focus, QPushButton#browseButton:focus,
QPushButton#openFolderButton:focus, QPushButton#cancelButton:focus, QPushButton#languageButton:focus,
QPushButton#linkButton:focus { border-color: #2563EB; }
QPushButton#downloadButton:focus, QPushButton#copyButton:focus { border-color: #1E3A8A; }
QPlainTextEdit#urlText:focus, QLineEdit#pathEntry:focus, QComboBox#qualityBox:focus,
QComboBox#browserBox:focus, QPlainTextEdit#logPanel:focus, QPlainTextEdit#supportText:focus {
  border-color: #2563EB; }
QCheckBox#audioCheck:focus, QCheckBox#subtitleCheck:focus, QCheckBox#iphoneCheck:focus { color: #1D4ED8; }
QCheckBox#audioCheck::indicator:focus, QCheckBox#subtitleCheck::indicator:focus,
QCheckBox#iphoneCheck::indicator:focus { border-color: #2563EB; }
QCheckBox#audioCheck::indicator:checked:focus, QCheckBox#subtitleCheck::indicator:checked:focus,
QCheckBox#iphoneCheck::indicator:checked:focus { border-color: #1E3A8A; }
)");
    // Each replace covers every occurrence, so font: 10pt %Y turns into font: 10pt "Microsoft
    // YaHei UI", and so on. The list may hold several names because the family comes last in the
    // font shorthand. New sheet text must not use %Y, %S or %M for anything else, since it would
    // be replaced as well.
    sheet.replace(QStringLiteral("%Y"), ui_families());
    sheet.replace(QStringLiteral("%S"), latin_families());
    sheet.replace(QStringLiteral("%M"), mono_families());
    return sheet;
}

// Needs the application object, as it reads and sets the application-wide font. Widgets whose font
// comes from the style sheet are not affected, since the sheet takes precedence over it.
void use_style_cjk_face_by_default() {
    // Text with no style-sheet font (size hints of pages not shown, menus, tooltips) would otherwise
    // fall back to fontconfig's first CJK face rather than the style sheet's, and the window would
    // load and keep both. Where the face is not installed, this changes nothing.
    QFont font = QApplication::font();
    // Makes a second call harmless, and leaves a default font alone that already names the face,
    // in whatever position.
    if (font.families().contains(CJK_FAMILY)) return;
    // The present family stays first, so Latin text looks as before and the Chinese face just
    // fills in missing glyphs. Size and weight carry over because the font is a changed copy of
    // the default. Only the first family is kept: other fallbacks in the old list are dropped.
    font.setFamilies({font.family(), CJK_FAMILY});
    QApplication::setFont(font);
}

// Call this once the widgets are built and have their object names; one added or renamed later
// keeps its natural size until the next call. Calling it again is harmless, as it sets the same
// numbers.
void apply_sizes(QWidget* root) {
    const auto apply = [](QWidget* widget, const FixedSize& size) {
        // A fixed size sets minimum and maximum together, so the layout can neither stretch nor
        // squeeze the control. It covers the whole widget with its border: the download button's
        // 34px height less 2px of border above and below leaves 30px for its text.
        if (size.width > 0) widget->setFixedWidth(size.width);
        if (size.height > 0) widget->setFixedHeight(size.height);
    };
    for (const FixedSize& size : SIZES) {
        const QString name = QLatin1String(size.name);
        // findChildren does not return the widget it is called on, so the root is checked by
        // itself. This matters when the root has its own row, as a dialog named supportDialog does
        // with 520 by 390.
        if (root->objectName() == name) apply(root, size);
        // The search goes through all levels and takes every match, not just the first, so widgets
        // that share a name share a size. Dialogs that are children of the root are reached too,
        // even though they are separate windows.
        for (QWidget* widget : root->findChildren<QWidget*>(name)) apply(widget, size);
    }
}

}  // namespace app_style
