// slots.cpp - finding and releasing slots of the global table TfFile.
//
// A slot owns the buffers made for it: a table's record buffer, descriptor
// array and dictionary; an index's key-expression copy, node path (one array
// of 33 levels whose element 0 is a sentinel, reached through `first`, which
// points at element 1) and NTX offset scratch.  Releasing a slot frees all of
// them; the file itself is closed by the caller beforehand.
#include <cstring>

#include "filelib/core/core.h"

namespace tf {

void setSlotName(SlotT *slot, const char *name) {
  std::size_t n = std::strlen(name);
  if (n > TF_NAME_MAX - 1) n = TF_NAME_MAX - 1;
  std::memcpy(slot->name, name, n);
  slot->name[n] = '\0';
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
  s->kind = TF_KIND_FREE;
  s->flags = 0;
  s->name[0] = '\0';
  s->oshandle = -1;
  s->hdrlen = s->reclen = 0;
  s->month = s->day = s->year = 0;
  s->nflds = 0;
  s->nrecs = s->currec = 0;
  FREEN(s->recbuf);
  s->recbuf = nullptr;
  FREEN(s->fields);
  s->fields = nullptr;
  if (s->dict != nullptr) {
    TFDICCLOSE(s->dict);
    s->dict = nullptr;
  }
  s->deleted = 0;
  s->memo = 0;
  s->hdrnextblk = s->nextblk = 0;
  s->hdrroot = s->root = s->hdrpages = s->pages = 0;
  s->keytype = s->keylen = s->entlen = s->maxent = 0;
  s->cur = s->pos = s->high = nullptr;
  FREEN(s->keyexpr);
  s->keyexpr = nullptr;
  if (s->first != nullptr) {
    // Page buffers left in any level (an index given back after a failure)
    // go with the path, so no error path can leak them.
    for (int level = 0; level < TF_NODE_LEVELS; ++level) {
      FREEN(s->first[level].data);
      s->first[level].data = nullptr;
    }
    FREEN(s->first - 1);
    s->first = nullptr;
  }
  FREEN(s->offtab);
  s->offtab = nullptr;
  return 0;
}

}  // extern "C"
