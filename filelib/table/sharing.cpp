// sharing.cpp - the counts of a table or memo file that every handle this
// process has open on it shares: a record appended through one handle is
// counted by the others from their next look at the count (TFDSIZE, or a
// read or write past the count they knew), without reading the header
// again; a memo written through one is read through the others, and the
// next memo written through any goes after it.  Handles are
// grouped by the file's device and inode, so two names of one file are one
// group, and a file that replaced the old one under its name (a pack) is
// another.  Another process's appends are counted as before: by the next
// change, which reads the header under the table's lock.
//
// The group's counts are only raised, never lowered, and only after the
// change that made them is in the file: a handle that catches up never
// counts a record that is not written.
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <new>

#include "filelib/core/per_slot.h"
#include "filelib/core/seam.h"
#include "filelib/table/table.h"

namespace tf::table {

namespace {

struct Group {
  int users = 0;
  // The highest record count (of a memo file: next free block) any handle
  // of the group has written, read without the lock to tell whether there
  // is anything to catch up with.
  std::atomic<RNum> count{0};
  // Under `lock`: the tracked count that came with a record count.
  RNum tracked = 0;
  std::mutex lock;
};

// What each handle on a table or memo file holds.  A group is made only
// when a second handle opens a file, so a file open once costs nothing.
struct Member {
  bool joined = false;  // under membersLock, like dev, ino
  dev_t dev = 0;
  ino_t ino = 0;
  std::atomic<Group *> group{nullptr};
};

std::mutex membersLock;
tf::PerSlot<Member> members;

Group *groupOf(IntT handle) {
  Member *m = members.find(handle);
  return m == nullptr ? nullptr : m->group.load(std::memory_order_acquire);
}

// Takes the slot out of its group, freeing a group nobody uses.
void leave(SlotT *slot) {
  Member *m = members.find(tf::handleOf(slot));
  if (m == nullptr) return;
  std::lock_guard<std::mutex> hold(membersLock);
  m->joined = false;
  Group *g = m->group.exchange(nullptr);
  if (g != nullptr && --g->users == 0) {
    g->~Group();
    FREEN(g);
  }
}

}  // namespace

void joinGroup(IntT handle, SlotT *slot) {
  static const bool registered = (tf::addSlotRelease(leave), true);
  (void)registered;
  leave(slot);
  Member *m = members.make(handle);
  struct stat st;
  // Without memory or a look at the file, the handle stays on its own,
  // counting others' records at its next change as before.
  // A file system without inode numbers (0) cannot tell files apart.
  if (m == nullptr || tf::seam::sys.fstat(slot->oshandle, &st) != 0 || st.st_ino == 0) return;
  std::lock_guard<std::mutex> hold(membersLock);
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  m->joined = true;
  for (int n = 1, made = TFSLOTCOUNT(); n <= made; ++n) {
    Member *other = n == handle ? nullptr : members.find(n);
    if (other == nullptr || !other->joined || other->dev != m->dev || other->ino != m->ino)
      continue;
    Group *g = other->group.load(std::memory_order_relaxed);
    if (g == nullptr) {
      void *room = ALLOCN(static_cast<DwdT>(sizeof(Group)));
      if (room == nullptr) return;
      g = new (room) Group;
      // The header just read holds what the other handle wrote so far.
      g->count.store(slot->kind == TF_KIND_MEMO ? slot->nextblk : slot->nrecs);
      g->tracked = slot->kind == TF_KIND_MEMO ? 0 : slot->trackrecs;
      g->users = 1;
      other->group.store(g, std::memory_order_release);
    }
    ++g->users;
    m->group.store(g, std::memory_order_release);
    return;
  }
}

void publishCounts(IntT handle, const SlotT *slot) {
  Group *g = groupOf(handle);
  if (g == nullptr) return;
  const bool memo = slot->kind == TF_KIND_MEMO;
  const RNum count = memo ? slot->nextblk : slot->nrecs;
  std::lock_guard<std::mutex> hold(g->lock);
  if (count <= g->count.load(std::memory_order_relaxed)) return;
  g->tracked = memo ? 0 : slot->trackrecs;
  g->count.store(count, std::memory_order_release);
}

void catchUp(IntT handle, SlotT *slot) {
  Group *g = groupOf(handle);
  if (g == nullptr) return;
  const bool memo = slot->kind == TF_KIND_MEMO;
  if (g->count.load(std::memory_order_acquire) <= (memo ? slot->nextblk : slot->nrecs)) return;
  std::lock_guard<std::mutex> hold(g->lock);
  const RNum count = g->count.load(std::memory_order_relaxed);
  if (memo) {
    slot->nextblk = count;
    return;
  }
  // Records appended under tracking were counted in both counts; the slot
  // takes the tracked count only when its own agreed with its record count,
  // as the header's reader does, so that the chain stays in force.
  if (slot->version != kNoExtension && slot->trackrecs == slot->nrecs && g->tracked == count)
    slot->trackrecs = g->tracked;
  slot->nrecs = count;
}

}  // namespace tf::table
