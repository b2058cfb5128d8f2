#pragma once
// What screen readers announce for a control. Windows and macOS read a control's accessible name;
// AT-SPI on Linux reads a combo box's current choice as its name and finds its label through the
// labelled-by relation, which Qt derives from a sibling label's buddy. Naming through these helpers
// gives every platform the same words.
#include <QString>

class QLabel;
class QWidget;

namespace accessible_names {

// Names `control` after `label`'s text and makes the label its buddy. The label and the control must
// share a parent widget for the labelled-by relation to be found.
void label_control(QLabel* label, QWidget* control, const QString& description = {});

// Names a control that has no label beside it.
void name_control(QWidget* control, const QString& name, const QString& description = {});

}  // namespace accessible_names
