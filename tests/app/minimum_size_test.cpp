// The window at its minimum size: every control has its room, none overlaps another.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "window_fixture.h"

namespace {

bool is_control(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QProgressBar*>(widget);
}

// The visible controls of the window, leaving out the parts inside a control (scroll bars, viewports).
QList<QWidget*> visible_controls(QWidget* window) {
    QList<QWidget*> controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !is_control(widget)) continue;
        bool inside_control = false;
        for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
            inside_control = inside_control || is_control(up);
        }
        if (!inside_control) controls << widget;
    }
    return controls;
}

QRect in_window(QWidget* widget, QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

class MinimumSizeTest : public WindowTest {
  protected:
    void show_at(int width, int height) {
        window->show();
        window->resize(width, height);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_EQ(window->size(), QSize(width, height));
    }
};

TEST_F(MinimumSizeTest, NoControlOverlapsOrIsCutAt800x680InBothLanguages) {
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(language.toStdString());
        open(language);
        EXPECT_EQ(window->minimumSize(), QSize(800, 680));
        // The layout itself fits, so no control is squeezed below what it needs.
        const QSize needed = window->minimumSizeHint();
        EXPECT_LE(needed.width(), 800);
        EXPECT_LE(needed.height(), 680);
        show_at(800, 680);

        const QList<QWidget*> controls = visible_controls(window.get());
        ASSERT_GE(controls.size(), 20);
        const QRect window_rect = window->rect();
        for (QWidget* control : controls) {
            const QRect rect = in_window(control, window.get());
            const std::string name = control->objectName().toStdString();
            EXPECT_TRUE(window_rect.contains(rect)) << name;
            EXPECT_TRUE(in_window(control->parentWidget(), window.get()).contains(rect))
                << name << " leaves its frame";
            // Text fields scroll and the bar shows no text: only labels, buttons and boxes can be cut.
            if (!qobject_cast<QPlainTextEdit*>(control) && !qobject_cast<QProgressBar*>(control)) {
                EXPECT_GE(control->width(), control->minimumSizeHint().width()) << name << " is cut";
                EXPECT_GE(control->height(), control->minimumSizeHint().height()) << name << " is cut";
            }
        }
        for (int i = 0; i < controls.size(); ++i) {
            for (int j = i + 1; j < controls.size(); ++j) {
                EXPECT_FALSE(
                    in_window(controls[i], window.get()).intersects(in_window(controls[j], window.get())))
                    << controls[i]->objectName().toStdString() << " overlaps "
                    << controls[j]->objectName().toStdString();
            }
        }
        // The links field keeps two lines, and the list its least height.
        EXPECT_GE(window->url_text->height(), window->url_text->minimumHeight());
        EXPECT_GE(window->url_text->minimumHeight(), 2 * window->url_text->fontMetrics().lineSpacing());
        EXPECT_GE(window->list_tabs->height(), 110);
        // Nothing to scroll: the whole window fits.
        auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("contentScroll"));
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
            << "content needs "
            << window->findChild<QWidget*>(QStringLiteral("outer"))->minimumSizeHint().height();
        window.reset();
    }
}

TEST_F(MinimumSizeTest, DefaultSizeKeepsTheLinksFieldWholeAndGivesTheRestToTheList) {
    open(QStringLiteral("zh-CN"));
    EXPECT_EQ(window->size(), QSize(940, 800));
    show_at(940, 800);
    // Two lines of links while the field is empty.
    const int links_at_default = window->url_text->height();
    EXPECT_LT(links_at_default, 3 * window->url_text->fontMetrics().lineSpacing() + 20);
    const int list_at_default = window->list_tabs->height();
    EXPECT_GT(list_at_default, 110);
    window->resize(940, 940);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(window->url_text->height(), links_at_default);
    EXPECT_EQ(window->list_tabs->height(), list_at_default + 140);
}

TEST_F(MinimumSizeTest, AVeryWideWindowKeepsTheContentReadableAndCentred) {
    open(QStringLiteral("en-US"));
    show_at(1900, 900);
    auto* outer = window->findChild<QWidget*>(QStringLiteral("outer"));
    EXPECT_EQ(outer->width(), 1280);
    const int left = outer->mapTo(window.get(), QPoint(0, 0)).x();
    EXPECT_NEAR(left, (1900 - 1280) / 2, 2);
}

}  // namespace
