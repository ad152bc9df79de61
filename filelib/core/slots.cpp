// slots.cpp - finding and releasing slots of the table TfFile, the
// length of a slot's file (TFSLOTFLEN), and the overlap-safe byte copy that
// every layer uses for moves within a buffer.
//
// Slots are made in blocks as handles are first needed (per_slot.h) and
// never move.  Which slots are taken is kept beside each slot and changes
// only under one lock, so that threads opening and closing files at once
// never get the same handle; what a slot holds belongs to the thread that
// uses its handle.
//
// A slot owns the buffers made for it: a table's record buffer, descriptor
// array and dictionary; an index's key-expression copy, node path (one array
// of 33 levels whose element 0 is a sentinel, reached through `first`, which
// points at element 1) and NTX offset scratch.  Releasing a slot frees the
// plain blocks itself and leaves structures of a layer above (the
// dictionary) to the release routine that layer registered; then it zeroes
// the whole slot, so nothing of the last user is left for the next one.  The
// file itself is closed by the caller beforehand.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "filelib/core/core.h"
#include "filelib/core/per_slot.h"

namespace {

// A slot, first so that a slot's address is its cell's, with its handle and
// whether an open has taken it.
struct Cell {
  SlotT slot;
  HdlT handle;
  bool taken;
};

tf::PerSlot<Cell> cells;
std::mutex takenLock;
std::atomic<int> slotsMade{0};

// A free slot that belongs to no handle, for lookups of handles without one.
SlotT *blankSlot() {
  thread_local Cell blank;
  blank = Cell{};
  blank.slot.oshandle = -1;
  return &blank.slot;
}

// Release routines of the layers above (six today: table locks,
// read-ahead, the read-only map, shared counts, the field dictionary,
// index locks), with room to spare: one past the room would not be called.
constexpr int kMaxReleases = 16;
// Registered under takenLock; a routine is in place before the count
// that makes it visible.
tf::SlotRelease releases[kMaxReleases];
std::atomic<int> releaseCount{0};

}  // namespace

namespace tf {

HdlT handleOf(const SlotT *slot) { return reinterpret_cast<const Cell *>(slot)->handle; }

void setSlotName(SlotT *slot, const char *name) {
  std::size_t n = std::strlen(name);
  if (n > TF_NAME_MAX - 1) n = TF_NAME_MAX - 1;
  std::memcpy(slot->name, name, n);
  slot->name[n] = '\0';
}

void addSlotRelease(SlotRelease release) {
  std::lock_guard<std::mutex> lock(takenLock);
  int count = releaseCount.load();
  for (int i = 0; i < count; ++i)
    if (releases[i] == release) return;
  if (count < kMaxReleases) {
    releases[count] = release;
    releaseCount.store(count + 1);
  }
}

void moveBytes(void *dest, const void *src, std::size_t length) {
  if (length != 0) std::memmove(dest, src, length);
}

}  // namespace tf

extern "C" {

int _TFGETFSTRUCT(void) {
  std::lock_guard<std::mutex> lock(takenLock);
  for (int n = 1; n <= TF_MAX_SLOTS; ++n) {
    Cell *c = cells.make(n);
    if (c == nullptr) return -1;
    if (c->taken) continue;
    c->taken = true;
    c->handle = static_cast<HdlT>(n);
    if (n > slotsMade.load(std::memory_order_relaxed)) slotsMade.store(n);
    return n;
  }
  return -1;
}

int _TFPUTFSTRUCT(HdlT handle) {
  Cell *c = cells.find(handle);
  if (c == nullptr) return 0;
  SlotT *s = &c->slot;
  for (int i = 0, count = releaseCount.load(); i < count; ++i) releases[i](s);
  FREEN(s->recbuf);
  FREEN(s->fields);
  FREEN(s->keyexpr);
  if (s->first != nullptr) {
    // Page buffers left in any level (an index given back after a failure)
    // go with the path, so no error path can leak them.
    for (int level = 0; level < TF_NODE_LEVELS; ++level) FREEN(s->first[level].data);
    FREEN(s->first - 1);
  }
  FREEN(s->offtab);
  // Every field zero, the handle -1: a free slot holds no file.
  *s = SlotT{};
  s->oshandle = -1;
  std::lock_guard<std::mutex> lock(takenLock);
  c->taken = false;
  return 0;
}

SlotT *TFSLOT(IntT handle) {
  Cell *c = cells.find(handle);
  return c == nullptr ? nullptr : &c->slot;
}

IntT TFSLOTCOUNT(void) { return static_cast<IntT>(slotsMade.load()); }

PosT TFSLOTFLEN(IntT handle) {
  SlotT *s = TFSLOT(handle);
  if (s == nullptr || s->kind == TF_KIND_FREE) return tf::fail(TFE_SLOTLEN_HANDLE);
  return TFLFLEN(s->oshandle);
}

}  // extern "C"

SlotT &TfSlotTable::operator[](int handle) const {
  SlotT *s = TFSLOT(static_cast<IntT>(handle));
  return s != nullptr ? *s : *blankSlot();
}
