// Child process for the cross-process install tests: asks for the engine like the window or the
// bot worker does, or holds the install lock until it is killed.
#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "engine_lock.h"
#include "engine_manager.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--hold-lock"))) {
        engine_manager::EngineDirLock lock;
        std::printf("locked\n");
        std::fflush(stdout);
        QThread::sleep(600);
        return 0;
    }
    try {
        const QStringList command =
            engine_manager::find_or_install_engine([](const engine_manager::Notice& notice) {
                std::printf("note: %d %s\n", int(notice.kind), notice.detail.toUtf8().constData());
                std::fflush(stdout);
            });
        std::printf("engine: %s\n", command.value(0).toUtf8().constData());
        return 0;
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}
