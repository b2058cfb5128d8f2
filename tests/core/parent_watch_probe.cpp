// A stand-in helper process: follows the process named in its environment, then idles.
// Prints whether it watches and what its own children would inherit, then sleeps for a minute.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <thread>

#include "parent_watch.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const bool watching = parent_watch::watch_parent(0);
    const QByteArray inherited = qgetenv(parent_watch::PARENT_PID_VARIABLE.toLatin1().constData());
    std::printf("%s inherited=[%s]\n", watching ? "watching" : "not-watching", inherited.constData());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 3;
}
