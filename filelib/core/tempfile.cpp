// tempfile.cpp - temporary files of the library's own: the file a routine
// writes in full beside the file it will replace (a packed table, a rebuilt
// index) and the scratch files of a sort.
//
// A temporary file is created exclusively under a name of its own,
// "<base>.<tag><n>", trying the next n while a name is taken, so nothing
// is ever written through a name (or a link) that someone else made.  The
// handle of the creation stays open until the end.  Put in place, the file
// is given the old file's owner and permission bits through that handle,
// forced to disk through it and renamed over the old name while that name
// still holds it, so that a kill at any moment leaves the old file or the
// new one; the caller forces the directory once it has done what must
// follow the rename.
#include <errno.h>
#include <signal.h>

#include <cstdio>

#include "filelib/core/core.h"
#include "filelib/core/held.h"

namespace tf {

namespace {
// Numbers tried before every name counts as taken.
constexpr int kTempAttempts = 1000;
}  // namespace

HdlT createTemporary(const char *base, const char *tag, char *name) {
  // A name found taken is no failure: the cause stays what it was.
  int code = TFERRCODE(), sysErrno = TFERRNO();
  char file[kTempNameMax];
  std::snprintf(file, sizeof file, "%s", TFERRFILE());
  for (int n = 0; n < kTempAttempts; ++n) {
    int len = std::snprintf(name, kTempNameMax, "%s.%s%d", base, tag, n);
    if (len < 0 || static_cast<std::size_t>(len) >= kTempNameMax) break;
    // An interrupt between the creation and the note that the file is a
    // temporary one would leave it behind.
    HdlT h;
    {
      InterruptsHeld interrupts;
      h = TFLCREATENEW(name);
      int createErrno = errno;
      if (h >= 0) held::markTemporary(name);
      errno = createErrno;
    }
    if (h >= 0) {
      clearCause();
      if (sysErrno != 0) noteSystemCause(sysErrno, file);
      if (code != 0) noteCode(code);
      return h;
    }
    if (errno != EEXIST) {
      name[0] = '\0';
      return -1;
    }
  }
  name[0] = '\0';
  errno = EEXIST;
  return -1;
}

InterruptsHeld::InterruptsHeld() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &interrupts, &before_);
}

InterruptsHeld::~InterruptsHeld() {
  int keep = errno;
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  errno = keep;
}

TempFile::~TempFile() {
  if (handle_ < 0 && name_[0] == '\0') return;
  int keep = TfErr;
  if (handle_ >= 0) TFLCLOSE(handle_);
  if (name_[0] != '\0') TFLDELETE(name_);
  TfErr = keep;
}

bool TempFile::create(const char *base, const char *tag) {
  handle_ = createTemporary(base, tag, name_);
  return handle_ >= 0;
}

TempFile::Step TempFile::replace(const char *target, bool modeRequired) {
  Step step = prepare(target, modeRequired);
  return step == Step::kDone ? moveOver(target) : step;
}

TempFile::Step TempFile::prepare(const char *target, bool modeRequired) {
  if (copyModeTo(target, handle_) != 0 && modeRequired) return Step::kMode;
  if (syncHandle(handle_) != 0) return Step::kSync;
  return Step::kDone;
}

TempFile::Step TempFile::moveOver(const char *target) {
  bool found = TFLRENAME(name_, const_cast<StrP>(target)) == 0;
  int why = errno;
  // Whatever the name holds now, the file written is no longer under it.
  if (!found && why == ESTALE) {
    held::forget(name_);
    name_[0] = '\0';
  }
  errno = why;
  if (!found) return Step::kRename;
  name_[0] = '\0';
  return Step::kDone;
}

void TempFile::keep() {
  if (name_[0] == '\0') return;
  held::forget(name_);
  name_[0] = '\0';
}

HdlT TempFile::release() {
  HdlT h = handle_;
  handle_ = -1;
  return h;
}

}  // namespace tf

extern "C" void TFLREMOVETEMPS(void) { tf::held::removeTemporaries(); }
