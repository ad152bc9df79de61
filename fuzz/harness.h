// harness.h - what every fuzz target shares: the in-memory file system, the
// library's settings put back to their initial values before each input, and
// the checks that hold after every input whatever its bytes: no slot left
// taken, no block of ALLOCN left live, no descriptor left open.  A broken
// check aborts, which libFuzzer reports as a crash with the input kept.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "filelib/core/core.h"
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
  for (int i = 1; i <= TFSLOTCOUNT(); ++i)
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
    std::fprintf(stderr, "after %s: %ld blocks live: ", when, tf::seam::liveBlocks());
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
  bool ok = h >= 1 && TFSLOT(h) != nullptr &&
            (kind == TF_KIND_NDX ? TfFile[h].kind >= TF_KIND_NDX : TfFile[h].kind == kind);
  if (!ok) {
    std::fprintf(stderr, "%s: ", what);
    broken("the handle is not an open file of the kind asked for");
  }
  return false;
}

// The index targets' start: option bits of the input's first byte (0x01
// TfAutoFlush, 0x02 TfFlushGet), the rest as the index file `file` of
// format `type`, opened as `name`.  The handle, or -1 when the open failed
// cleanly.
inline HdlNdx openIndexInput(const std::uint8_t *data, std::size_t size, BytT type,
                             const char *file, char *name) {
  freshStart();
  TfIndexType = type;
  TfAutoFlush = (data[0] & 0x01) ? 1 : 0;
  TfFlushGet = (data[0] & 0x02) ? 1 : 0;
  MemFs::put(file, data + 1, size - 1);
  TfErr = 0;
  HdlNdx h = TFIOPEN(name);
  return openFailed(h, TF_KIND_NDX, "TFIOPEN") ? -1 : h;
}

// Releases what a failed TFICLOSE kept: the page buffers, the file and the
// slot.
inline void giveBackIndex(HdlNdx h) {
  SlotT &s = TfFile[h];
  for (NodeT *level = s.first; level != nullptr && level <= s.high; ++level) {
    FREEN(level->data);
    level->data = nullptr;
  }
  TFLCLOSE(s.oshandle);
  _TFPUTFSTRUCT(h);
}

// Closes an index and opens it again under `name`: the new handle, or -1
// when the close failed (a close whose pages cannot be written, such as a
// hostile page number beyond the disk's limit, keeps the slot for another
// try; it is given back here).  An index closed without error must open.
inline HdlNdx closeAndReopen(HdlNdx h, char *name) {
  TfErr = 0;
  if (TFICLOSE(h) != 0) {
    checkFailed("TFICLOSE");
    giveBackIndex(h);
    checkReleased("a failed TFICLOSE");
    return -1;
  }
  checkReleased("TFICLOSE");
  TfErr = 0;
  h = TFIOPEN(name);
  check(h > 0, "an index closed without error does not open again");
  return h;
}

}  // namespace fuzz

#endif  // FUZZ_HARNESS_H
