// The speed limit and proxy dialog, opened from the window: wrong values stay at their field with a
// message and are never saved; right ones reach the settings file and the next rows' options.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "app_settings.h"
#include "transfer_settings_dialog.h"
#include "window_fixture.h"

namespace {

class TransferSettingsTest : public WindowTest {
  protected:
    TransferSettingsDialog* open_dialog() {
        window->show();
        QPushButton* entry = button("transferButton");
        if (!entry || !entry->isVisible()) return nullptr;
        entry->click();
        auto* dialog = window->findChild<TransferSettingsDialog*>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    // Fills the fields and presses Save.
    static void submit(TransferSettingsDialog* dialog, const QString& speed, int unit, const QString& proxy) {
        dialog->speed_entry->setText(speed);
        dialog->unit_box->setCurrentIndex(unit);
        dialog->proxy_entry->setText(proxy);
        dialog->save_button->click();
    }
    QByteArray settings_file() const { return test_support::read_file(settings); }
};

TEST_F(TransferSettingsTest, WrongValuesGetAMessageAtTheirFieldAndNothingIsSaved) {
    struct Case {
        const char* speed;
        int unit;
        const char* proxy;
        const char* speed_message;  // empty: no message at that field
        const char* proxy_message;
    };
    const char* number =
        "Enter a number such as 500 or 1.5 (at least 1 KB/s), or leave the field empty for no limit.";
    const Case cases[] = {
        {"fast", 0, "", number, ""},
        {"-5", 1, "", number, ""},
        {"0.5", 0, "", number, ""},  // under 1 KB/s
        {"200", 0, "127.0.0.1:8080", "",
         "Start the proxy with http://, https:// or socks5://, for example http://127.0.0.1:8080."},
        {"", 0, "socks4://127.0.0.1:1080", "",
         "Start the proxy with http://, https:// or socks5://, for example http://127.0.0.1:8080."},
        {"", 0, "http://127.0.0.1", "",
         "The proxy needs a port after its host, for example http://127.0.0.1:8080."},
        {"", 0, "http://:8080", "",
         "The proxy needs a host name or an IP address, for example http://127.0.0.1:8080."},
        {"", 0, "http://proxy host:8080", "",
         "This is not a proxy address. Write it as a scheme, a host and a port, for example "
         "socks5://127.0.0.1:1080."},
        {"", 0, "http://me:secret@127.0.0.1:8080", "",
         "A proxy with a user name or password is not supported: it would be stored and passed on in plain "
         "text. Use a proxy that needs no login."},
        {"x", 0, "ftp://127.0.0.1:21", number,
         "Start the proxy with http://, https:// or socks5://, for example http://127.0.0.1:8080."},
    };
    open(QStringLiteral("en-US"));
    const QByteArray before = settings_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " | " + c.proxy);
        QPointer<TransferSettingsDialog> dialog = open_dialog();
        ASSERT_TRUE(dialog);
        submit(dialog, QString::fromUtf8(c.speed), c.unit, QString::fromUtf8(c.proxy));
        ASSERT_TRUE(dialog && dialog->isVisible());
        EXPECT_EQ(dialog->speed_error->isVisibleTo(dialog), *c.speed_message != 0);
        EXPECT_EQ(dialog->speed_error->text(), QString::fromUtf8(c.speed_message));
        EXPECT_EQ(dialog->proxy_error->isVisibleTo(dialog), *c.proxy_message != 0);
        EXPECT_EQ(dialog->proxy_error->text(), QString::fromUtf8(c.proxy_message));
        // The field with the problem has the focus and tells a screen reader what is wrong.
        QLineEdit* wrong = *c.speed_message ? dialog->speed_entry : dialog->proxy_entry;
        EXPECT_EQ(dialog->focusWidget(), wrong);
        EXPECT_EQ(wrong->accessibleDescription(),
                  QString::fromUtf8(*c.speed_message ? c.speed_message : c.proxy_message));
        EXPECT_EQ(settings_file(), before);
        // Editing the field takes its message away.
        QTest::keyClick(wrong, Qt::Key_End);
        QTest::keyClicks(wrong, QStringLiteral("1"));
        EXPECT_FALSE(*c.speed_message ? dialog->speed_error->isVisibleTo(dialog)
                                      : dialog->proxy_error->isVisibleTo(dialog));
        dialog->cancel_button->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog);
    }
    EXPECT_EQ(window->downloads().item_options().speed_limit, 0);
    EXPECT_TRUE(window->downloads().item_options().proxy.isEmpty());

    // The Chinese window says it in Chinese.
    window->switch_language();
    ASSERT_EQ(window->language(), QStringLiteral("zh-CN"));
    EXPECT_EQ(button("transferButton")->text(), QStringLiteral("限速与代理"));
    QPointer<TransferSettingsDialog> dialog = open_dialog();
    ASSERT_TRUE(dialog);
    submit(dialog, QStringLiteral("快"), 0, QStringLiteral("socks://127.0.0.1:1080"));
    EXPECT_EQ(dialog->speed_error->text(),
              QStringLiteral("请输入数字，例如 500 或 1.5（至少 1 KB/s）；留空表示不限速。"));
    EXPECT_EQ(
        dialog->proxy_error->text(),
        QStringLiteral("代理地址须以 http://、https:// 或 socks5:// 开头，例如 http://127.0.0.1:8080。"));
}

TEST_F(TransferSettingsTest, SavedValuesAreShownAgainAndReachTheNextRowsOptions) {
    open(QStringLiteral("en-US"));
    struct Case {
        const char* speed;
        int unit;
        const char* proxy;
        qint64 stored_limit;
        const char* stored_proxy;
        const char* shown_speed;  // as the dialog shows it when opened again
        int shown_unit;
    };
    const Case cases[] = {
        {"200", 0, " socks5://127.0.0.1:1080 ", 200 * 1024, "socks5://127.0.0.1:1080", "200", 0},
        {"1,5", 1, "https://proxy.example.com:3128", 1536 * 1024, "https://proxy.example.com:3128", "1536",
         0},
        {"2", 1, "http://[::1]:8080", 2 * 1024 * 1024, "http://[::1]:8080", "2", 1},
        {"  ", 0, "", 0, "", "", 0},  // both empty: no limit, the system's proxy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " | " + c.proxy);
        QPointer<TransferSettingsDialog> dialog = open_dialog();
        ASSERT_TRUE(dialog);
        submit(dialog, QString::fromUtf8(c.speed), c.unit, QString::fromUtf8(c.proxy));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(dialog && dialog->isVisible());
        // Read back from the file, as the next start of the program reads it.
        AppSettings stored(home.config_dir());
        EXPECT_EQ(stored.get(AppSettings::Key::SpeedLimit).toLongLong(), c.stored_limit);
        EXPECT_EQ(stored.get(AppSettings::Key::Proxy).toString(), QString::fromUtf8(c.stored_proxy));
        const download::DownloadOptions options = window->downloads().item_options();
        EXPECT_EQ(options.speed_limit, c.stored_limit);
        EXPECT_EQ(options.proxy, QString::fromUtf8(c.stored_proxy));

        QPointer<TransferSettingsDialog> again = open_dialog();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->speed_entry->text(), QString::fromUtf8(c.shown_speed));
        EXPECT_EQ(again->unit_box->currentIndex(), c.shown_unit);
        EXPECT_EQ(again->proxy_entry->text(), QString::fromUtf8(c.stored_proxy));
        again->cancel_button->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(TransferSettingsTest, AHandEditedFileWithWrongValuesReadsAsNone) {
    test_support::write_file(settings,
                             R"({"language": "en-US", "speed_limit": -3, "proxy": "ftp://127.0.0.1:21"})");
    AppSettings stored(home.config_dir());
    EXPECT_EQ(stored.get(AppSettings::Key::SpeedLimit).toLongLong(), 0);
    EXPECT_TRUE(stored.get(AppSettings::Key::Proxy).toString().isEmpty());
    EXPECT_THROW(stored.set(AppSettings::Key::Proxy, QStringLiteral("socks5://127.0.0.1")), tovalo::AppError);
    EXPECT_THROW(stored.set(AppSettings::Key::SpeedLimit, qint64(-1)), tovalo::AppError);
    // The other keys of the file stay as they were.
    stored.set(AppSettings::Key::SpeedLimit, qint64(4096));
    EXPECT_EQ(stored.get(AppSettings::Key::Language).toString(), QStringLiteral("en-US"));
    EXPECT_EQ(stored.get(AppSettings::Key::SpeedLimit).toLongLong(), 4096);
}

}  // namespace
