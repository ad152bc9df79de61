// lock.cpp - whole-file advisory locks (flock(2)) on an open index, so
// that two processes changing one index apart from its table never write
// over each other's pages.
//
// An index slot keeps the pages of its node path and the header's root and
// page count in memory, and writes them back later (a flush, the header
// rewrite of _TFIFLUSH or TFICLOSE).  So the first change (TFIPUTKEY,
// TFIDELKEY) takes the exclusive lock, waiting up to TfLockWait
// milliseconds (else TFE_ILOCK_BUSY), and keeps it until the pages and the
// header are on the file: with TfAutoFlush that is the end of the change,
// else the next _TFIFLUSH or the close.  Taking the lock reads the root and
// the page count again from the header and lets go of the pages held, so
// that what another writer did in between is seen.  TFILOCK takes the
// shared or the exclusive lock for as long as the caller wants: a reader
// that wants a tree no one changes meanwhile takes the shared one; readers
// that take none are never held up.
#include <sys/file.h>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/per_slot.h"
#include "filelib/core/seam.h"
#include "filelib/index/index.h"
#include "filelib/index/layout.h"

namespace tf::ix {

namespace {

// What each index slot holds.  kForChange is the lock of changes not yet
// written back; the others are the caller's, from TFILOCK.
enum class Held : unsigned char { kNone, kShared, kExclusive, kForChange };

tf::PerSlot<Held> held;

void releaseHeld(SlotT *slot) {
  if (Held *h = held.find(tf::handleOf(slot))) *h = Held::kNone;
}

int lockIndex(const SlotT *s, int operation) {
  static const bool registered = (tf::addSlotRelease(releaseHeld), true);
  (void)registered;
  int rc = tf::waitForLock(s->oshandle, operation);
  return rc == 0 ? 0 : rc > 0 ? TFE_ILOCK_BUSY : TFE_ILOCK_LOCK;
}

// The root and page count from the header on disk, and no page held.
int reload(SlotT *s) {
  unsigned char hdr[kNtxPageLen] = {};
  if (s->pagelen > sizeof hdr) return TFE_ILOCK_RELOAD;
  LngT got = TFLREAD(s->oshandle, 0, hdr, s->pagelen);
  PosT length = TFLFLEN(s->oshandle);
  if (got != static_cast<LngT>(s->pagelen) || length < 0) return TFE_ILOCK_RELOAD;
  NNum onDisk = static_cast<NNum>(length / static_cast<PosT>(s->pagelen));
  NNum root, pages;
  if (s->kind == TF_KIND_NDX) {
    root = tf::getLE32n(hdr + ndx::kHdrRoot);
    pages = tf::getLE32n(hdr + ndx::kHdrPages);
    if (onDisk > pages) pages = onDisk;
  } else {
    root = static_cast<NNum>(tf::getLE32(hdr + ntx::kHdrRoot) / s->pagelen);
    pages = onDisk;
  }
  if (root < 1 || root >= pages) return TFE_ILOCK_RELOAD;
  s->root = s->hdrroot = root;
  s->pages = s->hdrpages = pages;
  for (NodeT *level = s->first; level <= s->high; ++level) {
    level->page = 0;
    level->entry = 0;
    level->state = 0;
  }
  rewind(s);
  return 0;
}

}  // namespace

int lockForChange(HdlNdx handle, SlotT *s) {
  Held &h = held[handle];
  if (h == Held::kExclusive || h == Held::kForChange) return 0;
  if (h == Held::kShared) tf::seam::sys.flock(s->oshandle, LOCK_UN);
  if (int code = lockIndex(s, LOCK_EX)) {
    if (h == Held::kShared && lockIndex(s, LOCK_SH) != 0) h = Held::kNone;
    return tf::fail(code);
  }
  if (int code = reload(s)) {
    tf::seam::sys.flock(s->oshandle, LOCK_UN);
    h = Held::kNone;
    return tf::fail(code);
  }
  h = Held::kForChange;
  return 0;
}

void writtenBack(HdlNdx handle, const SlotT *s) {
  Held *h = held.find(handle);
  if (h == nullptr || *h != Held::kForChange) return;
  tf::seam::sys.flock(s->oshandle, LOCK_UN);
  *h = Held::kNone;
}

}  // namespace tf::ix

extern "C" {

IntT TFILOCK(HdlNdx handle, IntT mode) {
  using tf::ix::Held;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr || (mode != TF_LOCK_NONE && mode != TF_LOCK_SHARED && mode != TF_LOCK_EXCLUSIVE))
    return tf::fail(TFE_ILOCK_HANDLE);
  Held &h = tf::ix::held[handle];
  if (mode == TF_LOCK_NONE) {
    // Changes go to the file before the lock does.
    if ((h == Held::kExclusive || h == Held::kForChange) && _TFIFLUSH(handle) != 0) return -1;
    if (h != Held::kNone) tf::seam::sys.flock(s->oshandle, LOCK_UN);
    h = Held::kNone;
    return 0;
  }
  if (h == Held::kForChange || h == Held::kExclusive) {
    // Already the writer: a shared lock asked for now keeps the changes.
    if (mode == TF_LOCK_EXCLUSIVE) h = Held::kExclusive;
    return 0;
  }
  if (int code = tf::ix::lockIndex(s, mode == TF_LOCK_SHARED ? LOCK_SH : LOCK_EX))
    return tf::fail(code);
  if (int code = tf::ix::reload(s)) {
    tf::seam::sys.flock(s->oshandle, LOCK_UN);
    h = Held::kNone;
    return tf::fail(code);
  }
  h = mode == TF_LOCK_SHARED ? Held::kShared : Held::kExclusive;
  return 0;
}

}  // extern "C"
