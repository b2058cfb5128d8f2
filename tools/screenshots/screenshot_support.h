#pragma once
// What the screenshot tools share: a private home, recorded dialogs, windows made there, PNG files.
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "main_window.h"

class QWidget;

namespace screenshot_support {

// Points HOME and XDG_DATA_HOME at a temporary folder for as long as it lives, so the pictures
// neither depend on nor touch the user's settings. Made before the QApplication.
class PrivateHome {
  public:
    PrivateHome();

  private:
    QTemporaryDir dir_;
};

// After the QApplication: dialogs are recorded instead of shown, and the output folder `argument`
// is created. Returns its absolute path.
QString prepare(const char* argument);

void settle();
// Writes the widget's picture and says so on standard output; false when it could not.
bool save(QWidget* widget, const QString& path);
// A shown window in `language` whose settings live in the private home.
std::unique_ptr<MainWindow> make_window(const QString& language);

}  // namespace screenshot_support
