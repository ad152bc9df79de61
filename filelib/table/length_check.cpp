// length_check.cpp - TFDLENGTHAGREES, whether a table's file is as long as
// its header says (the record region and its optional end-of-data bytes,
// laid out in table.h).  Writers run it before they change a table: one
// that counts fewer records than it holds, or more, would have them lose
// records or make some up.  Reports only; the check command and salvage
// describe the damage.
#include <cstdint>

#include "filelib/core/core.h"
#include "filelib/table/table.h"

extern "C" IntT TFDLENGTHAGREES(HdlDbf handle, int64_t *expected, int64_t *length) {
  using namespace tf::table;
  const SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DLENGTH_HANDLE);
  const std::int64_t want = std::int64_t{slot->hdrlen} + std::int64_t{slot->nrecs} * slot->reclen;
  const PosT have = TFLFLEN(slot->oshandle);
  if (expected != nullptr) *expected = want;
  if (length != nullptr) *length = have;
  if (have < 0) return tf::fail(TFE_DLENGTH_READ);
  if (have == want) return 1;
  if (have < want || have - want > static_cast<std::int64_t>(kEndOfDataMax)) return 0;
  unsigned char tail[kEndOfDataMax];
  const auto count = static_cast<LenT>(have - want);
  if (TFLREAD(slot->oshandle, static_cast<PosT>(want), tail, count) != count)
    return tf::fail(TFE_DLENGTH_READ);
  for (LenT i = 0; i < count; ++i)
    if (tail[i] != kEndOfData) return 0;
  return 1;
}
