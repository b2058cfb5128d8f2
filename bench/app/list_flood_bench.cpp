// The window idle and under 500 queued links, offscreen, with the real engine against local clips:
//  1. wakeups of the UI thread over 10 s while nothing runs (the dispatcher's awake signal and the
//     timer events its objects receive);
//  2. pressing Download with 500 links pasted: the click's own time, the longest event handled on
//     the UI thread while two rows run, and resident memory above the idle window.
//  3. with 1,000 rows in the list: adding 10 more links, and scrolling the list a page at a time.
// Usage: list_flood_bench [links=500] [seconds_running=60]; the rows still waiting at the end are
// cancelled (all 500 would take minutes). Run by hand on a quiet machine.
#include <malloc.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "clips.h"
#include "dialogs.h"
#include "download_controller.h"
#include "download_list_panel.h"
#include "folder_setting.h"
#include "link_job.h"
#include "main_window.h"

namespace {

long resident_kib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Times each event handled straight from the event loop (nested sends count within their parent)
// and counts timer events by receiver class.
class TimingApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool timing = false;
    bool counting_timers = false;
    std::vector<double> passes_ms;
    double longest_ms = 0;
    QString longest_what;
    std::map<QString, int> timer_events;

    bool notify(QObject* receiver, QEvent* event) override {
        if (counting_timers && event->type() == QEvent::Timer) {
            const QString name =
                QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char(' ') +
                receiver->objectName() + QLatin1String(" <- ") +
                (receiver->parent() ? QString::fromLatin1(receiver->parent()->metaObject()->className())
                                    : QStringLiteral("-"));
            ++timer_events[name];
        }
        if (!timing || depth_ > 0) {
            ++depth_;
            const bool result = QApplication::notify(receiver, event);
            --depth_;
            return result;
        }
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const char* cls = receiver->metaObject()->className();
        const char* parent_cls = receiver->parent() ? receiver->parent()->metaObject()->className() : nullptr;
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const double ms = timer.nsecsElapsed() / 1e6;
        passes_ms.push_back(ms);
        if (ms > longest_ms) {
            longest_ms = ms;
            longest_what = QStringLiteral("event %1 to %2").arg(type).arg(QString::fromLatin1(cls));
            // A timer is known by whose it is.
            if (parent_cls) longest_what += QStringLiteral(" of ") + QString::fromLatin1(parent_cls);
        }
        return result;
    }

  private:
    int depth_ = 0;
};

void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Names under `dir` that are hard links to the two H.264 clips (no conversion pass), `count` of them.
QStringList link_clips(const QString& dir, int count) {
    const QStringList made = test_support::make_job_clips(dir);
    QStringList sources;
    for (const QString& name : made) {
        if (name.endsWith(QLatin1String(".mp4"))) sources << QDir(dir).filePath(name);
    }
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("clip%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
        const QString source = sources.at(i % sources.size());
        if (::link(QFile::encodeName(source).constData(),
                   QFile::encodeName(QDir(dir).filePath(name)).constData()) != 0) {
            std::perror("link");
            std::exit(1);
        }
        names << name;
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int link_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int run_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    TimingApplication app(argc, argv);
    dialogs::set_recording(true);

    QTemporaryDir clips;
    const QStringList names = link_clips(clips.path(), link_count);
    test_support::ClipServer server(clips.path());
    QTemporaryDir out;

    const long before_window_kib = resident_kib();
    MainWindow window(MainWindow::Startup::WindowOnly);
    window.show();
    window.folder().set_value(out.path());
    run_for(3000);  // settle: first paint, fonts, the first pump pass

    // Idle: nothing runs, nothing is pasted.
    int awake = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [&] { ++awake; });
    app.counting_timers = true;
    run_for(10000);
    app.counting_timers = false;
    int timer_total = 0;
    for (const auto& [name, count] : app.timer_events) timer_total += count;
    std::printf(
        "idle 10 s: %d wakeups (dispatcher awake, includes the bench's own end-of-wait timer), "
        "%d timer events\n",
        awake, timer_total);
    for (const auto& [name, count] : app.timer_events) std::printf("  %5d  %s\n", count, qPrintable(name));

    malloc_trim(0);
    const long idle_kib = resident_kib();
    std::printf("idle window: %.1f MiB resident (%.1f MiB before the window)\n", idle_kib / 1024.0,
                before_window_kib / 1024.0);

    QStringList urls;
    for (const QString& name : names) urls << server.url(name);
    window.url_text->setPlainText(urls.join(QLatin1Char('\n')));
    app.timing = true;
    QElapsedTimer click;
    click.start();
    window.download_button->click();
    const double click_ms = click.nsecsElapsed() / 1e6;
    const long after_add_kib = resident_kib();
    std::printf("%d links: Download pressed in %.1f ms (%d rows); +%.1f MiB right after\n", link_count,
                click_ms, window.downloads().list()->rowCount(), (after_add_kib - idle_kib) / 1024.0);

    long peak_kib = after_add_kib;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak_kib = std::max(peak_kib, resident_kib()); });
    sampler.start(250);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(run_seconds * 1000, &loop, &QEventLoop::quit);
    QObject::connect(window.downloads().list(), &download::DownloadList::summary_changed, &loop, [&] {
        if (!window.downloads().running()) loop.quit();
    });
    loop.exec();
    const download::ListSummary during = window.downloads().list()->summary();
    const double run_s = clock.nsecsElapsed() / 1e9;
    std::vector<double> passes = app.passes_ms;
    std::sort(passes.begin(), passes.end());
    auto at = [&](double q) {
        return passes.empty() ? 0.0 : passes[static_cast<std::size_t>(q * (passes.size() - 1))];
    };
    std::printf(
        "%.1f s running: %d saved, %d failed, %d waiting; %zu events handled, median %.3f ms, "
        "p99 %.2f ms, longest %.1f ms (%s)\n",
        run_s, during.done, during.failed, during.waiting, passes.size(), at(0.5), at(0.99), app.longest_ms,
        qPrintable(app.longest_what));
    std::printf("memory while running: peak +%.1f MiB above the idle window (%.1f MiB resident)\n",
                (peak_kib - idle_kib) / 1024.0, peak_kib / 1024.0);

    app.passes_ms.clear();
    app.longest_ms = 0;
    QElapsedTimer cancel;
    cancel.start();
    window.cancel_button->click();
    const double cancel_ms = cancel.nsecsElapsed() / 1e6;
    while (window.downloads().running()) run_for(100);
    std::printf("Cancel all: %.1f ms in the click, longest event after it %.1f ms (%s)\n", cancel_ms,
                app.longest_ms, qPrintable(app.longest_what));

    // 3. A long list: 1,000 rows (the rows above, the rest failed at once by a stand-in runner), then 10
    // more links added and the list scrolled from end to end a page at a time; each event handled on
    // the UI thread should stay within a frame (16 ms).
    app.timing = false;
    download::DownloadList* list = window.downloads().list();
    window.downloads().set_list_runner(
        [](const download::DownloadRequest&, JobControl&, const download::LinkReports&) {
            download::LinkOutcome outcome;
            outcome.state = download::ItemState::Failed;
            outcome.problem = download::Problem::EngineError;
            outcome.detail =
                QStringLiteral("ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found");
            return outcome;
        });
    QStringList filler;
    for (int i = list->rowCount(); i < 1000; ++i)
        filler << QStringLiteral("https://filler.example/%1").arg(i);
    if (!filler.isEmpty()) {
        window.url_text->setPlainText(filler.join(QLatin1Char('\n')));
        window.download_button->click();
    }
    while (window.downloads().running()) run_for(100);
    run_for(500);
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << QStringLiteral("https://more.example/%1").arg(i);
    window.url_text->setPlainText(ten.join(QLatin1Char('\n')));
    app.passes_ms.clear();
    app.longest_ms = 0;
    app.timing = true;
    QElapsedTimer add_ten;
    add_ten.start();
    window.download_button->click();
    const double add_ms = add_ten.nsecsElapsed() / 1e6;
    while (window.downloads().running()) run_for(50);
    run_for(300);
    std::printf("%d rows, 10 more added: %.1f ms in the click, longest event after it %.1f ms (%s)\n",
                list->rowCount() - 10, add_ms, app.longest_ms, qPrintable(app.longest_what));
    app.passes_ms.clear();
    app.longest_ms = 0;
    QListView* view = window.list_panel->view();
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    run_for(100);
    app.passes_ms.clear();
    app.longest_ms = 0;
    int pages = 0;
    double longest_step_ms = 0;
    int over_frame = 0;
    while (bar->value() < bar->maximum()) {
        QElapsedTimer step;
        step.start();
        bar->setValue(bar->value() + bar->pageStep());
        QApplication::processEvents();
        view->viewport()->repaint();
        const double step_ms = step.nsecsElapsed() / 1e6;
        longest_step_ms = std::max(longest_step_ms, step_ms);
        if (step_ms > 16.0) ++over_frame;
        ++pages;
    }
    std::printf(
        "scrolled %d pages: longest step (scroll, events, repaint) %.1f ms, %d over 16 ms; longest event "
        "%.1f ms (%s)\n",
        pages, longest_step_ms, over_frame, app.longest_ms, qPrintable(app.longest_what));
    app.timing = false;
    return 0;
}
