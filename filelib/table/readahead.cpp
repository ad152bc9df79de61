// readahead.cpp - TFDREADAHEAD: the records a caller names ahead of reading
// them are read in one batch (filelib/core/batchio.h) and their images
// kept per slot until the next batch or the close; TFDREAD takes them from
// here (takeAhead).
//
// Only tables opened for reading only: no write of this program can then
// make a kept image differ from the file.  Each slot's batch queue is set
// up at its first batch; where that fails (no io_uring in the kernel, or
// forbidden), the slot reads its batches by pread until it is closed.
//
// A record that the table's map serves from memory (mapped.cpp) is not
// read ahead: it is kept as a number only, and its TFDREAD copies it from
// the map.
#include "filelib/table/readahead.h"

#include <cstring>

#include "filelib/core/batchio.h"
#include "filelib/core/core.h"
#include "filelib/core/per_slot.h"
#include "filelib/table/mapped.h"
#include "filelib/table/table.h"

static_assert(TF_READAHEAD_MAX == tf::batch::kMaxReads);

namespace {

using namespace tf::table;

// In `Kept::got`: the record is to be copied from the map.
constexpr LngT kFromMap = -2;
// How many entries ahead of the one taken a record of the map is brought
// into the caches: enough for memory to answer before its turn comes.
constexpr IntT kPrefetchDistance = 8;

struct Kept {
  void *queue = nullptr;
  bool queueTried = false;
  unsigned char *images = nullptr;  // count records of reclen bytes
  std::size_t capacity = 0;         // bytes of `images`
  RNum number[TF_READAHEAD_MAX] = {};
  LngT got[TF_READAHEAD_MAX] = {};  // bytes read, -1, or kFromMap
  IntT count = 0;
  IntT next = 0;  // where the search for the next TFDREAD starts
};

tf::PerSlot<Kept> kept;

Kept &keptOf(const SlotT *slot) { return kept[tf::handleOf(slot)]; }

void releaseKept(SlotT *slot) {
  Kept *found = kept.find(tf::handleOf(slot));
  if (found == nullptr) return;
  Kept &k = *found;
  tf::batch::closeQueue(k.queue);
  FREEN(k.images);
  k = Kept{};
}

}  // namespace

namespace tf::table {

Ahead takeAhead(SlotT *slot, RNum number, int *code) {
  Kept &k = keptOf(slot);
  if (k.count == 0) return Ahead::kNotKept;
  IntT i = k.next < k.count && k.number[k.next] == number ? k.next : 0;
  while (i < k.count && k.number[i] != number) ++i;
  if (i == k.count) return Ahead::kNotKept;
  k.next = static_cast<IntT>(i + 1);
  // The records a few entries on are brought into the caches now, so that
  // their copies from the map do not each wait for memory.
  if (IntT ahead = i + kPrefetchDistance; ahead < k.count && k.got[ahead] == kFromMap)
    prefetchFromMap(slot, recordPos(slot, k.number[ahead]));
  if (k.got[i] == kFromMap) {
    PosT pos = recordPos(slot, number);
    switch (copyFromMap(slot, pos)) {
      case FromMap::kCopied:
        return Ahead::kTaken;
      case FromMap::kCut:
        *code = TFE_DREAD_CUT;
        return Ahead::kFailed;
      case FromMap::kNotMapped:  // an earlier record found the file cut
        k.got[i] = TFLREAD(slot->oshandle, pos, slot->recbuf, slot->reclen);
        if (k.got[i] == slot->reclen) return Ahead::kTaken;
        *code = k.got[i] < 0 ? TFE_DREAD_READ : TFE_DREAD_CUT;
        return Ahead::kFailed;
    }
  }
  if (k.got[i] < 0) {
    *code = TFE_DREAD_READ;
    return Ahead::kFailed;
  }
  if (k.got[i] != slot->reclen) {
    *code = TFE_DREAD_CUT;
    return Ahead::kFailed;
  }
  std::memcpy(slot->recbuf, k.images + static_cast<std::size_t>(i) * slot->reclen, slot->reclen);
  return Ahead::kTaken;
}

}  // namespace tf::table

extern "C" {

IntT TFDREADAHEAD(HdlDbf handle, const RNum *numbers, IntT count) {
  static const bool registered = (tf::addSlotRelease(releaseKept), true);
  (void)registered;
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DAHEAD_HANDLE);
  Kept &k = keptOf(slot);
  k.count = 0;
  k.next = 0;
  if (count < 0 || count > TF_READAHEAD_MAX || (numbers == nullptr && count > 0))
    return tf::fail(TFE_DAHEAD_COUNT);
  if (!readOnly(slot)) return tf::fail(TFE_DAHEAD_WRITABLE);
  if (count == 0) return 0;

  std::size_t need = static_cast<std::size_t>(count) * slot->reclen;
  if (need > k.capacity) {
    FREEN(k.images);
    k.capacity = 0;
    k.images = static_cast<unsigned char *>(ALLOCN(static_cast<DwdT>(need)));
    if (k.images == nullptr) return tf::fail(TFE_DAHEAD_MEMORY);
    k.capacity = need;
  }
  if (!k.queueTried) {
    k.queueTried = true;
    k.queue = tf::batch::openQueue();
  }

  tf::seam::BatchRead reads[TF_READAHEAD_MAX];
  IntT place[TF_READAHEAD_MAX];  // the kept entry of each read
  IntT n = 0;
  unsigned m = 0;
  for (IntT i = 0; i < count; ++i) {
    RNum r = numbers[i];
    PosT pos = r >= 1 && r <= lastValid(slot) ? recordPos(slot, r) : -1;
    if (pos < 0) continue;
    k.number[n] = r;
    k.got[n] = kFromMap;
    if (!servedByMap(slot, pos)) {
      reads[m] = {slot->oshandle, k.images + static_cast<std::size_t>(n) * slot->reclen,
                  slot->reclen, static_cast<off_t>(pos), 0};
      place[m++] = n;
    }
    ++n;
  }
  tf::batch::read(k.queue, reads, m);
  for (unsigned j = 0; j < m; ++j) k.got[place[j]] = static_cast<LngT>(reads[j].result);
  for (IntT i = 0; i < n && i < kPrefetchDistance; ++i)
    if (k.got[i] == kFromMap) prefetchFromMap(slot, recordPos(slot, k.number[i]));
  k.count = n;
  return n;
}

}  // extern "C"
