#pragma once
// Every modal dialog of the window goes through here, so that tests can run the window offscreen:
// in recording mode nothing is shown, each dialog is recorded and questions get a preset answer.
#include <QString>
#include <QWidget>
#include <vector>

namespace dialogs {

enum class Kind { Information, Warning, Critical, Question, ShowFile, OpenFile };

struct Shown {
    Kind kind;
    QString title;
    QString text;          // ShowFile, OpenFile: the file's path
    const QWidget* owner;  // the dialog's parent window
};

void information(QWidget* owner, const QString& title, const QString& text);
void warning(QWidget* owner, const QString& title, const QString& text);
void critical(QWidget* owner, const QString& title, const QString& text);
// Yes/No question; true for Yes.
bool question(QWidget* owner, const QString& title, const QString& text);
// Folder chooser opening at `start`; empty when the user cancelled.
QString choose_directory(QWidget* owner, const QString& title, const QString& start);

// Shows a file in the system's file manager: its folder, with the file selected where the platform
// can. Never through a shell: the path goes to the opener as one argument.
void show_in_file_manager(QWidget* owner, const QString& path);
// Opens a file with the program the system gives its type.
void open_file(QWidget* owner, const QString& path);

// ---- recording mode (tests) ----
void set_recording(bool on);
bool recording();
// What question() answers while recording.
void set_question_answer(bool yes);
// What choose_directory() returns while recording (empty: cancelled).
void set_directory_answer(const QString& path);
// Every dialog shown while recording, oldest first, with the files shown in the file manager;
// folder choosers are not listed.
std::vector<Shown> recorded();
void clear_recorded();

}  // namespace dialogs
