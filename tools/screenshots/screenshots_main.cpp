// Renders the main window, the support dialog and message boxes to PNG files, for review without a
// desktop. The job pictures come from real jobs: the engine downloads clips that ffmpeg makes here.
// Usage: tovalo_screenshots OUTPUT_DIR [states TAG]   (run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "app_constants.h"
#include "clips.h"
#include "download_controller.h"
#include "download_list_panel.h"
#include "folder_setting.h"
#include "link_job.h"
#include "main_window.h"
#include "screenshot_support.h"
#include "support_dialog.h"

namespace {

using namespace screenshot_support;

bool shoot_idle(const QString& language, const QString& out) {
    auto window = make_window(language);
    bool ok = save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_idle.png").arg(language)));
    // The minimum size: the links field has given up height, nothing overlaps.
    window->resize(800, 680);
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_min.png").arg(language))) && ok;
    return ok;
}

// A window that started in the other language and switched: it must look like one that started in
// `language`.
bool shoot_switched(const QString& language, const QString& out) {
    auto window =
        make_window(language == QLatin1String("zh-CN") ? QStringLiteral("en-US") : QStringLiteral("zh-CN"));
    window->switch_language();
    return save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_switched.png").arg(language)));
}

// Keyboard focus as Tab leaves it: on a field and on the Download button.
bool shoot_focus(const QString& language, const QString& out) {
    auto window = make_window(language);
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    window->url_text->setPlainText(QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ"));
    window->path_entry->setFocus(Qt::TabFocusReason);
    bool ok = save(window.get(), QDir(out).filePath(QStringLiteral("focus_%1_field.png").arg(language)));
    window->download_button->setFocus(Qt::TabFocusReason);
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("focus_%1_button.png").arg(language))) && ok;
    return ok;
}

// Runs the event loop until `done` holds or `ms` have passed.
bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A real list: the engine downloads clips made here from a local server. Pictures: while two rows
// run, once all have ended with one failure and one bad line, and the same list after a restart.
bool shoot_list(const QString& language, const QString& out, const test_support::ClipServer& server) {
    QTemporaryDir folder;
    bool ok = true;
    {
        auto window = make_window(language);
        window->folder().set_value(folder.path());
        window->url_text->setPlainText(
            QStringList{server.url(QStringLiteral("a.webm")), server.url(QStringLiteral("paced/b.mp4")),
                        server.url(QStringLiteral("missing.mp4")), QStringLiteral("not a link"),
                        server.url(QStringLiteral("paced/c.mp4"))}
                .join(QLatin1Char('\n')));
        window->download_button->click();
        const auto* list = window->downloads().list();
        const bool running = wait_for(
            [&] {
                // Two rows under way, the paced one far enough for the engine to know its speed.
                for (int row = 0; row < list->rowCount(); ++row) {
                    const download::ListItem& item = list->item(row);
                    if (item.request.link.contains(QLatin1String("paced/b")) && item.percent >= 25 &&
                        !item.speed.contains(QLatin1String("Unknown")) && !item.speed.isEmpty())
                        return list->summary().running == 2;
                }
                return false;
            },
            120000);
        if (running) {
            ok = save(window.get(),
                      QDir(out).filePath(QStringLiteral("main_%1_list_running.png").arg(language)));
        } else {
            std::printf("FAILED the list never ran two rows: %s\n", qPrintable(window->status_text()));
            ok = false;
        }
        // Every row ends before the window goes, so that no engine outlives the tool.
        ok = wait_for([&] { return !window->downloads().running(); }, 120000) && ok;
        ok = save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_list_done.png").arg(language))) &&
             ok;
        window->list_tabs->setCurrentIndex(1);
        ok =
            save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_details.png").arg(language))) && ok;
    }
    auto restarted = make_window(language);
    ok =
        save(restarted.get(), QDir(out).filePath(QStringLiteral("main_%1_list_history.png").arg(language))) &&
        ok;
    restarted->resize(800, 680);
    ok =
        save(restarted.get(), QDir(out).filePath(QStringLiteral("main_%1_list_min.png").arg(language))) && ok;
    restarted->downloads().list()->clear_finished();
    return ok;
}

// Rows in every state a list shows, from a stand-in runner (no engine, no network): saved, saved after
// the anonymous retry, saved unconverted, failed with a long cause, already downloaded, not a link,
// cancelled, paused, two running (one whose speed is not known yet), converting and waiting. The failed row
// is the current one, so that its whole cause shows. Pictures at `sizes`, named `tag`.
bool shoot_states(const QString& language, const QString& out, const QString& tag) {
    QTemporaryDir folder;
    auto window = make_window(language);
    window->folder().set_value(folder.path());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const QString dir = folder.path();
    window->downloads().set_list_runner([stop, dir](const download::DownloadRequest& request, JobControl& job,
                                                    const download::LinkReports& reports) {
        const QString kind = request.link.section(QLatin1Char('/'), 3, 3);
        const QString name = request.link.section(QLatin1Char('/'), -1);
        const auto saved = [&](download::ItemState state, download::Problem problem = {},
                               const QString& detail = {}) {
            const QString file = QDir(dir).filePath(name + QStringLiteral(".mp4"));
            QFile out(file);
            if (out.open(QIODevice::WriteOnly)) out.write(QByteArray(3 * 1024 * 1024 + 180000, '\0'));
            download::LinkOutcome outcome;
            outcome.state = state;
            outcome.files = {file};
            outcome.problem = problem;
            outcome.detail = detail;
            return outcome;
        };
        if (reports.title) reports.title(QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')));
        if (kind == QLatin1String("saved")) return saved(download::ItemState::Saved);
        if (kind == QLatin1String("anon")) {
            if (reports.step) reports.step(download::RetryStep::Anonymous);
            return saved(download::ItemState::Saved);
        }
        if (kind == QLatin1String("unconverted"))
            return saved(download::ItemState::SavedUnconverted, download::Problem::ConversionFailed,
                         QStringLiteral("fault:ffmpeg_missing:"));
        if (kind == QLatin1String("failed")) {
            download::LinkOutcome outcome;
            outcome.state = download::ItemState::Failed;
            outcome.problem = download::Problem::EngineError;
            outcome.detail = QStringLiteral(
                "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by "
                "<HTTPError 404: Not Found>)");
            return outcome;
        }
        if (kind == QLatin1String("converting")) {
            if (reports.progress)
                reports.progress({100.0, QStringLiteral("2.4MiB/s"), QStringLiteral("00:00")});
            if (reports.converting) reports.converting();
        } else if (kind == QLatin1String("running") && reports.progress) {
            reports.progress({37.5, QStringLiteral("1.21MiB/s"), QStringLiteral("00:42")});
        } else if (reports.progress) {
            reports.progress({3.1, QStringLiteral("Unknown B/s"), QStringLiteral("Unknown")});
        }
        while (!job.cancel_requested() && !stop->load()) QThread::msleep(20);
        download::LinkOutcome outcome;
        outcome.state = download::ItemState::Cancelled;
        // A run stopped part-way leaves its part behind, as the engine does.
        if (kind == QLatin1String("running")) outcome.partial_files = {name + QStringLiteral(".mp4.part")};
        return outcome;
    });
    auto* list = window->downloads().list();
    // Room for the converting row beside the two running ones.
    list->set_max_running(3);
    const auto add = [&](const QStringList& links) {
        window->url_text->setPlainText(links.join(QLatin1Char('\n')));
        window->download_button->click();
    };
    const QString site = QStringLiteral("https://videos.example/");
    add({site + QStringLiteral("saved/Harbour_at_dawn"), site + QStringLiteral("anon/Street_food_tour"),
         site + QStringLiteral("unconverted/Concert_encore"), site + QStringLiteral("failed/Deleted_clip"),
         QStringLiteral("not a link, just a note")});
    bool ok = wait_for([&] { return !window->downloads().running(); }, 20000);
    add({site + QStringLiteral("saved/Harbour_at_dawn"), site + QStringLiteral("running/Cancelled_lecture"),
         site + QStringLiteral("running/Paused_podcast")});
    wait_for([&] { return list->summary().running == 2; }, 20000);
    list->cancel(list->rowCount() - 2);
    list->pause(list->rowCount() - 1);
    ok = wait_for([&] { return !window->downloads().running(); }, 20000) && ok;
    add({site + QStringLiteral("running/Mountain_trail_4K"), site + QStringLiteral("slow/Morning_news"),
         site + QStringLiteral("converting/Birthday_party"),
         site + QStringLiteral("waiting/Cooking_lesson")});
    ok = wait_for([&] { return list->summary().running == 3; }, 20000) && ok;
    // The "added" notice goes by itself after a few seconds; the pictures show the list after it.
    if (auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeBanner"))) notice->hide();
    settle();
    // The failed row shows its whole cause when it is the current one.
    window->list_panel->view()->setCurrentIndex(list->index(3));
    window->list_panel->view()->clearSelection();
    window->resize(940, 800);
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("states_%1_%2_940.png").arg(language, tag))) &&
         ok;
    window->resize(800, 680);
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("states_%1_%2_800.png").arg(language, tag))) &&
         ok;
    // The first rows: saved, saved after the anonymous retry, saved unconverted.
    window->resize(940, 800);
    window->list_panel->view()->scrollToTop();
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("states_%1_%2_top.png").arg(language, tag))) &&
         ok;
    window->list_tabs->setCurrentIndex(1);
    ok = save(window.get(),
              QDir(out).filePath(QStringLiteral("states_%1_%2_details.png").arg(language, tag))) &&
         ok;
    stop->store(true);
    ok = wait_for([&] { return !window->downloads().running(); }, 20000) && ok;
    // The next language's pictures start from an empty list: a paused row is no finished one.
    while (list->rowCount() > 0) list->remove(0);
    return ok;
}

bool shoot_support(const QString& language, const QString& out) {
    auto window = make_window(language);
    window->open_support();
    auto* dialog = window->findChild<SupportDialog*>();
    if (!dialog) return false;
    return save(dialog, QDir(out).filePath(QStringLiteral("support_%1.png").arg(language)));
}

// Message boxes of the window (errors that stop everything, and questions): the window's look stays out of
// them, and their buttons speak the interface language.
bool shoot_message(const QString& language, const QString& out) {
    auto window = make_window(language);
    const auto pick = [&](const QString& zh, const QString& en) {
        return language == QLatin1String("zh-CN") ? zh : en;
    };
    QMessageBox box(QMessageBox::Warning, app::app_name(),
                    pick(QStringLiteral("无法创建保存文件夹：\n/media/disk/视频"),
                         QStringLiteral("Could not create the download folder:\n/media/disk/videos")),
                    QMessageBox::Ok, window.get());
    box.show();
    bool ok = save(&box, QDir(out).filePath(QStringLiteral("message_%1.png").arg(language)));
    QMessageBox question(QMessageBox::Question, app::app_name(),
                         pick(QStringLiteral("下载仍在进行，确定要退出吗？"),
                              QStringLiteral("A download is still running. Are you sure you want to quit?")),
                         QMessageBox::Yes | QMessageBox::No, window.get());
    question.show();
    ok = save(&question, QDir(out).filePath(QStringLiteral("question_%1.png").arg(language))) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const PrivateHome home;
    QApplication application(argc, argv);
    const QString out = prepare(argv[1]);
    // "states TAG": only the pictures of rows in every state (fast, no engine).
    if (argc > 3 && QLatin1String(argv[2]) == QLatin1String("states")) {
        bool ok = true;
        for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")})
            ok = shoot_states(language, out, QString::fromLocal8Bit(argv[3])) && ok;
        return ok ? 0 : 1;
    }
#ifdef Q_OS_WIN
    // The clips, their server and the engine are Linux tools: under wine only the window's own pictures.
    const bool jobs = false;
#else
    const bool jobs = true;
#endif
    // Clips for the real jobs, served on 127.0.0.1.
    QTemporaryDir clips;
    std::unique_ptr<test_support::ClipServer> server;
    if (jobs) {
        test_support::make_clip(clips.filePath(QStringLiteral("a.webm")), test_support::VP9_OPUS,
                                QStringLiteral("320x240"), QStringLiteral("2"));
        test_support::make_clip(clips.filePath(QStringLiteral("b.mp4")), test_support::H264_AAC,
                                QStringLiteral("640x360"), QStringLiteral("4"));
        test_support::make_clip(clips.filePath(QStringLiteral("c.mp4")), test_support::H264_AAC,
                                QStringLiteral("640x360"), QStringLiteral("4"));
        server = std::make_unique<test_support::ClipServer>(clips.path());
    }
    bool ok = !jobs || server->port() > 0;
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        ok = shoot_idle(language, out) && ok;
        ok = shoot_states(language, out, QStringLiteral("1x")) && ok;
        ok = shoot_switched(language, out) && ok;
        ok = shoot_focus(language, out) && ok;
        if (jobs && server->port() > 0) ok = shoot_list(language, out, *server) && ok;
        ok = shoot_support(language, out) && ok;
        ok = shoot_message(language, out) && ok;
    }
    return ok ? 0 : 1;
}
