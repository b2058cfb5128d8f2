#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace test_support {

IsolatedHome::IsolatedHome() {
    old_home_ = qgetenv("HOME");
    had_data_home_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    old_data_home_ = qgetenv("XDG_DATA_HOME");
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    qputenv("HOME", home().toUtf8());
    qputenv("XDG_DATA_HOME", data_home().toUtf8());
}

IsolatedHome::~IsolatedHome() {
    qputenv("HOME", old_home_);
    if (had_data_home_) {
        qputenv("XDG_DATA_HOME", old_data_home_);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

QString IsolatedHome::home() const { return dir_.filePath(QStringLiteral("home")); }
QString IsolatedHome::data_home() const { return dir_.filePath(QStringLiteral("data")); }
QString IsolatedHome::config_dir() const { return QDir(data_home()).filePath(QStringLiteral("Tovalo")); }
QString IsolatedHome::engine_dir() const {
    return QDir(data_home()).filePath(QStringLiteral("TovaloPro/bin"));
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QString bin_dir() { return qEnvironmentVariable("TOVALO_BIN_DIR"); }
QString source_dir() { return qEnvironmentVariable("TOVALO_SOURCE_DIR"); }

}  // namespace test_support
