// Scan-to-configure: QR windows against the fake accounts host, their states, and the code itself.
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextLayout>

#include "busy_spinner.h"
#include "fake_feishu.h"
#include "feishu_fixture.h"
#include "feishu_registration.h"
#include "feishu_settings_dialog.h"
#include "qr_code.h"
#include "qr_window.h"
#include "secret_protection.h"

namespace {

using fakes::FakeFeishu;
using test_support::read_file;
using test_support::write_file;

// Follows scan-to-configure from the dialog's scan button to the saved credentials, with a fake
// accounts host answering the registration polls. script() sets those answers and comes before the
// scan or retry it is meant for. The QR window goes from waiting to a code and then to success or
// failure, and a success passes through the dialog into its fields, the file and the bot status.
// Tests copy a window's cancel flag while the window exists and read it after the window has gone.
// Minute rounding, code rendering and message wrapping are tested without the fake.
const QString WAITING = QStringLiteral("正在生成二维码…");
// Doubles as the signal that saving is over: once a window shows this text, the test reads the
// file without waiting further.
const QString CONFIGURED = QStringLiteral("扫码配置成功，凭证已加密保存");

class QrTest : public FeishuTest {
  protected:
    FakeFeishu fake;
    QString folder = QDir(home.home()).filePath(QStringLiteral("Downloads"));

    // Exports the fake's environment before a test opens its window, so registrations and workers
    // started later run with it.
    void SetUp() override {
        FeishuTest::SetUp();
        fake.export_environment();
    }

    // The accounts host answers polls in the order given (the last repeats), one a second.
    void script(const QStringList& polls, const QJsonObject& extra = {}) {
        QJsonObject registration{{QStringLiteral("polls"), QJsonArray::fromStringList(polls)},
                                 {QStringLiteral("interval"), 1}};
        // insert() replaces a key that is already there, so extra can override the polls and the
        // interval as well as add fields such as expires_in.
        for (auto it = extra.begin(); it != extra.end(); ++it) registration.insert(it.key(), it.value());
        fake.configure({{QStringLiteral("registration"), registration}});
    }

    // Opens the window too, so calling it starts a fresh setup. The pointer belongs to that window
    // and is dead after window.reset(); callers assert that it is not null.
    FeishuSettingsDialog* open_dialog() {
        open(QStringLiteral("zh-CN"), folder);
        window->open_feishu_settings();
        return window->feishu_dialog;
    }

    // Fetches the fake's request list anew on each call, so it can serve as a condition inside
    // wait_for. A "begin" stands for one registration started, a "poll" for one question about its
    // outcome.
    int registration_calls(const QString& action) {
        int count = 0;
        for (const QJsonValue& call : fake.requests()[QStringLiteral("registrations")].toArray()) {
            if (call[QStringLiteral("form")][QStringLiteral("action")].toString() == action) ++count;
        }
        return count;
    }
};

TEST(QrMinutes, WholeMinutesAtLeastOne) {
    // Seconds are divided by 60 and rounded down, with a floor of one: 150 gives 2, 119 gives 1,
    // and 30 would give 0 but is raised to 1.
    const std::vector<std::pair<int, int>> cases = {{600, 10}, {150, 2}, {119, 1}, {90, 1}, {30, 1}, {0, 1}};
    for (const auto& [expire_in, minutes] : cases) EXPECT_EQ(qr_minutes(expire_in), minutes) << expire_in;
    // No expiry given: ten minutes.
    EXPECT_EQ(qr_minutes(feishu::QrInfo{}.expire_in), 10);
}

TEST(QrCode, RenderedImageDecodesToTheExactUrl) {
    QTemporaryDir dir;
    const QStringList urls = {
        QStringLiteral("https://open.feishu.cn/page/cli?user_code=ABCD-EFGH&from=sdk&tp=sdk&source=tovalo"),
        // As long as a real authorisation link with its compressed addons gets.
        QStringLiteral(
            "https://open.feishu.cn/page/cli?user_code=WXYZ-1234&from=sdk&source=tovalo&tp=sdk&name=%E8%A7"
            "%86%E9%A2%91&desc=%E9%80%9A%E8%BF%87&createOnly=true&addons=") +
            QString(420, QLatin1Char('A')),
    };
    for (const QString& url : urls) {
        const QImage image = qr_code::render(url);
        // The image has the same size for both links, so a longer link means finer modules. The
        // second link, with its 420 extra characters, checks that these can still be read.
        EXPECT_EQ(image.size(), QSize(250, 250));
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        const QString path = dir.filePath(QStringLiteral("code.png"));
        ASSERT_TRUE(image.save(path));
        QProcess zbar;
        // An independent decoder reads the saved image. --raw leaves out the code type in front of
        // the data and -q the statistics, so the output is the link and a line end, which
        // trimmed() removes.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        // Also false when the program cannot be started, so this test needs zbarimg installed.
        ASSERT_TRUE(zbar.waitForFinished(30000));
        EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), url);
    }
}

TEST(QrWindowFailure, MessageWrapsIntoEvenLinesWithinTheLabel) {
    QrWindow qr(nullptr);
    qr.show();
    // The window has to be on screen first, because the wrapping is measured against the label's
    // real width.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&qr));
    // Every length from one line to three: none leaves a character or two alone on its last line.
    const QString words =
        QStringLiteral("飞书应用注册请求失败：网络连接被对方重置，请检查代理设置后再试一次或联系管理员。");
    // Tries each prefix from 8 characters up to the whole sentence, since a stray last character
    // shows up only at certain lengths.
    for (qsizetype length = 8; length <= words.size(); ++length) {
        qr.failed(words.left(length));
        QApplication::processEvents();
        const QString text = qr.status_text();
        // QLabel does not tell where it breaks its lines, so the text is laid out a second time
        // with the label's font, inner width and word wrapping, and the lines are measured there.
        QTextLayout layout(text, qr.status_label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        std::vector<qreal> widths;
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line is measured, as it decides how much text the
            // line takes; the next createLine() goes on from there and turns invalid when the text
            // is used up.
            line.setLineWidth(qr.status_label->contentsRect().width());
            widths.push_back(line.naturalTextWidth());
            height += line.height();
        }
        layout.endLayout();
        ASSERT_FALSE(widths.empty());
        EXPECT_LE(widths.size(), 3u) << text.toStdString();
        if (widths.size() > 1) {
            // The last line must be at least 40 percent as wide as the first: with a first line of
            // 300 pixels, a last line of 120 passes and one of 30 fails.
            EXPECT_GE(widths.back(), widths.front() * 0.4) << text.toStdString();
        }
        // Nothing cut off below, once the layout has taken the new width.
        EXPECT_TRUE(QTest::qWaitFor([&] { return qr.status_label->height() >= qFloor(height); }, 5000))
            << text.toStdString();
    }
}

TEST(QrCode, LinkTooLongForACodeFailsButCanStillBeOpened) {
    QrWindow qr(nullptr);
    const QString url =
        QStringLiteral("https://open.feishu.cn/page/cli?addons=") + QString(5000, QLatin1Char('x'));
    // 5000 characters are beyond what the largest QR code can hold, which is 2953 bytes. The
    // window reports a failure but keeps the link, so the button can still open it.
    qr.show_qr({url, 600});
    EXPECT_EQ(qr.status_text(), QStringLiteral("配置失败：授权链接过长，无法生成二维码"));
    EXPECT_EQ(qr.code_area->text(), QStringLiteral("!"));
    EXPECT_EQ(qr.auth_url(), url);
    EXPECT_TRUE(qr.link_button->isEnabled());
}

TEST_F(QrTest, ScanConfiguresSavesTheProtectedSecretAndStartsNothing) {
    // With one poll a second, success comes at the third. The lifetime of 150 seconds is what
    // turns into "2 分钟" in the status text, rounded down by qr_minutes().
    script({QStringLiteral("pending"), QStringLiteral("pending"), QStringLiteral("success")},
           {{QStringLiteral("expires_in"), 150}});
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // A working program is set on purpose: the check at the end that there is no worker then means
    // that none was started, not that a start failed.
    window->bot().set_worker_program(worker_script(QStringLiteral("w.sh"), QStringLiteral("exec sleep 60")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("scanButton")), Qt::LeftButton);
    ASSERT_EQ(dialog->qr_windows().size(), 1);
    QrWindow* qr = dialog->qr_windows().front();
    EXPECT_EQ(qr->windowTitle(), QStringLiteral("扫码配置"));
    EXPECT_EQ(qr->size(), QSize(410, 500));
    EXPECT_EQ(qr->windowModality(), Qt::NonModal);
    // Read straight after the click, before any waiting, so the window has to begin in this state
    // on its own.
    EXPECT_EQ(qr->status_text(), WAITING);
    EXPECT_FALSE(qr->link_button->isEnabled());
    EXPECT_TRUE(qr->code_area->pixmap().isNull());
    // Waiting turns a spinner where the code will be; it stops once the code is there.
    EXPECT_TRUE(qr->spinner->isVisible());
    EXPECT_TRUE(qr->spinner->spinning());

    ASSERT_TRUE(wait_for([&] { return !qr->auth_url().isEmpty(); }));
    EXPECT_FALSE(qr->spinner->isVisible());
    EXPECT_FALSE(qr->spinner->spinning());
    EXPECT_TRUE(qr->auth_url().startsWith(QStringLiteral("https://open.feishu.cn/page/cli?")));
    EXPECT_EQ(qr->status_text(), QStringLiteral("请在 2 分钟内扫码确认"));
    EXPECT_TRUE(qr->link_button->isEnabled());
    EXPECT_EQ(qr->link_button->text(), QStringLiteral("在浏览器中打开授权页"));
    EXPECT_EQ(qr->code_area->pixmap().size(), QSize(250, 250));
    // This text replaces the scan prompt while the answers are pending, so it has to be caught
    // before the success comes in.
    ASSERT_TRUE(wait_for([&] { return qr->status_text() == QStringLiteral("等待你在飞书中确认…"); }));

    ASSERT_TRUE(wait_for([&] { return qr->status_text() == CONFIGURED; }));
    EXPECT_EQ(dialog->app_id_entry->text(), QStringLiteral("cli_0123456789abcdef"));
    EXPECT_EQ(dialog->secret_entry->text(), QStringLiteral("new-app-secret"));
    EXPECT_EQ(dialog->allowed_entry->text(), QStringLiteral("ou_scanner"));
    const settings_manager::Json stored = settings_manager::read_json(feishu);
    EXPECT_EQ(stored["app_id"], "cli_0123456789abcdef");
    EXPECT_EQ(stored["allowed_ids"], "ou_scanner");
    EXPECT_FALSE(read_file(feishu).contains("new-app-secret"));
    EXPECT_EQ(feishu::unprotect_secret(QString::fromStdString(stored["app_secret"].get<std::string>())),
              QStringLiteral("new-app-secret"));
    EXPECT_EQ(window->bot().status(), QStringLiteral("扫码配置成功，可启动机器人"));
    EXPECT_EQ(qr->code_area->text(), QStringLiteral("✓"));
    EXPECT_EQ(qr->link_button->text(), QStringLiteral("完成"));
    EXPECT_EQ(window->bot().worker(), nullptr);

    // "完成" closes the window; the registration has ended, nothing is cancelled.
    const auto cancel = qr->cancel;
    QTest::mouseClick(qr->link_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return dialog->qr_windows().isEmpty(); }));
    EXPECT_FALSE(cancel->load());
}

TEST_F(QrTest, TypedAllowedListAndMissingUserInfoAreLeftAlone) {
    struct Case {
        QString typed;
        QJsonObject user_info;
        QString expected;
    };
    // Typed text wins over the scanner's id, and without user info the field stays as it was. A
    // field of two blanks counts as empty: it gets the id with the blanks behind it, "ou_other  ",
    // and the saved value is trimmed to "ou_other".
    const std::vector<Case> cases = {
        {QStringLiteral("ou_mine"),
         {{QStringLiteral("open_id"), QStringLiteral("ou_scanner")}},
         QStringLiteral("ou_mine")},
        {QString(), {}, QString()},
        {QStringLiteral("  "),
         {{QStringLiteral("user_open_id"), QStringLiteral("ou_other")}},
         QStringLiteral("ou_other  ")},
    };
    for (const Case& c : cases) {
        FeishuSettingsDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        // Set in each pass, even to the empty text, so that a list loaded from a stored record
        // plays no part in the result.
        dialog->allowed_entry->setText(c.typed);
        feishu::RegistrationResult result;
        result.client_id = QStringLiteral("cli_x");
        result.client_secret = QStringLiteral("sx");
        result.user_info = c.user_info;
        // A result that arrives after its QR window has closed still fills and saves the dialog.
        dialog->complete(result, nullptr);
        EXPECT_EQ(dialog->allowed_entry->text(), c.expected);
        EXPECT_EQ(settings_manager::read_json(feishu)["allowed_ids"], c.expected.trimmed().toStdString());
        EXPECT_EQ(window->bot().status(), QStringLiteral("扫码配置成功，可启动机器人"));
        window.reset();
    }
}

TEST_F(QrTest, FailureOffersRetryWhichRegistersAgainUnlessCancelled) {
    script({QStringLiteral("pending"), QStringLiteral("denied")});
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    QrWindow* qr = dialog->scan_setup();
    const QPointer<QrWindow> guard(qr);
    // Waits for the common prefix, so another kind of failure ends the wait too and is then shown
    // by the exact comparison below.
    ASSERT_TRUE(wait_for([&] { return qr->status_text().startsWith(QStringLiteral("配置失败")); }));
    EXPECT_EQ(qr->status_text(), QStringLiteral("配置失败：用户拒绝了授权"));
    EXPECT_EQ(qr->code_area->text(), QStringLiteral("!"));
    EXPECT_FALSE(QFileInfo::exists(feishu));
    // The way on is Retry; the dead authorisation page and the scan instructions are gone; the message is
    // red.
    EXPECT_TRUE(qr->retry_button->isVisible());
    EXPECT_TRUE(qr->retry_button->isEnabled());
    EXPECT_EQ(qr->retry_button->text(), QStringLiteral("重试"));
    EXPECT_FALSE(qr->link_button->isVisible());
    EXPECT_FALSE(qr->note_label->isVisible());
    EXPECT_EQ(qr->status_label->palette().color(QPalette::WindowText), QColor(0xDC, 0x26, 0x26));

    // Retry starts a new registration in the same window, from waiting to a new code.
    script({QStringLiteral("pending")});
    // Kept to show that a retry gets a flag of its own; with a shared one, cancelling the old
    // registration would stop the new one as well.
    const auto failed_cancel = qr->cancel;
    QTest::mouseClick(qr->retry_button, Qt::LeftButton);
    EXPECT_EQ(qr->status_text(), WAITING);
    EXPECT_TRUE(qr->spinner->isVisible());
    EXPECT_TRUE(qr->note_label->isVisible());
    EXPECT_FALSE(qr->retry_button->isVisible());
    EXPECT_FALSE(qr->link_button->isEnabled());
    EXPECT_NE(qr->status_label->palette().color(QPalette::WindowText), QColor(0xDC, 0x26, 0x26));
    EXPECT_NE(qr->cancel, failed_cancel);
    ASSERT_TRUE(wait_for([&] { return qr->state() == QrWindow::State::CodeShown; }));
    // One registration from the first scan and one from the retry; a retry that only polled the
    // denied one again would leave this at 1.
    EXPECT_EQ(registration_calls(QStringLiteral("begin")), 2);
    EXPECT_TRUE(qr->link_button->isEnabled());
    EXPECT_EQ(qr->code_area->pixmap().size(), QSize(250, 250));
    // Puts the window back into its failed state by hand, which sets the text that the late
    // failure at the end must not replace.
    qr->failed(QStringLiteral("用户拒绝了授权"));

    // A window the user closed shows nothing more; its registration stops.
    script({QStringLiteral("pending")});
    QrWindow* second = dialog->scan_setup();
    ASSERT_TRUE(wait_for([&] { return !second->auth_url().isEmpty(); }));
    const auto cancel = second->cancel;
    second->close_qr();
    // Closing through close_qr() sets the flag that stops the registration, unlike the finish
    // button after a success, which leaves it unset.
    EXPECT_TRUE(cancel->load());
    // Only the closed window leaves the dialog's list; the failed one stays and is still usable
    // below.
    ASSERT_TRUE(wait_for([&] { return dialog->qr_windows() == QList<QrWindow*>{qr}; }));
    // Marks the remaining window as cancelled without closing it, so its label can still be read
    // to see that the late message was ignored.
    qr->cancel->store(true);
    qr->failed(QStringLiteral("late"));
    EXPECT_EQ(qr->status_text(), QStringLiteral("配置失败：用户拒绝了授权"));
}

TEST_F(QrTest, TwoWindowsRunApartAndClosingTheDialogDropsTheirOutcome) {
    script({QStringLiteral("pending"), QStringLiteral("pending"), QStringLiteral("success")});
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    QrWindow* first = dialog->scan_setup();
    QrWindow* second = dialog->scan_setup();
    ASSERT_TRUE(wait_for([&] { return !first->auth_url().isEmpty() && !second->auth_url().isEmpty(); }));
    EXPECT_EQ(registration_calls(QStringLiteral("begin")), 2);
    const auto first_cancel = first->cancel;
    const auto second_cancel = second->cancel;
    // The dialog's closing deletes both windows, so the raw pointers must not be used after it;
    // these turn null when that happens.
    const QPointer<QrWindow> first_guard(first), second_guard(second);

    dialog->close();
    ASSERT_TRUE(wait_for([&] { return !first_guard && !second_guard; }));
    // Closing the dialog is not a cancel: the flags stay unset and the registrations carry on
    // without a window.
    EXPECT_FALSE(first_cancel->load());
    EXPECT_FALSE(second_cancel->load());
    // Both registrations run to their success; what they bring is dropped.
    ASSERT_TRUE(wait_for([&] { return registration_calls(QStringLiteral("poll")) >= 6; }, 15000));
    // Six polls are three scripted answers for each of two registrations. The last answer still
    // has to travel back after it is counted, and this pause gives a wrongly kept result time to
    // reach the file or the bot status.
    QTest::qWait(300);
    EXPECT_FALSE(QFileInfo::exists(feishu));
    EXPECT_NE(window->bot().status(), QStringLiteral("扫码配置成功，可启动机器人"));
}

TEST_F(QrTest, CredentialsSavedWithAutoStartRunTheRealWorkerIntoTheLog) {
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->app_id_entry->setText(FakeFeishu::app_id());
    dialog->secret_entry->setText(FakeFeishu::app_secret());
    dialog->auto_start_check->setChecked(true);
    ASSERT_TRUE(dialog->save());
    // The window that typed the credentials is destroyed, so the worker started next can only get
    // them from what was saved.
    window.reset();

    // A new window starts this program's own worker mode with the saved file.
    open(QStringLiteral("zh-CN"), folder);
    window->bot().set_worker_program(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo")));
    window->bot().auto_start();
    ASSERT_NE(window->bot().worker(), nullptr) << window->bot().status().toStdString();
    // Noted while the worker exists, because the last check has to follow the process after the
    // window has closed.
    const qint64 pid = pid_of(window->bot().worker());
    ASSERT_TRUE(wait_for([&] {
        const QStringList lines = log_lines();
        return !lines.isEmpty() && lines.front().startsWith(QStringLiteral("[飞书] "));
    }));
    // A worker that stays up connects to the platform; closing the window ends it.
    bool connected = false;
    // The wait also ends when the worker has stopped, so its own result says nothing and is not
    // checked; connected tells the two outcomes apart.
    wait_for(
        [&] {
            if (!window->bot().running()) return true;
            connected = fake.open_sockets() > 0;
            return connected;
        },
        15000);
    // A connection is demanded only of a worker that is still up after the wait; one that ended by
    // itself has already been checked through its log line.
    if (window->bot().running()) {
        EXPECT_TRUE(connected);
    }
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(wait_for([&] { return !running(pid); }));
}

}  // namespace
