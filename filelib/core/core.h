// core.h - internals of the foundation layer shared by every layer above it:
// the slot-table routines and their release hooks, the failure helpers
// through which every code is stored, handle lookup and the bounded byte
// copy.  Not part of the public surface.
#ifndef FILELIB_CORE_CORE_H
#define FILELIB_CORE_CORE_H

#include <cstddef>

#include "filelib/filelib.h"

extern "C" {
// Lowest free slot among 1..14, or -1.  Marks nothing and stores no code.
int _TFGETFSTRUCT(void);
// Releases a slot and everything it owns; always 0.
int _TFPUTFSTRUCT(HdlT handle);
}

namespace tf {

// Stores `code` in TfErr and returns -1: `return fail(TFE_DOPEN_VERSION);`
inline int fail(int code) {
  TfErr = code;
  return -1;
}

// The same for routines that return a handle: `return failHandle(TFE_IOPEN_OPEN);`
inline HdlT failHandle(int code) {
  TfErr = code;
  return -1;
}

// The same for routines that return a pointer.
template <class T = void>
inline T *failNull(int code) {
  TfErr = code;
  return nullptr;
}

// The slot of `handle` when it lies in 1..14 and holds exactly `kind`.
inline SlotT *slotOf(HdlT handle, BytT kind) {
  if (handle < 1 || handle > TF_MAX_SLOTS) return nullptr;
  SlotT *slot = &TfFile[handle];
  return slot->kind == kind ? slot : nullptr;
}

// The slot of `handle` when it lies in 1..14 and is an index of either format.
inline SlotT *indexSlotOf(HdlT handle) {
  if (handle < 1 || handle > TF_MAX_SLOTS) return nullptr;
  SlotT *slot = &TfFile[handle];
  return (slot->kind == TF_KIND_NDX || slot->kind == TF_KIND_NTX) ? slot
                                                                   : nullptr;
}

// The name that the last successful TFLOPEN or TFLCREATE really opened,
// after case-insensitive resolution.  Open operations copy it into the
// slot's `name`.
const char *lastOpenedName();

// Copies a NUL-terminated name into a slot's name field, cut to fit.
void setSlotName(SlotT *slot, const char *name);

// A routine of a layer above that frees what it hung on a slot (the table
// layer's field dictionary).  Giving a slot back calls every registered one
// first, whatever the slot's kind; each must leave a slot it has nothing in
// alone.  Registering the same routine twice registers it once.
using SlotRelease = void (*)(SlotT *slot);
void addSlotRelease(SlotRelease release);

// Copies `length` bytes from `src` to `dest`; the two may overlap.  Nothing
// is read or written when `length` is 0, so either pointer may then be null.
void moveBytes(void *dest, const void *src, std::size_t length);

}  // namespace tf

#endif  // FILELIB_CORE_CORE_H
