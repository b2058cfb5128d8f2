// The window and the support dialog as a screen reader sees them, through Qt's accessibility tree.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "support_dialog.h"
#include "window_fixture.h"

namespace {

QString accessible_name(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Every control under `root` that can take the focus and that a screen reader would read without a name.
QStringList unnamed_focusable(QWidget* root) {
    QStringList unnamed;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->focusPolicy() == Qt::NoFocus) continue;
        if (accessible_name(widget).trimmed().isEmpty()) {
            unnamed << QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                                     QLatin1String(widget->metaObject()->className()));
        }
    }
    return unnamed;
}

// The texts of the labels that the accessibility tree gives as labelling `widget`.
QStringList labelled_by(QWidget* widget) {
    QStringList labels;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    for (const auto& [other, relation] : iface->relations(QAccessible::Label)) {
        labels << other->text(QAccessible::Name);
    }
    return labels;
}

class AccessibilityTest : public WindowTest {
  protected:
    template <typename T>
    T* child(const char* name) const {
        return window->findChild<T*>(QLatin1String(name));
    }

    // The names that the window must carry in `language`.
    void expect_named(const QString& language) {
        const bool zh = language == QLatin1String("zh-CN");
        SCOPED_TRACE(language.toStdString());
        window->show();
        QApplication::processEvents();
        EXPECT_EQ(unnamed_focusable(window.get()), QStringList());

        EXPECT_EQ(accessible_name(window->url_text),
                  zh ? QStringLiteral("视频链接") : QStringLiteral("Video links"));
        EXPECT_EQ(accessible_name(window->path_entry),
                  zh ? QStringLiteral("保存位置") : QStringLiteral("Save to"));
        EXPECT_EQ(accessible_name(window->log), zh ? QStringLiteral("日志") : QStringLiteral("Log"));
        EXPECT_EQ(labelled_by(window->url_text), QStringList{accessible_name(window->url_text)});
        EXPECT_EQ(labelled_by(window->path_entry), QStringList{accessible_name(window->path_entry)});
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(window->url_text)
                         ->text(QAccessible::Description)
                         .isEmpty());

        // Combo boxes: the label is both their name (Windows, macOS) and their labelled-by relation
        // (AT-SPI, which reads the current choice as the name).
        const QString quality = zh ? QStringLiteral("视频清晰度") : QStringLiteral("Video quality");
        const QString login = zh ? QStringLiteral("登录信息（失败时自动匿名重试）")
                                 : QStringLiteral("Browser login (anonymous retry on failure)");
        EXPECT_EQ(child<QComboBox>("qualityBox")->accessibleName(), quality);
        EXPECT_EQ(child<QComboBox>("browserBox")->accessibleName(), login);
        EXPECT_EQ(labelled_by(child<QComboBox>("qualityBox")), QStringList{quality});
        EXPECT_EQ(labelled_by(child<QComboBox>("browserBox")), QStringList{login});

        // Buttons are read by their own texts.
        EXPECT_EQ(accessible_name(window->download_button), window->download_button->text());
        EXPECT_EQ(accessible_name(button("languageButton")),
                  zh ? QStringLiteral("English") : QStringLiteral("中文"));
    }
};

TEST_F(AccessibilityTest, EveryFocusableControlIsNamedInBothLanguagesAndAfterASwitch) {
    open(QStringLiteral("zh-CN"));
    expect_named(QStringLiteral("zh-CN"));
    window->switch_language();
    expect_named(QStringLiteral("en-US"));
    window->switch_language();
    expect_named(QStringLiteral("zh-CN"));
}

TEST_F(AccessibilityTest, EnglishWindowFromTheStartIsNamed) {
    open(QStringLiteral("en-US"));
    expect_named(QStringLiteral("en-US"));
}

TEST_F(AccessibilityTest, SupportDialogControlsAreNamed) {
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(language.toStdString());
        open(language);
        window->show();
        window->open_support();
        auto* dialog = window->findChild<SupportDialog*>();
        ASSERT_NE(dialog, nullptr);
        QApplication::processEvents();
        EXPECT_EQ(unnamed_focusable(dialog), QStringList());
        auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("supportText"));
        EXPECT_EQ(accessible_name(text), language == QLatin1String("zh-CN")
                                             ? QStringLiteral("客服联系方式")
                                             : QStringLiteral("Support details"));
        // The English dialog has both buttons; each is read by its text.
        for (auto* push : dialog->findChildren<QPushButton*>()) {
            EXPECT_EQ(accessible_name(push), push->text());
        }
        dialog->close();
        window.reset();
    }
}

}  // namespace
