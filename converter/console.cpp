// console.cpp - standard output and input for the conversion run, and the
// diagnostics on standard error (console.h).
#include "converter/console.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "filelib/filelib.h"

namespace renovo {

namespace {

std::string *captured = nullptr;
int capturedKey = -1;
bool statusShown = false;     // a status line stands on standard error
std::size_t statusWidth = 0;  // its width, when it follows the dialogue's text

// Whether standard output and standard error are the same terminal.  The
// status then stands after the dialogue's text on the same line (the
// progress text of a stage, not yet followed by its "Successful!"), and is
// erased by stepping back over it alone, so that the dialogue stays on the
// screen as it was printed.
bool sharesLineWithDialogue() {
  struct stat out, err;
  return isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == err.st_rdev;
}

void clearStatus() {
  if (!statusShown) return;
  if (statusWidth > 0) {
    for (std::size_t i = 0; i < statusWidth; ++i) std::fputc('\b', stderr);
    std::fputs("\033[K", stderr);
  } else {
    std::fputs("\r\033[K", stderr);
  }
  std::fflush(stderr);
  statusShown = false;
  statusWidth = 0;
}

// The text `fmt` and `ap` make, however long (paths in it included).
std::string formatted(const char *fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string text(n < 0 ? 0 : static_cast<std::size_t>(n), '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

void diagWith(const std::string &suffix, const char *fmt, va_list ap) {
  if (captured != nullptr) return;
  clearStatus();
  std::string text = formatted(fmt, ap);
  std::fflush(stdout);
  std::fprintf(stderr, "renovo: %s%s\n", text.c_str(), suffix.c_str());
  std::fflush(stderr);
}

std::string suffixOf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = formatted(fmt, ap);
  va_end(ap);
  return text;
}

}  // namespace

void captureConsole(std::string *out, int key) {
  captured = out;
  capturedKey = key;
}

void say(const char *text) {
  if (captured != nullptr) {
    *captured += text;
    return;
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void clearScreen() {
  if (captured == nullptr && isatty(STDOUT_FILENO)) say("\033[H\033[2J");
}

int readKey() {
  if (captured != nullptr) return capturedKey;
  char k = 0;
  if (std::scanf("%c", &k) != 1) return -1;
  // Through unsigned char, byte 0xFF comes back as 255 and cannot be mistaken for the -1 of end of
  // input.
  return static_cast<unsigned char>(k);
}

bool statusWanted() { return captured == nullptr && isatty(STDERR_FILENO) == 1; }

void status(const char *text, const char *brief) {
  if (!statusWanted()) return;
  if (sharesLineWithDialogue()) {
    clearStatus();
    std::fflush(stdout);
    std::fprintf(stderr, " %s", brief);
    statusWidth = 1 + std::strlen(brief);
  } else {
    std::fprintf(stderr, "\r\033[K%s", text);
  }
  std::fflush(stderr);
  statusShown = true;
}

void endStatus() { clearStatus(); }

void diag(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  diagWith("", fmt, ap);
  va_end(ap);
}

void diagLib(const char *fmt, ...) {
  std::string suffix =
      TFERRNO() != 0 ? suffixOf(" (library error %d: %s; cause: %s%s%s%s)", TfErr, TFERRTEXT(TfErr),
                                std::strerror(TFERRNO()), TFERRFILE()[0] ? " (" : "", TFERRFILE(),
                                TFERRFILE()[0] ? ")" : "")
                     : suffixOf(" (library error %d: %s)", TfErr, TFERRTEXT(TfErr));
  va_list ap;
  va_start(ap, fmt);
  diagWith(suffix, fmt, ap);
  va_end(ap);
}

void diagSys(const char *fmt, ...) {
  std::string suffix = suffixOf(" (%s)", std::strerror(errno));
  va_list ap;
  va_start(ap, fmt);
  diagWith(suffix, fmt, ap);
  va_end(ap);
}

}  // namespace renovo
