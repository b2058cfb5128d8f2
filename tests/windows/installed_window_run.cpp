// Drives the installed program's window under wine, where it cannot be clicked: copied into the install
// folder, so that it reads the installed resources/ (engine copy, ffmpeg) as tovalo.exe does. It opens the
// window with tovalo.exe's start-up work and the user's settings, puts the links given on its command line
// in, presses Download and waits for every row to end. It prints START as soon as it runs, then one line
// per row (UTF-8):
//   ROW <TAB> state key <TAB> link <TAB> files, separated by "|" <TAB> error
// one line per dialog the window showed: DIALOG <TAB> text; and the iPhone option as the window offers it:
// IPHONE <TAB> 1 or 0 (enabled) <TAB> its tooltip. Exit code 0, or 1 when the rows did not end.
// Usage: installed_window_run.exe SECONDS LINK...
#include <windows.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "dialogs.h"
#include "download_controller.h"
#include "folder_setting.h"
#include "main_window.h"

namespace {

void print(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Told first, so that a failure shows whether the program ran at all.
    print(QStringLiteral("START"));
    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() < 2) {
        print(QStringLiteral("usage: installed_window_run SECONDS LINK..."));
        return 2;
    }
    // A dialog would wait for a click that never comes: it is recorded and printed instead.
    dialogs::set_recording(true);
    MainWindow window;
    window.show();
    window.url_text->setPlainText(args.mid(1).join(QLatin1Char('\n')));
    window.download_button->click();
    const auto* list = window.downloads().list();
    const auto ended = [&] {
        if (window.downloads().running() || list->rowCount() < args.size() - 1) return false;
        for (int row = 0; row < list->rowCount(); ++row)
            if (!download::is_finished(list->item(row).state)) return false;
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    while (!ended() && clock.elapsed() < args.at(0).toInt() * 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int row = 0; row < list->rowCount(); ++row) {
        const download::ListItem& item = list->item(row);
        print(QStringList{QStringLiteral("ROW"), download::state_key(item.state), item.request.link,
                          item.files.join(QLatin1Char('|')), item.error}
                  .join(QLatin1Char('\t')));
    }
    for (const dialogs::Shown& shown : dialogs::recorded())
        print(QStringLiteral("DIALOG\t") + QString(shown.text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    print(QStringLiteral("STATUS\t") + window.status_text());
    if (const auto* iphone = window.findChild<QCheckBox*>(QStringLiteral("iphoneCheck")))
        print(QStringList{QStringLiteral("IPHONE"),
                          iphone->isEnabled() ? QStringLiteral("1") : QStringLiteral("0"), iphone->toolTip()}
                  .join(QLatin1Char('\t')));
    // Under wine this process has been seen to hang at its end after a job, in the window's teardown and in
    // the DLLs' own; the rows are what this run reports, so it ends at once. The list's store is written
    // first: the next run reads it back, and a thread cut off mid-write can leave a lock held that the end
    // of the process then waits for.
    window.downloads().list()->flush_store();
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), ended() ? 0 : 1);
    return ended() ? 0 : 1;
}
