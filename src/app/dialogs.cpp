/*
 * Shows message boxes, a folder chooser, files and their folders, or, while recording is on, skips
 * them and returns at once. Functions that would show something first consult one process-wide
 * recorder under its mutex, and go on to Qt or the system only when recording is off. Preset
 * answers live in that same recorder, so they must be set before the code that asks runs.
 */
#include "dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>
#include <mutex>
#ifdef TOVALO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "platform_utils.h"

namespace dialogs {
namespace {

struct Recorder {
    std::mutex mutex;
    bool on = false;
    bool answer = true;
    QString directory;
    std::vector<Shown> shown;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// True when the dialog was recorded instead of shown.
bool record(Kind kind, QWidget* owner, const QString& title, const QString& text) {
    Recorder& r = recorder();
    // Covers the check and the append together, and is released on return, so no real modal dialog
    // opens with the mutex held.
    std::lock_guard lock(r.mutex);
    if (!r.on) return false;
    r.shown.push_back({kind, title, text, owner});
    return true;
}

}  // namespace

void information(QWidget* owner, const QString& title, const QString& text) {
    if (!record(Kind::Information, owner, title, text)) QMessageBox::information(owner, title, text);
}

void warning(QWidget* owner, const QString& title, const QString& text) {
    if (!record(Kind::Warning, owner, title, text)) QMessageBox::warning(owner, title, text);
}

void critical(QWidget* owner, const QString& title, const QString& text) {
    if (!record(Kind::Critical, owner, title, text)) QMessageBox::critical(owner, title, text);
}

bool question(QWidget* owner, const QString& title, const QString& text) {
    if (record(Kind::Question, owner, title, text)) {
        // record() has already released the mutex; it is not recursive, so locking again is
        // possible only after that call returns.
        std::lock_guard lock(recorder().mutex);
        return recorder().answer;
    }
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString choose_directory(QWidget* owner, const QString& title, const QString& start) {
    {
        // The inner block drops the lock before the chooser opens.
        Recorder& r = recorder();
        std::lock_guard lock(r.mutex);
        if (r.on) return r.directory;
    }
    return QFileDialog::getExistingDirectory(owner, title, start);
}

void show_in_file_manager(QWidget* owner, const QString& path) {
    if (record(Kind::ShowFile, owner, {}, path)) return;
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
#if defined(Q_OS_WIN)
    if (platform_utils::select_in_file_manager(native)) return;
#elif defined(Q_OS_MACOS)
    if (QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), native})) return;
#elif defined(TOVALO_HAVE_DBUS)
    // The freedesktop file-manager interface selects the file; without it the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(native).toString()} << QString();
    // Blocks the calling thread for up to 3 seconds; an error or timeout is no ReplyMessage and
    // falls through to the folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
#endif
    // Fallback when nothing above returned: for /a/b.mp4 it opens /a, with nothing selected.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(native).absolutePath()));
}

void open_file(QWidget* owner, const QString& path) {
    if (record(Kind::OpenFile, owner, {}, path)) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Switching keeps the recorded dialogs and preset answers; clear_recorded() empties only the list.
void set_recording(bool on) {
    std::lock_guard lock(recorder().mutex);
    recorder().on = on;
}

bool recording() {
    std::lock_guard lock(recorder().mutex);
    return recorder().on;
}

void set_question_answer(bool yes) {
    std::lock_guard lock(recorder().mutex);
    recorder().answer = yes;
}

void set_directory_answer(const QString& path) {
    std::lock_guard lock(recorder().mutex);
    recorder().directory = path;
}

// Returns a copy made under the lock, so later dialogs do not change what the caller holds.
std::vector<Shown> recorded() {
    std::lock_guard lock(recorder().mutex);
    return recorder().shown;
}

void clear_recorded() {
    std::lock_guard lock(recorder().mutex);
    recorder().shown.clear();
}

}  // namespace dialogs
