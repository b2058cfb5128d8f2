/*
 * Gives a control its accessible name and optional description; labelling also sets the buddy, and
 * an empty description leaves the control's present one in place.
 */
#include "accessible_names.h"

#include <QLabel>
#include <QWidget>

namespace accessible_names {

void label_control(QLabel* label, QWidget* control, const QString& description) {
    label->setBuddy(control);
    name_control(control, label->text(), description);
}

void name_control(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    if (!description.isEmpty()) control->setAccessibleDescription(description);
}

}  // namespace accessible_names
