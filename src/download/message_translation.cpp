/*
 * Looks a message up in two fixed tables of Chinese and English pairs and gives back the English.
 * A whole text has to match exactly. A known prefix is swapped and the rest goes through the same
 * lookup again, so nested messages come out in English part by part. The tables are constants, so
 * calls share no changing state. The check for Chinese characters is a separate scan that does not
 * consult the tables.
 */
#include "message_translation.h"

#include <array>
#include <utility>

namespace download {
namespace {

using Pair = std::pair<const char*, const char*>;

// The first six rows are the window's fixed progress texts; the rest are the errors and notes of
// engine management and media conversion that reach the user inside other messages.
constexpr std::array<Pair, 15> WHOLE_TEXTS{{
    {"正在安装最新的视频下载兼容更新…", "Installing the latest compatibility update…"},
    {"视频下载兼容更新安装完成", "Compatibility update installed."},
    {"首次使用：正在安装视频下载运行组件，请稍候…", "First use: installing the download engine…"},
    {"视频下载运行组件安装完成", "Download engine installed."},
    {"在线兼容更新暂时不可用，继续使用本地版本", "Online update unavailable. Using the installed version."},
    {"视频下载兼容更新已完成", "Compatibility update complete."},
    {"视频下载兼容更新校验失败", "The compatibility update failed verification."},
    {"在线兼容更新中缺少当前系统所需文件", "The online update has no file for this system."},
    {"无法读取在线兼容更新校验信息", "Could not read the online update's checksum."},
    {"视频下载运行组件校验失败，请检查网络后重试",
     "The download engine failed verification. Check your connection and try again."},
    {"未找到视频处理组件（ffmpeg）。请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中。",
     "The video tools (ffmpeg) were not found. Reinstall Tovalo Pro from its installer, or put ffmpeg on "
     "PATH."},
    {"无法读取视频编码信息", "Could not read the video's codec information"},
    {"转换失败", "Conversion failed"},
    {"转换已取消", "Conversion cancelled"},
    {"未找到视频处理组件（ffmpeg），无法转换为 MP3，已保存原始格式的音频。",
     "The video tools (ffmpeg) were not found, so no MP3 could be made; the audio is saved in its own "
     "format."},
}};

// Each key ends in the full-width colon and each English text in a colon and a space, so the
// translated rest can be appended directly.
constexpr std::array<Pair, 5> PREFIXES{{
    {"本地兼容更新暂未安装：", "Local compatibility update was not installed: "},
    {"无法连接到服务器：", "Could not reach the server: "},
    {"正在转换为 iPhone 相册兼容格式：", "Converting for iPhone Photos: "},
    {"iPhone 兼容转换完成：", "iPhone compatibility conversion complete: "},
    {"iPhone 兼容转换失败：", "iPhone compatibility conversion failed: "},
}};

}  // namespace

QString translate_message(const QString& message, bool chinese) {
    if (chinese) return message;
    for (const auto& [zh, en] : WHOLE_TEXTS) {
        if (message == QString::fromUtf8(zh)) return QString::fromUtf8(en);
    }
    // For "iPhone 兼容转换失败：转换已取消" no whole text matches, the prefix is cut off, and the rest matches
    // a whole text: "iPhone compatibility conversion failed: Conversion cancelled". A rest such as
    // a file name comes back as it is. The recursion ends because each round removes a non-empty
    // prefix.
    for (const auto& [zh, en] : PREFIXES) {
        const QString prefix = QString::fromUtf8(zh);
        if (message.startsWith(prefix)) {
            return QString::fromUtf8(en) + translate_message(message.mid(prefix.size()), false);
        }
    }
    return message;
}

// Compares single UTF-16 units, so rarer characters stored as surrogate pairs fall outside the
// ranges and do not count. One full-width colon (U+FF1A) or ideographic full stop (U+3002) is
// enough for true.
bool has_chinese(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3400 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

}  // namespace download
