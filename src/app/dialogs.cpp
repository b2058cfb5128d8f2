#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <mutex>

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
        std::lock_guard lock(recorder().mutex);
        return recorder().answer;
    }
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString choose_directory(QWidget* owner, const QString& title, const QString& start) {
    {
        Recorder& r = recorder();
        std::lock_guard lock(r.mutex);
        if (r.on) return r.directory;
    }
    return QFileDialog::getExistingDirectory(owner, title, start);
}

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

std::vector<Shown> recorded() {
    std::lock_guard lock(recorder().mutex);
    return recorder().shown;
}

void clear_recorded() {
    std::lock_guard lock(recorder().mutex);
    recorder().shown.clear();
}

}  // namespace dialogs
