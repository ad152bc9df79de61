// slots.cpp - finding and releasing slots of the global table TfFile, the
// length of a slot's file (TFSLOTFLEN), and the overlap-safe byte copy that
// every layer uses for moves within a buffer.
//
// A slot owns the buffers made for it: a table's record buffer, descriptor
// array and dictionary; an index's key-expression copy, node path (one array
// of 33 levels whose element 0 is a sentinel, reached through `first`, which
// points at element 1) and NTX offset scratch.  Releasing a slot frees the
// plain blocks itself and leaves structures of a layer above (the
// dictionary) to the release routine that layer registered; then it zeroes
// the whole slot, so nothing of the last user is left for the next one.  The
// file itself is closed by the caller beforehand.
#include <cstring>

#include "filelib/core/core.h"

namespace {

// Release routines of the layers above; the table layer registers one.
constexpr int kMaxReleases = 4;
tf::SlotRelease releases[kMaxReleases];
int releaseCount = 0;

}  // namespace

namespace tf {

void setSlotName(SlotT *slot, const char *name) {
  std::size_t n = std::strlen(name);
  if (n > TF_NAME_MAX - 1) n = TF_NAME_MAX - 1;
  std::memcpy(slot->name, name, n);
  slot->name[n] = '\0';
}

void addSlotRelease(SlotRelease release) {
  for (int i = 0; i < releaseCount; ++i)
    if (releases[i] == release) return;
  if (releaseCount < kMaxReleases) releases[releaseCount++] = release;
}

void moveBytes(void *dest, const void *src, std::size_t length) {
  if (length != 0) std::memmove(dest, src, length);
}

}  // namespace tf

extern "C" {

int _TFGETFSTRUCT(void) {
  for (int n = 1; n <= TF_MAX_SLOTS; ++n) {
    if (TfFile[n].kind == TF_KIND_FREE) return n;
  }
  return -1;
}

int _TFPUTFSTRUCT(HdlT handle) {
  if (handle < 1 || handle > TF_MAX_SLOTS) return 0;
  SlotT *s = &TfFile[handle];
  for (int i = 0; i < releaseCount; ++i) releases[i](s);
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
  return 0;
}

PosT TFSLOTFLEN(IntT handle) {
  if (handle < 1 || handle > TF_MAX_SLOTS || TfFile[handle].kind == TF_KIND_FREE)
    return tf::fail(TFE_SLOTLEN_HANDLE);
  return TFLFLEN(TfFile[handle].oshandle);
}

}  // extern "C"
