// record_layout.h - the size of a record structure laid out for an open table's own
// descriptors: C of width w takes w + 1 bytes, D and M a 32-bit number, L
// one byte, N a double, any other type letter nothing.  The fuzz targets
// allocate exactly this much, so a conversion that strays past the caller's
// structure is caught by the address sanitizer; the interop tool lays out
// its records by the same rule.
#ifndef TESTS_SUPPORT_RECORD_LAYOUT_H
#define TESTS_SUPPORT_RECORD_LAYOUT_H

#include <cstddef>

#include "filelib/filelib.h"

namespace testing_support {

inline std::size_t memberSize(const TvarT &f) {
  switch (f.ftyp) {
    case 'C':
      return static_cast<std::size_t>(f.flen) + 1;
    case 'D':
    case 'M':
      return sizeof(LngT);
    case 'L':
      return 1;
    case 'N':
      return sizeof(DblT);
    default:
      return 0;
  }
}

inline std::size_t recordSize(const SlotT &slot) {
  std::size_t n = 0;
  for (int i = 0; i < slot.nflds; ++i) n += memberSize(slot.fields[i]);
  return n;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_RECORD_LAYOUT_H
