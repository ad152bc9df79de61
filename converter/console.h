// console.h - the converter's side of the console: fixed messages on
// standard output, the confirmation key, and diagnostics for a person on
// standard error.
#ifndef CONVERTER_CONSOLE_H
#define CONVERTER_CONSOLE_H

#include <string>

namespace renovo {

// For a program that runs the conversion inside itself (the fuzz target):
// from now on the fixed messages go to `out`, the prompt is answered with
// `key` and diagnostics are dropped.  A null `out` gives the console back.
void captureConsole(std::string *out, int key);

// Prints a fixed message as it stands and flushes it at once, so that a
// progress text without a newline is seen while the stage runs.
void say(const char *text);

// Clears the screen, but only when standard output is a terminal: pipes and
// log files get no escape bytes.
void clearScreen();

// One character read as "%c" reads it; -1 at the end of input.
int readKey();

// A status line on standard error, drawn over the previous one, when
// standard error is a terminal; nothing in a pipe or a file.  When standard
// output is the same terminal, `brief` (a few characters) is drawn instead,
// after the dialogue's text on the same line, and erased without touching
// that text.  A diagnostic clears it first, and so does endStatus.
bool statusWanted();
void status(const char *text, const char *brief);
void endStatus();

// One line on standard error, prefixed "renovo: ".
__attribute__((format(printf, 1, 2))) void diag(const char *fmt, ...);

// A diagnostic for a failed library call: what was being done, then the
// library's code from TfErr and its text.
__attribute__((format(printf, 1, 2))) void diagLib(const char *fmt, ...);

// A diagnostic for a failed file operation of the access layer, with the
// system's reason (errno).
__attribute__((format(printf, 1, 2))) void diagSys(const char *fmt, ...);

}  // namespace renovo

#endif  // CONVERTER_CONSOLE_H
