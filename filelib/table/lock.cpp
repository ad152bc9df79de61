// lock.cpp - whole-file advisory locks (flock(2)) on an open table: the
// exclusive lock that each change of a table open for writing takes, and
// TFDLOCK, which takes the shared or the exclusive lock for as long as the
// caller wants.
//
// A change runs under the exclusive lock: before an append the record
// count is read again from the header on disk, so that records another
// writer appended are counted, and after the record is written the header
// is written back with the new count and the lock let go.  A second
// writer that takes the same lock (this library, or any program that locks
// the table file with flock, as Perl XBase's lockex does) waits up to
// TfLockWait milliseconds and then fails with TFE_DLOCK_BUSY.  A table open
// read-only takes no lock unless asked: readers are never held up.
#include <errno.h>
#include <sys/file.h>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/per_slot.h"
#include "filelib/core/seam.h"
#include "filelib/table/table.h"

namespace tf::table {

namespace {

// What each slot holds.  kForChange is the lock of one change, let go at
// its end; the others are the caller's, from TFDLOCK.
enum class Held : unsigned char { kNone, kShared, kExclusive, kForChange };

tf::PerSlot<Held> held;

// The counts before an append whose record is not written yet, to be put
// back when its write fails: a record is counted only once it is written.
struct Append {
  bool pending = false;
  RNum nrecs = 0;
  RNum trackrecs = 0;
  RNum delchain = 0;
  FlgT flags = 0;
};
tf::PerSlot<Append> appends;

// A slot given back holds no lock: its descriptor has gone.
void releaseHeld(SlotT *slot) {
  HdlT handle = tf::handleOf(slot);
  if (Held *h = held.find(handle)) *h = Held::kNone;
  if (Append *a = appends.find(handle)) *a = Append{};
}

// flock(2) with `operation`, waiting up to TfLockWait milliseconds; 0 or a
// code.
int lockWithin(int fd, int operation) {
  static const bool registered = (tf::addSlotRelease(releaseHeld), true);
  (void)registered;
  int rc = tf::waitForLock(fd, operation);
  return rc == 0 ? 0 : rc > 0 ? TFE_DLOCK_BUSY : TFE_DLOCK_LOCK;
}

void unlock(int fd) { tf::seam::sys.flock(fd, LOCK_UN); }

}  // namespace

int refreshCounts(SlotT *slot) {
  unsigned char hdr[kHdrSize];
  if (TFLREAD(slot->oshandle, 0, hdr, kHdrSize) != static_cast<LngT>(kHdrSize))
    return TFE_DHDR_READ;
  RNum count = tf::getLE32n(hdr + kHdrRecCount);
  if (count > slot->nrecs) slot->nrecs = count;
  if (slot->version != kNoExtension && hdr[kHdrMarkT] == kMarkT && hdr[kHdrMarkF] == kMarkF) {
    // Every change of the chain writes the header before its lock goes, so
    // the header's head is the newest unless this handle has one of its
    // own still to write.
    RNum tracked = tf::getLE32n(hdr + kHdrTrackRecs);
    bool ownPending = (slot->flags & TF_FLAG_HDRCHANGED) != 0;
    if (tracked > slot->trackrecs || (tracked == slot->trackrecs && !ownPending)) {
      slot->trackrecs = tracked;
      slot->delchain = tf::getLE32n(hdr + kHdrDelChain);
    }
  }
  return 0;
}

int beginChange(HdlDbf handle, SlotT *slot) {
  Held &h = held[handle];
  // Counts read again when the lock was taken stay right while it is held.
  if (h == Held::kExclusive || h == Held::kForChange) return 0;
  if (h == Held::kShared) unlock(slot->oshandle);
  if (int code = lockWithin(slot->oshandle, LOCK_EX)) {
    if (h == Held::kShared && lockWithin(slot->oshandle, LOCK_SH) != 0) h = Held::kNone;
    return code;
  }
  h = Held::kForChange;
  if (int code = refreshCounts(slot)) {
    unlock(slot->oshandle);
    h = Held::kNone;
    return code;
  }
  return 0;
}

void noteAppend(HdlDbf handle, const SlotT *slot) {
  appends[handle] = Append{true, slot->nrecs, slot->trackrecs, slot->delchain, slot->flags};
}

void undoAppend(HdlDbf handle, SlotT *slot) {
  Append &a = appends[handle];
  if (a.pending) {
    slot->nrecs = a.nrecs;
    slot->trackrecs = a.trackrecs;
    slot->delchain = a.delchain;
    slot->flags = a.flags;
  }
  a = Append{};
}

int endChange(HdlDbf handle, SlotT *slot) {
  appends[handle] = Append{};
  publishCounts(handle, slot);
  if (held[handle] != Held::kForChange) return 0;
  int code = _TFDHDR(handle) == 0 ? 0 : TfErr;
  unlock(slot->oshandle);
  held[handle] = Held::kNone;
  return code;
}

void abandonChange(HdlDbf handle, SlotT *slot) {
  if (held[handle] != Held::kForChange) return;
  unlock(slot->oshandle);
  held[handle] = Held::kNone;
}

}  // namespace tf::table

extern "C" {

IntT TFDLOCK(HdlDbf handle, IntT mode) {
  using tf::table::Held;
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DLOCK_HANDLE);
  if (mode != TF_LOCK_NONE && mode != TF_LOCK_SHARED && mode != TF_LOCK_EXCLUSIVE)
    return tf::fail(TFE_DLOCK_MODE);
  Held &h = tf::table::held[handle];
  if (mode == TF_LOCK_NONE) {
    int code = 0;
    if (h == Held::kExclusive || h == Held::kForChange) code = _TFDHDR(handle) == 0 ? 0 : TfErr;
    if (h != Held::kNone) tf::table::unlock(slot->oshandle);
    h = Held::kNone;
    return code == 0 ? 0 : tf::fail(code);
  }
  // Changing a lock with flock(2) may let it go for a moment; the caller
  // asked for the new one either way.
  if (int code = tf::table::lockWithin(slot->oshandle, mode == TF_LOCK_SHARED ? LOCK_SH : LOCK_EX))
    return tf::fail(code);
  h = mode == TF_LOCK_SHARED ? Held::kShared : Held::kExclusive;
  if (mode == TF_LOCK_EXCLUSIVE && !tf::table::readOnly(slot)) {
    if (int code = tf::table::refreshCounts(slot)) return tf::fail(code);
  }
  return 0;
}

}  // extern "C"
