#pragma once
// The console run modes of a program that Windows starts without a console of its own.
#include <QStringList>

namespace console_io {

// The arguments after the program's name, as the user typed them: from the wide command line on
// Windows (the narrow `argv` loses every character outside the system's code page).
QStringList arguments_after_program(int argc, char** argv);

// Writes standard output and error to the console of the program that started this one, when there
// is one and they are not redirected, and makes that console show UTF-8. No-op outside Windows.
void attach_parent_console();
// Gives the console back its own code page; call before ending.
void release_console();

}  // namespace console_io
