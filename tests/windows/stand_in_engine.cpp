// A Windows stand-in for the download engine, for runs under wine where no Windows build of the real one can
// be had: it fetches each direct http:// link (or a site's link mapped to a local clip, see fetch), writes it
// where the output template says, and prints the lines the app reads from the real engine (the destination,
// progress in the given template, --print texts, ERROR: lines on failure). "--version" prints a version.
// Anything it does not know it ignores.
//
// Like a real engine build it is one self-contained program that imports only Windows' own DLLs: the app
// copies it into the user's engine folder and runs it there, where none of the app's DLLs lie.
// winsock2.h must come before windows.h, and windows.h before shellapi.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;

// The first call, with no buffer, only asks how many UTF-16 units are needed, and the second fills
// a string of that size. The length is passed explicitly, so no terminator is counted. Empty text
// returns early because the API treats a zero length as an error.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The same two calls in the other direction. For CP_UTF8 the last two arguments must be null.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Flushed line by line: output to a pipe is otherwise held back in a buffer, and the reader would
// see progress late.
void say(const std::string& line, FILE* stream = stdout) {
    const std::string bytes = line + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::string env(const char* name) {
    // With no buffer the call returns the size including the terminator, and the second call
    // returns the length without it, so the resize drops the extra unit: "abc" gives 4, then 3. An
    // unset variable gives 0 and so an empty string.
    const DWORD n = GetEnvironmentVariableW(wide(name).c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wide(name).c_str(), value.data(), n));
    return utf8(value);
}

// As the engine's JSON output: ASCII, everything else escaped.
std::string json_text(const std::string& value) {
    std::string out = "\"";
    for (wchar_t c : wide(value)) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Backslash, u, four hex digits and the terminator take 7 bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out + "\"";
}

// At most `limit` bytes, never cutting a UTF-8 sequence.
std::string first_bytes(const std::string& value, size_t limit) {
    if (value.size() <= limit) return value;
    // value[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so the cut moves back. "é" is C3 A9: with a limit of 1, value[1] is A9, end drops
    // to 0 and the result is empty.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    return value.substr(0, end);
}

// The engine's template fields this app uses: %(name)s, %(name)j (JSON) and %(name).NB (at most N bytes).
std::string render(const std::string& pattern, const Fields& fields) {
    // Group 2 is the field name, with one dot allowed as in progress._percent_str, group 3 the
    // byte limit and group 4 the conversion. "%%" matches with group 1 as "%". Anything else after
    // a percent sign does not match and is copied as it stands.
    static const std::regex field(R"(%(%|\((\w+(?:\.\w+)?)\)(?:\.(\d+))?([sjB])))");
    std::string out;
    auto at = pattern.cbegin();
    for (std::sregex_iterator it(pattern.begin(), pattern.end(), field), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Copies the plain text between the previous match and this one. The append after the loop
        // adds what follows the last match, or the whole pattern when there was none.
        out.append(at, m[0].first);
        at = m[0].second;
        if (m[1] == "%") {
            out += '%';
            continue;
        }
        const auto found = fields.find(m[2]);
        std::string value = found == fields.end() ? "NA" : found->second;
        // The limit counts the bytes of the raw value. JSON escaping comes afterwards, so a
        // %(name).NB limit never cuts an escape in half.
        if (m[3].matched) value = first_bytes(value, std::stoul(m[3]));
        out += m[4] == "j" ? json_text(value) : value;
    }
    out.append(at, pattern.cend());
    return out;
}

struct Url {
    std::string scheme, host, port, path, query;
};

std::optional<Url> parse_url(const std::string& link) {
    static const std::regex form(R"(^(\w+)://([^/:?#]+)(?::(\d+))?([^?#]*)(?:\?([^#]*))?)");
    std::smatch m;
    if (!std::regex_search(link, m, form)) return std::nullopt;
    return Url{m[1], m[2], m[3].matched ? std::string(m[3]) : "80", m[4].length() ? std::string(m[4]) : "/",
               m[5]};
}

std::string query_item(const std::string& query, const std::string& key) {
    // The key must follow the start or an "&", so "v" does not match inside "xv=1". It goes into
    // the expression unescaped and must therefore be a plain word. The value comes back still
    // percent-encoded, and a missing key gives an empty string.
    const std::regex item("(?:^|&)" + key + "=([^&]*)");
    std::smatch m;
    return std::regex_search(query, m, item) ? std::string(m[1]) : std::string();
}

// Templates sorted by when fetch prints them: the first list before the request is made, the
// second once the file has its final name.
struct Prints {
    std::vector<std::string> before_download;
    std::vector<std::string> after_move;
};

struct Reply {
    int status = 0;
    std::string reason;
    // Stays -1 when the server names no length; fetch then reports no progress and skips its size
    // check.
    long long length = -1;
    // Open when get returns the reply. The caller has to close it on every path.
    SOCKET socket = INVALID_SOCKET;
    std::string body_start;  // what came with the headers
};

// One GET over HTTP/1.0: the clip server closes the connection after the body.
std::optional<Reply> get(const Url& url, std::string& error) {
    // Needs WSAStartup to have run. On failure `error` is set, no socket is left open and nothing
    // is returned; an HTTP error status is still a reply, which fetch judges.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) != 0 || !found) {
        error = "Failed to resolve '" + url.host + "'";
        return std::nullopt;
    }
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected =
        s != INVALID_SOCKET && connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    // Only after connect, because ai_addr points into this list.
    freeaddrinfo(found);
    if (!connected) {
        if (s != INVALID_SOCKET) closesocket(s);
        error = "Failed to establish a new connection: Connection refused";
        return std::nullopt;
    }
    const std::string target = url.path + (url.query.empty() ? "" : "?" + url.query);
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + url.host + ":" + url.port +
                                "\r\nUser-Agent: stand-in-engine\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    std::string head;
    char buffer[16384];
    size_t end = std::string::npos;
    // Searches the whole of what has arrived, so a blank line split between two recv calls is
    // still found.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closesocket(s);
            error = "Remote end closed connection without response";
            return std::nullopt;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    Reply reply;
    reply.socket = s;
    // The last recv may have brought the first body bytes too. They are set aside before head is
    // cut, and fetch must write them ahead of anything it reads from the socket.
    reply.body_start = head.substr(end + 4);
    // Without the body in head, the searches below cannot match text in the downloaded data.
    head.resize(end);
    std::smatch m;
    // If the status line does not match, status stays 0, which fetch reports as a failure like any
    // other status but 200.
    if (std::regex_search(head, m, std::regex(R"(^HTTP/\d\.\d (\d{3}) ?([^\r\n]*))"))) {
        reply.status = std::stoi(m[1]);
        reply.reason = m[2];
    }
    if (std::regex_search(head, m, std::regex(R"(\r\ncontent-length:\s*(\d+))", std::regex::icase)))
        reply.length = std::stoll(m[1]);
    return reply;
}

std::string percent(long long got, long long total) {
    char text[16];
    // Padded to five characters before the sign: 25 of 200 gives " 12.5%". The total must not be
    // zero; the progress lambda in fetch returns before calling this when the length is unknown or
    // zero.
    std::snprintf(text, sizeof text, "%5.1f%%",
                  100.0 * static_cast<double>(got) / static_cast<double>(total));
    return text;
}

// One link: 0 when saved, 1 on failure (after its ERROR: line).
int fetch(const std::string& link, const std::string& output_template, const std::string& progress_template,
          const Prints& prints) {
    say("[generic] Extracting URL: " + link);
    std::optional<Url> url = parse_url(link);
    // A site's link (say a video page's "?v=NAME") plays the local clip NAME.mp4 of the test's server.
    const std::string clips = env("STAND_IN_CLIP_BASE");
    if (url && url->scheme == "https" && !clips.empty()) {
        std::string name = query_item(url->query, "v");
        // Without a "v" item the last part of the path serves as the name, less its extension:
        // /video/abc gives abc.
        if (name.empty()) name = utf8(std::filesystem::path(wide(url->path)).stem().wstring());
        url = parse_url(clips + name + ".mp4");
    }
    // An https link also ends here when no clip base is set, as get speaks plain HTTP only.
    if (!url || url->scheme != "http") {
        say("ERROR: Unsupported URL: " + link, stderr);
        return 1;
    }
    // Title, id and extension come from the link's path, not from the server: /clips/a.mp4 gives
    // title and id "a" and ext "mp4". For a mapped link this is the clip's path, while
    // original_url keeps the link as given.
    const std::filesystem::path name(wide(url->path));
    const std::string stem = utf8(name.stem().wstring());
    std::string ext = utf8(name.extension().wstring());
    if (!ext.empty()) ext.erase(0, 1);
    Fields fields{{"title", stem}, {"id", stem}, {"ext", ext}, {"original_url", link}};
    const std::string target = render(output_template, fields);
    // Added after the output template is rendered, since it is the result of that. The print
    // templates can use it.
    fields["filepath"] = target;
    for (const std::string& print : prints.before_download) say(render(print, fields));

    std::string error;
    std::optional<Reply> reply = get(*url, error);
    if (!reply) {
        say("ERROR: [generic] Unable to download webpage: " + error, stderr);
        return 1;
    }
    if (reply->status != 200) {
        closesocket(reply->socket);
        say("ERROR: [generic] Unable to download webpage: HTTP Error " + std::to_string(reply->status) +
                ": " + reply->reason,
            stderr);
        return 1;
    }
    const std::filesystem::path target_path(wide(target));
    const std::filesystem::path part_path(wide(target + ".part"));
    std::error_code ignored;
    std::filesystem::create_directories(target_path.parent_path(), ignored);
    // The data goes to a .part file, and the final name is taken only after the size check below.
    // A folder that could not be created shows up here as a failed open.
    FILE* part = _wfopen(part_path.c_str(), L"wb");
    if (!part) {
        closesocket(reply->socket);
        say("ERROR: unable to open for writing: " + target + ".part", stderr);
        return 1;
    }
    say("[download] Destination: " + target);
    long long got = 0;
    auto progress = [&] {
        if (progress_template.empty() || reply->length <= 0) return;
        say(render(progress_template, {{"progress._percent_str", percent(got, reply->length)},
                                       {"progress._speed_str", "1.00MiB/s"},
                                       {"progress._eta_str", "00:01"}}));
    };
    std::fwrite(reply->body_start.data(), 1, reply->body_start.size(), part);
    got += static_cast<long long>(reply->body_start.size());
    char buffer[65536];
    // recv gives 0 when the server has closed the connection and a negative number on an error.
    // Both end the loop; the comparison with the announced length then tells whether the body is
    // complete.
    for (int n; (n = recv(reply->socket, buffer, sizeof buffer, 0)) > 0;) {
        std::fwrite(buffer, 1, static_cast<size_t>(n), part);
        got += n;
        progress();
    }
    closesocket(reply->socket);
    // Has to come before the delete or the rename, which Windows refuses while this handle is
    // open.
    std::fclose(part);
    // With 1000 bytes announced and 600 received, the message reads "600 bytes read, 400 more
    // expected".
    if (reply->length >= 0 && got != reply->length) {
        DeleteFileW(part_path.c_str());
        say("ERROR: [download] Got error: " + std::to_string(got) + " bytes read, " +
                std::to_string(reply->length - got) + " more expected",
            stderr);
        return 1;
    }
    // A body that came whole with the headers never enters the loop, so this call gives its only
    // progress line.
    progress();
    // Without the flag, downloading to a name that already exists would fail.
    if (!MoveFileExW(part_path.c_str(), target_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        say("ERROR: Unable to rename file: error " + std::to_string(GetLastError()), stderr);
        return 1;
    }
    say("[download] 100% of " + std::to_string(got / 1024) + ".00KiB");
    for (const std::string& print : prints.after_move) say(render(print, fields));
    return 0;
}

std::vector<std::string> arguments() {
    int count = 0;
    // The wide command line keeps characters that main's argv would lose in the ANSI code page.
    // The loop starts at 1 to skip the program name, and the list is a single block that one
    // LocalFree releases.
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(list[i]));
    LocalFree(list);
    return args;
}

bool has(const std::vector<std::string>& args, const char* option) {
    for (const std::string& arg : args)
        if (arg == option) return true;
    return false;
}

// What follows the first ":" of a "--print WHEN:TEMPLATE" or "--progress-template TYPE:TEMPLATE".
std::string after_colon(const std::string& text) {
    // Only the first colon splits, so a template may contain more of them:
    // "after_move:%(filepath)j" gives "%(filepath)j".
    const size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

}  // namespace

int main() {
    const std::vector<std::string> args = arguments();
    // Answered before the options are parsed, wherever it stands among the arguments, and without
    // any network setup.
    if (has(args, "--version")) {
        say("2026.12.01");
        return 0;
    }
    if (has(args, "--update-to") || has(args, "-U")) {
        say("ERROR: this build cannot update itself", stderr);
        return 1;
    }
    std::string output_template = "%(title)s [%(id)s].%(ext)s";
    std::string progress_template;
    Prints prints;
    std::vector<std::string> links;
    // Links are taken from the batch file and from what follows "--"; a bare argument elsewhere is
    // ignored.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string next = i + 1 < args.size() ? args[i + 1] : std::string();
        if (arg == "--") {
            links.insert(links.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg == "--output" || arg == "-o") {
            output_template = next;
        } else if (arg == "--progress-template") {
            progress_template = after_colon(next);
        } else if (arg == "--print") {
            // Without a colon this is the whole text. A text whose prefix is neither known time is
            // kept whole as a template, so "%(title)s" alone is printed before the download.
            const std::string when = next.substr(0, next.find(':'));
            if (when == "after_move") {
                prints.after_move.push_back(after_colon(next));
            } else if (when == "before_dl") {
                prints.before_download.push_back(after_colon(next));
            } else {
                prints.before_download.push_back(next);
            }
        } else if (arg == "--batch-file") {
            if (FILE* batch = _wfopen(wide(next).c_str(), L"rb")) {
                std::string text;
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, batch)) > 0;) text.append(buffer, n);
                std::fclose(batch);
                size_t start = 0;
                while (start < text.size()) {
                    size_t end = text.find('\n', start);
                    // A last line without a newline ends at the end of the text; start then moves
                    // past the size and the loop stops.
                    if (end == std::string::npos) end = text.size();
                    std::string line = text.substr(start, end - start);
                    start = end + 1;
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
                    if (!line.empty() && line.front() != '#') links.push_back(line);
                }
            }
        }
        // Every option this app passes with a value has one that does not start with "-".
        if (!arg.empty() && arg.front() == '-' && (next.empty() || next.front() != '-') &&
            arg != "--newline" && arg != "--no-color")
            ++i;
    }
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    int failures = 0;
    // A failed link does not stop the ones after it, but a single failure makes the exit code 1.
    for (const std::string& link : links) failures += fetch(link, output_template, progress_template, prints);
    WSACleanup();
    return failures == 0 ? 0 : 1;
}
