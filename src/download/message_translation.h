#pragma once
// The English of the texts that engine management and media conversion produce in Chinese. The
// window translates every such message with this before an English user sees it; Chinese texts
// come back unchanged in the Chinese interface.
#include <QString>

namespace download {

// `message` in the interface language: whole texts first, then known prefixes (whose rest is
// translated in turn, as it is often another of these messages); anything else unchanged.
QString translate_message(const QString& message, bool chinese);

// True when the text holds Chinese characters or full-width punctuation.
bool has_chinese(const QString& text);

}  // namespace download
