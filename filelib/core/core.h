// core.h - internals of the foundation layer shared by every layer above it:
// the slot-table routines and their release hooks, the failure helpers
// through which every code is stored, handle lookup, the bounded byte
// copy and temporary files.  Not part of the public surface.
#ifndef FILELIB_CORE_CORE_H
#define FILELIB_CORE_CORE_H

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "filelib/filelib.h"

extern "C" {
// Takes the lowest free slot, making it when needed, and returns its
// handle; -1 when no memory is left for it.  Stores no code.  The slot is
// taken until _TFPUTFSTRUCT gives it back (SlotClaim does on failure).
int _TFGETFSTRUCT(void);
// Releases a slot and everything it owns; always 0.
int _TFPUTFSTRUCT(HdlT handle);
}

namespace tf {

// The first failure since the cause was last cleared (errors.cpp): its
// code, the system's errno and the file, for TFERRCODE, TFERRNO, TFERRFILE.
// A public call that does a whole job clears it as it starts.
void clearCause();
// Records `code` as the cause when no failure is recorded yet, or when
// only the system's part of one is (noteSystemCause came first).
void noteCode(int code);
// Records errno and `file` (may be null) of a failed system call as the
// cause, when none is recorded yet.
void noteSystemCause(int sysErrno, const char *file);

// Stores `code` in TfErr and returns -1: `return fail(TFE_DOPEN_VERSION);`
inline int fail(int code) {
  TfErr = code;
  noteCode(code);
  return -1;
}

// The same for routines that return a handle: `return failHandle(TFE_IOPEN_OPEN);`
inline HdlT failHandle(int code) {
  TfErr = code;
  noteCode(code);
  return -1;
}

// The same for routines that return a pointer.
template <class T = void>
inline T *failNull(int code) {
  TfErr = code;
  noteCode(code);
  return nullptr;
}

// The slot of `handle` when it has one that holds exactly `kind`.
inline SlotT *slotOf(HdlT handle, BytT kind) {
  SlotT *slot = TFSLOT(handle);
  return slot != nullptr && slot->kind == kind ? slot : nullptr;
}

// The slot of `handle` when it has one that is an index of either format.
inline SlotT *indexSlotOf(HdlT handle) {
  SlotT *slot = TFSLOT(handle);
  return slot != nullptr && (slot->kind == TF_KIND_NDX || slot->kind == TF_KIND_NTX) ? slot
                                                                                     : nullptr;
}

// The handle of a slot that TFSLOT or TfFile gave; 0 for the scratch slot
// of a handle without one.
HdlT handleOf(const SlotT *slot);

// A slot taken by an open operation: given back when the claim ends,
// unless keep() says the open got as far as its own clean-up.
class SlotClaim {
 public:
  SlotClaim() : handle_(_TFGETFSTRUCT()) {}
  ~SlotClaim() {
    if (handle_ > 0) _TFPUTFSTRUCT(static_cast<HdlT>(handle_));
  }
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  int handle() const { return handle_; }
  void keep() { handle_ = -1; }

 private:
  int handle_;
};

// The name that the last successful TFLOPEN or TFLCREATE really opened,
// after case-insensitive resolution.  Open operations copy it into the
// slot's `name`.
const char *lastOpenedName();

// Copies a NUL-terminated name into a slot's name field, cut to fit.
void setSlotName(SlotT *slot, const char *name);

// A routine of a layer above that frees what it hung on a slot (the table
// layer's field dictionary).  Giving a slot back calls every registered one
// first, whatever the slot's kind; each must leave a slot it has nothing in
// alone.  Registering the same routine twice registers it once.
using SlotRelease = void (*)(SlotT *slot);
void addSlotRelease(SlotRelease release);

// flock(2) with `operation` (LOCK_SH or LOCK_EX) on `fd`, tried again every
// 10 ms for up to TfLockWait milliseconds (filelock.cpp): 0; 1 when another
// process held the file all that time; -1, errno set, when the system
// refused.
int waitForLock(int fd, int operation);

// Copies `length` bytes from `src` to `dest`; the two may overlap.  Nothing
// is read or written when `length` is 0, so either pointer may then be null.
void moveBytes(void *dest, const void *src, std::size_t length);

// A block from ALLOCN that FREEN gives back on every exit unless release()
// hands it on: `tf::Block buf{ALLOCN(n)}; if (buf.p == nullptr) ...`.
struct Block {
  AnyP p = nullptr;
  Block() = default;
  explicit Block(AnyP block) : p(block) {}
  ~Block() { FREEN(p); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  AnyP release() {
    AnyP q = p;
    p = nullptr;
    return q;
  }
};

// Gives the file open on `handle` the owner and group of the file `from`
// when the process may set them (else they stay), then its permission
// bits.  0, or -1 with errno when `from` cannot be looked at or the bits
// cannot be set.
int copyModeTo(const char *from, HdlT handle);
// Forces what was written through `handle` to disk; 0, or -1 with errno.
int syncHandle(HdlT handle);

// Room for the name of a temporary file, its NUL included.
constexpr std::size_t kTempNameMax = 4096;

// Creates a temporary file beside `base`, named "<base>.<tag><n>" for the
// first n from 0 whose name is free, exclusively (TFLCREATENEW: a name that
// exists, also as a link, is never used).  Returns the handle with the name
// in `name` (kTempNameMax bytes), or -1 with `name` empty and errno set:
// EEXIST when no name was free, else the creation's error.  The file is
// recorded as a temporary one: TFLREMOVETEMPS deletes it until it is
// renamed into place or deleted.
HdlT createTemporary(const char *base, const char *tag, char *name);

// Holds back SIGINT, SIGTERM and SIGHUP, whose handlers call TFLREMOVETEMPS,
// for as long as it lives: a step that must not be cut in two by them (a
// creation and the note that the file is temporary, a row of renames) is
// done inside one.  The signals come in when it ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld &) = delete;
  InterruptsHeld &operator=(const InterruptsHeld &) = delete;

 private:
  sigset_t before_;
};

// A temporary file that goes away with its owner unless it replaced the
// file it was written for: the destructor closes it and deletes it, and
// leaves TfErr as it was.  Its handle stays open from the creation to the
// end; everything done to the file itself goes through it.
class TempFile {
 public:
  // What replace() stopped at.
  enum class Step { kDone, kMode, kSync, kRename };

  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  // createTemporary() beside `base`; false, with errno, when it fails.
  bool create(const char *base, const char *tag);
  // Puts the finished file in place of `target`: gives it, through its
  // handle, the owner (where allowed) and permission bits of `target` (a
  // failure counts only when `modeRequired`; without a `target` the file
  // keeps what it was created with), forces it to disk and renames it over
  // `target` while its name still holds it.  The directory is the caller's
  // to force.  On any step but kDone `target` is untouched, or, when the
  // name was found to hold another file after the rename, no longer the
  // old file but never written to.
  Step replace(const char *target, bool modeRequired);
  // The two halves of replace(), for files that are to replace theirs in a
  // row: prepare() gives the owner and bits and forces the file to disk
  // (kMode, kSync or kDone), moveOver() renames it (kRename or kDone).
  Step prepare(const char *target, bool modeRequired);
  Step moveOver(const char *target);
  // Hands the open handle to the caller, who closes it; the file is no
  // longer deleted by the destructor when replace() put it in place.
  HdlT release();
  // Leaves the file on disk under its name, no longer a temporary file
  // that the destructor or an interrupt removes: a record names it.
  void keep();

  HdlT handle() const { return handle_; }
  StrP name() { return name_; }

 private:
  HdlT handle_ = -1;
  char name_[kTempNameMax] = {};
};

}  // namespace tf

#endif  // FILELIB_CORE_CORE_H
