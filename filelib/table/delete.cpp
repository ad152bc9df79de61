// delete.cpp - deleting and recalling records: TFDDELETE sets a record's
// deletion mark, TFDRECALL clears it, TFDRELEASE deletes a record and puts
// it at the head of the chain of deleted records so that TFDNEWREC hands it
// out again, and TFDBLANK fills the record buffer with a blank live record.
// Also the lookups these and the field routines share: a field by name and
// a record's place on the chain.  The record and link layout is in table.h;
// the reuse of chain records is in record.cpp.
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

// Writes one mark byte for record `number`, and keeps the record buffer in
// step when it holds that record.
bool writeMark(SlotT *slot, RNum number, char mark) {
  PosT pos = recordPos(slot, number);
  if (pos < 0 || TFLWRITE(slot->oshandle, pos, &mark, 1) < 0) return false;
  if (slot->currec == number) {
    slot->recbuf[kRecMark] = mark;
    slot->deleted = mark == kDeleted ? 1 : 0;
  }
  return true;
}

}  // namespace

namespace tf::table {

FieldRef findField(const SlotT *slot, const char *name) {
  FieldRef ref;
  if (name == nullptr) return ref;
  std::size_t offset = 1;
  for (IntT i = 0; i < slot->nflds; ++i) {
    const TvarT &f = slot->fields[i];
    if (tf::asciiEqualIgnoringCase(f.fnam, name)) {
      ref.field = &f;
      ref.offset = offset;
      return ref;
    }
    offset += f.flen;
  }
  return ref;
}

std::size_t fieldOffset(const SlotT *slot, IntT position) {
  std::size_t offset = 1;
  for (IntT i = 0; i < position; ++i) offset += slot->fields[i].flen;
  return offset;
}

ChainState onChain(const SlotT *slot, RNum number) {
  if (!chainInForce(slot) || slot->reclen < kRecChainSize) return ChainState::kOff;
  RNum at = slot->delchain;
  for (RNum steps = 0; steps < slot->trackrecs && at >= 1 && at <= slot->trackrecs; ++steps) {
    unsigned char head[kRecChainSize];
    PosT pos = recordPos(slot, at);
    LngT got = pos < 0 ? -1 : TFLREAD(slot->oshandle, pos, head, kRecChainSize);
    if (got < 0) return ChainState::kReadFailed;
    if (got < static_cast<LngT>(kRecChainSize) ||
        head[kRecMark] != static_cast<unsigned char>(kDeleted))
      return ChainState::kOff;
    if (at == number) return ChainState::kOn;
    at = tf::getLE32n(head + kRecLink);
  }
  return ChainState::kOff;
}

}  // namespace tf::table

extern "C" {

IntT TFDDELETE(HdlDbf handle, RNum number) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DDELETE_HANDLE);
  if (!counted(handle, slot, number, recordCount)) return tf::fail(TFE_DDELETE_RANGE);
  if (readOnly(slot)) return tf::fail(TFE_DDELETE_RDONLY);
  if (!writeMark(slot, number, kDeleted)) return tf::fail(TFE_DDELETE_WRITE);
  return 0;
}

IntT TFDRECALL(HdlDbf handle, RNum number) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DRECALL_HANDLE);
  if (!counted(handle, slot, number, recordCount)) return tf::fail(TFE_DRECALL_RANGE);
  if (readOnly(slot)) return tf::fail(TFE_DRECALL_RDONLY);
  // Whether the record is on the chain and its new mark are one change:
  // another writer's release cannot come in between.
  if (int code = beginChange(handle, slot)) return tf::fail(code);
  int failed = 0;
  switch (onChain(slot, number)) {
    case ChainState::kOn:
      failed = TFE_DRECALL_CHAIN;
      break;
    case ChainState::kReadFailed:
      failed = TFE_DRECALL_READ;
      break;
    case ChainState::kOff:
      if (!writeMark(slot, number, kLive)) failed = TFE_DRECALL_WRITE;
      break;
  }
  if (failed != 0) {
    abandonChange(handle, slot);
    return tf::fail(failed);
  }
  // The mark is written: a header write-back that fails here keeps its
  // changed bit for a later one, as after a record write.
  int keep = TfErr;
  endChange(handle, slot);
  TfErr = keep;
  return 0;
}

IntT TFDRELEASE(HdlDbf handle, RNum number) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DRELEASE_HANDLE);
  if (!counted(handle, slot, number, recordCount)) return tf::fail(TFE_DRELEASE_RANGE);
  if (readOnly(slot)) return tf::fail(TFE_DRELEASE_RDONLY);
  if (!tracked(slot)) return tf::fail(TFE_DRELEASE_UNTRACKED);
  if (slot->reclen < kRecChainSize) return tf::fail(TFE_DRELEASE_SHORT);
  // The chain's head is read again under the table's lock, and the record
  // and the header written before it goes: two writers releasing records
  // at once each link to the other's.
  if (int code = beginChange(handle, slot)) return tf::fail(code);
  switch (onChain(slot, number)) {
    case ChainState::kOn:
      abandonChange(handle, slot);
      return tf::fail(TFE_DRELEASE_CHAIN);
    case ChainState::kReadFailed:
      abandonChange(handle, slot);
      return tf::fail(TFE_DRELEASE_READ);
    case ChainState::kOff:
      break;
  }
  // A chain left behind by appends made with tracking off is dropped, as
  // TFDNEWREC drops it, before this record becomes its head.
  RNum head = chainInForce(slot) ? slot->delchain : 0;
  unsigned char link[kRecChainSize];
  link[kRecMark] = static_cast<unsigned char>(kDeleted);
  tf::putLE32n(link + kRecLink, head);
  PosT pos = recordPos(slot, number);
  if (pos < 0 || TFLWRITE(slot->oshandle, pos, link, kRecChainSize) < 0) {
    abandonChange(handle, slot);
    return tf::fail(TFE_DRELEASE_WRITE);
  }
  slot->trackrecs = slot->nrecs;
  slot->delchain = number;
  slot->flags |= TF_FLAG_HDRCHANGED;
  if (slot->currec == number) {
    std::memcpy(slot->recbuf, link, kRecChainSize);
    slot->deleted = 1;
  }
  // A header that cannot be written keeps its changed bit for a later
  // write-back, as after a record write; the release itself is done.
  int keep = TfErr;
  endChange(handle, slot);
  TfErr = keep;
  if (TfAutoFlush != 0) _TFDHDR(handle);
  return 0;
}

IntT TFDBLANK(HdlDbf handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DBLANK_HANDLE);
  std::memset(slot->recbuf, ' ', slot->reclen);
  slot->recbuf[slot->reclen] = '\0';
  slot->deleted = 0;
  return 0;
}

}  // extern "C"
