// The window on a screen shorter than its usual least height: 1920x1200 pixels at 2x, 960x600
// to the layout (the offscreen screen is described in layout pixels). The window stays on the screen and its
// content scrolls; nothing is cut.
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "window_fixture.h"

namespace {

class ShortScreenTest : public WindowTest {};

TEST_F(ShortScreenTest, TheWindowFitsTheScreenAndItsContentScrollsInBothLanguages) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    ASSERT_EQ(available.height(), 600);
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(language.toStdString());
        open(language);
        window->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        // Frame included, the window is within the screen's available area.
        EXPECT_LE(window->minimumHeight(), available.height());
        EXPECT_LE(window->frameGeometry().height(), available.height());
        EXPECT_LE(window->frameGeometry().width(), available.width());

        // The content keeps its least heights, scrolling when the screen is shorter than they are.
        auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("contentScroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_GE(window->url_text->height(), window->url_text->minimumHeight());
        EXPECT_GE(window->list_tabs->height(), 110);
        // Scrolled to the end, the language switch at the very bottom is in view and usable.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QApplication::processEvents();
        QAbstractButton* switch_button = button("languageButton");
        const QRect in_viewport(switch_button->mapTo(scroll->viewport(), QPoint(0, 0)),
                                switch_button->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(in_viewport));
        window.reset();
    }
}

TEST(WindowFit, TheLeastAndFirstSizeFollowTheScreen) {
    struct Case {
        QSize available;
        QSize minimum;
        QSize initial;
    };
    const Case cases[] = {
        {{1920, 1080}, {800, 680}, {940, 800}},
        {{960, 600}, {800, 552}, {940, 552}},  // 1920x1200 at 2x
        {{1280, 720}, {800, 672}, {940, 672}},
        {{640, 480}, {624, 432}, {624, 432}},
    };
    for (const Case& c : cases) {
        const WindowFit fit = window_fit(c.available);
        EXPECT_EQ(fit.minimum, c.minimum) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(fit.initial, c.initial) << c.available.width() << "x" << c.available.height();
    }
}

}  // namespace
