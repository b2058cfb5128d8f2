#include "error_causes.h"

#include <QRegularExpression>
#include <utility>

namespace download {
namespace {

struct Row {
    ErrorCause cause;
    QRegularExpression pattern;
};

ErrorCause make(const char* key, const char* zh_cause, const char* zh_fix, const char* en_cause,
                const char* en_fix) {
    return {QString::fromUtf8(key), QString::fromUtf8(zh_cause), QString::fromUtf8(zh_fix),
            QString::fromUtf8(en_cause), QString::fromUtf8(en_fix)};
}

QRegularExpression re(const char* pattern) {
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
}

// Order matters where texts overlap: the cookie rows before the sign-in row (a locked database
// says "cookies" too), the HTTP codes before the generic unsupported-link row.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = [] {
        std::vector<Row> r;
        r.push_back(
            {make("format", "所选清晰度或格式这个视频没有提供。", "请把“视频清晰度”改为“最佳画质”后重试。",
                  "This video is not offered in the chosen quality or format.",
                  "Choose \"Best quality\" and try again."),
             re(R"(Requested formats? (is|are) not available)")});
        r.push_back(
            {make("cookies_missing", "找不到所选浏览器的登录信息（该浏览器可能没有安装或从未登录）。",
                  "请在“登录信息”中选择你实际使用并已登录的浏览器，或选择“不使用”。",
                  "The chosen browser's login data was not found (the browser may not be installed "
                  "or never signed in).",
                  "Under \"Browser login\", choose the browser you use and are signed in to, or "
                  "choose \"None\"."),
             re(R"(could not find \S+ cookies database|cookies database .*not found|failed to find .* cookies)")});
        r.push_back(
            {make("cookies_locked", "浏览器正在运行，登录信息被锁定，无法读取。",
                  "请完全关闭该浏览器后重试。", "The browser is running and keeps its login data locked.",
                  "Close the browser completely and try again."),
             re(R"(Could not copy \S+ cookie database|cookie database is locked|database is locked)")});
        r.push_back(
            {make("cookies_decrypt", "浏览器的登录信息无法解密。",
                  "请改用另一个浏览器的登录信息，或选择“不使用”后重试。",
                  "The browser's login data could not be decrypted.",
                  "Choose another browser's login, or choose \"None\", and try again."),
             re(R"(Failed to decrypt with DPAPI|failed to decrypt|cannot decrypt v\d+ cookies|App-Bound Encryption)")});
        r.push_back(
            {make("sign_in", "该内容需要登录或确认年龄后才能观看。",
                  "请在浏览器中登录该网站，然后在“登录信息”中选择这个浏览器后重试。",
                  "This content needs a signed-in account or an age confirmation.",
                  "Sign in to the site in your browser, choose that browser under \"Browser login\", "
                  "and try again."),
             re(R"(Sign in to confirm|confirm your age|age.restricted|login required|requires? (a )?log ?in|only available for registered users|Use --cookies-from-browser or --cookies|account authentication is required|This content isn't available to everyone|private video)")});
        r.push_back({make("http_403", "网站拒绝了访问（HTTP 403）。",
                          "请确认链接可在浏览器中打开；需要登录的内容请在“登录信息”中选择已登录的浏览器。",
                          "The site refused access (HTTP 403).",
                          "Check that the link opens in your browser; for content that needs a login, choose "
                          "your signed-in browser under \"Browser login\"."),
                     re(R"(HTTP Error 403\b)")});
        r.push_back({make("http_404", "网站上找不到这个视频（HTTP 404），链接可能有误或已被删除。",
                          "请检查链接是否完整，并在浏览器中确认它还能打开。",
                          "The video was not found on the site (HTTP 404); the link may be wrong or removed.",
                          "Check that the link is complete and still opens in your browser."),
                     re(R"(HTTP Error 404\b)")});
        r.push_back({make("http_429", "请求过于频繁，网站暂时限制了访问（HTTP 429）。",
                          "请等待几分钟后重试，或在“登录信息”中选择已登录的浏览器。",
                          "Too many requests: the site is limiting access for now (HTTP 429).",
                          "Wait a few minutes and try again, or choose your signed-in browser under "
                          "\"Browser login\"."),
                     re(R"(HTTP Error 429\b)")});
        r.push_back({make("unsupported", "这个链接不是受支持的视频页面。",
                          "请复制视频本身的页面链接（而不是首页或搜索页）后重试。",
                          "This link is not a supported video page.",
                          "Copy the link of the video's own page (not a home or search page) and try again."),
                     re(R"(Unsupported URL|is not a valid URL|no suitable InfoExtractor)")});
        r.push_back(
            {make("no_space", "保存位置所在的磁盘空间已满。", "请清理磁盘空间或换一个保存位置后重试。",
                  "The disk of the download folder is full.",
                  "Free some disk space or choose another folder, and try again."),
             re(R"(No space left on device|Errno 28\b|not enough space on the disk|disk quota exceeded)")});
        r.push_back(
            {make("permission", "没有权限写入保存位置。",
                  "请选择一个你有写入权限的文件夹（例如“下载”）后重试。",
                  "There is no permission to write to the download folder.",
                  "Choose a folder you can write to (for example Downloads) and try again."),
             re(R"(Permission denied|Errno 13\b|Access is denied|WinError 5\b|Read-only file system)")});
        r.push_back(
            {make("ffmpeg_missing", "缺少视频处理组件（ffmpeg），无法合并、转换或压缩文件。",
                  "请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg 放到系统 PATH 中，然后重新打开拓瓦洛 Pro。",
                  "The video tools (ffmpeg) are missing, so files cannot be merged, converted or compressed.",
                  "Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart Tovalo Pro."),
             re(R"(ffmpeg not found|ffprobe and ffmpeg not found|ffmpeg is not installed|ffmpeg-location .* does not exist|未找到视频处理组件)")});
        // After the missing-tools row: a conversion that failed for want of ffmpeg says so.
        r.push_back(
            {make("conversion_failed", "文件已保存，但没能转换为 iPhone 相册兼容格式。",
                  "原文件可以直接使用；如需在 iPhone 相册中播放，请点“重新下载”再试，或关闭“iPhone "
                  "相册兼容”选项。",
                  "The file is saved, but it could not be converted for iPhone Photos.",
                  "The original file can be used as it is; to play it in iPhone Photos, choose \"Download "
                  "again\", or turn off \"iPhone Photos compatible\"."),
             re(R"(iPhone 兼容转换失败)")});
        r.push_back(
            {make("engine", "下载引擎不可用或未通过校验。",
                  "请检查网络连接后重试；软件会重新下载并校验引擎。",
                  "The download engine is missing or failed verification.",
                  "Check your connection and try again; Tovalo downloads and verifies the engine "
                  "again."),
             re(R"(视频下载运行组件校验失败|视频下载兼容更新校验失败|在线兼容更新中缺少当前系统所需文件|无法读取在线兼容更新校验信息|The download engine is unavailable|engine failed verification)")});
        // The engine's release host (GitHub unless a mirror is set) could not be reached at all.
        r.push_back({make("network", "无法连接到下载引擎的发布服务器，网络不通或访问受限。",
                          "请检查网络连接，或在系统中设置代理后重试；也可以在 settings.json 中用 "
                          "engine_api_base 指定镜像地址。",
                          "The download engine's release server could not be reached: the network is down or "
                          "access to it is blocked.",
                          "Check your network connection or set a proxy in your system settings, then try "
                          "again; a mirror can also be set as engine_api_base in settings.json."),
                     re(R"(无法连接到服务器：|Could not reach the server: )")});
        return r;
    }();
    return table;
}

}  // namespace

const std::vector<ErrorCause>& error_causes() {
    static const std::vector<ErrorCause> causes = [] {
        std::vector<ErrorCause> out;
        for (const Row& row : rows()) out.push_back(row.cause);
        return out;
    }();
    return causes;
}

std::optional<ErrorCause> cause_of(const QString& line) {
    for (const Row& row : rows()) {
        if (row.pattern.match(line).hasMatch()) return row.cause;
    }
    return std::nullopt;
}

QString cause_text(const ErrorCause& cause, bool chinese) {
    return chinese ? cause.zh_cause + cause.zh_fix : cause.en_cause + QLatin1Char(' ') + cause.en_fix;
}

std::optional<QString> fix_line(const QString& line, bool chinese) {
    const std::optional<ErrorCause> cause = cause_of(line);
    if (!cause) return std::nullopt;
    return chinese ? QStringLiteral("  ↳ 原因：%1 解决办法：%2").arg(cause->zh_cause, cause->zh_fix)
                   : QStringLiteral("  ↳ Cause: %1 What to do: %2").arg(cause->en_cause, cause->en_fix);
}

}  // namespace download
