#pragma once
// Qt's own texts (message box buttons, the folder chooser) in the interface language.
#include <QString>

namespace qt_translations {

// The file name of Qt's Simplified Chinese catalogue.
inline constexpr char ZH_CATALOGUE[] = "qtbase_zh_CN.qm";

// Where Qt's Chinese catalogue is found: Qt's own translations folder first, then the copy shipped in
// the resource directory; empty when neither holds it.
QString catalogue_path();

// Installs Qt's Chinese catalogue for "zh-CN" and removes it for any other language. Widgets that are
// alive receive the language-change event; dialogs made later use the new texts. False when Chinese
// was asked for and no catalogue could be loaded (Qt's texts then stay English).
bool use_language(const QString& language);

}  // namespace qt_translations
