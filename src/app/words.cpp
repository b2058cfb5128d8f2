/*
 * Turns state values, error keys, fault texts, notices and raw engine lines into sentences in the
 * interface language. The English literals serve as both the fallback text and the lookup keys:
 * QCoreApplication::translate returns the installed catalogue's version, or the English when there
 * is none. Errors pass through two constant tables, one for causes with fixes and one for faults
 * without data, while faults and notices that carry data are filled in with arg. The only changing
 * state is the installed translator and its flag, both switched by use_language. Texts are looked
 * up at the moment of the call, so a string built before a language switch keeps its old language.
 */
#include "words.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <atomic>
#include <mutex>

#include "engine_output.h"
#include "error_causes.h"
#include "errors.h"
#include "http_client.h"

namespace words {
namespace {

// Built from translations/tovalo_zh_CN.ts into the program's resources.
const QString CATALOGUE = QStringLiteral(":/i18n/tovalo_zh_CN.qm");

// Held for the whole of a language switch, so that testing `installed` and changing it are one
// step for competing threads.
std::mutex translator_mutex;
// Null while the interface is English. Owned here: QCoreApplication keeps a plain pointer and does
// not delete it.
QTranslator* installed = nullptr;
// Repeats `installed != nullptr` as an atomic, so that chinese() can answer without waiting for
// the mutex. Written only in use_language, under the lock.
std::atomic<bool> chinese_now{false};

// Looks up table texts, which are no longer literals at the call. `context` must equal the one in
// the row's QT_TRANSLATE_NOOP mark, or the lookup misses and the English comes back.
QString t(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

// Holds plain English pointers instead of translated strings, so the table can be constexpr and
// its rows follow every language switch. Rewording a text changes its lookup key: the catalogue
// entry must change with it, or that sentence shows in English.
struct CauseWords {
    // Compared exactly, case included, with the key that download::cause_of returns.
    const char* key;
    const char* cause;
    const char* fix;
};

// Each row of download::cause_of by its key.
constexpr CauseWords CAUSES[] = {
    {"format", QT_TRANSLATE_NOOP("ErrorCause", "This video is not offered in the chosen quality or format."),
     QT_TRANSLATE_NOOP("ErrorCause", "Choose \"Best quality\" and try again.")},
    {"cookies_missing",
     QT_TRANSLATE_NOOP("ErrorCause",
                       "The chosen browser's login data was not found (the browser may not be installed or "
                       "never signed in)."),
     QT_TRANSLATE_NOOP("ErrorCause",
                       "Under \"Browser login\", choose the browser you use and are signed in to, or choose "
                       "\"None\".")},
    {"cookies_locked",
     QT_TRANSLATE_NOOP("ErrorCause", "The browser is running and keeps its login data locked."),
     QT_TRANSLATE_NOOP("ErrorCause", "Close the browser completely and try again.")},
    {"cookies_decrypt", QT_TRANSLATE_NOOP("ErrorCause", "The browser's login data could not be decrypted."),
     QT_TRANSLATE_NOOP("ErrorCause", "Choose another browser's login, or choose \"None\", and try again.")},
    {"sign_in",
     QT_TRANSLATE_NOOP("ErrorCause", "This content needs a signed-in account or an age confirmation."),
     QT_TRANSLATE_NOOP(
         "ErrorCause",
         "Sign in to the site in your browser, choose that browser under \"Browser login\", and "
         "try again.")},
    {"http_403", QT_TRANSLATE_NOOP("ErrorCause", "The site refused access (HTTP 403)."),
     QT_TRANSLATE_NOOP(
         "ErrorCause",
         "Check that the link opens in your browser; for content that needs a login, choose your "
         "signed-in browser under \"Browser login\".")},
    {"http_404",
     QT_TRANSLATE_NOOP("ErrorCause",
                       "The video was not found on the site (HTTP 404); the link may be wrong or removed."),
     QT_TRANSLATE_NOOP("ErrorCause", "Check that the link is complete and still opens in your browser.")},
    {"http_429",
     QT_TRANSLATE_NOOP("ErrorCause", "Too many requests: the site is limiting access for now (HTTP 429)."),
     QT_TRANSLATE_NOOP("ErrorCause",
                       "Wait a few minutes and try again, or choose your signed-in browser under \"Browser "
                       "login\".")},
    {"unsupported", QT_TRANSLATE_NOOP("ErrorCause", "This link is not a supported video page."),
     QT_TRANSLATE_NOOP("ErrorCause",
                       "Copy the link of the video's own page (not a home or search page) and try again.")},
    {"no_space", QT_TRANSLATE_NOOP("ErrorCause", "The disk of the download folder is full."),
     QT_TRANSLATE_NOOP("ErrorCause", "Free some disk space or choose another folder, and try again.")},
    {"permission", QT_TRANSLATE_NOOP("ErrorCause", "There is no permission to write to the download folder."),
     QT_TRANSLATE_NOOP("ErrorCause",
                       "Choose a folder you can write to (for example Downloads) and try again.")},
    {"ffmpeg_missing",
     QT_TRANSLATE_NOOP("ErrorCause",
                       "The video tools (ffmpeg) are missing, so files cannot be merged, converted or "
                       "compressed."),
     QT_TRANSLATE_NOOP("ErrorCause",
                       "Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart Tovalo "
                       "Pro.")},
    {"conversion_failed",
     QT_TRANSLATE_NOOP("ErrorCause", "The file is saved, but it could not be converted for iPhone Photos."),
     QT_TRANSLATE_NOOP(
         "ErrorCause",
         "The original file can be used as it is; to play it in iPhone Photos, choose \"Download "
         "again\", or turn off \"iPhone Photos compatible\".")},
    {"engine", QT_TRANSLATE_NOOP("ErrorCause", "The download engine is missing or failed verification."),
     QT_TRANSLATE_NOOP(
         "ErrorCause",
         "Check your connection and try again; Tovalo downloads and verifies the engine again.")},
    {"network",
     QT_TRANSLATE_NOOP("ErrorCause",
                       "The download engine's release server could not be reached: the network is down or "
                       "access to it is blocked."),
     QT_TRANSLATE_NOOP(
         "ErrorCause",
         "Check your network connection or set a proxy in your system settings, then try again; a "
         "mirror can also be set as engine_api_base in settings.json.")},
};

// The returned pointer refers to the constant table and stays valid for the whole run. Null means
// that no row has this key; callers test for it before they read the row.
const CauseWords* cause_words(const QString& key) {
    for (const CauseWords& row : CAUSES) {
        if (key == QLatin1String(row.key)) return &row;
    }
    return nullptr;
}

// Faults whose words take no data.
struct FaultWords {
    // Compared with the code that tovalo::parse_fault takes from an error text.
    const char* code;
    const char* text;
};

// Searched by error() before the faults that carry data. A code listed here returns its fixed
// sentence and its detail is not shown, so a fault whose detail matters belongs in error()
// instead.
constexpr FaultWords FAULTS[] = {
    {"engine_bundled_unverified",
     QT_TRANSLATE_NOOP("Fault", "The compatibility update failed verification.")},
    {"engine_release_incomplete",
     QT_TRANSLATE_NOOP("Fault", "The online update has no file for this system.")},
    {"engine_no_checksum", QT_TRANSLATE_NOOP("Fault", "Could not read the online update's checksum.")},
    {"engine_download_unverified",
     QT_TRANSLATE_NOOP("Fault",
                       "The download engine failed verification. Check your connection and try again.")},
    {"ffmpeg_missing",
     QT_TRANSLATE_NOOP(
         "Fault",
         "The video tools (ffmpeg) were not found. Reinstall Tovalo Pro from its installer, or put "
         "ffmpeg on PATH.")},
    {"codec_unreadable", QT_TRANSLATE_NOOP("Fault", "Could not read the video's codec information")},
    {"duration_unreadable", QT_TRANSLATE_NOOP("Fault", "Could not read the media's duration")},
    {"conversion_failed", QT_TRANSLATE_NOOP("Fault", "Conversion failed")},
    {"conversion_cancelled", QT_TRANSLATE_NOOP("Fault", "Conversion cancelled")},
    {"engine_no_file", QT_TRANSLATE_NOOP("Fault", "The download engine ended without a file.")},
    {"mp3_needs_ffmpeg",
     QT_TRANSLATE_NOOP(
         "Fault",
         "The video tools (ffmpeg) were not found, so no MP3 could be made; the audio is saved in "
         "its own format.")},
};

QString seconds_text(double seconds) { return media_compat::format_duration(seconds); }

}  // namespace

// The match is exact: "zh-CN" asks for the catalogue, while "zh" or "zh-cn" counts as English.
bool use_language(const QString& language) {
    const bool want = language == QLatin1String("zh-CN");
    // Qt sends LanguageChange to the application from inside the install and remove calls below,
    // while this lock is held. The mutex is not recursive, so code that runs directly in that
    // event must not call use_language.
    const std::lock_guard guard(translator_mutex);
    // Already in the wanted language: nothing is reloaded and no LanguageChange goes out. Asking
    // for "zh-CN" twice loads the catalogue once.
    if (want == (installed != nullptr)) return true;
    if (!want) {
        // Taken out of the application before it is freed, so that no lookup goes through a
        // deleted translator.
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
        chinese_now = false;
        return true;
    }
    auto* translator = new QTranslator;
    // The order matters: installing is tried only after a successful load. On failure `installed`
    // and `chinese_now` are still untouched, so the interface stays English and a later call tries
    // again.
    if (!translator->load(CATALOGUE) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    chinese_now = true;
    return true;
}

bool chinese() { return chinese_now; }

QString state(download::ItemState state) {
    using download::ItemState;
    // Without a default case, compilers that check enum switches can warn when a new state has no
    // words here.
    switch (state) {
        case ItemState::Waiting:
            return QCoreApplication::translate("ItemState", "Waiting");
        case ItemState::Downloading:
            return QCoreApplication::translate("ItemState", "Downloading");
        case ItemState::Converting:
            return QCoreApplication::translate("ItemState", "Converting");
        case ItemState::Saved:
            return QCoreApplication::translate("ItemState", "Saved");
        case ItemState::SavedUnconverted:
            return QCoreApplication::translate("ItemState", "Saved (not converted)");
        case ItemState::AlreadyThere:
            return QCoreApplication::translate("ItemState", "Already downloaded");
        case ItemState::Failed:
            return QCoreApplication::translate("ItemState", "Failed");
        case ItemState::Cancelled:
            return QCoreApplication::translate("ItemState", "Cancelled");
        case ItemState::NotALink:
            return QCoreApplication::translate("ItemState", "Not a link");
        case ItemState::Paused:
            return QCoreApplication::translate("ItemState", "Paused");
    }
    // Reached only by a value outside the states listed above; the result is then an empty string.
    return {};
}

QString rate(const QString& value) {
    if (!download::rate_known(value)) return QCoreApplication::translate("ListItem", "calculating…");
    return value.trimmed();
}

// Parts with a zero count are left out, and each part brings its own separator. With total 7, done
// 3, unconverted 1 and cancelled 2 the text is "3 / 7 done · 1 not converted · 2 cancelled".
QString summary(const download::ListSummary& summary) {
    if (summary.total == 0) return {};
    QString text =
        QCoreApplication::translate("ListSummary", "%1 / %2 done").arg(summary.done).arg(summary.total);
    if (summary.unconverted > 0)
        text += QCoreApplication::translate("ListSummary", " · %1 not converted").arg(summary.unconverted);
    if (summary.failed > 0)
        text += QCoreApplication::translate("ListSummary", " · %1 failed").arg(summary.failed);
    if (summary.cancelled > 0)
        text += QCoreApplication::translate("ListSummary", " · %1 cancelled").arg(summary.cancelled);
    if (summary.paused > 0)
        text += QCoreApplication::translate("ListSummary", " · %1 paused").arg(summary.paused);
    return text;
}

QString cause(const QString& key) {
    const CauseWords* row = cause_words(key);
    return row ? t("ErrorCause", row->cause) : QString();
}

QString fix(const QString& key) {
    const CauseWords* row = cause_words(key);
    return row ? t("ErrorCause", row->fix) : QString();
}

QString cause_and_fix(const QString& key) {
    // Checked first because the pattern below would turn two empty texts into a lone space, and
    // item_cause and others could not tell that from real words.
    if (!cause_words(key)) return {};
    //: The cause, then what to do; Chinese runs the two sentences together.
    return QCoreApplication::translate("ErrorCause", "%1 %2").arg(cause(key), fix(key));
}

// Nothing is returned in two cases: the line has no known cause, or its key has no row in CAUSES.
// A key added to download::cause_of alone therefore gives no extra line, not one with blank
// halves.
std::optional<QString> fix_line(const QString& line) {
    const std::optional<QString> key = download::cause_of(line);
    if (!key || !cause_words(*key)) return std::nullopt;
    return QCoreApplication::translate("ErrorCause", "  ↳ Cause: %1 What to do: %2")
        .arg(cause(*key), fix(*key));
}

// Works from the most general test to the most specific: text that is no fault is returned
// unchanged, then the fixed sentences are tried, then the codes whose detail goes into the
// sentence.
QString error(const QString& text) {
    const std::optional<tovalo::FaultParts> fault = tovalo::parse_fault(text);
    if (!fault) return text;
    for (const FaultWords& row : FAULTS) {
        if (fault->code == QLatin1String(row.code)) return t("Fault", row.text);
    }
    if (fault->code == http_client::FAULT_UNREACHABLE)
        return QCoreApplication::translate("Fault", "Could not reach the server: %1").arg(fault->detail);
    // The detail can itself be a fault, so it goes through error() again. If it parses to the code
    // conversion_failed, the result is "iPhone compatibility conversion failed: Conversion
    // failed"; a plain message is appended as it stands.
    if (fault->code == media_compat::FAULT_IPHONE_CONVERSION_FAILED)
        return QCoreApplication::translate("Fault", "iPhone compatibility conversion failed: %1")
            .arg(error(fault->detail));
    if (fault->code == media_compat::FAULT_FILE_MISSING)
        return QCoreApplication::translate("Fault", "File not found: %1").arg(fault->detail);
    if (fault->code == media_compat::FAULT_FOLDER_NOT_MADE)
        return QCoreApplication::translate("Fault", "Could not create the folder: %1").arg(fault->detail);
    if (fault->code == media_compat::FAULT_STILL_TOO_BIG) {
        // The detail holds the limit and the reached size, joined by a bar: "25|31.4" gives "Still
        // over the 25 MB limit after compression (31.4 MB)". value() yields an empty string for a
        // missing part, where indexing would be out of range.
        const QStringList sizes = fault->detail.split(QLatin1Char('|'));
        return QCoreApplication::translate("Fault", "Still over the %1 MB limit after compression (%2 MB)")
            .arg(sizes.value(0), sizes.value(1));
    }
    // A fault whose code has no words here is shown whole, code included, so that it is not lost.
    return text;
}

QString item_cause(const download::ListItem& item) {
    // The state alone decides here; the row's problem and error are not looked at.
    if (item.state == download::ItemState::NotALink)
        return QCoreApplication::translate(
            "ListItem", "This line is not a link. Paste links that begin with http:// or https://.");
    const QString kept = download::kept_error(item.problem, item.error);
    if (kept.isEmpty()) return {};
    // The cause is sought in the text as it was kept, before error() rewords it into the interface
    // language.
    if (const auto key = download::cause_of(kept)) {
        // A key without a row falls through to error(), so the row still shows the error itself.
        if (cause_words(*key)) return cause_and_fix(*key);
    }
    return error(kept);
}

QString engine_line(const QString& line) {
    // Replaces the whole line, not just a marker, so nothing else of the engine's text remains.
    if (line.contains(download::INSTAGRAM_EMPTY)) {
        return QCoreApplication::translate(
            "EngineLine",
            "Instagram returned no video data. Tovalo will check for a compatibility update and retry "
            "anonymously. If it still fails, confirm the post opens in a logged-out browser.");
    }
    struct Phrase {
        const char* engine;
        const char* shown;
    };
    // The bracketed tag is part of the marker because two of them go on with the same word:
    // "[download] Destination:" names the saved file and "[ExtractAudio] Destination:" the audio
    // file.
    static constexpr Phrase phrases[] = {
        {"[download] Destination:", QT_TRANSLATE_NOOP("EngineLine", "Saving:")},
        {"[Merger] Merging formats into", QT_TRANSLATE_NOOP("EngineLine", "Merging audio and video:")},
        {"[ExtractAudio] Destination:", QT_TRANSLATE_NOOP("EngineLine", "Audio file:")},
        {"[info] Writing video subtitles to:", QT_TRANSLATE_NOOP("EngineLine", "Subtitle file:")},
        {"ERROR:", QT_TRANSLATE_NOOP("EngineLine", "ERROR:")},
        {"WARNING:", QT_TRANSLATE_NOOP("EngineLine", "WARNING:")},
    };
    QString text = line;
    // Each phrase works on the result of those before it, so a shown text must not contain a later
    // marker, or it would be replaced again. "[download] Destination: clip.mp4" becomes "Saving:
    // clip.mp4"; "ERROR:" changes only when the catalogue has other words for it.
    for (const Phrase& phrase : phrases) {
        const QString engine = QString::fromLatin1(phrase.engine);
        if (text.contains(engine)) text.replace(engine, t("EngineLine", phrase.shown));
    }
    return text;
}

QString outside_folder(const QString& path) {
    return QCoreApplication::translate("DownloadedFiles", "Ignored a file outside the download folder: %1")
        .arg(QDir::toNativeSeparators(path));
}

QString engine_notice(const engine_manager::Notice& notice) {
    using engine_manager::Notice;
    switch (notice.kind) {
        case Notice::BundledInstalling:
            return QCoreApplication::translate("EngineNotice", "Installing the latest compatibility update…");
        case Notice::BundledInstalled:
            return QCoreApplication::translate("EngineNotice", "Compatibility update installed.");
        case Notice::BundledNotInstalled:
            // The detail may be a fault code, so error() turns it into a sentence first; other
            // text passes unchanged.
            return QCoreApplication::translate("EngineNotice",
                                               "Local compatibility update was not installed: %1")
                .arg(error(notice.detail));
        case Notice::Installing:
            return QCoreApplication::translate("EngineNotice", "First use: installing the download engine…");
        case Notice::Installed:
            return QCoreApplication::translate("EngineNotice", "Download engine installed.");
        case Notice::UpdateUnavailable:
            return QCoreApplication::translate("EngineNotice",
                                               "Online update unavailable. Using the installed version.");
        case Notice::Updated:
            return QCoreApplication::translate("EngineNotice", "Compatibility update complete.");
    }
    return {};
}

QString media_notice(const media_compat::Notice& notice) {
    using media_compat::Notice;
    switch (notice.kind) {
        case Notice::Converting:
            return QCoreApplication::translate("MediaNotice", "Converting for iPhone Photos: %1")
                .arg(notice.file);
        case Notice::Converted:
            return QCoreApplication::translate("MediaNotice", "iPhone compatibility conversion complete: %1")
                .arg(notice.file);
        case Notice::Compressing:
            // Two whole sentences, so that each has its own translation. They share one arg call
            // and must both keep %1 for the file and %2 for the duration.
            return (notice.audio ? QCoreApplication::translate("MediaNotice",
                                                               "Compressing the audio to send it: %1 (%2)")
                                 : QCoreApplication::translate("MediaNotice",
                                                               "Compressing the video to send it: %1 (%2)"))
                .arg(notice.file, seconds_text(notice.duration_s));
        case Notice::Compressed:
            // File and size go in with a single arg call, which does not search inserted text
            // again. With chained calls a file named "a%2.mp4" would have its own "%2" replaced by
            // the size.
            return QCoreApplication::translate("MediaNotice", "Compressed: %1 (%2 MB)")
                .arg(notice.file, media_compat::megabytes(notice.bytes));
        case Notice::Retrying:
            // Here the size is %1 and the file %2, the reverse of the cases above.
            return QCoreApplication::translate(
                       "MediaNotice",
                       "The copy is %1 MB, still over the limit; retrying at a lower bit rate: %2")
                .arg(media_compat::megabytes(notice.bytes), notice.file);
    }
    return {};
}

// `audio_only` chooses the sentence; both take the duration as %1 and the limit as %2. The limit
// is written by limit_megabytes, whereas file sizes in media_notice go through megabytes.
QString too_long(const media_compat::FitResult& result, qint64 limit_bytes) {
    return (result.audio_only
                ? QCoreApplication::translate(
                      "MediaNotice",
                      "The audio is too long (%1): below %2 MB its sound would be too poor to send")
                : QCoreApplication::translate(
                      "MediaNotice",
                      "The video is too long (%1): below %2 MB its picture would be too poor to send"))
        .arg(seconds_text(result.duration_s), media_compat::limit_megabytes(limit_bytes));
}

}  // namespace words
