// alloc.cpp - ALLOCN and FREEN, the library's only way to obtain and release
// memory.  Blocks come zero-filled from the ordinary heap; the fault seam can
// make an allocation fail, and a counter of live blocks lets tests prove
// that every error path gives back what it took.
#include <cstdlib>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"

extern "C" {

AnyP ALLOCN(DwdT size) {
  if (tf::seam::shouldFail(tf::seam::kAlloc)) return nullptr;
  void *block = std::calloc(1, size == 0 ? 1 : size);
  if (block != nullptr) ++tf::seam::liveBlockCount;
  return block;
}

void FREEN(AnyP block) {
  if (block == nullptr) return;
  --tf::seam::liveBlockCount;
  std::free(block);
}

}  // extern "C"
