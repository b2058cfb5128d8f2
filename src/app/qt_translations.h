#pragma once
// The interface language's catalogues: the window's own texts, and Qt's (message box buttons, the
// folder chooser).
#include <QString>

namespace qt_translations {

// The file name of Qt's Simplified Chinese catalogue.
inline constexpr char ZH_CATALOGUE[] = "qtbase_zh_CN.qm";

// Where Qt's Chinese catalogue is found: Qt's own translations folder first, then the copy shipped in
// the resource directory; empty when neither holds it.
QString catalogue_path();

// Installs the Chinese catalogues for "zh-CN" and removes them for any other language. Widgets that
// are alive receive the language-change event; dialogs made later use the new texts. False when
// Chinese was asked for and a catalogue could not be loaded (its texts then stay English).
bool use_language(const QString& language);

}  // namespace qt_translations
