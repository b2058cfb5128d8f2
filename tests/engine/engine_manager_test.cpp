// Validation, the shipped copy and the lookup order of the managed engine.
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine_test_env.h"
#include "errors.h"

namespace {

using namespace engine_manager;
using engine_test::EngineTest;
using engine_test::sha_of;
namespace fs = std::filesystem;

// Pads the head with "a" to the wanted size: a head of 10 bytes and a size of 200 gives 190 bytes
// of padding. A head longer than the size is not cut.
QByteArray sized(const QByteArray& head, qint64 size) {
    QByteArray data = head;
    data.append(QByteArray(size - head.size(), 'a'));
    return data;
}

// The mask keeps the twelve mode bits, so the result compares directly with octal numbers such as
// 0757.
unsigned mode_of(const QString& path) {
    return static_cast<unsigned>(fs::status(path.toStdString()).permissions()) & 07777;
}

// The tables take the system as an argument, so a build for one system checks the entries of all
// three.
TEST(EngineTables, AssetNamesAndHeadersPerSystem) {
    EXPECT_EQ(release_asset_name_for(HostSystem::Windows), "yt-dlp.exe");
    EXPECT_EQ(release_asset_name_for(HostSystem::MacOS), "yt-dlp_macos");
    EXPECT_EQ(release_asset_name_for(HostSystem::Other), "yt-dlp");
#ifdef Q_OS_WIN
    EXPECT_EQ(release_asset_name(), "yt-dlp.exe");
#else
    EXPECT_EQ(release_asset_name(), "yt-dlp");
#endif

    struct Case {
        const char* hex;
        HostSystem system;
        bool accepted;
    };
    // All four leading bytes count: changing only the last one, as in cafebabf or 504b0305, is
    // enough to be refused. The macOS headers are accepted in both byte orders. "2321" begins like
    // an accepted header but is too short. What one system accepts may be refused by another, as
    // 7f454c46 shows.
    const Case cases[] = {
        {"4d5a9000", HostSystem::Windows, true}, {"7f454c46", HostSystem::Windows, false},
        {"cafebabe", HostSystem::MacOS, true},   {"bebafeca", HostSystem::MacOS, true},
        {"feedface", HostSystem::MacOS, true},   {"cefaedfe", HostSystem::MacOS, true},
        {"feedfacf", HostSystem::MacOS, true},   {"cffaedfe", HostSystem::MacOS, true},
        {"cafebabf", HostSystem::MacOS, false},  {"23210a00", HostSystem::MacOS, false},
        {"23212f62", HostSystem::Other, true},   {"504b0304", HostSystem::Other, true},
        {"7f454c46", HostSystem::Other, true},   {"504b0305", HostSystem::Other, false},
        {"4d5a9000", HostSystem::Other, false},  {"2321", HostSystem::Other, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(header_accepted(QByteArray::fromHex(c.hex), c.system), c.accepted) << c.hex;
    }
}

TEST_F(EngineTest, HeaderTestNeedsFiveMillionBytesAndAKnownHeader) {
    struct Case {
        QByteArray head;
        qint64 size;
        bool valid_on_unix;
        bool valid_on_windows;
    };
    // Size and header must both fit, and the size limit is inclusive: exactly MIN_ENGINE_SIZE
    // passes, one byte less does not. The "MZ" head is given its length of 4 because it ends in a
    // zero byte, at which a plain string would stop. In the last case the size is ample, so it
    // fails only because the header does not start at the first byte.
    const Case cases[] = {
        {"#!/bin/sh\n", MIN_ENGINE_SIZE - 1, false, false},
        {"#!/bin/sh\n", MIN_ENGINE_SIZE, true, false},
        {QByteArray::fromHex("7f454c46"), MIN_ENGINE_SIZE, true, false},
        {QByteArray::fromHex("504b0304"), MIN_ENGINE_SIZE, true, false},
        {QByteArray("MZ\x90\x00", 4), MIN_ENGINE_SIZE - 1, false, false},
        {QByteArray("MZ\x90\x00", 4), MIN_ENGINE_SIZE, false, true},
        {"\n#!/bin/sh", MIN_ENGINE_SIZE + 10, false, false},
    };
    for (const Case& c : cases) {
        const QString path = scratch(QStringLiteral("candidate"));
        test_support::write_file(path, sized(c.head, c.size));
        EXPECT_EQ(binary_header_valid(path),
                  platform_utils::is_windows() ? c.valid_on_windows : c.valid_on_unix)
            << c.head.toHex().toStdString() << " " << c.size;
    }
    // A missing file and a directory are simply not valid. Callers need no check of their own
    // beforehand, as nothing is thrown.
    EXPECT_FALSE(binary_header_valid(scratch(QStringLiteral("missing"))));
    EXPECT_FALSE(binary_header_valid(resources_.path()));
}

TEST_F(EngineTest, DigestCoversEveryChunkAndReportsUnreadableFiles) {
    // 2'600'000 is 64 times 40'625, so reading in any power-of-two chunk larger than 64 bytes ends
    // with a partly filled one. A digest that skipped that last piece, or hashed the whole buffer
    // again, would differ.
    QByteArray data;
    for (int i = 0; i < 2'600'000; ++i) data.append(static_cast<char>(i * 7));
    const QString path = scratch(QStringLiteral("blob"));
    test_support::write_file(path, data);
    EXPECT_EQ(file_sha256(path).toStdString(), sha_of(data));
    // An unreadable file throws instead of yielding an empty digest, which might otherwise be
    // compared or recorded like a real one.
    EXPECT_THROW(file_sha256(scratch(QStringLiteral("missing"))), tovalo::SystemCallError);
}

TEST(EngineVersionKey, OrdersByDigitRuns) {
    struct Case {
        const char* smaller;
        const char* larger;
    };
    // Each run of digits is compared as a whole number of any length. Text order would put "10"
    // before "9". In the last pair, 20 nines are smaller than a one followed by 20 zeros, and
    // neither fits into 64 bits.
    const Case ordered[] = {
        {"2026.07.12.233956", "2026.07.12.233957"},
        {"2025.12.31", "2026.01.01"},
        {"2026.07.12", "2026.07.12.1"},                         // a prefix is smaller
        {"nightly", "0"},                                       // no digits: the empty key is the smallest
        {"2026.9", "2026.10"},                                  // whole numbers, not text
        {"1.99999999999999999999", "1.100000000000000000000"},  // beyond 64 bits
    };
    for (const Case& c : ordered) {
        EXPECT_LT(version_key(QString::fromUtf8(c.smaller)), version_key(QString::fromUtf8(c.larger)))
            << c.smaller << " < " << c.larger;
    }
    // Letters and the kind of separator do not count, and leading zeros are dropped: both
    // spellings give 2026, 7, 12.
    EXPECT_EQ(version_key(QStringLiteral("v2026.07.12")), version_key(QStringLiteral("2026-7-12")));
    EXPECT_EQ(version_key(QStringLiteral("2026.007")), version_key(QStringLiteral("2026.7")));
    EXPECT_TRUE(version_key(QStringLiteral("stable")).numbers.empty());
    // The runs are kept as text without leading zeros, which is why their length has no limit.
    const std::vector<QString> expected = {QStringLiteral("2026"), QStringLiteral("7"), QStringLiteral("12"),
                                           QStringLiteral("233956")};
    EXPECT_EQ(version_key(QStringLiteral("2026.07.12.233956")).numbers, expected);
}

TEST_F(EngineTest, VersionRunTakesTheFirstTrimmedLineOfASuccessfulRun) {
    SKIP_SCRIPTED_ENGINE();
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    };
    // The output is trimmed as a whole and then cut at the first line break. In the second case
    // trimming leaves "2025.1 ", a line break and "second", so the first line keeps its trailing
    // space. An exit code other than zero or death by a signal voids a version that was already
    // printed.
    const Case cases[] = {
        {"plain", "echo 2025.04.30; exit 0", QStringLiteral("2025.04.30")},
        {"blank lines around", "printf '\\n\\n  2025.1 \\nsecond\\n\\n'; exit 0", QStringLiteral("2025.1 ")},
        {"stderr ignored", "echo noise >&2; echo 1.2; exit 0", QStringLiteral("1.2")},
        {"non-zero exit", "echo 2025.1; exit 3", QString()},
        {"only white space", "printf '  \\n\\t\\n'; exit 0", QString()},
        {"killed by a signal", "echo 2025.1; kill -9 $$", QString()},
    };
    for (const Case& c : cases) {
        const QString path = scratch(QString::fromUtf8(c.name));
        fakes::write_executable(path, fakes::engine_script(c.body, 200));
        EXPECT_EQ(run_version(path), c.expected) << c.name;
    }
    // An engine that cannot be started gives an empty version, the same answer as one that fails.
    EXPECT_EQ(run_version(scratch(QStringLiteral("missing"))), QString());
}

TEST_F(EngineTest, VersionRunGivesExecutePermissionAndKillsAHangingEngine) {
    SKIP_SCRIPTED_ENGINE();
    const QString path = scratch(QStringLiteral("engine"));
    test_support::write_file(path, fakes::engine_script("echo 3.0; exit 0", 200));
    // Sets a mode without any execute bit but with write permission for others, a bit that 0755
    // lacks, so that keeping the old bits can be told from overwriting them.
    fs::permissions(path.toStdString(), fs::perms(0602), fs::perm_options::replace);
    EXPECT_EQ(run_version(path), "3.0");
    // 0602 | 0755 is 0757: the owner gains execute, the group gains read and execute, and others
    // keep their write bit.
    EXPECT_EQ(mode_of(path), 0757u);  // current bits | 0755

    // The time limits must be cut before the run, or the test would wait for the ordinary ones.
    set_run_timeouts_for_tests(300, 0);
    // exec replaces the shell with sleep, so the process that gets killed is the hanging one
    // itself and no child of it lives on.
    fakes::write_executable(path, fakes::engine_script("exec sleep 60", 200));
    EXPECT_EQ(run_version(path), QString());
}

TEST_F(EngineTest, RecordIsWrittenWholeInMemberOrder) {
    const QByteArray engine = fakes::versioned_engine(QStringLiteral("1.0"));
    fakes::write_executable(engine_path(), engine);
    // An older record with a foreign member. Neither "extra" nor the old version may survive, as
    // the record is replaced and not merged.
    test_support::write_file(engine_meta_path(), R"({"extra": 1, "version": "old"})");
    write_meta(engine_path(), QStringLiteral("版本 2026.1"), 0.0);
    // The record is a text file, so its lines end as the system's do.
    const std::string nl = platform_utils::is_windows() ? "\r\n" : "\n";
    // Compared as exact text, which pins the member order, the two-space indent, unescaped Chinese
    // characters, the ".0" of a whole number and the lack of a line break at the end.
    const std::string expected = "{" + nl + "  \"asset\": \"" + release_asset_name().toStdString() + "\"," +
                                 nl + "  \"version\": \"版本 2026.1\"," + nl + "  \"sha256\": \"" +
                                 sha_of(engine) + "\"," + nl + "  \"last_checked\": 0.0" + nl + "}";
    EXPECT_EQ(meta_text(), expected);
    // The record goes through a temporary file, which must be gone once the write is done.
    EXPECT_FALSE(QFile::exists(QDir(engine_dir()).filePath(QStringLiteral("engine-meta.tmp"))));

    // A fraction of .25 is exact in binary, so its decimal text is exact too.
    write_meta(engine_path(), QStringLiteral("1.0"), 1720000000.25);
    EXPECT_NE(meta_text().find("\"last_checked\": 1720000000.25" + nl + "}"), std::string::npos)
        << meta_text();
    // write_meta takes the digest from the engine file itself, so without that file there is
    // nothing to record and it throws.
    EXPECT_THROW(write_meta(scratch(QStringLiteral("missing")), QStringLiteral("1"), 0.0),
                 tovalo::SystemCallError);
}

TEST_F(EngineTest, UnreadableRecordsReadAsEmpty) {
    // No file at all: the first start looks just like a damaged record.
    EXPECT_TRUE(read_meta().empty());
    // Covers text that is not JSON, valid JSON that is not an object, and an object with a string
    // that is not UTF-8. None of them throws, so a damaged record leads to a new install and not
    // to an engine that cannot start.
    for (const QByteArray& content : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray("\"text\""),
                                      QByteArray("{\"version\": \"\xff\"}")}) {
        test_support::write_file(engine_meta_path(), content);
        EXPECT_TRUE(read_meta().empty()) << content.toStdString();
    }
}

TEST_F(EngineTest, ExecutePermissionAddsToTheCurrentBits) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "permission bits are a Unix matter";
#endif
    const QString path = scratch(QStringLiteral("file"));
    // These four modes all end at 0755, for example 0604 | 0755, as none has a bit outside it. A
    // bit beyond it is covered by the version run test, where 0602 becomes 0757.
    for (const unsigned mode : {0600u, 0644u, 0700u, 0604u}) {
        test_support::write_file(path, "x");
        fs::permissions(path.toStdString(), fs::perms(mode), fs::perm_options::replace);
        ensure_executable(path);
        EXPECT_EQ(mode_of(path), mode | 0755u) << std::oct << mode;
    }
    EXPECT_THROW(ensure_executable(scratch(QStringLiteral("missing"))), tovalo::SystemCallError);
}

TEST_F(EngineTest, FirstStartInstallsTheShippedCopyOnce) {
    SKIP_SCRIPTED_ENGINE();
    write_shipped(QStringLiteral("2025.06.01"));
    // A fixed time in the past, so a copy stamped with the moment of installing would stand out
    // below.
    const QDateTime shipped_time = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    {
        // The inner block closes the file before the install runs it; an open writer would keep
        // Linux from executing it.
        QFile shipped(shipped_path());
        ASSERT_TRUE(shipped.open(QIODevice::ReadWrite));
        ASSERT_TRUE(shipped.setFileTime(shipped_time, QFileDevice::FileModificationTime));
    }

    const double before = now();
    EXPECT_EQ(find_or_install_engine(recorder()), QStringList{engine_path()});
    const double after = now();
    EXPECT_EQ(notes, (std::vector<Notice::Kind>{Notice::BundledInstalling, Notice::BundledInstalled}));
    const QByteArray installed = test_support::read_file(engine_path());
    EXPECT_EQ(installed, test_support::read_file(shipped_path()));
    // The copy carries over the shipped file's modification time along with its bytes.
    EXPECT_EQ(QFileInfo(engine_path()).lastModified(), shipped_time);
    EXPECT_EQ(meta_string("asset"), "yt-dlp");
    EXPECT_EQ(meta_string("version"), "2025.06.01");
    EXPECT_EQ(meta_string("sha256"), sha_of(installed));
    // The install counts as the nightly channel's last check: the update waits its interval.
    EXPECT_GE(meta_last_checked(), before);
    EXPECT_LE(meta_last_checked(), after);
    // A shipped copy is prepared as ".new", unlike a download, which uses ".download".
    EXPECT_FALSE(QFile::exists(engine_path() + QStringLiteral(".new")));

    // The second call must find the managed engine valid and change nothing. Comparing the whole
    // record also shows that last_checked was not moved forward.
    const std::string record = meta_text();
    notes.clear();
    EXPECT_EQ(find_or_install_engine(recorder()), QStringList{engine_path()});
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(meta_text(), record);
}

TEST_F(EngineTest, ShippedCopyReplacesOnlyAnOlderOrDigitlessManagedEngine) {
    SKIP_SCRIPTED_ENGINE();
    struct Case {
        const char* managed;
        bool replaced;
    };
    // Measured against the shipped 2025.06.01: an equal version stays, and 2025.06.01.1 counts as
    // newer because it has one more number. "nightly" has no digits, hence the smallest key, and
    // is replaced.
    const Case cases[] = {{"2026.01.01", false},
                          {"2025.06.01", false},
                          {"2025.06.01.1", false},
                          {"2024.12.31", true},
                          {"nightly", true}};
    write_shipped(QStringLiteral("2025.06.01"));
    for (const Case& c : cases) {
        // Every round starts from a new managed engine, as the one before may have replaced it.
        // The check time of 1234.5 lies far in the past, so an install that sets the current time
        // is easy to tell from a record left alone.
        const QByteArray managed = install_managed(QString::fromUtf8(c.managed), 1234.5);
        notes.clear();
        EXPECT_EQ(find_or_install_engine(recorder()), QStringList{engine_path()}) << c.managed;
        const QByteArray now_installed = test_support::read_file(engine_path());
        if (c.replaced) {
            EXPECT_EQ(now_installed, test_support::read_file(shipped_path())) << c.managed;
            EXPECT_EQ(meta_string("version"), "2025.06.01") << c.managed;
            EXPECT_GT(meta_last_checked(), 1234.5) << c.managed;
            // BundledInstalling and BundledInstalled, one each.
            EXPECT_EQ(notes.size(), 2u) << c.managed;
        } else {
            EXPECT_EQ(now_installed, managed) << c.managed;
            EXPECT_EQ(meta_string("version"), c.managed);
            EXPECT_EQ(meta_last_checked(), 1234.5) << c.managed;
            EXPECT_TRUE(notes.empty()) << c.managed;
        }
    }
}

TEST_F(EngineTest, WithoutARecordTheShippedCopyIsInstalledAgain) {
    SKIP_SCRIPTED_ENGINE();
    write_shipped(QStringLiteral("2025.06.01"));
    // Newer than the shipped copy, but once its record is removed its version no longer counts and
    // the older shipped copy takes its place.
    install_managed(QStringLiteral("2026.01.01"), 99.0);
    ASSERT_TRUE(QFile::remove(engine_meta_path()));
    // Put there to show that the shipped copy also goes before an engine on PATH.
    put_yt_dlp_on_path(QStringLiteral("2025.01.01"));

    EXPECT_EQ(find_or_install_engine(recorder()), QStringList{engine_path()});
    EXPECT_EQ(notes, (std::vector<Notice::Kind>{Notice::BundledInstalling, Notice::BundledInstalled}));
    EXPECT_EQ(test_support::read_file(engine_path()), test_support::read_file(shipped_path()));
    EXPECT_EQ(meta_string("version"), "2025.06.01");
}

TEST_F(EngineTest, WithoutARecordOrShippedCopyTheEngineOnPathIsUsedUntouched) {
    SKIP_SCRIPTED_ENGINE();
    // With no shipped copy in place, the next choice is PATH. The managed file is neither used nor
    // repaired, although it would run.
    const QByteArray managed = install_managed(QStringLiteral("2026.01.01"));
    ASSERT_TRUE(QFile::remove(engine_meta_path()));
    put_yt_dlp_on_path(QStringLiteral("2025.01.01"));

    EXPECT_EQ(find_or_install_engine(recorder()),
              QStringList{QDir(path_dir()).filePath(QStringLiteral("yt-dlp"))});
    EXPECT_TRUE(notes.empty());
    // An engine found on PATH belongs to the system, so no record is written for it.
    EXPECT_FALSE(QFile::exists(engine_meta_path()));
    EXPECT_EQ(test_support::read_file(engine_path()), managed);
}

TEST_F(EngineTest, WithNothingElseTheEngineIsDownloaded) {
    // The file alone, without its record, does not keep the download from being tried.
    install_managed(QStringLiteral("2026.01.01"));
    ASSERT_TRUE(QFile::remove(engine_meta_path()));
    // The endpoint refuses the connection: the download was tried, and its failure reaches us.
    try {
        find_or_install_engine(recorder());
        FAIL() << "expected the download to fail";
    } catch (const tovalo::AppError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << error.what();
    }
    EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::Installing});
}

TEST_F(EngineTest, ManagedEngineIsInvalidWhenFileRecordOrVersionRunDisagree) {
    SKIP_SCRIPTED_ENGINE();
    install_managed(QStringLiteral("2026.01.01"));
    EXPECT_TRUE(managed_valid());

    // The file changed after the record was written.
    fakes::write_executable(engine_path(), fakes::versioned_engine(QStringLiteral("2026.02.02")));
    EXPECT_FALSE(managed_valid());

    // A record that matches, but the engine does not answer "--version".
    const QByteArray silent = fakes::engine_script("exit 1");
    fakes::write_executable(engine_path(), silent);
    // Records the silent script's own digest. File and record now agree, which leaves the version
    // run as the one check that can fail.
    write_meta(engine_path(), QStringLiteral("2026.01.01"), 0.0);
    EXPECT_FALSE(managed_valid());

    // An upper-case digest in the record still matches.
    install_managed(QStringLiteral("2026.01.01"));
    auto meta = read_meta();
    // The record is read, altered and written back with dump(), whose layout differs from that of
    // write_meta; reading does not depend on the layout.
    meta["sha256"] = QString::fromStdString(meta["sha256"].get<std::string>()).toUpper().toStdString();
    test_support::write_file(engine_meta_path(), QByteArray::fromStdString(meta.dump()));
    EXPECT_TRUE(managed_valid());

    put_yt_dlp_on_path(QStringLiteral("2025.01.01"));
    // A valid managed engine goes before the one on PATH.
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
}

TEST_F(EngineTest, ShippedCopyFailingItsCheckAfterCopyingIsReportedAndRemoved) {
    SKIP_SCRIPTED_ENGINE();
    // Answers "--version" only from the shipped location, so its copy fails verification.
    const QByteArray body = "case \"$0\" in " + fakes::shell_quote(resources_.path()) +
                            "/*) echo 2025.06.01; exit 0 ;; esac\nexit 1";
    fakes::write_executable(shipped_path(), fakes::engine_script(body));
    const QByteArray managed = install_managed(QStringLiteral("2024.01.01"), 77.0);
    // Leaves out the remembered shipped version, which this attempt may add to the record.
    const std::string record = meta_core();

    try {
        // A failed verification reaches the caller. SystemCallError is caught first and counted as
        // wrong, because file-system errors take another way, a notice and then the engine on
        // PATH.
        find_or_install_engine(recorder());
        FAIL() << "expected a verification failure";
    } catch (const tovalo::SystemCallError&) {
        FAIL() << "not a file-system error";
    } catch (const tovalo::AppError& error) {
        EXPECT_EQ(error.message(), tovalo::fault_line(FAULT_BUNDLED_UNVERIFIED));
    }
    EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::BundledInstalling});
    EXPECT_FALSE(QFile::exists(engine_path() + QStringLiteral(".new")));
    // The copy is verified while still under its ".new" name, so the working engine is not
    // overwritten by one that fails.
    EXPECT_EQ(test_support::read_file(engine_path()), managed);
    // The shipped copy's version may be remembered; nothing else changes.
    EXPECT_EQ(meta_core(), record);
}

TEST_F(EngineTest, FileSystemErrorDuringShippedInstallFallsBackToPath) {
    SKIP_SCRIPTED_ENGINE();
    write_shipped(QStringLiteral("2025.06.01"));
    put_yt_dlp_on_path(QStringLiteral("2025.01.01"));
    // A file where the engine directory belongs makes every file operation there fail.
    test_support::write_file(engine_dir(), "not a directory");

    // Unlike a copy that fails verification, a file-system error is not thrown on: the caller gets
    // a notice and a usable engine.
    EXPECT_EQ(find_or_install_engine(recorder()),
              QStringList{QDir(path_dir()).filePath(QStringLiteral("yt-dlp"))});
    // An assertion, as the lines below read the first element and would go out of range on an
    // empty list.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], Notice::BundledNotInstalled);
    // The file system's own reason travels with it.
    EXPECT_FALSE(details[0].isEmpty());
}

TEST_F(EngineTest, ConcurrentCallersInstallTheShippedCopyOnce) {
    SKIP_SCRIPTED_ENGINE();
    write_shipped(QStringLiteral("2025.06.01"));
    // The callback runs on whichever thread does the install, so this test uses its own locked
    // list instead of the fixture's recorder.
    std::mutex mutex;
    std::vector<Notice::Kind> seen;
    const Notify notify = [&](const Notice& notice) {
        const std::lock_guard lock(mutex);
        seen.push_back(notice.kind);
    };
    // Sized before the threads start, so each thread writes only to its own element and nothing is
    // moved in memory. That is why these two need no lock.
    std::vector<QStringList> results(4);
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A caller that throws is a failure to read, not an abort of the whole group.
        threads.emplace_back([&, i] {
            try {
                results[i] = find_or_install_engine(notify);
            } catch (const std::exception& error) {
                errors[i] = error.what();
            }
        });
    }
    // After the joins no thread writes any more, so the lists can be read without the mutex.
    for (auto& thread : threads) thread.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    for (const auto& result : results) EXPECT_EQ(result, QStringList{engine_path()});
    // One notice for four callers: the other three waited, then found the engine installed and
    // returned its path.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Notice::BundledInstalling), 1);
    EXPECT_TRUE(managed_valid());
}

}  // namespace
