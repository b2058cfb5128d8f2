#pragma once
// Every modal dialog of the window goes through here, so that tests can run the window offscreen:
// in recording mode nothing is shown, each dialog is recorded and questions get a preset answer.
#include <QString>
#include <QWidget>
#include <vector>

namespace dialogs {

enum class Kind { Information, Warning, Critical, Question };

struct Shown {
    Kind kind;
    QString title;
    QString text;
    const QWidget* owner;  // the dialog's parent window
};

void information(QWidget* owner, const QString& title, const QString& text);
void warning(QWidget* owner, const QString& title, const QString& text);
void critical(QWidget* owner, const QString& title, const QString& text);
// Yes/No question; true for Yes.
bool question(QWidget* owner, const QString& title, const QString& text);
// Folder chooser opening at `start`; empty when the user cancelled.
QString choose_directory(QWidget* owner, const QString& title, const QString& start);

// ---- recording mode (tests) ----
void set_recording(bool on);
bool recording();
// What question() answers while recording.
void set_question_answer(bool yes);
// What choose_directory() returns while recording (empty: cancelled).
void set_directory_answer(const QString& path);
// Every dialog shown while recording, oldest first; folder choosers are not listed.
std::vector<Shown> recorded();
void clear_recorded();

}  // namespace dialogs
