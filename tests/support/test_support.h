#pragma once
// Shared helpers for the test executables: temporary homes, files and the built program.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace test_support {

// A fresh HOME and XDG_DATA_HOME for the life of the object; the old values come back afterwards.
class IsolatedHome {
  public:
    IsolatedHome();
    ~IsolatedHome();
    QString home() const;
    QString data_home() const;
    QString config_dir() const;  // data home + "Tovalo"
    QString engine_dir() const;  // data home + "TovaloPro/bin"

  private:
    QTemporaryDir dir_;
    QByteArray old_home_, old_data_home_;
    bool had_data_home_ = false;
};

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& data);
// Directory of the built executables (tovalo and its resources/).
QString bin_dir();
QString source_dir();

}  // namespace test_support
