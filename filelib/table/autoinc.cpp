// autoinc.cpp - autoincrement fields of Visual FoxPro tables: an appended
// record gets each such field's next value, and the descriptor on disk the
// value after it (next + step).  The counters live in the descriptors only
// (versions.h has their layout), read and written under the lock of the
// append, so that two writers never hand out the same value.
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace tf::table {

int assignAutoincrement(SlotT *slot) {
  const unsigned char *flags = fieldFlags(slot);
  std::size_t offset = 1;
  for (IntT i = 0; i < slot->nflds; ++i) {
    const TvarT &f = slot->fields[i];
    if ((flags[i] & kFieldFlagAutoinc) == kFieldFlagAutoinc && f.ftyp == 'I' && f.flen == 4) {
      const auto at =
          static_cast<PosT>(kHdrSize + static_cast<std::size_t>(i) * kFldSize + kFldAutoNext);
      unsigned char counter[kFldAutoStep + 1 - kFldAutoNext];
      if (TFLREAD(slot->oshandle, at, counter, sizeof counter) != static_cast<LngT>(sizeof counter))
        return TFE_DNEWREC_AUTOINC;
      const std::int32_t next = tf::getLE32s(counter);
      const unsigned char step = counter[kFldAutoStep - kFldAutoNext];
      unsigned char after[4];
      // The counter wraps as a 32-bit number would.
      tf::putLE32(after, static_cast<std::uint32_t>(next) + (step == 0 ? 1u : step));
      if (TFLWRITE(slot->oshandle, at, after, sizeof after) < 0) return TFE_DNEWREC_AUTOINC;
      tf::putLE32s(reinterpret_cast<unsigned char *>(slot->recbuf + offset), next);
    }
    offset += f.flen;
  }
  return 0;
}

bool hasAutoincrement(const SlotT *slot) {
  const unsigned char *flags = fieldFlags(slot);
  for (IntT i = 0; i < slot->nflds; ++i)
    if ((flags[i] & kFieldFlagAutoinc) == kFieldFlagAutoinc) return true;
  return false;
}

}  // namespace tf::table
