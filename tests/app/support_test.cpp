// The Support dialog: its text, its link, copying and opening.
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "platform_utils.h"
#include "support_dialog.h"
#include "url_recorder.h"
#include "window_fixture.h"

namespace {

using dialogs::Kind;
using test_support::write_file;

class SupportTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        platform_utils::set_resource_dir_override(resources.path());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        platform_utils::set_resource_dir_override({});
        WindowTest::TearDown();
    }

    void write_contacts(const QByteArray& content) {
        write_file(QDir(resources.path()).filePath(QStringLiteral("客服联系方式.txt")), content);
    }

    SupportDialog* open_support() {
        window->open_support();
        return window->findChild<SupportDialog*>();
    }

    QTemporaryDir resources;
    UrlRecorder browser;
};

TEST_F(SupportTest, TextComesFromTheLanguageAndTheShippedFile) {
    const QString dir = resources.path();
    EXPECT_EQ(support::support_text(QStringLiteral("en-US"), dir),
              QStringLiteral("Tovalo Support\nEmail: support@tovalo.app\nhttps://tovalo.app/support"));
    EXPECT_EQ(support::support_text(QStringLiteral("zh-CN"), dir),
              QStringLiteral("官方客服\n请联系购买软件时的销售人员或购买渠道。"));
    write_contacts(" \n\t\r\n ");
    EXPECT_EQ(support::support_text(QStringLiteral("zh-CN"), dir),
              QStringLiteral("请联系购买软件时的销售人员或购买渠道。"));
    write_contacts("\n  客服微信：tovalo\n  网址：https://kf.example/zh \n\n");
    EXPECT_EQ(support::support_text(QStringLiteral("zh-CN"), dir),
              QStringLiteral("客服微信：tovalo\n  网址：https://kf.example/zh"));
    // Any language but English reads the file; English never does.
    EXPECT_EQ(support::support_text(QStringLiteral("fr-FR"), dir),
              QStringLiteral("客服微信：tovalo\n  网址：https://kf.example/zh"));
    EXPECT_TRUE(
        support::support_text(QStringLiteral("en-US"), dir).startsWith(QStringLiteral("Tovalo Support\n")));
}

TEST_F(SupportTest, LinkIsTheFirstOneWithoutTrailingStops) {
    struct Case {
        const char* text;
        const char* link;
    };
    const Case cases[] = {
        {"在线客服：https://kf.example/zh-cn。", "https://kf.example/zh-cn"},
        {"see https://kf.example/a, or mail", "https://kf.example/a"},
        {"https://kf.example/b.,，。。", "https://kf.example/b"},
        {"http://kf.example/c，谢谢", "http://kf.example/c，谢谢"},
        {"https://kf.example/d继续阅读", "https://kf.example/d继续阅读"},
        {"one https://first.example/x two https://second.example/y", "https://first.example/x"},
        {"https://kf.example/e\u3000full-width space", "https://kf.example/e"},
        {"HTTPS://kf.example/f", ""},
        {"ftp://kf.example/g", ""},
        {"no link here", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::support_link(QString::fromUtf8(c.text)), QString::fromUtf8(c.link)) << c.text;
    }
}

TEST_F(SupportTest, EnglishDialogOffersTheSupportPage) {
    open(QStringLiteral("en-US"));
    SupportDialog* dialog = open_support();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Support"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);
    EXPECT_EQ(dialog->size(), QSize(520, 390));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>()->toPlainText(), dialog->text());
    EXPECT_EQ(dialog->text().count(QLatin1Char('\n')), 2);
    auto* link_button = dialog->findChild<QPushButton*>(QStringLiteral("linkButton"));
    ASSERT_NE(link_button, nullptr);
    EXPECT_EQ(link_button->text(), QStringLiteral("Open support"));
    QTest::mouseClick(link_button, Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://tovalo.app/support")));
}

TEST_F(SupportTest, ChineseDialogWithoutFileHasNoLinkButton) {
    open(QStringLiteral("zh-CN"));
    SupportDialog* dialog = open_support();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("联系客服"));
    EXPECT_EQ(dialog->text(), QStringLiteral("官方客服\n请联系购买软件时的销售人员或购买渠道。"));
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("linkButton")), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("copyButton"))->text(),
              QStringLiteral("复制联系方式"));
}

TEST_F(SupportTest, CopyPutsTheShownTextOnTheClipboardAndConfirmsOnTheDialog) {
    write_contacts("  官方客服\n在线客服：https://kf.example/zh。  \n");
    open(QStringLiteral("zh-CN"));
    SupportDialog* dialog = open_support();
    ASSERT_NE(dialog, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copyButton")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("官方客服\n在线客服：https://kf.example/zh。"));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Information);
    EXPECT_EQ(shown()[0].title, QStringLiteral("拓瓦洛 Pro"));
    EXPECT_EQ(shown()[0].text, QStringLiteral("客服联系方式已复制。"));
    EXPECT_EQ(shown()[0].owner, dialog);

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("linkButton")), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://kf.example/zh")));
}

}  // namespace
