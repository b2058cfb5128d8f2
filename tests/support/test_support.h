#pragma once
#include <functional>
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
    QString old_appdata_, old_local_appdata_;
};

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& data);
// Directory of the built executables (tovalo and its resources/).
QString bin_dir();
QString source_dir();

}  // namespace test_support

namespace test_support {

// Tests run as root here, where file permissions do not hold. Inside a test: as root, runs this
// same test again in a child as the unprivileged user "nobody" (setpriv) and returns true, having
// checked that the child passed; unprivileged, returns false and the test goes on itself.
bool rerun_unprivileged();

// Live processes (not zombies) whose command line contains `text`, other than this process.
QStringList processes_with(const QString& text);
// Live processes (not zombies) whose environment holds the entry `name=value`, other than this process:
// everything a child started, and its children started, when the child got a tag of its own.
QStringList processes_with_environment(const QString& entry);

// Polls `condition` every 20 ms (handling Qt events between polls) until it holds or the time is up.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

}  // namespace test_support
