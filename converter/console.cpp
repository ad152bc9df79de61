// console.cpp - standard output and input for the conversion run, and the
// diagnostics on standard error (console.h).
#include "converter/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "filelib/filelib.h"

namespace renovo {

namespace {

std::string *captured = nullptr;
int capturedKey = -1;

void diagWith(const char *suffix, const char *fmt, va_list ap) {
  if (captured != nullptr) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::fflush(stdout);
  std::fprintf(stderr, "renovo: %s%s\n", text, suffix);
  std::fflush(stderr);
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
  return static_cast<unsigned char>(k);
}

void diag(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  diagWith("", fmt, ap);
  va_end(ap);
}

void diagLib(const char *fmt, ...) {
  char suffix[160];
  std::snprintf(suffix, sizeof suffix, " (library error %d: %s)", TfErr,
                TFERRTEXT(TfErr));
  va_list ap;
  va_start(ap, fmt);
  diagWith(suffix, fmt, ap);
  va_end(ap);
}

void diagSys(const char *fmt, ...) {
  char suffix[160];
  std::snprintf(suffix, sizeof suffix, " (%s)", std::strerror(errno));
  va_list ap;
  va_start(ap, fmt);
  diagWith(suffix, fmt, ap);
  va_end(ap);
}

}  // namespace renovo
