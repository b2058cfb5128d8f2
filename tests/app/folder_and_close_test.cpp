// The download folder field, Browse, Open folder, the bot file seen from the window, and closing.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "errors.h"
#include "gated_runner.h"
#include "window_fixture.h"

namespace {

using dialogs::Kind;
using test_support::read_file;
using test_support::write_file;

// Drives the folder field the way a user does, with real focus changes and key presses, because a
// save is triggered by Return or by leaving the field. A small shell script stands in for the bot,
// so a test can compare process ids before and after a save to tell whether the bot was restarted.
class FolderTest : public WindowTest {
  protected:
    // Starts a stand-in bot worker that runs until it is stopped; returns its process id.
    qint64 start_bot_process() {
        // A bot file the test has already written stays as it is. Otherwise one with both
        // credentials is needed, since start() refuses to run a worker without them.
        if (!QFileInfo::exists(feishu))
            write_file(feishu, R"({"app_id": "cli_1", "app_secret": "c2VjcmV0"})");
        const QString program = scripts.filePath(QStringLiteral("worker.sh"));
        // With exec the shell becomes the sleep, so the process id of the worker is the one that
        // has to end and no child is left behind. Sleep does not read its standard input, so a
        // stop request there has no effect and it takes a signal to end it early.
        write_file(program, "#!/bin/sh\nexec sleep 60\n");
        // setPermissions replaces the whole set, so read and write are listed again beside
        // execute. A second call within one test writes this script anew.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        window->bot().set_worker_program(program);
        window->bot().start();
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(window->bot().running()) << window->bot().status().toStdString();
        return pid_of(window->bot().worker());
    }

    // The window has to be shown and active before the field can really hold the focus; without
    // that, leaving it later would be no focus change and would save nothing. A failed ASSERT here
    // ends only this helper, not the calling test.
    void focus_folder_field() {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        window->path_entry->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(window->path_entry->hasFocus());
    }

    // Any other widget that takes focus would do. The field's loss of focus is what sets off the
    // save.
    void leave_folder_field() {
        window->url_text->setFocus();
        QApplication::processEvents();
        ASSERT_FALSE(window->path_entry->hasFocus());
    }

    // Changes the text only. It neither presses Return nor moves the focus, so the caller decides
    // what triggers the save.
    void type_folder(const QString& text) {
        window->path_entry->selectAll();
        window->path_entry->del();
        window->path_entry->insert(text);  // as typed (QTest cannot type non-ASCII keys)
    }

    // Written without a trailing slash, the form a saved folder is normalized to, so tests can
    // compare against it directly.
    QString base = QDir(home.home()).filePath(QStringLiteral("videos"));
    QTemporaryDir scripts;
};

TEST_F(FolderTest, ReturnThenLeavingSavesTwiceAndRestartsTheBotOnlyForAChange) {
    write_file(feishu, R"({"app_id": "cli_1", "app_secret": "c2VjcmV0", "extra": 1})");
    MainWindow& w = open(QStringLiteral("zh-CN"), base);
    focus_folder_field();
    const qint64 bot = start_bot_process();

    const QString other = QDir(home.home()).filePath(QStringLiteral("其他"));
    type_folder(other);
    EXPECT_EQ(w.folder().value(), other);  // the field's edits reach the bound value
    // One key press has to update both files: the window's own settings and the bot's copy of the
    // folder.
    QTest::keyClick(w.path_entry, Qt::Key_Return);
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"], other.toStdString());
    EXPECT_EQ(settings_manager::read_json(feishu)["download_dir"], other.toStdString());
    EXPECT_EQ(settings_manager::read_json(feishu)["extra"], 1);
    // The running bot was stopped for a restart into the new folder.
    EXPECT_EQ(w.bot().worker(), nullptr);
    // The supervisor drops its handle at once while the old process may still be ending, so the
    // test follows the process id it noted earlier.
    EXPECT_TRUE(test_support::wait_until([&] { return !running(bot); }, 10000));

    // Leaving the field saves again, finds no change and leaves a running bot alone.
    QFile::remove(settings);
    // The settings file was just deleted, so finding the folder in it again below shows that
    // leaving the field wrote it. If the delayed restart has already started a worker, start()
    // keeps that one, and the id returned is that of the running worker either way.
    const qint64 second = start_bot_process();
    leave_folder_field();
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"], other.toStdString());
    EXPECT_EQ(pid_of(w.bot().worker()), second);
    EXPECT_TRUE(running(second));
    EXPECT_TRUE(shown().empty());
}

TEST_F(FolderTest, TheSameFolderWrittenDifferentlyIsUnchanged) {
    MainWindow& w = open(QStringLiteral("zh-CN"), base);
    const qint64 bot = start_bot_process();
    // Spaces are trimmed first, then the trailing slash goes: "  /h/videos/  " becomes
    // "/h/videos/" and then "/h/videos". The comparison with the last saved folder uses that
    // result, so the bot sees no change.
    w.folder().set_value(QStringLiteral("  ") + base + QStringLiteral("/  "));
    const std::optional<QString> saved = w.folder().persist();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, base);
    EXPECT_EQ(w.path_entry->text(), base);
    EXPECT_EQ(w.folder().last_persisted(), base);
    EXPECT_EQ(pid_of(w.bot().worker()), bot);
    EXPECT_TRUE(running(bot));
}

TEST_F(FolderTest, AnEmptyFieldIsRefusedAndChangesNoFile) {
    for (const char* language : {"zh-CN", "en-US"}) {
        write_file(feishu, R"({"app_id": "cli_1"})");
        MainWindow& w = open(QString::fromLatin1(language), base);
        const QByteArray settings_before = read_file(settings);
        const QByteArray feishu_before = read_file(feishu);
        // Dialogs pile up across windows, so without this the second language would find the first
        // one's message as well and the count of one would fail.
        dialogs::clear_recorded();
        focus_folder_field();
        type_folder(QStringLiteral("   "));
        leave_folder_field();
        ASSERT_EQ(shown().size(), 1u) << language;
        EXPECT_EQ(shown()[0].kind, Kind::Critical);
        // Only the first line follows the window's language; the reason below it is the same text
        // in both.
        EXPECT_EQ(shown()[0].text,
                  QString::fromLatin1(language) == QLatin1String("zh-CN")
                      ? QStringLiteral("无法保存下载位置：\n保存位置不能为空。")
                      : QStringLiteral("Could not save the download folder:\n保存位置不能为空。"));
        EXPECT_EQ(shown()[0].title, QString::fromLatin1(language) == QLatin1String("zh-CN")
                                        ? QStringLiteral("拓瓦洛 Pro")
                                        : QStringLiteral("Tovalo Pro"));
        EXPECT_EQ(read_file(settings), settings_before);
        EXPECT_EQ(read_file(feishu), feishu_before);
        // The refused text stays in the field for the user to correct, while the last saved folder
        // remains the old one.
        EXPECT_EQ(w.path_entry->text(), QStringLiteral("   "));
        EXPECT_EQ(w.folder().last_persisted(), base);
        // A refused save gives an empty optional here, whereas save_bot_settings throws for the
        // same empty field.
        EXPECT_EQ(w.folder().persist(true, false), std::nullopt);
        EXPECT_EQ(shown().size(), 1u);  // silent when asked to be
    }
}

TEST_F(FolderTest, BrowseSavesThePickedFolderOnly) {
    MainWindow& w = open(QStringLiteral("en-US"));
    QFile::remove(settings);
    // An empty answer stands for a cancelled dialog, which must not write anything. The settings
    // file was removed first so that any write would show.
    dialogs::set_directory_answer({});
    w.folder().choose();
    EXPECT_FALSE(QFileInfo::exists(settings));
    dialogs::set_directory_answer(base + QStringLiteral("/"));
    w.folder().choose();
    EXPECT_EQ(w.path_entry->text(), base);
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"], base.toStdString());
}

// PATH belongs to the whole process, so it is put back in TearDown, which runs even after a failed
// ASSERT; otherwise later tests would search for programs in a deleted directory.
class OpenFolderTest : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        old_path_ = qgetenv("PATH");
    }
    void TearDown() override {
        qputenv("PATH", old_path_);
        FolderTest::TearDown();
    }
    QTemporaryDir tools_;
    QByteArray old_path_;
};

TEST_F(OpenFolderTest, CreatesTheFolderAndHandsItToTheOpener) {
    // The desktop's opener would start a file manager; this one records what it was given.
    const QString record = tools_.filePath(QStringLiteral("opened.txt"));
    const QString opener = tools_.filePath(QStringLiteral("xdg-open"));
    // The text goes to a .part file that is then renamed, so the loop below, which waits for the
    // record to exist, cannot read it half written. mv needs its full path because PATH will hold
    // nothing but this directory, while printf is built into the shell. arg() fills in each %1 and
    // leaves %s alone.
    write_file(opener, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && /bin/mv '%1.part' '%1'\n")
                           .arg(record)
                           .toUtf8());
    QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);
    qputenv("PATH", tools_.path().toUtf8());

    // The space and the non-ASCII letters show that the path arrives as one argument, unsplit and
    // in UTF-8.
    const QString target = QDir(base).filePath(QStringLiteral("新 文件夹"));
    MainWindow& w = open(QStringLiteral("zh-CN"), target);
    ASSERT_FALSE(QFileInfo::exists(target));
    w.folder().open();
    EXPECT_TRUE(QFileInfo(target).isDir());
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(record) && clock.elapsed() < 10000) QTest::qWait(20);
    EXPECT_EQ(QString::fromUtf8(read_file(record)), target);
    EXPECT_TRUE(shown().empty());
}

TEST_F(OpenFolderTest, ReportsAMissingOpenerAndAnUnsavableFolder) {
    qputenv("PATH", tools_.path().toUtf8());  // no opener at all
    MainWindow& w = open(QStringLiteral("en-US"), base);
    w.folder().open();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Critical);
    EXPECT_TRUE(shown()[0].text.startsWith(QStringLiteral("Could not open the download folder:\n")))
        << shown()[0].text.toStdString();
    // The folder is created before the opener is tried, so it exists even though opening failed.
    EXPECT_TRUE(QFileInfo(base).isDir());

    dialogs::clear_recorded();
    // Opening saves the field first. An empty one stops there, so the message is about saving and
    // not about opening.
    w.folder().set_value(QString());
    w.folder().open();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, QStringLiteral("Could not save the download folder:\n保存位置不能为空。"));
}

TEST_F(FolderTest, ConstructionWritesNothingAndTakesTheFolderFromTheBotFile) {
    window = std::make_unique<MainWindow>(MainWindow::Startup::WindowOnly);
    EXPECT_EQ(window->folder().value(), QDir(home.home()).filePath(QStringLiteral("Downloads")));
    // With no files to read, the folder falls back to Downloads in the home directory, and not
    // even the configuration directory is created.
    EXPECT_FALSE(QFileInfo::exists(home.config_dir()));

    // An empty folder in the settings counts as none chosen, so the one in the bot file is used.
    write_file(settings, R"({"download_dir": ""})");
    write_file(feishu, QStringLiteral(R"({"download_dir": "%1"})").arg(base).toUtf8());
    const QByteArray settings_before = read_file(settings);
    // The new window is built before the assignment destroys the first, so the checks below would
    // also catch a write made while the old one is torn down.
    window = std::make_unique<MainWindow>(MainWindow::Startup::WindowOnly);
    EXPECT_EQ(window->path_entry->text(), base);
    EXPECT_EQ(read_file(settings), settings_before);
    // Hidden files are counted too, so a leftover temporary or lock file would make this more than
    // the two written above.
    EXPECT_EQ(QDir(home.config_dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(FolderTest, BotFileIsReadOverDefaultsAndWrittenWhole) {
    write_file(feishu,
               R"({"extra": "kept", "app_id": "cli_9", "send_files": false, "download_dir": "/elsewhere"})");
    MainWindow& w = open(QStringLiteral("zh-CN"), base);
    bot_settings::BotSettings config = w.folder().load_bot_settings();
    EXPECT_EQ(config.app_id, QStringLiteral("cli_9"));
    EXPECT_EQ(config.browser, QStringLiteral("不使用"));
    EXPECT_FALSE(config.send_files);
    EXPECT_TRUE(config.iphone_compatible);
    EXPECT_FALSE(config.auto_start);
    // The folder comes from the window's field, not from the "/elsewhere" stored in the bot file.
    EXPECT_EQ(config.download_dir, base);

    // Writing: the folder field is saved and normalized first; the record's keys in their order, and
    // nothing else.
    w.folder().set_value(base + QStringLiteral("/sub/"));
    // config still carries the old folder in download_dir. The expected text ends in /sub, so
    // saving takes the folder from the field and overrides the record's own.
    config.app_id = QStringLiteral("cli_10");
    config.auto_start = true;
    w.folder().save_bot_settings(config);
    const QString normalized = base + QStringLiteral("/sub");
    // Compared byte for byte: the unknown key "extra" is gone, and there is no newline at the end.
    EXPECT_EQ(
        QString::fromUtf8(read_file(feishu)),
        QStringLiteral("{\n  \"app_id\": \"cli_10\",\n  \"app_secret\": \"\",\n  \"allowed_ids\": \"\",\n"
                       "  \"browser\": \"不使用\",\n  \"send_files\": false,\n  \"auto_start\": true,\n"
                       "  \"iphone_compatible\": true,\n  \"compress_large_videos\": true,\n  "
                       "\"download_dir\": \"%1\"\n}")
            .arg(normalized));
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"], normalized.toStdString());
    EXPECT_EQ(w.path_entry->text(), normalized);
    EXPECT_EQ(w.folder().last_persisted(), normalized);

    // An empty field fails as the folder save does, and the bot file is left as it was.
    const QByteArray before = read_file(feishu);
    w.folder().set_value(QString());
    // The folder is checked before the bot file is touched, which is why the file can be compared
    // unchanged afterwards.
    EXPECT_THROW(w.folder().save_bot_settings(config), tovalo::InvalidInputError);
    EXPECT_EQ(read_file(feishu), before);
}

class CloseTest : public FolderTest {};

TEST_F(CloseTest, NoKeepsTheWindowAndTheRows) {
    MainWindow& w = open(QStringLiteral("zh-CN"), base);
    w.show();
    test_support::GatedRunner gate;
    // The runner has to be in place before rows are added, since adding them starts the first.
    w.downloads().set_list_runner(gate.runner());
    // One row runs and one waits: the window asks once.
    w.downloads().list()->set_max_running(1);
    w.downloads().list()->add({QStringLiteral("https://a.example/1"), QStringLiteral("https://a.example/2")},
                              w.downloads().item_options());
    QFile::remove(settings);
    // The answer must be set beforehand, because close() asks and acts on it before it returns.
    dialogs::set_question_answer(false);
    w.close();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Question);
    EXPECT_EQ(shown()[0].title, QStringLiteral("拓瓦洛 Pro"));
    EXPECT_EQ(shown()[0].text, QStringLiteral("下载仍在进行，确定要退出吗？"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.downloads().list()->item(0).state, download::ItemState::Downloading);
    EXPECT_EQ(w.downloads().list()->item(1).state, download::ItemState::Waiting);
    EXPECT_FALSE(QFileInfo::exists(settings));
    // The gate is local while the window belongs to the fixture, so both rows must finish before
    // the test returns. The second may not have started yet when it is released.
    gate.release(QStringLiteral("https://a.example/1"));
    gate.release(QStringLiteral("https://a.example/2"));
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, 60000));
}

TEST_F(CloseTest, YesStopsTheJobSavesTheFolderAndStopsTheBot) {
    MainWindow& w = open(QStringLiteral("en-US"), base);
    w.show();
    test_support::GatedRunner gate;
    w.downloads().set_list_runner(gate.runner());
    w.downloads().list()->add({QStringLiteral("https://a.example/1"), QStringLiteral("https://a.example/2"),
                               QStringLiteral("https://a.example/3")},
                              w.downloads().item_options());
    // Two of the three rows start under the default limit and the third waits, so closing meets
    // both running and waiting rows.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, 60000));
    const qint64 bot = start_bot_process();
    // Only set, not saved: the new folder reaches the settings file through the close itself.
    w.folder().set_value(QDir(home.home()).filePath(QStringLiteral("moved")));
    dialogs::set_question_answer(true);
    w.close();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, QStringLiteral("A download is still running. Are you sure you want to quit?"));
    // Every row was stopped and its worker has ended: none still runs or waits.
    EXPECT_FALSE(w.downloads().running());
    // Checked without waiting, so close() must have ended the rows before it returned.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(w.downloads().list()->item(row).state, download::ItemState::Cancelled) << row;
    // Still two: cancelling the running rows freed their places, yet the waiting third was not
    // started in them.
    EXPECT_EQ(gate.started().size(), 2);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"],
              QDir(home.home()).filePath(QStringLiteral("moved")).toStdString());
    EXPECT_EQ(w.bot().worker(), nullptr);
    EXPECT_TRUE(test_support::wait_until([&] { return !running(bot); }, 10000));
    EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));
}

TEST_F(CloseTest, AnEmptyFolderFieldClosesWithoutADialog) {
    MainWindow& w = open(QStringLiteral("zh-CN"), base);
    w.show();
    const QByteArray before = read_file(settings);
    // Elsewhere an empty folder is refused with a message. On closing it is passed over silently,
    // so it cannot keep the window open, and the stored folder stays.
    w.folder().set_value(QString());
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(read_file(settings), before);
}

}  // namespace
