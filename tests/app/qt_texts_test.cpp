// Qt's own texts (message box buttons, the folder chooser) follow the window's language.
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTranslator>

#include "qt_translations.h"
#include "window_fixture.h"

namespace {

QString yes_button_text() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

QString look_in_label_text() {
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    auto* label = chooser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    return label ? label->text() : QString();
}

class QtTextsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        const QString catalogue = qt_translations::catalogue_path();
        ASSERT_FALSE(catalogue.isEmpty()) << "Qt's Chinese catalogue (qt6-translations-l10n) is missing";
        ASSERT_TRUE(reference.load(catalogue));
        zh_yes = reference.translate("QPlatformTheme", "&Yes");
        zh_look_in = reference.translate("QFileDialog", "Look in:");
        ASSERT_FALSE(zh_yes.isEmpty());
        ASSERT_FALSE(zh_look_in.isEmpty());
    }

    QTranslator reference;
    QString zh_yes;
    QString zh_look_in;
};

TEST_F(QtTextsTest, MessageBoxAndFolderChooserSwitchWithTheLanguage) {
    open(QStringLiteral("zh-CN"));
    EXPECT_EQ(yes_button_text(), zh_yes);
    EXPECT_EQ(look_in_label_text(), zh_look_in);

    window->switch_language();
    EXPECT_EQ(yes_button_text(), QStringLiteral("&Yes"));
    EXPECT_EQ(look_in_label_text(), QStringLiteral("Look in:"));

    window->switch_language();
    EXPECT_EQ(yes_button_text(), zh_yes);
}

TEST_F(QtTextsTest, EnglishWindowAfterAChineseOneUsesQtsEnglish) {
    open(QStringLiteral("zh-CN"));
    ASSERT_EQ(yes_button_text(), zh_yes);
    window.reset();
    open(QStringLiteral("en-US"));
    EXPECT_EQ(yes_button_text(), QStringLiteral("&Yes"));
}

}  // namespace
