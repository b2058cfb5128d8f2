// The two interface languages: texts, engine-message translation, the switch and the header.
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

namespace {

using dialogs::Kind;
using test_support::read_file;

class LanguageTest : public WindowTest {
  protected:
    QComboBox* box(const char* name) const { return window->findChild<QComboBox*>(QLatin1String(name)); }

    // Every text the window shows or announces, by control: texts, choices, tabs, tool tips, names.
    QStringList texts() const {
        QStringList out{QStringLiteral("title=") + window->windowTitle()};
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->objectName().isEmpty()) continue;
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
            out << at + QStringLiteral("tip=") + widget->toolTip()
                << at + QStringLiteral("name=") + widget->accessibleName()
                << at + QStringLiteral("description=") + widget->accessibleDescription();
        }
        out.sort();
        return out;
    }
};

TEST_F(LanguageTest, ASwitchedWindowSaysWhatAWindowStartedInThatLanguageSays) {
    for (const QString& from : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(from.toStdString());
        open(from).switch_language();
        const QStringList switched = texts();
        const QString to = window->language();
        ASSERT_NE(to, from);
        open(to);
        const QStringList fresh = texts();
        // The lines only one of the two windows shows.
        QStringList differ;
        for (const QString& line : switched)
            if (!fresh.contains(line)) differ << QStringLiteral("switched: ") + line;
        for (const QString& line : fresh)
            if (!switched.contains(line)) differ << QStringLiteral("fresh: ") + line;
        EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(switched.size(), fresh.size());
    }
}

TEST_F(LanguageTest, RuntimeMessagesTranslateOnlyInEnglish) {
    struct Case {
        const char* message;
        const char* english;
    };
    const Case cases[] = {
        {"正在安装最新的视频下载兼容更新…", "Installing the latest compatibility update…"},
        {"视频下载兼容更新安装完成", "Compatibility update installed."},
        {"首次使用：正在安装视频下载运行组件，请稍候…", "First use: installing the download engine…"},
        {"视频下载运行组件安装完成", "Download engine installed."},
        {"在线兼容更新暂时不可用，继续使用本地版本",
         "Online update unavailable. Using the installed version."},
        {"视频下载兼容更新已完成", "Compatibility update complete."},
        {"本地兼容更新暂未安装：校验失败：摘要不符",
         "Local compatibility update was not installed: 校验失败：摘要不符"},
        {"正在转换为 iPhone 相册兼容格式：clip.mp4", "Converting for iPhone Photos: clip.mp4"},
        {"iPhone 兼容转换完成：clip.mp4", "iPhone compatibility conversion complete: clip.mp4"},
        // Engine management's own errors are English too, also behind a prefix.
        {"视频下载兼容更新校验失败", "The compatibility update failed verification."},
        {"本地兼容更新暂未安装：视频下载兼容更新校验失败",
         "Local compatibility update was not installed: The compatibility update failed verification."},
        // Neither a known text nor a prefix: left as it came.
        {"视频下载兼容更新已完成。", "视频下载兼容更新已完成。"},
        {"说明：本地兼容更新暂未安装：x", "说明：本地兼容更新暂未安装：x"},
    };
    MainWindow& en = open(QStringLiteral("en-US"));
    for (const Case& c : cases) {
        EXPECT_EQ(en.runtime_message(QString::fromUtf8(c.message)), QString::fromUtf8(c.english))
            << c.message;
    }
    EXPECT_EQ(app::app_name(), QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(en.windowTitle(), QStringLiteral("Tovalo Pro"));
    MainWindow& zh = open(QStringLiteral("zh-CN"));
    for (const Case& c : cases)
        EXPECT_EQ(zh.runtime_message(QString::fromUtf8(c.message)), QString::fromUtf8(c.message));
    EXPECT_EQ(app::app_name(), QStringLiteral("拓瓦洛 Pro"));
    EXPECT_EQ(zh.windowTitle(), QStringLiteral("拓瓦洛 Pro"));
}

TEST_F(LanguageTest, SwitchMapsQualityByDigitsAndTheNoBrowserChoice) {
    struct Case {
        const char* from;
        const char* quality;
        const char* browser;
        const char* new_quality;
        const char* new_browser;
    };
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
        ASSERT_EQ(w.quality(), QString::fromUtf8(c.quality));
        w.switch_language();
        EXPECT_EQ(w.quality(), QString::fromUtf8(c.new_quality)) << c.quality;
        EXPECT_EQ(w.browser(), QString::fromUtf8(c.new_browser)) << c.browser;
        EXPECT_EQ(box("qualityBox")->currentText(), w.quality());
        EXPECT_EQ(box("browserBox")->currentText(), w.browser());
        EXPECT_EQ(settings_manager::load_language(settings), w.language());
        // Switching back returns to the first choices.
        w.switch_language();
        EXPECT_EQ(w.quality(), QString::fromUtf8(c.quality));
        EXPECT_EQ(w.browser(), QString::fromUtf8(c.browser));
        EXPECT_EQ(w.language(), QString::fromLatin1(c.from));
    }
    EXPECT_TRUE(shown().empty());
}

TEST_F(LanguageTest, SwitchRetranslatesTheWindowInPlaceAndKeepsTheUserValues) {
    MainWindow& w = open(QStringLiteral("zh-CN"), QDir(home.home()).filePath(QStringLiteral("saved")));
    w.url_text->setPlainText(QStringLiteral("\n \n  https://a.example/1\n\n  https://b.example/2  \n\n"));
    w.path_entry->setText(QStringLiteral("typed but not saved"));
    w.set_audio_only(true);
    w.set_subtitle(true);
    w.set_iphone_compatible(false);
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
    EXPECT_TRUE(w.audio_only() && w.subtitle() && !w.iphone_compatible());
    EXPECT_EQ(w.progress->value(), 0);
    EXPECT_TRUE(w.log->toPlainText().isEmpty());
    EXPECT_EQ(w.status_text(), QStringLiteral("Waiting for links"));
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
              QStringLiteral("Waiting for links"));
    EXPECT_EQ(w.bot().status(), QStringLiteral("Not connected"));
    EXPECT_TRUE(w.download_button->isEnabled());
    EXPECT_FALSE(w.cancel_button->isEnabled());
    EXPECT_EQ(button("botButton"), nullptr);
    EXPECT_EQ(button("languageButton")->text(), QStringLiteral("中文"));
    EXPECT_EQ(button("downloadButton")->text(), QStringLiteral("Download"));

    // Edits of the new controls reach the values again.
    w.findChild<QCheckBox*>(QStringLiteral("audioCheck"))->setChecked(false);
    EXPECT_FALSE(w.audio_only());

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
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, 60000));
    w.switch_language();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(w.language(), QStringLiteral("en-US"));
    EXPECT_TRUE(w.cancel_button->isEnabled());
    EXPECT_EQ(w.status_text(), QStringLiteral("Downloading 2 · 1 waiting"));
    EXPECT_EQ(w.downloads().list()->index(2).data(download::DownloadList::StateTextRole).toString(),
              QStringLiteral("Waiting"));
    for (const char* link : {"https://a.example/1", "https://a.example/2", "https://a.example/3"})
        gate.release(QString::fromLatin1(link));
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
    EXPECT_EQ(w.language(), QStringLiteral("en-US"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(w.url_text, links);
    EXPECT_EQ(button("languageButton")->text(), QStringLiteral("中文"));
}

TEST_F(LanguageTest, HeaderAndControlSizes) {
    MainWindow& w = open(QStringLiteral("en-US"));
    w.show();
    QApplication::processEvents();
    // In English the Support button is the rightmost control of the header.
    QPushButton* support = button("supportButton");
    EXPECT_EQ(button("botButton"), nullptr);
    EXPECT_EQ(support->mapTo(&w, QPoint(support->width(), 0)).x(), w.width() - 30);

    struct Size {
        const char* name;
        int width;
        int height;
    };
    const Size sizes[] = {
        {"mark", 48, 48},           {"supportButton", 104, 38},
        {"browseButton", 92, 38},   {"openFolderButton", 126, 40},
        {"cancelButton", 110, 40},  {"downloadButton", 154, 40},
        {"languageButton", 74, 28}, {"urlText", 0, 118},
        {"pathEntry", 0, 38},       {"qualityBox", 0, 38},
        {"browserBox", 0, 38},      {"progressBar", 0, 7},
    };
    for (const Size& s : sizes) {
        auto* widget = w.findChild<QWidget*>(QLatin1String(s.name));
        ASSERT_NE(widget, nullptr) << s.name;
        if (s.width) {
            EXPECT_EQ(widget->width(), s.width) << s.name;
        }
        EXPECT_EQ(widget->height(), s.height) << s.name;
    }
    // The two option columns share the row equally; the list takes what is left.
    EXPECT_EQ(box("qualityBox")->width(), box("browserBox")->width());
    EXPECT_GE(w.list_tabs->height(), 110);
    // Cancel sits at the card's right edge with Download 9 px to its left.
    EXPECT_EQ(w.cancel_button->x() - (w.download_button->x() + w.download_button->width()), 9);

    MainWindow& zh = open(QStringLiteral("zh-CN"));
    zh.show();
    QApplication::processEvents();
    QPushButton* bot = button("botButton");
    ASSERT_NE(bot, nullptr);
    EXPECT_EQ(bot->size(), QSize(126, 38));
    EXPECT_EQ(bot->mapTo(&zh, QPoint(bot->width(), 0)).x(), zh.width() - 30);
    EXPECT_EQ(bot->x() - (button("supportButton")->x() + button("supportButton")->width()), 9);
}

}  // namespace
