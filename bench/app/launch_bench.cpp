// Launch to mapped and idle memory of whole programs under an X server (Xvfb): for each round and
// each program in turn, the time from starting it to the server's MapNotify of its first top-level
// window, then, after `settle` seconds idle, its resident memory and the bot's libraries it has
// loaded (protobuf, the secret store, crypto). Expects a private HOME / XDG_DATA_HOME from the caller
// and nothing else drawing on that server.
// Usage: launch_bench ROUNDS SETTLE_S 'PROGRAM [ARG...]' ['PROGRAM [ARG...]' ...]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The monotonic clock keeps a change of the wall clock during a round out of the measured time.
double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Splits on whitespace alone: quotes have no effect, so a path or argument that contains a space
// can't be passed.
std::vector<std::string> split(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The kernel reports VmRSS in kB; atol skips the padding after the colon and stops at the unit. A
// process that has already exited has no such line, which gives -1.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A library shows up in maps once for each mapped segment, and the set folds those lines into one
// name. Lines without a slash are anonymous memory or the like. Keys are looked for in the file
// name only, so a directory called "secret" doesn't count.
std::set<std::string> bot_libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        for (const char* key : {"protobuf", "secret", "crypto", "ssl", "gcrypt", "gnutls"}) {
            if (name.find(key) != std::string::npos) found.insert(name);
        }
    }
    return found;
}

// The -1 values stay where nothing could be measured.
struct Round {
    double map_ms = -1;
    long rss_kib = -1;
    std::set<std::string> libraries;
};

// Starts `words` in its own process group, waits for its first mapped top-level window.
Round run_once(const std::vector<std::string>& words, double settle_s) {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, &screen_number), xcb_disconnect);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(connection.get())) {
        std::fprintf(stderr, "no X server (DISPLAY)\n");
        std::exit(2);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    // Selected on the root window, this mask reports the mapping of its direct children, the
    // top-level windows. It is requested before the program starts, or a quick program could map
    // its window unseen.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), screens.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection.get());

    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 gives the child a group numbered like its own pid, which is what lets kill(-pid)
    // below reach its helpers too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    Round round;
    pid_t pid = 0;
    const double start = now_ms();
    // posix_spawn doesn't search PATH, so the program must be given as a path.
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    posix_spawnattr_destroy(&attributes);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection.get())) {
        // The top bit marks events sent by another client: 0x93 & 0x7f is 0x13, still a MapNotify.
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) {
            round.map_ms = now_ms() - start;
            break;
        }
    }
    usleep(static_cast<useconds_t>(settle_s * 1e6));
    round.rss_kib = resident_kib(pid);
    round.libraries = bot_libraries(pid);
    // Memory and libraries have to be read before this. The wait then reaps the child, so no
    // zombie is left between rounds.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return round;
}

// Sorts its own copy, so the caller's values stay in round order for the ratios. Needs at least
// one value; with four, the median is the third.
void print_spread(const char* what, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::printf("  %-14s min %8.1f  median %8.1f  max %8.1f %s\n", what, values.front(),
                values[values.size() / 2], values.back(), unit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ROUNDS SETTLE_S 'PROGRAM [ARG...]' ...\n", argv[0]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const double settle_s = std::atof(argv[2]);
    std::vector<std::vector<Round>> results(static_cast<std::size_t>(argc - 3));
    run_once(split(argv[3]), 0.5);  // warm-up: the page cache, the fonts' cache
    // Programs take turns within a round, so a slow spell of the machine touches them all and
    // round i of one can be compared with round i of another.
    for (int r = 0; r < rounds; ++r) {
        for (int p = 3; p < argc; ++p)
            results[static_cast<std::size_t>(p - 3)].push_back(run_once(split(argv[p]), settle_s));
    }
    std::vector<double> first_map;
    for (int p = 3; p < argc; ++p) {
        const auto& runs = results[static_cast<std::size_t>(p - 3)];
        std::vector<double> map, rss;
        for (const Round& round : runs) {
            map.push_back(round.map_ms);
            rss.push_back(round.rss_kib / 1024.0);
        }
        std::printf("%s (%d rounds)\n", argv[p], rounds);
        print_spread("to mapped", map, "ms");
        print_spread("resident idle", rss, "MiB");
        std::printf("  bot libraries loaded:");
        for (const std::string& name : runs.back().libraries) std::printf(" %s", name.c_str());
        std::printf("%s\n", runs.back().libraries.empty() ? " none" : "");
        if (p == 3) {
            first_map = map;
        } else {
            std::vector<double> ratios;
            // Above 1 means this program mapped sooner than the first: 300 ms against 200 ms gives
            // 1.5.
            for (std::size_t i = 0; i < map.size(); ++i) ratios.push_back(first_map[i] / map[i]);
            print_spread("first / this", ratios, "(to mapped, round by round)");
        }
    }
    return 0;
}
