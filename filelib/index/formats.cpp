// formats.cpp - the registry of index formats (format.h): one row per
// format, and the look-ups by setting, slot kind and file name.
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/index/format.h"
#include "filelib/index/index.h"

namespace tf::ix {

extern const TreeOps kOwnTree = {
    .next = TFNEXTKEY,
    .previous = ownPrevious,
    .seek = ownSeek,
    .put = ownPut,
    .remove = ownRemove,
    .build = ownBuild,
};

namespace {

const IndexFormat *const kFormats[] = {&kNdxFormat, &kNtxClassicFormat, &kNtxFormat};

}  // namespace

const IndexFormat *formatNumbered(int number) {
  for (const IndexFormat *f : kFormats)
    if (f->number == number) return f;
  return nullptr;
}

const IndexFormat *formatOfSlot(const SlotT *s) {
  for (const IndexFormat *f : kFormats)
    if (f->kind == s->kind && (s->flags & TF_FLAG_CLASSIC) == f->arrangement) return f;
  return nullptr;
}

bool isIndexKind(BytT kind) {
  for (const IndexFormat *f : kFormats)
    if (f->kind == kind) return true;
  return false;
}

}  // namespace tf::ix

extern "C" {

IntT TFIFORMATOF(const char *name) {
  if (name == nullptr) return -1;
  const char *slash = std::strrchr(name, '/');
  const char *dot = std::strrchr(slash != nullptr ? slash : name, '.');
  if (dot == nullptr) return -1;
  for (const tf::ix::IndexFormat *f : tf::ix::kFormats)
    if (tf::asciiEqualIgnoringCase(dot + 1, TfIndexExt[f->extension])) return f->number;
  return -1;
}

}  // extern "C"
