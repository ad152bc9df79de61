// harness.h - what every fuzz target shares: the in-memory file system, the
// library's settings put back to their initial values before each input, and
// the checks that hold after every input whatever its bytes: no slot left
// taken, no block of ALLOCN left live, no descriptor left open.  A broken
// check aborts, which libFuzzer reports as a crash with the input kept.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstdio>
#include <cstdlib>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "tests/support/memfs.h"
#include "tests/support/settings.h"

namespace fuzz {

using testing_support::MemFs;

// Files grow to at most this many bytes; a write beyond fails like a full disk.
constexpr std::size_t kFileLimit = 4u << 20;

[[noreturn]] inline void broken(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s (TfErr %d)\n", what, TfErr);
  std::abort();
}

inline void check(bool ok, const char *what) {
  if (!ok) broken(what);
}

// An empty in-memory disk and the settings as a program finds them at start.
inline void freshStart() {
  static bool installed = false;
  if (!installed) {
    MemFs::install(kFileLimit);
    installed = true;
  }
  MemFs::clear();
  tf::seam::reset();
  testing_support::initialSettings();
}

inline bool noSlotTaken() {
  for (int i = 1; i <= TF_MAX_SLOTS; ++i)
    if (TfFile[i].kind != TF_KIND_FREE) return false;
  return true;
}

// Everything the library took is given back.
inline void checkReleased(const char *when) {
  if (!noSlotTaken()) {
    std::fprintf(stderr, "after %s: ", when);
    broken("a slot is still taken");
  }
  if (tf::seam::liveBlocks() != 0) {
    std::fprintf(stderr, "after %s: %ld blocks live: ", when,
                 tf::seam::liveBlocks());
    broken("ALLOCN blocks leaked");
  }
  if (MemFs::openCount() != 0) {
    std::fprintf(stderr, "after %s: ", when);
    broken("a file descriptor is still open");
  }
}

// A failure reports a code.
inline void checkFailed(const char *what) {
  if (TfErr == 0) {
    std::fprintf(stderr, "%s: ", what);
    broken("failure without an error code");
  }
}

// Judges an open's result: true when it failed, cleanly (a code, nothing
// kept); otherwise checks that the handle is an open slot of `kind` (for
// indexes: of either format).
inline bool openFailed(HdlT h, BytT kind, const char *what) {
  if (h < 0) {
    checkFailed(what);
    checkReleased(what);
    return true;
  }
  bool ok = h >= 1 && h <= TF_MAX_SLOTS &&
            (kind == TF_KIND_NDX ? TfFile[h].kind >= TF_KIND_NDX : TfFile[h].kind == kind);
  if (!ok) {
    std::fprintf(stderr, "%s: ", what);
    broken("the handle is not an open file of the kind asked for");
  }
  return false;
}

}  // namespace fuzz

#endif  // FUZZ_HARNESS_H
