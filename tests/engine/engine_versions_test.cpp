// Version runs remembered per engine digest: an unchanged engine is not run again to learn its
// version, changed bytes are, and a failing engine is refused every time.
#include <QFileInfo>
#include <filesystem>

#include "engine_test_env.h"
#include "errors.h"

namespace {

using namespace engine_manager;
using engine_test::EngineTest;
using engine_test::sha_of;
namespace fs = std::filesystem;

class VersionRunsTest : public EngineTest {
  protected:
    QString runs_log() const { return scratch(QStringLiteral("version-runs.log")); }

    // Notes "<$0>" in the log for each "--version" run, then answers with `version` (or fails with
    // `exit_code`). `tag` makes otherwise equal engines differ in their bytes.
    QByteArray counting_engine(const QString& version, int exit_code = 0, const QByteArray& tag = "") const {
        return fakes::engine_script("# " + tag + "\ncase \"$1\" in --version) echo \"$0\" >> " +
                                    fakes::shell_quote(runs_log()) + "; echo " + fakes::shell_quote(version) +
                                    "; exit " + QByteArray::number(exit_code) + " ;; esac\nexit 2");
    }
    int runs_of(const QString& path) const {
        const QByteArray log = test_support::read_file(runs_log());
        return static_cast<int>(log.count((path + QLatin1Char('\n')).toUtf8()));
    }
    int runs() const { return static_cast<int>(test_support::read_file(runs_log()).count('\n')); }
    // A new process: the record is all it knows.
    static void restart() { files::forget_versions(); }
};

TEST_F(VersionRunsTest, AnUnchangedManagedEngineRunsAtMostOnceAcrossLookupsAndProcesses) {
    SKIP_SCRIPTED_ENGINE();
    fakes::write_executable(engine_path(), counting_engine(QStringLiteral("2025.06.01")));
    write_meta(engine_path(), QStringLiteral("2025.06.01"), 0.0);
    const std::string core_record = meta_text();

    for (int i = 0; i < 3; ++i) EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_EQ(runs(), 1);
    // The next process learns the version from the record; the four members stay as they were.
    restart();
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_EQ(runs(), 1);
    const Meta record = read_meta();
    ASSERT_TRUE(record.contains("versions")) << meta_text();
    EXPECT_EQ(record["versions"][sha_of(test_support::read_file(engine_path()))], "2025.06.01");
    EXPECT_EQ(meta_text().substr(0, core_record.size() - 2), core_record.substr(0, core_record.size() - 2));

    // Other bytes under the same name, recorded as an update would, are run again, once.
    fakes::write_executable(engine_path(), counting_engine(QStringLiteral("2025.07.01"), 0, "other"));
    write_meta(engine_path(), QStringLiteral("2025.07.01"), 0.0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_EQ(runs(), 2);

    // A remembered version still leaves the engine startable.
    fs::permissions(engine_path().toStdString(), fs::perms(0600), fs::perm_options::replace);
    EXPECT_TRUE(managed_valid());
    EXPECT_TRUE(QFileInfo(engine_path()).isExecutable());
    EXPECT_EQ(runs(), 2);
}

TEST_F(VersionRunsTest, AnEngineWhoseVersionRunFailsIsRefusedEveryTime) {
    SKIP_SCRIPTED_ENGINE();
    put_yt_dlp_on_path(QStringLiteral("2025.01.01"));
    const QString on_path = QDir(path_dir()).filePath(QStringLiteral("yt-dlp"));
    fakes::write_executable(engine_path(), counting_engine(QStringLiteral("2025.06.01"), 1));
    write_meta(engine_path(), QStringLiteral("2025.06.01"), 0.0);

    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(find_or_install_engine(), QStringList{on_path});
        EXPECT_EQ(runs(), i);
    }
    EXPECT_FALSE(read_meta().contains("versions")) << meta_text();
}

TEST_F(VersionRunsTest, TheShippedCopyRunsOncePerDistinctFile) {
    SKIP_SCRIPTED_ENGINE();
    const QByteArray shipped = counting_engine(QStringLiteral("2025.06.01"));
    fakes::write_executable(shipped_path(), shipped);

    // First start: the shipped copy is run where it lies, and its copy where it will live.
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_EQ(runs_of(shipped_path()), 1);
    EXPECT_EQ(runs_of(engine_path() + QStringLiteral(".new")), 1);
    for (int process = 0; process < 2; ++process) {
        restart();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    }
    EXPECT_EQ(runs(), 2);

    // A newer shipped copy is another file: run once, installed once.
    fakes::write_executable(shipped_path(), counting_engine(QStringLiteral("2025.08.01"), 0, "newer"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_EQ(runs_of(shipped_path()), 2);
    EXPECT_EQ(runs_of(engine_path() + QStringLiteral(".new")), 2);
    EXPECT_EQ(meta_string("version"), "2025.08.01");
}

TEST_F(VersionRunsTest, RememberedVersionsStayBoundedAndSurviveRecordWrites) {
    for (int i = 0; i < files::REMEMBERED_VERSIONS + 3; ++i) {
        files::remember_version(QString::number(i).repeated(64).left(64), QStringLiteral("v%1").arg(i));
    }
    const QByteArray engine = fakes::versioned_engine(QStringLiteral("1.0"));
    fakes::write_executable(engine_path(), engine);
    test_support::write_file(engine_meta_path(), R"({"versions": {"not a digest": "x"}, "extra": 1})");
    write_meta(engine_path(), QStringLiteral("1.0"), 5.0);

    const Meta record = read_meta();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"asset", "version", "sha256", "last_checked", "versions"}));
    ASSERT_EQ(record["versions"].size(), static_cast<std::size_t>(files::REMEMBERED_VERSIONS));
    EXPECT_FALSE(record["versions"].contains("not a digest"));
    EXPECT_FALSE(record["versions"].contains(std::string(64, '0')));  // the oldest went first
    EXPECT_EQ(record["versions"][std::string(64, '9')], "v9");
    EXPECT_EQ(record["sha256"], sha_of(engine));
}

}  // namespace
