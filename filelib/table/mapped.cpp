// mapped.cpp - reading the records of a table open for reading only
// through a read-only map of the file (mapped.h).
//
// The map is made at the first read and covers the file's length at that
// moment; a record that does not lie wholly inside it (appended by another
// program since, or announced by the header but not held by the file) is
// read as before.  The map's pages are the page cache's: a record costs a
// copy and no system call.  Where the map cannot be made (no memory for
// it, a file system without maps, an injected failure) the table is read
// as before.  When another program cuts the file short under the map, the
// copy of a record that is gone fails (guardedCopy), that read fails with
// TFE_DREAD_CUT, and the table is read by pread from then on.
//
// Records read ahead (readahead.cpp) still go in batches while the map's
// pages are mostly not in memory: one batch of reads keeps many of the
// disk's requests in flight, where a fault on the map waits for each page
// in turn.  Whether they are is asked at the first read and again after
// 64, 128, 256, ... batches, until they are.
#include "filelib/table/mapped.h"

#include <sys/stat.h>

#include <limits>

#include "filelib/core/core.h"
#include "filelib/core/mapping.h"
#include "filelib/core/per_slot.h"
#include "filelib/core/seam.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

// In memory enough that reading ahead would gain little: nine tenths.
constexpr long long kResidentTenths = 9;
constexpr unsigned kFirstLook = 64;  // batches before the page cache is asked again

struct Map {
  bool tried = false;
  bool inMemory = false;
  const unsigned char *base = nullptr;
  std::int64_t length = 0;
  unsigned asks = 0;      // calls of servedByMap since the last look
  unsigned nextLook = 0;  // ... when the next look is due
};

tf::PerSlot<Map> maps;

void releaseMap(SlotT *slot) {
  Map *found = maps.find(tf::handleOf(slot));
  if (found == nullptr) return;
  tf::mapping::unmap(found->base, static_cast<std::size_t>(found->length));
  *found = Map{};
}

void lookAtPageCache(Map &m) {
  long long in = tf::mapping::resident(m.base, static_cast<std::size_t>(m.length));
  m.inMemory = in >= 0 && in * 10 >= m.length * kResidentTenths;
  m.asks = 0;
  m.nextLook = m.nextLook == 0 ? kFirstLook : m.nextLook * 2;
}

// The slot's map, made at the first call; null where it has none.
Map *mapOf(SlotT *slot) {
  if (!readOnly(slot)) return nullptr;
  Map &m = maps[tf::handleOf(slot)];
  if (!m.tried) {
    static const bool registered = (tf::addSlotRelease(releaseMap), true);
    (void)registered;
    m.tried = true;
    struct stat st;
    // The length is the map's own business: its failure is the map's.
    if (!tf::mapping::guardReady() || tf::seam::sys.fstat(slot->oshandle, &st) != 0 ||
        st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max())
      return nullptr;
    m.base = tf::mapping::map(slot->oshandle, static_cast<std::size_t>(st.st_size));
    if (m.base == nullptr) return nullptr;
    m.length = static_cast<std::int64_t>(st.st_size);
    lookAtPageCache(m);
  }
  return m.base == nullptr ? nullptr : &m;
}

bool inside(const Map &m, const SlotT *slot, std::int64_t pos) {
  return pos >= 0 && pos <= m.length - static_cast<std::int64_t>(slot->reclen);
}

}  // namespace

namespace tf::table {

FromMap copyFromMap(SlotT *slot, std::int64_t pos) {
  Map *m = mapOf(slot);
  if (m == nullptr || !inside(*m, slot, pos)) return FromMap::kNotMapped;
  if (tf::mapping::guardedCopy(slot->recbuf, m->base + pos, slot->reclen)) return FromMap::kCopied;
  // Cut short under the map: reads from now on.
  tf::mapping::unmap(m->base, static_cast<std::size_t>(m->length));
  m->base = nullptr;
  m->length = 0;
  return FromMap::kCut;
}

void prefetchFromMap(SlotT *slot, std::int64_t pos) {
  constexpr std::size_t kLine = 64;  // a cache line, as the processors in use have it
  const Map *m = mapOf(slot);
  if (m == nullptr || !inside(*m, slot, pos)) return;
  const unsigned char *at = m->base + pos;
  for (std::size_t i = 0; i < slot->reclen; i += kLine) __builtin_prefetch(at + i);
  __builtin_prefetch(at + slot->reclen - 1);
}

bool servedByMap(SlotT *slot, std::int64_t pos) {
  Map *m = mapOf(slot);
  if (m == nullptr || !inside(*m, slot, pos)) return false;
  if (!m->inMemory && ++m->asks >= m->nextLook * TF_READAHEAD_MAX) lookAtPageCache(*m);
  return m->inMemory;
}

}  // namespace tf::table
