// errors.cpp - the short text of each TfErr code, made from the one list of
// codes in the public header, and the cause of a failure: the code, the
// system's errno and the file of the first failure since the cause was
// cleared, so that a message can name what really went wrong rather than
// the code of a later step.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/filelib.h"

namespace {

struct Cause {
  int code = 0;
  int sysErrno = 0;
  char file[4096] = {};
};
// Each thread has its own, as it has its own TfErr.
thread_local Cause cause;

}  // namespace

namespace tf {

void clearCause() {
  cause.code = 0;
  cause.sysErrno = 0;
  cause.file[0] = '\0';
}

void noteCode(int code) {
  if (cause.code == 0) cause.code = code;
}

void noteSystemCause(int sysErrno, const char *file) {
  if (cause.code != 0 || cause.sysErrno != 0) return;
  cause.sysErrno = sysErrno;
  std::size_t n = file == nullptr ? 0 : std::strlen(file);
  if (n >= sizeof cause.file) n = sizeof cause.file - 1;
  if (n > 0) std::memcpy(cause.file, file, n);
  cause.file[n] = '\0';
}

}  // namespace tf

extern "C" {
IntT TFERRCODE(void) { return static_cast<IntT>(cause.code); }
IntT TFERRNO(void) { return static_cast<IntT>(cause.sysErrno); }
const char *TFERRFILE(void) { return cause.file; }
void TFERRCLEAR(void) { tf::clearCause(); }
}

extern "C" const char *TFERRTEXT(int code) {
  switch (code) {
#define TF_ERROR_TEXT_ROW(value, name, text) \
  case value: \
    return text;
    TF_ERROR_CODES(TF_ERROR_TEXT_ROW)
#undef TF_ERROR_TEXT_ROW
    default:
      return "unknown error code";
  }
}
