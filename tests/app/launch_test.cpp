// The built program on a real X display: its window appears with the product name of the stored
// language and closes cleanly on the window manager's close request. X is read directly, so
// titles in Chinese compare as UTF-8 whatever the locale of this process.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "settings_manager.h"
#include "test_support.h"

// Last: Xlib defines Bool, Status and None as macros that Qt's and GoogleTest's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Reads a window property of 8- or 32-bit items; empty when the window lacks it.
QByteArray read_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    QByteArray result;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actual_type, &format, &count, &remaining, &data) == Success &&
        data && actual_type == type) {
        // 32-bit items come as longs.
        result = QByteArray(reinterpret_cast<const char*>(data),
                            static_cast<int>(format == 32 ? count * sizeof(long) : count * (format / 8)));
    }
    if (data) XFree(data);
    return result;
}

// A mapped window of process `pid` whose title (_NET_WM_NAME, UTF-8) is `title`; 0 when none yet.
Window find_in(Display* display, Window parent, qint64 pid, const QByteArray& title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        const Window child = children[i];
        XWindowAttributes attributes{};
        const QByteArray pid_bytes = read_property(display, child, "_NET_WM_PID", XA_CARDINAL);
        if (pid_bytes.size() >= static_cast<int>(sizeof(long)) &&
            *reinterpret_cast<const long*>(pid_bytes.constData()) == pid &&
            read_property(display, child, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)) ==
                title &&
            XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable) {
            found = child;
        } else {
            found = find_in(display, child, pid, title);
        }
    }
    if (children) XFree(children);
    return found;
}

Window find_window(qint64 pid, const QString& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const Window found = find_in(display, DefaultRootWindow(display), pid, title.toUtf8());
    XCloseDisplay(display);
    return found;
}

// What a window manager sends when the user clicks the close button.
bool request_close(Window window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

// Xvfb refuses connections for a moment while it resets after its last client left.
bool display_accepts_clients() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void launch_and_close(const QString& language, const QString& title) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(display_accepts_clients());
    test_support::IsolatedHome home;
    const QString config = home.config_dir();
    settings_manager::save_language(QDir(config).filePath(QStringLiteral("settings.json")), language);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Should the delayed engine check start before the window is gone, it reaches nothing outside.
    env.insert(QStringLiteral("TOVALO_ENGINE_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    app.start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo")), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    Window window = 0;
    while (!window && clock.elapsed() < 30000 && app.state() == QProcess::Running) {
        window = find_window(app.processId(), title);
        if (!window) QThread::msleep(50);
    }
    const qint64 shown_after = clock.elapsed();
    if (!window) {
        QProcess tree;  // what the display holds, for the failure report
        tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        tree.waitForFinished(10000);
        const bool was_running = app.state() == QProcess::Running;
        app.kill();
        app.waitForFinished(10000);
        FAIL() << "no window titled " << title.toStdString() << " after " << shown_after
               << " ms; the program " << (was_running ? "was still running" : "had ended") << "\n"
               << tree.readAllStandardOutput().toStdString();
    }
    std::printf("[ timing ] %s window appeared after %lld ms\n", qPrintable(language),
                static_cast<long long>(shown_after));

    ASSERT_TRUE(request_close(window));
    const bool ended = app.waitForFinished(30000);
    if (!ended) app.kill();
    ASSERT_TRUE(ended) << "the window did not close on request (a dialog at close?)";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

TEST(LaunchTest, EnglishWindowOpensAndClosesOnRequest) {
    launch_and_close(QStringLiteral("en-US"), QStringLiteral("Tovalo Pro"));
}

TEST(LaunchTest, ChineseWindowOpensAndClosesOnRequest) {
    launch_and_close(QStringLiteral("zh-CN"), QStringLiteral("拓瓦洛 Pro"));
}

}  // namespace
