// The two interface languages: texts, the catalogue, the switch and the header.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>

#include "app_constants.h"
#include "gated_runner.h"
#include "window_fixture.h"
#include "words.h"

namespace {

using dialogs::Kind;
using test_support::read_file;

// Checks the window in Chinese and English by opening it in one language, switching it and
// comparing what it shows. switch_language() has to save the choice first; after that the window's
// texts and the catalogue used by words:: change together, while links, options and running rows
// carry over. texts() flattens a window into sorted lines so that two windows can be compared. The
// window member stands for the latest open(), so anything needed from an earlier window is read
// before the next one opens.
class LanguageTest : public WindowTest {
  protected:
    QComboBox* box(const char* name) const { return window->findChild<QComboBox*>(QLatin1String(name)); }

    // Every text the window shows or announces, by control: texts, choices, tabs, tool tips, names.
    QStringList texts() const {
        // The window title belongs to no child widget, so it is added by hand.
        QStringList out{QStringLiteral("title=") + window->windowTitle()};
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // Without an object name a line could not be matched between two windows, so such
            // widgets are left out.
            if (widget->objectName().isEmpty()) continue;
            // Lines look like "downloadButton.text=Download", so a difference names the control
            // and the kind of text.
            const QString at = widget->objectName() + QLatin1Char('.');
            if (const auto* label = qobject_cast<QLabel*>(widget))
                out << at + QStringLiteral("text=") + label->text();
            if (const auto* button = qobject_cast<QAbstractButton*>(widget))
                out << at + QStringLiteral("text=") + button->text();
            if (const auto* choice = qobject_cast<QComboBox*>(widget)) {
                for (int i = 0; i < choice->count(); ++i)
                    out << at + QStringLiteral("item=") + choice->itemText(i);
            }
            if (const auto* tabs = qobject_cast<QTabWidget*>(widget)) {
                for (int i = 0; i < tabs->count(); ++i) out << at + QStringLiteral("tab=") + tabs->tabText(i);
            }
            // Added for each named widget even when empty, so a tool tip or name missing from one
            // window shows up as a difference.
            out << at + QStringLiteral("tip=") + widget->toolTip()
                << at + QStringLiteral("name=") + widget->accessibleName()
                << at + QStringLiteral("description=") + widget->accessibleDescription();
        }
        // Sorted so that a list of differences reads control by control, whatever order the
        // widgets were created in.
        out.sort();
        return out;
    }
};

TEST_F(LanguageTest, ASwitchedWindowSaysWhatAWindowStartedInThatLanguageSays) {
    for (const QString& from : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(from.toStdString());
        open(from).switch_language();
        // Must be collected before the next open(), which puts another window in place of the
        // switched one.
        const QStringList switched = texts();
        const QString to = window->language();
        // If the switch did nothing, both windows would have the same language and the comparison
        // would prove nothing.
        ASSERT_NE(to, from);
        open(to);
        const QStringList fresh = texts();
        // The lines only one of the two windows shows.
        QStringList differ;
        // Compared in both directions: a text left in the old language gives one "switched" line
        // and one "fresh" line.
        for (const QString& line : switched)
            if (!fresh.contains(line)) differ << QStringLiteral("switched: ") + line;
        for (const QString& line : fresh)
            if (!switched.contains(line)) differ << QStringLiteral("fresh: ") + line;
        EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char('\n')).toStdString();
        // contains() ignores repeats. A line that occurs twice in one window and once in the other
        // is caught only by the count.
        EXPECT_EQ(switched.size(), fresh.size());
    }
}

TEST_F(LanguageTest, TheWindowsLanguageChoosesItsTextsAndTheCatalogue) {
    // The libraries' codes are put into words by the catalogue the window installs for its language.
    const engine_manager::Notice installed{engine_manager::Notice::BundledInstalled, {}};
    MainWindow& en = open(QStringLiteral("en-US"));
    EXPECT_EQ(app::app_name(), QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(en.windowTitle(), QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(words::engine_notice(installed), QStringLiteral("Compatibility update installed."));
    MainWindow& zh = open(QStringLiteral("zh-CN"));
    EXPECT_EQ(zh.windowTitle(), QStringLiteral("拓瓦洛 Pro"));
    EXPECT_EQ(words::engine_notice(installed), QStringLiteral("视频下载兼容更新安装完成"));
    // A switch swaps the catalogue too.
    zh.switch_language();
    EXPECT_EQ(words::engine_notice(installed), QStringLiteral("Compatibility update installed."));
}

TEST_F(LanguageTest, SwitchMapsQualityByDigitsAndTheNoBrowserChoice) {
    // The starting language, the choices made in it, and the same choices as they must read after
    // the switch.
    struct Case {
        const char* from;
        const char* quality;
        const char* browser;
        const char* new_quality;
        const char* new_browser;
    };
    // A limit keeps its number, so "最高 720p" becomes "Up to 720p", and the choice without digits
    // maps to its counterpart. Browser names stay as they are, except for the entry that means no
    // browser.
    const Case cases[] = {
        {"zh-CN", "最高 720p", "Edge", "Up to 720p", "Edge"},
        {"zh-CN", "最佳画质", "不使用", "Best quality", "None"},
        {"zh-CN", "最高 480p", "Firefox", "Up to 480p", "Firefox"},
        {"en-US", "Up to 1080p", "None", "最高 1080p", "不使用"},
        {"en-US", "Best quality", "Chrome", "最佳画质", "Chrome"},
    };
    for (const Case& c : cases) {
        MainWindow& w = open(QString::fromLatin1(c.from));
        box("qualityBox")->setCurrentText(QString::fromUtf8(c.quality));
        box("browserBox")->setCurrentText(QString::fromUtf8(c.browser));
        // setCurrentText() leaves a plain combo box unchanged when no item matches. This stops the
        // case if the quality text is not one of the choices.
        ASSERT_EQ(w.quality(), QString::fromUtf8(c.quality));
        w.switch_language();
        EXPECT_EQ(w.quality(), QString::fromUtf8(c.new_quality)) << c.quality;
        EXPECT_EQ(w.browser(), QString::fromUtf8(c.new_browser)) << c.browser;
        // The boxes are looked up again after the switch, and what they show must agree with the
        // values the window holds.
        EXPECT_EQ(box("qualityBox")->currentText(), w.quality());
        EXPECT_EQ(box("browserBox")->currentText(), w.browser());
        // The new language is in the settings file as soon as the switch returns.
        EXPECT_EQ(settings_manager::load_language(settings), w.language());
        // Switching back returns to the first choices.
        w.switch_language();
        // The way back must lose nothing: 720p has to return as 720p, not as the default choice.
        EXPECT_EQ(w.quality(), QString::fromUtf8(c.quality));
        EXPECT_EQ(w.browser(), QString::fromUtf8(c.browser));
        EXPECT_EQ(w.language(), QString::fromLatin1(c.from));
    }
    EXPECT_TRUE(shown().empty());
}

TEST_F(LanguageTest, SwitchRetranslatesTheWindowInPlaceAndKeepsTheUserValues) {
    MainWindow& w = open(QStringLiteral("zh-CN"), QDir(home.home()).filePath(QStringLiteral("saved")));
    // Blank lines and spaces around the whole text are trimmed by the switch, but the empty line
    // and the indent between the two links stay.
    w.url_text->setPlainText(QStringLiteral("\n \n  https://a.example/1\n\n  https://b.example/2  \n\n"));
    // Typed into the entry without saving, so it can survive only if the switch carries the text
    // of the control over.
    w.path_entry->setText(QStringLiteral("typed but not saved"));
    w.set_audio_only(true);
    w.set_subtitle(true);
    w.set_iphone_compatible(false);
    // Puts a line in the log, so that the check for an empty log after the switch means something.
    w.events.put(UiEvent::log(QStringLiteral("old line")));
    pump();
    w.bot().set_status(QStringLiteral("飞书机器人运行中"));
    QPlainTextEdit* old_links = w.url_text;

    w.switch_language();
    // The same controls, in the new language.
    EXPECT_EQ(w.url_text, old_links);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(w.url_text->toPlainText(), QStringLiteral("https://a.example/1\n\n  https://b.example/2"));
    EXPECT_EQ(w.path_entry->text(), QStringLiteral("typed but not saved"));
    EXPECT_TRUE(w.findChild<QCheckBox*>(QStringLiteral("audioCheck"))->isChecked());
    EXPECT_TRUE(w.findChild<QCheckBox*>(QStringLiteral("subtitleCheck"))->isChecked());
    EXPECT_FALSE(w.findChild<QCheckBox*>(QStringLiteral("iphoneCheck"))->isChecked());
    // The boxes above and the values here are checked separately, since a box could look right
    // while the value behind it was lost.
    EXPECT_TRUE(w.audio_only() && w.subtitle() && !w.iphone_compatible());
    EXPECT_EQ(w.progress->value(), 0);
    // Unlike the user's input, the log, status line and bot status start afresh, so no text in the
    // old language is left over.
    EXPECT_TRUE(w.log->toPlainText().isEmpty());
    EXPECT_EQ(w.status_text(), QStringLiteral("Waiting for links"));
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
              QStringLiteral("Waiting for links"));
    EXPECT_EQ(w.bot().status(), QStringLiteral("Not connected"));
    EXPECT_TRUE(w.download_button->isEnabled());
    EXPECT_FALSE(w.cancel_button->isEnabled());
    // The bot button exists in Chinese only, so the lookup gives null here and a button again
    // after switching back.
    EXPECT_EQ(button("botButton"), nullptr);
    // The button names the language it switches to, not the current one.
    EXPECT_EQ(button("languageButton")->text(), QStringLiteral("中文"));
    EXPECT_EQ(button("downloadButton")->text(), QStringLiteral("Download"));

    // Edits of the new controls reach the values again.
    w.findChild<QCheckBox*>(QStringLiteral("audioCheck"))->setChecked(false);
    EXPECT_FALSE(w.audio_only());

    // Covers the empty field as well: a switch must not bring back the earlier links.
    w.url_text->clear();
    w.switch_language();
    EXPECT_NE(button("botButton"), nullptr);
    EXPECT_EQ(button("languageButton")->text(), QStringLiteral("English"));
    EXPECT_TRUE(w.url_text->toPlainText().isEmpty());
    EXPECT_EQ(w.bot().status(), QStringLiteral("未连接"));
}

TEST_F(LanguageTest, RowsRunOnThroughASwitchAndSpeakTheNewLanguage) {
    MainWindow& w = open(QStringLiteral("zh-CN"), QDir(home.home()).filePath(QStringLiteral("saved")));
    test_support::GatedRunner gate;
    w.downloads().set_list_runner(gate.runner());
    w.url_text->setPlainText(QStringLiteral("https://a.example/1\nhttps://a.example/2\nhttps://a.example/3"));
    w.downloads().start();
    // Two rows are running and the third waits, so the switch happens in the middle of the work.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, 60000));
    w.switch_language();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(w.language(), QStringLiteral("en-US"));
    EXPECT_TRUE(w.cancel_button->isEnabled());
    // The status line is built anew from the row counts. With rows active it does not fall back to
    // "Waiting for links".
    EXPECT_EQ(w.status_text(), QStringLiteral("Downloading 2 · 1 waiting"));
    EXPECT_EQ(words::state(w.downloads().list()->item(2).state), QStringLiteral("Waiting"));
    // The third link is released before its row has started; the row runs when one of the first
    // two ends.
    for (const char* link : {"https://a.example/1", "https://a.example/2", "https://a.example/3"})
        gate.release(QString::fromLatin1(link));
    // Waits for all the rows, so none is still held by the local gate when the test returns.
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, 60000));
    EXPECT_EQ(w.status_text(), QStringLiteral("3 / 3 done"));
}

TEST_F(LanguageTest, AFailedSaveKeepsTheOldLanguage) {
    MainWindow& w = open(QStringLiteral("en-US"));
    // A directory where the settings file should be: the rename over it fails.
    QFile::remove(settings);
    ASSERT_TRUE(QDir().mkpath(settings));
    QPlainTextEdit* links = w.url_text;
    w.switch_language();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Critical);
    EXPECT_EQ(shown()[0].title, QStringLiteral("Tovalo Pro"));
    EXPECT_FALSE(shown()[0].text.isEmpty());
    // The switch stops at the failed save, before any text changes. Language, title, link field
    // and button all stay as they were, and the dialog still speaks the old language.
    EXPECT_EQ(w.language(), QStringLiteral("en-US"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(w.url_text, links);
    EXPECT_EQ(button("languageButton")->text(), QStringLiteral("中文"));
}

TEST_F(LanguageTest, HeaderAndControlsInBothLanguages) {
    for (const QString& language : {QStringLiteral("en-US"), QStringLiteral("zh-CN")}) {
        SCOPED_TRACE(language.toStdString());
        MainWindow& w = open(language);
        // Positions, widths and visibility are real only after the window is shown and its pending
        // layout events have run.
        w.show();
        QApplication::processEvents();
        // The rightmost control of the header (the bot button, shown in Chinese only, else the speed and
        // proxy button) keeps the window's 30 px margin, the others 9 px apart to its left.
        QPushButton* support = button("supportButton");
        QPushButton* transfer = button("transferButton");
        QPushButton* bot = button("botButton");
        // Null in English is the expected result, so the checks on the bot button below are
        // conditional.
        EXPECT_EQ(bot != nullptr, language == QLatin1String("zh-CN"));
        QPushButton* rightmost = bot ? bot : transfer;
        // x = width is the button's right edge, mapped into window coordinates because the header
        // may be nested in other widgets.
        EXPECT_EQ(rightmost->mapTo(&w, QPoint(rightmost->width(), 0)).x(), w.width() - 30);
        EXPECT_EQ(transfer->x() - (support->x() + support->width()), 9);
        if (bot) {
            EXPECT_EQ(bot->x() - (transfer->x() + transfer->width()), 9);
        }
        // Every button shows its whole text in this language: a longer translation must not be cut.
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            // Hidden buttons may not be laid out, and a button without text has nothing that could
            // be cut.
            if (!b->isVisible() || b->text().isEmpty()) continue;
            const int needed = b->fontMetrics().horizontalAdvance(b->text());
            // Measured with the button's own font against the room inside its margins.
            EXPECT_LE(needed, b->contentsRect().width())
                << b->objectName().toStdString() << ": " << b->text().toStdString();
        }
        // The options take one line: both boxes and their labels side by side.
        const auto top_in_window = [&](QWidget* widget) { return widget->mapTo(&w, QPoint(0, 0)).y(); };
        EXPECT_EQ(top_in_window(box("qualityBox")), top_in_window(box("browserBox")));
        // The right edge of the quality box must lie left of the browser box, so the two cannot
        // overlap.
        EXPECT_LT(box("qualityBox")->mapTo(&w, QPoint(box("qualityBox")->width(), 0)).x(),
                  box("browserBox")->mapTo(&w, QPoint(0, 0)).x());
        // Download ends the switches' line at the card's right edge; Cancel all is the list's, above it.
        const auto right_in_window = [&](QWidget* widget) {
            return widget->mapTo(&w, QPoint(widget->width(), 0)).x();
        };
        // The browser box reaches the card's right edge, so its edge serves as the reference for
        // Download.
        EXPECT_EQ(right_in_window(w.download_button), right_in_window(box("browserBox")));
        EXPECT_TRUE(w.list_tabs->isAncestorOf(w.cancel_button));
    }
}

}  // namespace
