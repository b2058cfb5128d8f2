#pragma once
// The interface's words for what the libraries report as codes and data: row states, error causes,
// engine and conversion notices, faults, the list's summary. English is the source text; the zh-CN
// catalogue (translations/tovalo_zh_CN.ts, built into the program) gives the Chinese. No widgets: the
// window and the bot worker both speak through these, the bot with the Chinese catalogue installed.
#include <QString>
#include <optional>

#include "download_list.h"
#include "engine_manager.h"
#include "list_item.h"
#include "media_compat.h"
#include "upload_fit.h"

namespace words {

// Installs the zh-CN catalogue for "zh-CN" and removes it for any other language. Widgets alive
// receive QEvent::LanguageChange. False when Chinese was asked for and the catalogue did not load.
bool use_language(const QString& language);
// True while the zh-CN catalogue is installed.
bool chinese();

QString state(download::ItemState state);
// A speed or time left as the engine gave it, or "calculating…" while it does not know.
QString rate(const QString& value);
// "2 / 5 done · 1 failed"; empty for an empty session.
QString summary(const download::ListSummary& summary);

// The cause and the fix of an error-cause key (see download::cause_of); empty for an unknown key.
QString cause(const QString& key);
QString fix(const QString& key);
// Cause and fix as one text, for a row's second line.
QString cause_and_fix(const QString& key);
// The extra log line under an engine line whose cause is known: "  ↳ Cause: … What to do: …".
std::optional<QString> fix_line(const QString& line);

// An error as the libraries keep it (an engine line, a fault, an operating-system message) in the
// interface language: faults become sentences, anything else stays as it came.
QString error(const QString& error);
// A row's cause line: the cause and fix of its error when known, else the error itself.
QString item_cause(const download::ListItem& item);

// One engine output line for the log, its markers named in the interface language.
QString engine_line(const QString& line);
// The log line for a file the engine reported outside the download folder.
QString outside_folder(const QString& path);

QString engine_notice(const engine_manager::Notice& notice);
QString media_notice(const media_compat::Notice& notice);
// Why a file that is too long for the upload limit is not sent (a TooLong fit).
QString too_long(const media_compat::FitResult& result, qint64 limit_bytes);

}  // namespace words
