// The two interface languages: text choice, the fixed vocabularies, engine-message translation and
// the run-time switch.
#include <QPlainTextEdit>

#include "app_constants.h"
#include "bot_supervisor.h"
#include "dialogs.h"
#include "downloader_app.h"
#include "errors.h"
#include "words.h"

namespace {

// Picks Chinese or English text by the current language and switches between the two at run time.
// A switch saves the new language first, then updates memory and the shared vocabulary, carries
// the choices over in the new wording, and rebuilds the controls from those values. Any language
// other than zh-CN reads as English.
const QString ZH = QStringLiteral("zh-CN");
const QString EN = QStringLiteral("en-US");

}  // namespace

QString DownloaderApp::_t(const QString& zh, const QString& en) const { return language() == ZH ? zh : en; }

QString DownloaderApp::_app_name() const { return _t(app::APP_NAME, app::APP_NAME_EN); }

QStringList DownloaderApp::_quality_values() const {
    if (language() == ZH) {
        return {QStringLiteral("最佳画质"), QStringLiteral("最高 1080p"), QStringLiteral("最高 720p"),
                QStringLiteral("最高 480p")};
    }
    return {QStringLiteral("Best quality"), QStringLiteral("Up to 1080p"), QStringLiteral("Up to 720p"),
            QStringLiteral("Up to 480p")};
}

QString DownloaderApp::_none_browser() const { return _t(QStringLiteral("不使用"), QStringLiteral("None")); }

void DownloaderApp::_switch_language() {
    // Rows may run meanwhile: the list outlives the rebuilt controls and only relabels itself.
    const QString links = url_text ? url_text->toPlainText().trimmed() : QString();
    const QString kept_quality = quality();
    const QString kept_browser = browser();

    const QString target = language() == ZH ? EN : ZH;
    try {
        settings_manager::save_language(settings_path, target);
    } catch (const tovalo::AppError& error) {
        // The window stays in the language it shows, so memory and screen keep agreeing.
        dialogs::critical(this, _app_name(), error.message());
        return;
    }
    // Must come before the lines below: _t, _quality_values and _none_browser all read the stored
    // language.
    _store(language_, target);
    words::use_language(target);

    const QStringList qualities = _quality_values();
    // The resolution digits are what both vocabularies share: "最高 720p" contains 720 and becomes
    // "Up to 720p". A choice without such digits falls back to the first entry, best quality.
    QString new_quality = qualities.front();
    for (const QString& digits : {QStringLiteral("1080"), QStringLiteral("720"), QStringLiteral("480")}) {
        if (!kept_quality.contains(digits)) continue;
        for (const QString& choice : qualities) {
            if (choice.contains(digits)) {
                new_quality = choice;
                break;
            }
        }
        break;
    }
    set_quality(new_quality);
    // Only the "no browser" entry is translated; browser names read the same in both languages.
    if (kept_browser == QLatin1String("None") || kept_browser == QStringLiteral("不使用"))
        set_browser(_none_browser());

    set_status_text(_t(QStringLiteral("等待添加链接"), QStringLiteral("Waiting for links")));
    bot().set_status(_t(QStringLiteral("未连接"), QStringLiteral("Not connected")));
    setWindowTitle(_app_name());
    _build_ui();
    // The rebuild sets the bar to zero, so the list's real progress is put back here.
    _update_overall();
    // The rebuild made a new, empty links field, so the text kept from the old one is restored
    // last.
    if (!links.isEmpty()) url_text->setPlainText(links);
}
