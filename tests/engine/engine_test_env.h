#pragma once
// Fixture for engine tests: a private data home, an empty shipped-files directory, a PATH
// without yt-dlp and an API base that refuses connections, all restored afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "engine_files.h"
#include "engine_manager.h"
#include "fake_engine.h"
#include "platform_utils.h"
#include "test_support.h"

// Windows starts no "#!" script, so a test whose fake engine is one cannot run there.
#ifdef Q_OS_WIN
#define SKIP_SCRIPTED_ENGINE() GTEST_SKIP() << "its fake engine is a shell script, which Windows cannot run"
#else
#define SKIP_SCRIPTED_ENGINE() static_cast<void>(0)
#endif

namespace engine_test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<QByteArray> old_;
};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_utils::set_resource_dir_override(resources_.path());
        engine_manager::set_run_timeouts_for_tests(10'000, 20'000);
        // Each test starts as a fresh process would: no versions learned yet.
        engine_manager::files::forget_versions();
    }
    void TearDown() override {
        platform_utils::set_resource_dir_override(QString());
        engine_manager::set_run_timeouts_for_tests(0, 0);
    }

    QString shipped_path() const {
        return QDir(resources_.path()).filePath(platform_utils::engine_filename());
    }
    QString path_dir() const { return path_dir_.path(); }
    QString scratch(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

    void write_shipped(const QString& version) {
        fakes::write_executable(shipped_path(), fakes::versioned_engine(version));
    }
    // A managed engine with a record that matches it.
    QByteArray install_managed(const QString& version, double last_checked = 0.0,
                               const QByteArray& update = "exit 1") {
        const QByteArray content = fakes::versioned_engine(version, update);
        fakes::write_executable(engine_manager::engine_path(), content);
        engine_manager::write_meta(engine_manager::engine_path(), version, last_checked);
        return content;
    }
    void put_yt_dlp_on_path(const QString& version) {
        fakes::write_executable(QDir(path_dir()).filePath(QStringLiteral("yt-dlp")),
                                fakes::versioned_engine(version));
    }

    std::string meta_text() const {
        return test_support::read_file(engine_manager::engine_meta_path()).toStdString();
    }
    // The record without the versions learned along the way.
    std::string meta_core() const {
        auto meta = engine_manager::read_meta();
        meta.erase("versions");
        return meta.dump();
    }
    std::string meta_string(const char* key) const {
        const auto meta = engine_manager::read_meta();
        return meta.contains(key) && meta[key].is_string() ? meta[key].get<std::string>()
                                                           : std::string("<absent>");
    }
    double meta_last_checked() const {
        const auto meta = engine_manager::read_meta();
        return meta.contains("last_checked") ? meta["last_checked"].get<double>() : -1.0;
    }

    engine_manager::Notify recorder() {
        return [this](const engine_manager::Notice& notice) {
            notes.push_back(notice.kind);
            details.push_back(notice.detail);
        };
    }

    test_support::IsolatedHome home_;
    QTemporaryDir resources_;
    QTemporaryDir path_dir_;
    QTemporaryDir scratch_;
    ScopedEnv path_{"PATH", path_dir_.path().toUtf8()};
    // Port 1 refuses connections, so an unexpected download fails at once.
    ScopedEnv api_{"TOVALO_ENGINE_API_BASE", QByteArray("http://127.0.0.1:1")};
    std::vector<engine_manager::Notice::Kind> notes;
    std::vector<QString> details;
};

inline std::string sha_of(const QByteArray& data) { return fakes::sha256_hex(data).toStdString(); }

}  // namespace engine_test
