#pragma once
// The window's look in one place: the style sheet (colours, radii, fonts) and the fixed control sizes,
// both keyed by object name.
#include <QString>

class QWidget;

namespace app_style {

// Font family lists: the named Windows fonts first, then what this system has.
QString ui_families();     // "Microsoft YaHei UI"
QString latin_families();  // "Segoe UI"
QString mono_families();   // "Consolas"

// The one style sheet of the main window; its child windows (the support dialog) inherit it.
QString stylesheet();

// Makes the application's default font fall back to the style sheet's CJK face.
void use_style_cjk_face_by_default();

// Gives every control under `root` whose object name has a fixed size in the layout its width and/or height.
void apply_sizes(QWidget* root);

}  // namespace app_style
