// The window's event pump during a real three-link job: the longest pass and where it stands
// against the 100 ms between passes. Offscreen, dialogs recorded; run by hand.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "clips.h"
#include "dialogs.h"
#include "download_controller.h"
#include "folder_setting.h"
#include "main_window.h"

namespace {

// Times every timer event the window's own timers receive: the pump is one of them.
class TimingApplication : public QApplication {
  public:
    using QApplication::QApplication;
    // Null until main has built and shown the window; until then notify passes events on untimed.
    QObject* window = nullptr;
    std::vector<double> passes_ms;

    bool notify(QObject* receiver, QEvent* event) override {
        // A QTimer gets its own timer event, so the receiver is the timer and its parent is the
        // window. Timers owned by child widgets are left out.
        if (event->type() != QEvent::Timer || window == nullptr || receiver->parent() != window) {
            return QApplication::notify(receiver, event);
        }
        QElapsedTimer timer;
        // Slots connected directly to the timer run inside this call, so their work is part of the
        // measured pass.
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        passes_ms.push_back(timer.nsecsElapsed() / 1e6);
        return result;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    dialogs::set_recording(true);

    QTemporaryDir clips;
    const QStringList names = test_support::make_job_clips(clips.path());
    test_support::ClipServer server(clips.path());
    QTemporaryDir out;

    MainWindow window(MainWindow::Startup::WindowOnly);
    window.show();
    app.window = &window;
    window.folder().set_value(out.path());
    QStringList urls;
    for (const QString& name : names) urls << server.url(QStringLiteral("paced/") + name);
    window.url_text->setPlainText(urls.join(QLatin1Char('\n')));
    QElapsedTimer clock;
    clock.start();
    window.downloads().start();
    // Events are pumped by hand in slices of at most 20 ms, and the call returns early when none
    // are pending. The loop gives up after 120 s even if the job is still running; the printed
    // status then shows where it stood.
    while (window.downloads().running() && clock.elapsed() < 120000)
        app.processEvents(QEventLoop::AllEvents, 20);
    const double job_ms = clock.nsecsElapsed() / 1e6;
    // Sorted as a copy, leaving the recorded order alone. With no passes, both figures print as 0.
    std::vector<double> passes = app.passes_ms;
    std::sort(passes.begin(), passes.end());
    std::printf("job: %.0f ms, %zu pump passes, median %.3f ms, longest %.3f ms; status \"%s\"\n", job_ms,
                passes.size(), passes.empty() ? 0 : passes[passes.size() / 2],
                passes.empty() ? 0 : passes.back(), qPrintable(window.status_text()));
    return 0;
}
